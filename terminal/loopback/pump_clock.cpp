/*
 * Runs many periodic callbacks off one timer per thread. Joining stores or replaces a callback and
 * starts the timer; each tick walks the list by index and calls the members whose turn has come.
 * Leaving only blanks an entry; the end of the tick under way, or of the next one, removes it and
 * then stops the timer if the list is empty or works out the interval again.
 */
#include "loopback/pump_clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>

namespace kelvo {

PumpClock::PumpClock(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kSliceMs);
    connect(&m_timer, &QTimer::timeout, this, &PumpClock::tick);
}

PumpClock &PumpClock::shared()
{
    // One per thread: a test and its channels live in the thread that made them.
    static thread_local QPointer<PumpClock> clock;
    // The QPointer turns null when the application deletes its child, so a later call makes a new
    // clock.
    if (!clock)
        clock = new PumpClock(qApp && QThread::currentThread() == qApp->thread() ? qApp : nullptr);
    return *clock;
}

int PumpClock::sliceFor(double lineBytesPerSecond)
{
    constexpr double kSliceBytes = 2048;
    if (lineBytesPerSecond <= 0)
        return kSliceMs;
    // 11520 bytes per second gives 2048000 / 11520, cut to 177 ms; 1000000 gives 2, raised to 5.
    return std::clamp(int(kSliceBytes * 1000 / lineBytesPerSecond), kShortestSliceMs, kSliceMs);
}

void PumpClock::join(const QObject *who, int sliceMs, std::function<void()> fn)
{
    sliceMs = std::clamp(sliceMs, kShortestSliceMs, kSliceMs);
    const auto it = std::find_if(m_members.begin(), m_members.end(),
                                 [who](const Member &m) { return m.who == who; });
    if (it != m_members.end()) {
        it->sliceMs = sliceMs;
        it->fn = std::move(fn);
    } else {
        m_members.push_back(Member{who, sliceMs, std::move(fn)});
    }
    retime();
    if (!m_timer.isActive())
        m_timer.start();
}

void PumpClock::retime()
{
    int shortest = kSliceMs;
    for (const Member &m : m_members) {
        if (m.who)
            shortest = std::min(shortest, m.sliceMs);
    }
    // Setting the interval restarts a running timer, so an unchanged one is left alone.
    if (m_timer.interval() != shortest)
        m_timer.setInterval(shortest);
    // Rounded to the nearest tick: with 5 ms the shortest, 177 ms gives 179 / 5 = 35 ticks, or 175
    // ms.
    for (Member &m : m_members)
        m.every = std::max(1, (m.sliceMs + shortest / 2) / shortest);
}

void PumpClock::leave(const QObject *who)
{
    // Left in place while a slice runs through the list; swept once it has.
    for (Member &m : m_members) {
        if (m.who == who) {
            m.who = nullptr;
            m.fn = nullptr;
        }
    }
}

int PumpClock::members() const
{
    return int(std::count_if(m_members.begin(), m_members.end(),
                             [](const Member &m) { return m.who != nullptr; }));
}

void PumpClock::catchUp()
{
    if (!m_inTick && m_timer.isActive() && m_lastTick.isValid() &&
        m_lastTick.elapsed() >= m_timer.interval())
        tick();
}

void PumpClock::tick()
{
    if (m_inTick)
        return;
    m_inTick = true;
    m_lastTick.start();
    ++m_ticks;
    // A member may join or leave while this runs: by index, and a copy of the call.
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (!m_members[i].who || m_ticks % m_members[i].every != 0)
            continue;
        // The copy keeps the callable alive if it leaves or joins again from inside its own call.
        const std::function<void()> fn = m_members[i].fn;
        fn();
    }
    const auto gone = std::erase_if(m_members, [](const Member &m) { return m.who == nullptr; });
    if (m_members.empty())
        m_timer.stop();
    else if (gone > 0)
        retime();
    m_inTick = false;
}

} // namespace kelvo
