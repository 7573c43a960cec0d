#include "serial/line_pacer.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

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
    m_perNs = double(bitsPerSecond) / double(bitsPerChar) / 1e9;
}

qint64 LineClock::finish() const
{
    return m_start + qint64(std::ceil(double(m_done) / m_perNs));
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
    return std::max<qint64>(0, qint64(double(nowNs - m_start) * m_perNs) - m_done);
}

} // namespace sim
