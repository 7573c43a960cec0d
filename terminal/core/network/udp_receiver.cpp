#include "core/network/udp_receiver.h"

#include "core/network/ipv4_socket.h"
#include "core/network/network_error.h"
#include "core/receive_space.h"

#include <QPointer>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo {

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
        releaseSocket(m_notifier, m_fd);
        return;
    }
    if (m_fd >= 0)
        return;
    const BoundSocket bound = bindAnyIpv4(SOCK_DGRAM, m_defaultPort, false);
    if (bound.fd < 0)
        throw NetworkError::datagram(bound.error, systemErrorText(bound.error));
    const int fd = bound.fd;
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdpReceiver::readPending);
}

quint16 UdpReceiver::localPort() const
{
    return boundPort(m_fd);
}

void UdpReceiver::readPending()
{
    QPointer<UdpReceiver> self(this);
    const int fd = m_fd;
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    for (int i = 0; i < ReadBatch && self && m_fd == fd && fd >= 0; ++i) {
        if (m_space && m_space->isFull()) {
            m_notifier->setEnabled(false);
            if (!m_held) {
                m_held = true;
                m_space->whenRoom(this, [this] {
                    m_held = false;
                    if (m_fd >= 0 && m_notifier)
                        m_notifier->setEnabled(true);
                });
            }
            return;
        }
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

} // namespace kelvo
