#include "ui/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The handler's only state: the pipe's write end, or -1 once the program is ending.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
int g_readEnd = -1;

void onSignal(int signalNumber)
{
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a wake-up; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitOnSignal::QuitOnSignal(QWidget *window, QObject *parent) : QObject(parent), m_window(window)
{
    int ends[2];
    if (g_readEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no pipe, no handlers: the signals keep their default action
    g_readEnd = ends[0];
    g_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::closeWindow);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    if (m_notifier == nullptr)
        return;
    // The handlers stay: a signal that comes while the program is already ending finds no pipe
    // and is dropped, so it never cuts short the teardown that releases the serial port.
    const int writeEnd = g_writeEnd.exchange(-1);
    delete m_notifier;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

void QuitOnSignal::closeWindow()
{
    unsigned char bytes[16];
    while (::read(g_readEnd, bytes, sizeof bytes) > 0) {
    }
    m_window->close();
    // exit() also ends the loop of any box still open, which closing the window alone would
    // leave running; the program then ends as after a close, with status 0.
    QCoreApplication::exit(0);
}

} // namespace kelvo
