#pragma once

#include "core/name_table.h"
#include "loopback/direction_transfer.h"
#include "loopback/loopback_options.h"

#include <QString>
#include <QStringList>
#include <array>

namespace kelvo::loopback_names {

// The names of kelvo-loopback's own choices, one row per value.
using Direction = LoopbackOptions::Direction;
using Pattern = LoopbackOptions::Pattern;
using Format = LoopbackOptions::Format;
using Mode = NetworkChannel::Mode;
inline constexpr NameTable kDirections{std::array<Name<Direction>, 3>{
    {{Direction::Both, "both"}, {Direction::AToB, "a-to-b"}, {Direction::BToA, "b-to-a"}}}};
// Every direction a record may hold: --direction takes only the three above.
inline constexpr NameTable kDirectionWords{
    std::array<Name<Direction>, 4>{{{Direction::Both, "both"},
                                    {Direction::AToB, "a-to-b"},
                                    {Direction::BToA, "b-to-a"},
                                    {Direction::RoundTrip, "round-trip"}}}};
inline constexpr NameTable kPatterns{
    std::array<Name<Pattern>, 2>{{{Pattern::Random, "random"}, {Pattern::Text, "text"}}}};
inline constexpr NameTable kFormats{std::array<Name<Format>, 3>{
    {{Format::Text, "text"}, {Format::Json, "json"}, {Format::JsonLines, "jsonl"}}}};
inline constexpr NameTable kEndings{
    std::array<Name<DirectionEnd>, 5>{{{DirectionEnd::AllBytes, "all bytes"},
                                       {DirectionEnd::Idle, "idle"},
                                       {DirectionEnd::Timeout, "timeout"},
                                       {DirectionEnd::SideLost, "side lost"},
                                       {DirectionEnd::Interrupted, "interrupted"}}}};
inline constexpr NameTable kModes{std::array<Name<Mode>, 3>{
    {{Mode::TcpClient, "tcp-client"}, {Mode::TcpServer, "tcp-server"}, {Mode::Udp, "udp"}}}};

} // namespace kelvo::loopback_names
