#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace kelvo {

// SIGTERM and SIGINT (a session logout, Ctrl+C in the shell) end the terminal the way closing
// its window does: the window closes, taking its sockets with it, the event loop ends with
// status 0, and whatever owns the serial port releases it (and its lock file) on the way out.
// The handler only writes to a pipe; the closing itself runs in the event loop.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    // One instance at a time, for the rest of the program's life.
    explicit QuitOnSignal(QWidget *window, QObject *parent = nullptr);
    ~QuitOnSignal() override;

private:
    void closeWindow();

    QWidget *m_window;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kelvo
