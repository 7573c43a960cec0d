#include "core/capture/timestamped_text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace kelvo::TimestampedText {

namespace {

// Sixteen bytes at a time, as the compiler's vectors (SSE2, NEON): whether any of them needs
// escaping. As signed bytes, everything from 0x80 up is below 0x20 too.
using Bytes16 = signed char __attribute__((vector_size(16)));
using Words2 = std::uint64_t __attribute__((vector_size(16)));

inline bool holdsSpecial(const char *p)
{
    Bytes16 x;
    std::memcpy(&x, p, sizeof x);
    const auto special = (x < 0x20) | (x == 0x7F) | (x == '\\');
    const auto words = reinterpret_cast<Words2>(special);
    return (words[0] | words[1]) != 0;
}

// A sink that builds one byte array.
class ArraySink {
public:
    explicit ArraySink(QByteArray &out) : m_out(out) {}
    void text(const char *p, qsizetype n) { m_out.append(p, n); }
    void plain(const char *p, qsizetype n) { m_out.append(p, n); }
    char *room(qsizetype n)
    {
        m_at = m_out.size();
        m_out.resize(m_at + n);
        return m_out.data() + m_at;
    }
    void commit(qsizetype used) { m_out.resize(m_at + used); }

private:
    QByteArray &m_out;
    qsizetype m_at = 0;
};

} // namespace

qsizetype plainRun(const char *p, qsizetype n)
{
    qsizetype i = 0;
    while (i + 32 <= n && !holdsSpecial(p + i) && !holdsSpecial(p + i + 16))
        i += 32;
    while (i < n && PlainTable[static_cast<unsigned char>(p[i])])
        ++i;
    return i;
}

QByteArrayView StampText::prefix(qint64 msecs, char direction)
{
    qint64 second = msecs / 1000;
    qint64 milli = msecs % 1000;
    if (milli < 0) {
        --second;
        milli += 1000;
    }
    if (second != m_second) {
        const auto t = time_t(second);
        tm local{};
        tzset(); // a zone changed meanwhile counts from the next second on
        localtime_r(&t, &local);
        std::snprintf(m_text, sizeof m_text, "[%04d-%02d-%02d %02d:%02d:%02d.",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        m_head = qsizetype(std::strlen(m_text));
        m_second = second;
    }
    char *w = m_text + m_head;
    *w++ = char('0' + milli / 100);
    *w++ = char('0' + milli / 10 % 10);
    *w++ = char('0' + milli % 10);
    *w++ = ']';
    *w++ = ' ';
    *w++ = direction;
    *w++ = ' ';
    return QByteArrayView(m_text, w - m_text);
}

QByteArray lines(qint64 msecsSinceEpoch, char direction, QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + 64);
    ArraySink sink(out);
    StampText stamp;
    appendLines(sink, stamp.prefix(msecsSinceEpoch, direction), data.data(), data.size());
    return out;
}

} // namespace kelvo::TimestampedText
