#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <cstring>
#include <limits>

namespace kelvo {

// The capture log's timestamped form: every chunk, received or sent, as lines of plain text, the
// chunk split after each LF, each piece on a line of its own as
//     [2026-12-16 11:22:33.456] < text\x0D\x0A
// with the local time of the chunk's arrival, "<" for received and ">" for sent, and every byte
// outside printable ASCII (and the backslash) as \xNN, so the bytes come back exactly from it.
// The writer thread writes it through its file sink; lines() builds it in memory.
namespace TimestampedText {

constexpr bool plainByte(unsigned char b)
{
    return b >= 0x20 && b < 0x7F && b != '\\';
}

constexpr std::array<bool, 256> PlainTable = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[std::size_t(b)] = plainByte(static_cast<unsigned char>(b));
    return t;
}();

// Every byte as \xNN, upper-case hex.
constexpr std::array<std::array<char, 4>, 256> EscapeTable = [] {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<std::array<char, 4>, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[std::size_t(b)] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
    return t;
}();

// How many bytes from p on are written as they are.
qsizetype plainRun(const char *p, qsizetype n);

// The "[yyyy-MM-dd HH:mm:ss.zzz] < " before each line. Local time is looked up once a second.
class StampText {
public:
    QByteArrayView prefix(qint64 msecs, char direction);

private:
    qint64 m_second = std::numeric_limits<qint64>::min();
    qsizetype m_head = 0;
    char m_text[64] = {};
};

// The lines of one chunk, through a sink that takes text to copy (text, room/commit) and runs of
// bytes that stand for themselves (plain), which it may keep by reference.
template <typename Sink>
void appendLines(Sink &out, QByteArrayView prefix, const char *p, qsizetype n)
{
    // Escapes are written this many bytes at a time at most.
    constexpr qsizetype EscapeBatch = 4096;
    bool lineStart = true;
    qsizetype i = 0;
    while (i < n) {
        if (lineStart) {
            out.text(prefix.data(), prefix.size());
            lineStart = false;
        }
        const qsizetype run = plainRun(p + i, n - i);
        if (run > 0) {
            out.plain(p + i, run);
            i += run;
            continue;
        }
        // Escaped bytes, up to the next plain one, or past an LF, which ends the line.
        const qsizetype stop = i + qMin(n - i, EscapeBatch);
        char *const start = out.room(4 * (stop - i) + 1);
        char *w = start;
        while (i < stop) {
            const auto b = static_cast<unsigned char>(p[i]);
            if (PlainTable[b])
                break;
            std::memcpy(w, EscapeTable[b].data(), 4);
            w += 4;
            ++i;
            if (b == '\n') {
                *w++ = '\n';
                lineStart = true;
                break;
            }
        }
        out.commit(w - start);
    }
    if (!lineStart)
        out.text("\n", 1);
}

// The lines of one chunk. msecsSinceEpoch is the chunk's arrival.
QByteArray lines(qint64 msecsSinceEpoch, char direction, QByteArrayView data);

} // namespace TimestampedText

} // namespace kelvo
