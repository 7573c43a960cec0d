#include "serial/line_pacer.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace sim {

namespace {
QElapsedTimer &clock()
{
    static QElapsedTimer c = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return c;
}
} // namespace

LinePacer::LinePacer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kSliceMs);
    connect(&m_timer, &QTimer::timeout, this, &LinePacer::tick);
}

LinePacer &LinePacer::shared()
{
    static QPointer<LinePacer> pacer;
    if (!pacer)
        pacer = new LinePacer(QCoreApplication::instance());
    return *pacer;
}

qint64 LinePacer::now()
{
    return clock().nsecsElapsed();
}

void LinePacer::wake(PacedLine *line)
{
    if (line->m_listed)
        return;
    line->m_listed = true;
    m_active.push_back(line);
    if (!m_timer.isActive())
        m_timer.start();
}

void LinePacer::forget(PacedLine *line)
{
    if (!line->m_listed)
        return;
    line->m_listed = false;
    std::replace(m_active.begin(), m_active.end(), line, static_cast<PacedLine *>(nullptr));
}

void LinePacer::tick()
{
    const qint64 t = now();
    // A line may wake another (a cable between two converters) while this runs; those are
    // appended and paced in this same slice.
    for (size_t i = 0; i < m_active.size(); ++i) {
        PacedLine *line = m_active[i];
        if (line && !line->pace(t)) {
            line->m_listed = false;
            m_active[i] = nullptr;
        }
    }
    m_active.erase(std::remove(m_active.begin(), m_active.end(), nullptr), m_active.end());
    if (m_active.empty())
        m_timer.stop();
}

void LineClock::setRate(qint64 bitsPerSecond, int bitsPerChar)
{
    m_bitsPerSecond = std::max<qint64>(1, bitsPerSecond);
    m_bitsPerChar = std::max(1, bitsPerChar);
}

qint64 LineClock::charactersIn(qint64 ns) const
{
    constexpr qint64 kSecond = 1000 * 1000 * 1000;
    // Seconds and the rest apart, so that neither product overflows for days of line.
    const qint64 bits = ns / kSecond * m_bitsPerSecond + ns % kSecond * m_bitsPerSecond / kSecond;
    return bits / m_bitsPerChar;
}

qint64 LineClock::finish() const
{
    // The end of the last character sent: the time its bits take, rounded up.
    constexpr qint64 kSecond = 1000 * 1000 * 1000;
    const qint64 bits = m_done * m_bitsPerChar;
    return m_start + bits / m_bitsPerSecond * kSecond +
           (bits % m_bitsPerSecond * kSecond + m_bitsPerSecond - 1) / m_bitsPerSecond;
}

void LineClock::resume(qint64 nowNs)
{
    m_start = std::max(nowNs, finish());
    m_done = 0;
}

qint64 LineClock::allowed(qint64 nowNs) const
{
    if (nowNs <= m_start)
        return 0;
    return std::max<qint64>(0, charactersIn(nowNs - m_start) - m_done);
}

} // namespace sim
