#pragma once

#include "core/cycle_timer.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace tqv {

class ManualTimer;

// A fake clock in whole milliseconds. advanceTo() fires every tick that falls due on the
// way, in time order; ticks due at the same moment fire in the order their countdowns began.
class ManualClock {
public:
    qint64 now() const { return m_now; }
    void advanceTo(qint64 t);

private:
    friend class ManualTimer;
    qint64 m_now = 0;
    std::uint64_t m_sequence = 0;
    std::vector<ManualTimer *> m_timers;
};

class ManualTimer final : public CycleTimer {
public:
    ManualTimer(ManualClock &clock, int intervalMs = 1000);
    ~ManualTimer() override;
    ManualTimer(const ManualTimer &) = delete;
    ManualTimer &operator=(const ManualTimer &) = delete;

    bool enabled() const override { return m_enabled; }
    void setEnabled(bool on) override;
    int interval() const override { return m_interval; }
    void setInterval(int ms) override;

    qint64 due() const { return m_due; }

private:
    friend class ManualClock;
    void restart();

    ManualClock &m_clock;
    bool m_enabled = false;
    int m_interval;
    qint64 m_due = 0;
    std::uint64_t m_sequence = 0;
};

} // namespace tqv
