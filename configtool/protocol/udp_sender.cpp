#include "protocol/udp_sender.h"

#include "protocol/broadcast_interfaces.h"
#include "protocol/protocol_error.h"
#include "protocol/socket_error.h"

#include <QUdpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace tqv {

UdpSender::UdpSender(QObject *parent) : QObject(parent) {}

UdpSender::~UdpSender()
{
    close();
}

bool UdpSender::active() const
{
    return m_socket != nullptr;
}

void UdpSender::setActive(bool active)
{
    if (active)
        open();
    else
        close();
}

void UdpSender::open()
{
    if (m_socket != nullptr)
        return;
    // Bound at once to any address and a port of the system's choice, as the first send
    // would do; the socket never reads.
    const int fd = openBroadcastSocket(QHostAddress(QHostAddress::AnyIPv4), 0);
    auto *socket = new QUdpSocket(this);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::WriteOnly)) {
        delete socket;
        ::close(fd);
        throw ProtocolError(QStringLiteral("Could not open the sending socket."));
    }
    m_socket = socket;
}

void UdpSender::close()
{
    if (m_socket == nullptr)
        return;
    m_socket->close();
    delete m_socket;
    m_socket = nullptr;
}

void UdpSender::send(const QByteArray &text)
{
    sendBuffer(text.constData(), int(text.size()));
}

void UdpSender::sendBuffer(const char *buffer, int length)
{
    open();
    if (length < 0)
        length = 0;
    // The converters speak IPv4 only.
    if (m_host.protocol() != QAbstractSocket::IPv4Protocol)
        throwSocketError(EAFNOSUPPORT, "sendmsg");
    const bool limitedBroadcast = m_host.toIPv4Address() == 0xFFFFFFFFu;
    if (!limitedBroadcast) {
        sendCopy(buffer, length, 0);
        return;
    }
    const QList<InterfaceInfo> interfaces =
        chooseBroadcastInterfaces(systemInterfaces(), m_interfaces);
    if (interfaces.isEmpty()) {
        // Asked for named interfaces that cannot carry it: never fall back to another card.
        if (!m_interfaces.isEmpty())
            throwSocketError(ENETUNREACH, "sendmsg");
        sendCopy(buffer, length, 0);
        return;
    }
    // A PC with several network cards must reach the converters behind each of them, and
    // 255.255.255.255 leaves through one card only unless we say which.
    std::optional<ProtocolError> firstError;
    bool anySent = false;
    for (const InterfaceInfo &nic : interfaces) {
        try {
            sendCopy(buffer, length, nic.index);
            anySent = true;
        } catch (const ProtocolError &e) {
            if (!firstError)
                firstError = e;
        }
    }
    if (!anySent && firstError)
        throw *firstError;
}

void UdpSender::sendCopy(const char *buffer, int length, int interfaceIndex)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(m_host.toIPv4Address());

    iovec iov{};
    iov.iov_base = const_cast<char *>(buffer);
    iov.iov_len = size_t(length);

    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (interfaceIndex > 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = IPPROTO_IP;
        cmsg->cmsg_type = IP_PKTINFO;
        cmsg->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = interfaceIndex;
        std::memcpy(CMSG_DATA(cmsg), &info, sizeof info);
    }

    const int fd = int(m_socket->socketDescriptor());
    ssize_t sent = -1;
    int error = 0;
    for (int waits = 0;;) {
        sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent >= 0)
            break;
        error = errno;
        if (error == EINTR)
            continue;
        // Qt keeps the socket non-blocking; a full send buffer is waited out briefly, as a
        // blocking send would.
        if ((error == EAGAIN || error == EWOULDBLOCK) && waits++ < 3) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        break;
    }
    if (sent < 0) {
        if (error == EMSGSIZE)
            throw ProtocolError::fromSystem(error, QStringLiteral("sendmsg"),
                                            QStringLiteral("Package Size Too Big."));
        throwSocketError(error, "sendmsg");
    }
    if (sent < length)
        throw ProtocolError::fromSystem(0, QStringLiteral("sendmsg"),
                                        QStringLiteral("Not all bytes sent."));
}

} // namespace tqv
