#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelvo {

// SIGINT and SIGTERM as a signal of the event loop, so that a run ends cleanly with what it has
// gathered. The handler only writes to a pipe. A second signal ends the program at once, should
// the clean end itself hang. The default actions come back when this goes.
class InterruptSignals : public QObject {
    Q_OBJECT
public:
    explicit InterruptSignals(QObject *parent = nullptr);
    ~InterruptSignals() override;
    InterruptSignals(const InterruptSignals &) = delete;
    InterruptSignals &operator=(const InterruptSignals &) = delete;

signals:
    void interrupted();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kelvo
