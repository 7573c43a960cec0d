#include "loopback/stream_comparison.h"

#include <algorithm>

namespace kelvo {

namespace {

// Pairs tried, in order of repair size, before only long pure losses, surpluses and altered
// runs are looked for.
constexpr qint64 kNearSearch = 256;
constexpr qint64 kFarSearch = 1 << 20;

QByteArray window(QByteArrayView bytes, qint64 from, qint64 length)
{
    if (from >= bytes.size())
        return {};
    return bytes.sliced(from, std::min(length, bytes.size() - from)).toByteArray();
}

class Aligner {
public:
    Aligner(QByteArrayView e, QByteArrayView r) : m_e(e), m_r(r) {}

    // Whether the streams agree again from (i, j): the next kResync bytes match, or what is
    // left of both is shorter than that and the same.
    bool agree(qint64 i, qint64 j) const
    {
        const qint64 leftE = m_e.size() - i;
        const qint64 leftR = m_r.size() - j;
        if (leftE < 0 || leftR < 0)
            return false;
        const qint64 n = std::min<qint64>(StreamComparison::kResync, std::min(leftE, leftR));
        if (n < StreamComparison::kResync && leftE != leftR)
            return false;
        return m_e.sliced(i, n) == m_r.sliced(j, n);
    }

    // The smallest step (a bytes of expected, b of received) after which the streams agree.
    bool resync(qint64 i, qint64 j, qint64 *a, qint64 *b) const
    {
        for (qint64 cost = 1; cost <= kNearSearch; ++cost) {
            // At equal cost an altered run comes first, then losses, then surplus.
            for (qint64 d = 0; d <= cost; ++d) {
                for (const auto &[da, db] :
                     {std::pair{cost, cost - d}, std::pair{cost - d, cost}}) {
                    if (agree(i + da, j + db)) {
                        *a = da;
                        *b = db;
                        return true;
                    }
                    if (da == db)
                        break;
                }
            }
        }
        for (qint64 k = kNearSearch + 1; k <= kFarSearch; ++k) {
            for (const auto &[da, db] :
                 {std::pair{k, k}, std::pair{k, qint64(0)}, std::pair{qint64(0), k}}) {
                if (agree(i + da, j + db)) {
                    *a = da;
                    *b = db;
                    return true;
                }
            }
            if (i + k > m_e.size() && j + k > m_r.size())
                break;
        }
        return false;
    }

private:
    QByteArrayView m_e;
    QByteArrayView m_r;
};

} // namespace

StreamComparison StreamComparison::compare(QByteArrayView expected, QByteArrayView received)
{
    StreamComparison c;
    const qint64 n = expected.size();
    const qint64 m = received.size();
    // The common prefix, fast.
    const auto firstMismatch =
        std::mismatch(expected.begin(), expected.end(), received.begin(), received.end());
    qint64 i = firstMismatch.first - expected.begin();
    qint64 j = i;
    if (i == n && j == m)
        return c;
    c.firstDifference = i;
    c.contextOffset = std::max<qint64>(0, i - kContext / 2);
    c.expectedContext = window(expected, c.contextOffset, kContext);
    c.receivedContext = window(received, c.contextOffset, kContext);

    const Aligner aligner(expected, received);
    while (i < n && j < m) {
        if (expected[i] == received[j]) {
            ++i;
            ++j;
            continue;
        }
        qint64 a = 0;
        qint64 b = 0;
        if (!aligner.resync(i, j, &a, &b))
            break;
        const qint64 altered = std::min(a, b);
        c.changed += altered;
        c.missing += a - altered;
        c.extra += b - altered;
        i += a;
        j += b;
    }
    // Whatever is left could not be lined up: alike in length it counts as altered, the rest as
    // lost or surplus.
    const qint64 leftE = n - i;
    const qint64 leftR = m - j;
    c.changed += std::min(leftE, leftR);
    c.missing += std::max<qint64>(0, leftE - leftR);
    c.extra += std::max<qint64>(0, leftR - leftE);
    return c;
}

} // namespace kelvo
