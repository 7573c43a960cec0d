#include "udp_receiver.h"

#include "network_error.h"

#include <QPointer>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Datagrams handled per read notice, so a flood cannot hold the event loop.
constexpr int ReadBatch = 256;
} // namespace

UdpReceiver::UdpReceiver(QObject *parent) : QObject(parent) {}

UdpReceiver::~UdpReceiver()
{
    setActive(false);
}

void UdpReceiver::setActive(bool active)
{
    if (!active) {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return;
    }
    if (m_fd >= 0)
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        throw NetworkError(datagramErrorText(err, systemErrorText(err)));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_defaultPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0) {
        const int err = errno;
        ::close(fd);
        throw NetworkError(datagramErrorText(err, systemErrorText(err)));
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdpReceiver::readPending);
}

quint16 UdpReceiver::localPort() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &len) < 0)
        return 0;
    return ntohs(local.sin_port);
}

void UdpReceiver::readPending()
{
    QPointer<UdpReceiver> self(this);
    const int fd = m_fd;
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    for (int i = 0; i < ReadBatch && self && m_fd == fd && fd >= 0; ++i) {
        // MSG_TRUNC makes recv tell the datagram's real length even when it did not fit.
        const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(BufferSize), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Nothing more waiting, or a receive failure: either way the datagram is gone.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue;
        }
        if (n > BufferSize)
            continue;
        emit datagramReceived(QByteArrayView(buffer.constData(), n));
    }
}
