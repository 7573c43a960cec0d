#pragma once

#include "core/cycle_timer.h"

#include <QTimer>

namespace tqv {

// The production timer: a precise QTimer behind the no-op-on-same-value rules.
class ClassicTimer final : public CycleTimer {
public:
    explicit ClassicTimer(int intervalMs = 1000);

    bool enabled() const override { return m_enabled; }
    void setEnabled(bool on) override;
    int interval() const override { return m_interval; }
    void setInterval(int ms) override;

private:
    void restart();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval;
};

} // namespace tqv
