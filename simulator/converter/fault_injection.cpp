/*
 * Words the faults for people and applies them to one direction's bytes. The count runs on across
 * calls, so which bytes are spoiled does not depend on how the stream is cut into reads. It starts
 * at 1, while the texts give offsets from 0.
 */
#include "converter/fault_injection.h"

namespace sim {

namespace {
QString ordinal(qint64 n)
{
    const qint64 tens = n % 100;
    const qint64 ones = n % 10;
    const char *suffix = "th";
    // Numbers ending in 11 to 13 keep "th": 112 leaves 12 here, but 122 leaves 22 and becomes
    // 122nd.
    if (tens < 11 || tens > 13)
        suffix = ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return QString::number(n) + QLatin1String(suffix);
}
} // namespace

QStringList Faults::describe() const
{
    QStringList lines;
    if (corruptEvery > 0)
        lines << QStringLiteral("flipping the lowest bit of every %1 byte, counted in each "
                                "direction on its own (first: offset %2)")
                     .arg(ordinal(corruptEvery))
                     .arg(corruptEvery - 1);
    if (dropEvery > 0)
        lines << QStringLiteral("dropping every %1 byte, counted in each direction on its own "
                                "(first: offset %2)")
                     .arg(ordinal(dropEvery))
                     .arg(dropEvery - 1);
    if (stallAfter >= 0)
        lines << QStringLiteral("each direction passes its first %1 bytes and then nothing more")
                     .arg(stallAfter);
    return lines;
}

QByteArray FaultyStream::pass(const QByteArray &bytes, bool *stalledNow)
{
    if (stalledNow)
        *stalledNow = false;
    if (!m_faults.any()) {
        m_count += bytes.size();
        return bytes;
    }
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const qint64 k = ++m_count; // this byte's number in its direction, from 1
        if (m_faults.stallAfter >= 0 && k > m_faults.stallAfter) {
            // Matches one byte only, the first held back, so a stall is reported once.
            if (stalledNow && k == m_faults.stallAfter + 1)
                *stalledNow = true;
            continue;
        }
        // Dropped bytes have been counted too: with dropEvery 3 and corruptEvery 2, bytes 1 to 6
        // leave as 1, 2 flipped, 4 flipped and 5.
        if (m_faults.dropEvery > 0 && k % m_faults.dropEvery == 0)
            continue;
        if (m_faults.corruptEvery > 0 && k % m_faults.corruptEvery == 0)
            out.append(char(c ^ 0x01));
        else
            out.append(c);
    }
    return out;
}

} // namespace sim
