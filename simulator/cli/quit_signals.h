#pragma once

#include <QObject>

class QSocketNotifier;

namespace sim {

// SIGINT, SIGTERM and SIGHUP end the simulator through its event loop, so that every
// converter closes its sockets and pseudo-terminal on the way out. The handler only writes the
// signal's number into a pipe; the event loop reads it there and emits received().
//
// One instance at a time. Its handlers stay installed once it is gone: a signal that comes
// while the program ends is dropped.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe could not be made; the signals then keep their default action.
    bool active() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace sim
