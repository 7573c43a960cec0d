#include "ui/quit_signals.h"

#include <QCoreApplication>
#include <QWidget>

namespace kelvo {

QuitOnSignal::QuitOnSignal(QWidget *window, QObject *parent) : QObject(parent), m_window(window)
{
    connect(&m_signals, &SignalPipe::arrived, this, &QuitOnSignal::closeWindow);
}

void QuitOnSignal::closeWindow()
{
    m_window->close();
    // exit() also ends the loop of any box still open, which closing the window alone would
    // leave running; the program then ends as after a close, with status 0.
    QCoreApplication::exit(0);
}

} // namespace kelvo
