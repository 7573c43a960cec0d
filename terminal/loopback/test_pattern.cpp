#include "loopback/test_pattern.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace kelvo {

namespace {

QByteArray randomPattern(qint64 size, quint64 seed, int repetition, int direction, int values,
                         bool xonXoff)
{
    QByteArray alphabet;
    for (int v = 0; v < values; ++v) {
        if (!xonXoff || (v != 0x11 && v != 0x13))
            alphabet.append(char(v));
    }
    const std::array<quint32, 4> seeds = {quint32(seed), quint32(seed >> 32), quint32(repetition),
                                          quint32(direction)};
    QRandomGenerator rng(seeds.data(), seeds.data() + seeds.size());
    QByteArray out(size, Qt::Uninitialized);
    const auto count = quint32(alphabet.size());
    // A shuffled alphabet first, so that even a short run carries every value.
    QByteArray shuffled = alphabet;
    for (qsizetype i = shuffled.size() - 1; i > 0; --i)
        std::swap(shuffled[i], shuffled[qsizetype(rng.bounded(quint32(i + 1)))]);
    // Through plain pointers: a station starts every row's repetition in the same moment, and
    // the time spent here is time the other rows' lines stand idle.
    char *o = out.data();
    const char *a = alphabet.constData();
    qint64 i = 0;
    for (; i < size && i < shuffled.size(); ++i)
        o[i] = shuffled[i];
    // The same draws as rng.bounded(count) byte by byte, so a seed gives the bytes it always
    // gave, but fetched a block at a time: one call into the generator per byte was most of what
    // a station's rows cost at the start of each repetition.
    std::array<quint32, 1024> draws;
    while (i < size) {
        const auto n = qsizetype(std::min<qint64>(size - i, qint64(draws.size())));
        rng.fillRange(draws.data(), n);
        for (qsizetype k = 0; k < n; ++k)
            o[i + k] = a[(quint64(draws[std::size_t(k)]) * count) >> 32];
        i += n;
    }
    return out;
}

QByteArray textPattern(qint64 size, LoopbackOptions::Direction direction, int values)
{
    const QByteArray tag = direction == LoopbackOptions::Direction::AToB   ? "A to B"
                           : direction == LoopbackOptions::Direction::BToA ? "B to A"
                                                                           : "Round trip";
    QByteArray out;
    out.reserve(size + 80);
    for (qint64 line = 1; out.size() < size; ++line) {
        out += QByteArray::number(line).rightJustified(8, '0');
        out += ' ' + tag + ": the quick brown fox jumps over the lazy dog\r\n";
    }
    out.truncate(size);
    if (values < 128) {
        for (char &c : out)
            c = char(uchar(c) % values);
    }
    return out;
}

} // namespace

QByteArray testPattern(const LoopbackOptions &options, int repetition,
                       LoopbackOptions::Direction direction)
{
    // A line of fewer than 8 data bits cannot carry the high bits.
    const int values = 1 << dataBitCount(options.serial.databits);
    if (options.pattern == LoopbackOptions::Pattern::Text)
        return textPattern(options.bytes, direction, values);
    return randomPattern(options.bytes, options.seed, repetition, int(direction), values,
                         options.serial.flow == FlowControl::xonXoff);
}

} // namespace kelvo
