#include "protocol/broadcast_interfaces.h"

#include <QNetworkInterface>
#include <QSet>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tqv {

namespace {

quint32 maskOf(int prefixLength)
{
    if (prefixLength <= 0)
        return 0;
    if (prefixLength >= 32)
        return 0xFFFFFFFFu;
    return ~((quint32(1) << (32 - prefixLength)) - 1);
}

bool eligible(const InterfaceInfo &nic)
{
    return nic.up && !nic.loopback && nic.canBroadcast && nic.index > 0 && !nic.enslaved;
}

// The indexes of the interfaces that have a master (bridge and bond members). Only rtnetlink
// says so for the caller's own network namespace: /sys/class/net shows the namespace that
// sysfs was mounted in. An answer that cannot be had leaves every interface unenslaved.
QSet<int> enslavedIndexes()
{
    QSet<int> out;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return out;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&kernel),
                 sizeof kernel) < 0) {
        ::close(fd);
        return out;
    }
    std::vector<char> buffer(65536);
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        // Walked by hand: the kernel's NLMSG_OK compares signed with unsigned.
        for (size_t at = 0; at + sizeof(nlmsghdr) <= size_t(n);) {
            auto *h = reinterpret_cast<nlmsghdr *>(buffer.data() + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > size_t(n))
                break;
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            auto *info = static_cast<ifinfomsg *>(NLMSG_DATA(h));
            int length = int(IFLA_PAYLOAD(h));
            for (auto *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == IFLA_MASTER && RTA_PAYLOAD(a) >= sizeof(int) &&
                    *static_cast<const int *>(RTA_DATA(a)) != 0)
                    out.insert(info->ifi_index);
            }
        }
    }
    ::close(fd);
    return out;
}

bool sharesSubnet(const InterfaceInfo &a, const InterfaceInfo &b)
{
    for (const Ipv4Subnet &x : a.ipv4) {
        for (const Ipv4Subnet &y : b.ipv4) {
            if (x.overlaps(y))
                return true;
        }
    }
    return false;
}

} // namespace

bool Ipv4Subnet::overlaps(const Ipv4Subnet &other) const
{
    const quint32 mask = maskOf(std::min(prefixLength, other.prefixLength));
    return (address & mask) == (other.address & mask);
}

QList<InterfaceInfo> systemInterfaces()
{
    QList<InterfaceInfo> out;
    const QSet<int> enslaved = enslavedIndexes();
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &nic : all) {
        InterfaceInfo info;
        info.name = nic.name();
        info.index = nic.index();
        const auto flags = nic.flags();
        info.up = flags.testFlag(QNetworkInterface::IsUp);
        info.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        info.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
        info.enslaved = enslaved.contains(info.index);
        for (const QNetworkAddressEntry &entry : nic.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                info.ipv4.append({entry.ip().toIPv4Address(), entry.prefixLength()});
        }
        out.append(info);
    }
    return out;
}

QList<InterfaceInfo> chooseBroadcastInterfaces(const QList<InterfaceInfo> &interfaces,
                                               const QStringList &allowed)
{
    QList<InterfaceInfo> candidates;
    for (const InterfaceInfo &nic : interfaces) {
        if (eligible(nic) && (allowed.isEmpty() || allowed.contains(nic.name)))
            candidates.append(nic);
    }
    // The system's own order, so that the same machine always picks the same card of a pair.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const InterfaceInfo &a, const InterfaceInfo &b) { return a.index < b.index; });
    QList<InterfaceInfo> chosen;
    for (const InterfaceInfo &nic : candidates) {
        const bool sameSegment =
            std::any_of(chosen.cbegin(), chosen.cend(),
                        [&nic](const InterfaceInfo &c) { return sharesSubnet(nic, c); });
        if (!sameSegment)
            chosen.append(nic);
    }
    return chosen;
}

} // namespace tqv
