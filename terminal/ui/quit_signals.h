#pragma once

#include "core/signal_pipe.h"

#include <QObject>

class QWidget;

namespace kelvo {

// SIGTERM and SIGINT (a session logout, Ctrl+C in the shell) end the terminal the way closing
// its window does: the window closes, taking its sockets with it, the event loop ends with
// status 0, and whatever owns the serial port releases it (and its lock file) on the way out.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    // One instance at a time, for the rest of the program's life.
    explicit QuitOnSignal(QWidget *window, QObject *parent = nullptr);

private:
    void closeWindow();

    QWidget *m_window;
    SignalPipe m_signals{SignalPipe::Mode::Quit};
};

} // namespace kelvo
