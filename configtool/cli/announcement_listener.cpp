/*
 * Receives UDP datagrams on a thread of its own, so that a busy event loop does not keep them
 * waiting in the kernel's buffer. The reader thread drains the socket into a bounded queue guarded
 * by a mutex, then posts one queued call that hands the batch to the handler in the thread this
 * object lives in. A pipe wakes the reader when the object is destroyed.
 */
#include "cli/announcement_listener.h"

#include "protocol/record_layout.h"
#include "protocol/socket_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tqv {

AnnouncementListener::~AnnouncementListener()
{
    // The reader polls both descriptors, so it has to be joined before they are closed; the byte
    // in the pipe ends its endless poll().
    if (m_reader.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        m_reader.join();
    }
    for (int fd : {m_fd, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void AnnouncementListener::open(const QHostAddress &address, quint16 port)
{
    if (m_fd >= 0)
        return;
    const int fd = openBroadcastSocket(address, port, true);
    // As root the system's ceiling does not apply; otherwise ask, and take what it gives.
    const int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // close() may overwrite errno, so it is saved first.
        const int error = errno;
        ::close(fd);
        throwSocketError(error, "pipe2");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Set only once the pipe exists, and before the thread starts, since readLoop() reads it
    // without a lock.
    m_fd = fd;
    m_reader = std::thread([this] { readLoop(); });
}

quint16 AnnouncementListener::port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    // Asked of the kernel, so a socket bound to port 0 reports the port it was really given.
    return ntohs(local.sin_port);
}

int AnnouncementListener::receiveBuffer() const
{
    int size = 0;
    socklen_t length = sizeof size;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    // Linux reports twice the size that was set, as it counts its own bookkeeping.
    return size;
}

void AnnouncementListener::readLoop()
{
    QByteArray buffer(kMaxDatagram + 1, Qt::Uninitialized);
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        QList<Datagram> taken;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), size_t(buffer.size()), MSG_TRUNC,
                                         reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // EAGAIN: all taken; anything else: try again on the next wake-up
            }
            // With MSG_TRUNC, n is the datagram's full length even when the buffer was shorter, so
            // an oversized one is recognised and dropped whole.
            if (n > kMaxDatagram)
                continue;
            taken << Datagram{QByteArray(buffer.constData(), n),
                              QHostAddress(ntohl(from.sin_addr.s_addr))};
        }
        if (taken.isEmpty())
            continue;
        bool post = false;
        {
            const std::lock_guard lock(m_mutex);
            for (Datagram &d : taken) {
                // When the queue is full the newest datagrams are lost and the older ones kept.
                if (m_queue.size() < kMaxQueued)
                    m_queue << std::move(d);
            }
            // Three rounds read before deliver() runs post one call, not three.
            post = !m_posted;
            m_posted = true;
        }
        if (post)
            QMetaObject::invokeMethod(
                this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void AnnouncementListener::deliver()
{
    QList<Datagram> batch;
    {
        const std::lock_guard lock(m_mutex);
        batch.swap(m_queue);
        // Cleared under the same lock as the swap: a datagram queued afterwards posts a new call
        // and is not left behind. The handler then runs unlocked, without holding up the reader.
        m_posted = false;
    }
    for (const Datagram &d : std::as_const(batch)) {
        if (!m_handler)
            continue;
        try {
            m_handler(d.bytes, d.from);
        } catch (...) {
            // A datagram that cannot be handled is dropped; the next one still counts.
        }
    }
}

} // namespace tqv
