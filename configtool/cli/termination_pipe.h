#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tqv {

// Turns SIGINT and SIGTERM into a call on the thread that runs the event loop, for the one
// command that runs until it is stopped (`watch`). The handler only writes a byte to a pipe,
// keeping errno as it found it, and stays installed until the program ends, so a second
// signal never cuts short a run that is already finishing. One per program.
class TerminationPipe : public QObject {
public:
    explicit TerminationPipe(std::function<void()> onSignal);

private:
    static void handler(int signal);

    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_onSignal;
};

} // namespace tqv
