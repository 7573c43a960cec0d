#pragma once

#include <QObject>

class QSocketNotifier;

namespace tqv {

// SIGINT and SIGTERM (a session logout, Ctrl+C in the shell) brought into the event loop, for
// the window and for `tqv-config watch`: the handler only writes a byte to a pipe and keeps
// errno; arrived() is emitted in the loop. The window and the command line differ in what a
// later signal does (see Mode). One at a time; without a pipe (no descriptors left) the
// signals keep their default action, so the program can still be stopped.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        // The window's: every signal asks again, and once this is gone signals are dropped: a
        // signal that comes while the program is already ending never cuts short the teardown
        // that closes the endpoints.
        Quit,
        // The command line's: the first signal asks; a second one of the same kind ends the
        // program at once, should the clean end itself hang. Once this is gone the default
        // actions are back.
        Interrupt,
    };

    explicit SignalPipe(Mode mode, QObject *parent = nullptr);
    ~SignalPipe() override;
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

signals:
    void arrived();

private:
    Mode m_mode;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tqv
