#pragma once

#include <functional>

namespace tqv {

// A timer as the discovery cycle sees it. Unlike QTimer, writing the value a property
// already holds is a no-op: enabling an enabled timer keeps its countdown, and only a
// different interval restarts an enabled timer. The cycle's schedule rests on exactly that.
class CycleTimer {
public:
    virtual ~CycleTimer() = default;

    virtual bool enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;

    // Runs on every tick; the owner wires it to the window's handler.
    std::function<void()> onTimer;

protected:
    void fire()
    {
        if (onTimer)
            onTimer();
    }
};

} // namespace tqv
