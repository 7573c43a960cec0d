#include "core/network/udp_sender.h"

#include "core/network/network_error.h"
#include "core/network/network_lookup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo {

UdpSender::~UdpSender()
{
    setActive(false);
}

void UdpSender::makeSocket()
{
    if (m_fd >= 0)
        return;
    // Blocking: a datagram either goes out whole or fails with its reason.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        const int err = errno;
        throw NetworkError::datagram(err, systemErrorText(err));
    }
}

void UdpSender::setActive(bool active)
{
    if (active) {
        makeSocket();
    } else if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void UdpSender::send(const QByteArray &data)
{
    makeSocket();
    ssize_t sent;
    if (m_host.isEmpty()) {
        // No destination yet: the socket layer says so itself (it has no address to send to).
        sent = ::send(m_fd, data.constData(), static_cast<size_t>(data.size()), 0);
    } else {
        const std::optional<HostLookup> lookedUp = lookupHostWaiting(m_host);
        if (!lookedUp || m_fd < 0)
            return; // the program is ending, and the socket may already be gone with it
        const HostLookup found = *lookedUp;
        if (found.code != 0)
            throw NetworkError::datagram(found.code, lookupErrorText(found.code));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = found.address;
        sent = ::sendto(m_fd, data.constData(), static_cast<size_t>(data.size()), 0,
                        reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    if (sent >= 0)
        return;
    const int err = errno;
    if (err == EMSGSIZE)
        throw NetworkError::datagramTooBig();
    throw NetworkError::datagram(err, systemErrorText(err));
}

} // namespace kelvo
