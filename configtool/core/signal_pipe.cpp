#include "core/signal_pipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tqv {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The handler may run on any thread, also while the pipe is taken down: it reads the write end
// once, and finds -1 from the moment the pipe begins to go.
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_secondEndsAtOnce{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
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
    if (g_secondEndsAtOnce.load())
        ::signal(signalNumber, SIG_DFL);
    errno = saved;
}

void install(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
}

} // namespace

SignalPipe::SignalPipe(Mode mode, QObject *parent) : QObject(parent), m_mode(mode)
{
    int ends[2];
    if (g_readEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_readEnd = ends[0];
    g_secondEndsAtOnce = mode == Mode::Interrupt;
    g_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char bytes[16];
        while (::read(g_readEnd, bytes, sizeof bytes) > 0) {
        }
        emit arrived();
    });
    install(onSignal);
}

SignalPipe::~SignalPipe()
{
    if (m_notifier == nullptr)
        return;
    if (m_mode == Mode::Interrupt)
        install(SIG_DFL);
    const int writeEnd = g_writeEnd.exchange(-1);
    delete m_notifier;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

} // namespace tqv
