#pragma once

#include <QObject>

class QSocketNotifier;

namespace tqv {

// SIGTERM and SIGINT (a session logout, Ctrl+C in the shell that started the tool) must end
// the program the way closing its main window does, not kill it where it stands. The signal
// handler only writes the signal's number into a pipe; the event loop reads it there and
// emits received(), where the program closes its main window.
//
// One instance at a time. Its handlers stay installed once it is gone: a signal that comes
// while the program ends is dropped.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be set up; the signals then keep their
    // default action.
    bool active() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tqv
