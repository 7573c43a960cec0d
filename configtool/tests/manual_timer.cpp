/*
 * Simulated time for tests. Timers register with a clock by pointer, and advancing the clock
 * repeatedly takes the earliest due timer, moves time to its tick, reschedules it and fires it.
 * The clock must outlive its timers, since each one unregisters itself on destruction.
 */
#include "tests/manual_timer.h"

#include <algorithm>

namespace tqv {

void ManualClock::advanceTo(qint64 t)
{
    // The search starts over after each tick, because a handler may start, stop, add or destroy
    // timers.
    for (;;) {
        ManualTimer *next = nullptr;
        for (ManualTimer *timer : m_timers) {
            // With an interval of zero, m_due would never move past t and the loop would not end.
            if (!timer->m_enabled || timer->m_interval <= 0 || timer->m_due > t)
                continue;
            if (!next || timer->m_due < next->m_due ||
                (timer->m_due == next->m_due && timer->m_sequence < next->m_sequence))
                next = timer;
        }
        if (!next)
            break;
        m_now = next->m_due;
        // A periodic timer's next countdown starts at this tick, unless the handler restarts it.
        next->m_due += next->m_interval;
        next->m_sequence = ++m_sequence;
        next->fire();
    }
    m_now = std::max(m_now, t);
}

ManualTimer::ManualTimer(ManualClock &clock, int intervalMs)
    : m_clock(clock), m_interval(intervalMs)
{
    m_clock.m_timers.push_back(this);
}

ManualTimer::~ManualTimer()
{
    std::erase(m_clock.m_timers, this);
}

void ManualTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    restart();
}

void ManualTimer::setInterval(int ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    if (m_enabled)
        restart();
}

void ManualTimer::restart()
{
    m_due = m_clock.m_now + m_interval;
    m_sequence = ++m_clock.m_sequence;
}

} // namespace tqv
