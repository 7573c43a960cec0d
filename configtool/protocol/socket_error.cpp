#include "protocol/socket_error.h"

#include "protocol/protocol_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tqv {

void throwSocketError(int error)
{
    throw ProtocolError(QStringLiteral("Socket Error # %1\n%2")
                            .arg(QString::number(error), QString::fromLocal8Bit(strerror(error))));
}

int openBroadcastSocket(const QHostAddress &address, quint16 port)
{
    const bool any = address.isNull() || address == QHostAddress(QHostAddress::Any) ||
                     address == QHostAddress(QHostAddress::AnyIPv4);
    if (!any && address.protocol() != QAbstractSocket::IPv4Protocol)
        throwSocketError(EAFNOSUPPORT);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwSocketError(errno);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        const int error = errno;
        ::close(fd);
        throwSocketError(error);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(any ? INADDR_ANY : address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE)
            throw ProtocolError(QString::fromLatin1(kAddressInUseMessage));
        throwSocketError(error);
    }
    return fd;
}

} // namespace tqv
