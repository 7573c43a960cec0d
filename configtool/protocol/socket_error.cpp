/*
 * Opens a bound UDP socket through native calls and turns a refused call into a ProtocolError that
 * carries its errno. The options are set before bind, because address sharing has to be in place
 * when the port is claimed. On success the open descriptor passes to the caller; on failure it is
 * closed before the throw.
 */
#include "protocol/socket_error.h"

#include "protocol/protocol_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tqv {

void throwSocketError(int error, const char *api)
{
    throw ProtocolError::fromSystem(error, QString::fromLatin1(api));
}

int openBroadcastSocket(const QHostAddress &address, quint16 port, bool shared)
{
    const bool any = address.isNull() || address == QHostAddress(QHostAddress::Any) ||
                     address == QHostAddress(QHostAddress::AnyIPv4);
    // An IPv6 address cannot go into the sockaddr_in below, so it is refused before there is a
    // descriptor to close.
    if (!any && address.protocol() != QAbstractSocket::IPv4Protocol)
        throwSocketError(EAFNOSUPPORT, "socket");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwSocketError(errno, "socket");
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        throwSocketError(error, "setsockopt");
    }
    if (shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        const int error = errno;
        ::close(fd);
        throwSocketError(error, "setsockopt");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(any ? INADDR_ANY : address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd);
        // The fixed text replaces only the message; code and call name still travel in the error.
        if (error == EADDRINUSE)
            throw ProtocolError::fromSystem(error, QStringLiteral("bind"),
                                            QString::fromLatin1(kAddressInUseText));
        throwSocketError(error, "bind");
    }
    return fd;
}

} // namespace tqv
