#pragma once

#include "core/cycle_timer.h"

namespace tqv {

// The timed state machine behind "Atualizar": empty the list, show the wait dialog with a
// three-position bar, broadcast one request, close the dialog about three seconds later.
// It owns no timer and no widget, so a test can run it against a manual clock.
class DiscoveryCycle {
public:
    // What the cycle does to the outside world.
    class Actions {
    public:
        virtual ~Actions() = default;
        virtual void clearDevices() = 0;
        virtual void showWaitDialog() = 0;
        virtual void closeWaitDialog() = 0;
        virtual void setBarPosition(int position) = 0;
        virtual void sendRequest() = 0;
    };

    static constexpr int StepInterval = 100;
    static constexpr int StepIntervalSlow = 1000;
    static constexpr int CloseInterval = 2000;
    static constexpr int RequestInterval = 1000;
    static constexpr int BarMax = 2;

    // Puts the three timers in their initial state (disabled, with their intervals).
    DiscoveryCycle(CycleTimer &step, CycleTimer &close, CycleTimer &request, Actions &actions);

    void start();
    void stepTick();
    void closeTick();
    // The send comes last: if it throws, the timers are already set for the rest of the cycle.
    void requestTick();

    int barPosition() const { return m_bar; }

private:
    CycleTimer &m_step;
    CycleTimer &m_close;
    CycleTimer &m_request;
    Actions &m_actions;
    int m_bar = 0;
};

} // namespace tqv
