#pragma once

#include "loopback/direction_transfer.h"
#include "loopback/loopback_options.h"

#include <QString>
#include <QStringList>
#include <array>

namespace kelvo::loopback_names {

// The names of kelvo-loopback's own choices, one row per value.
template <typename T> struct Word {
    T value;
    const char *word;
};
using Direction = LoopbackOptions::Direction;
using Pattern = LoopbackOptions::Pattern;
using Format = LoopbackOptions::Format;
using Mode = NetworkChannel::Mode;
inline constexpr std::array<Word<Direction>, 3> kDirections = {
    {{Direction::Both, "both"}, {Direction::AToB, "a-to-b"}, {Direction::BToA, "b-to-a"}}};
inline constexpr std::array<Word<Pattern>, 2> kPatterns = {
    {{Pattern::Random, "random"}, {Pattern::Text, "text"}}};
inline constexpr std::array<Word<Format>, 3> kFormats = {
    {{Format::Text, "text"}, {Format::Json, "json"}, {Format::JsonLines, "jsonl"}}};
inline constexpr std::array<Word<DirectionEnd>, 5> kEndings = {
    {{DirectionEnd::AllBytes, "all bytes"},
     {DirectionEnd::Idle, "idle"},
     {DirectionEnd::Timeout, "timeout"},
     {DirectionEnd::SideLost, "side lost"},
     {DirectionEnd::Interrupted, "interrupted"}}};
inline constexpr std::array<Word<Mode>, 3> kModes = {
    {{Mode::TcpClient, "tcp-client"}, {Mode::TcpServer, "tcp-server"}, {Mode::Udp, "udp"}}};

template <typename T, std::size_t N> QString wordIn(const std::array<Word<T>, N> &table, T value)
{
    for (const Word<T> &row : table) {
        if (row.value == value)
            return QString::fromLatin1(row.word);
    }
    return QString::fromLatin1(table.front().word);
}

template <typename T, std::size_t N> QStringList wordsOf(const std::array<Word<T>, N> &table)
{
    QStringList list;
    for (const Word<T> &row : table)
        list << QString::fromLatin1(row.word);
    return list;
}

} // namespace kelvo::loopback_names
