#include "protocol/broadcast_interfaces.h"

#include <QNetworkInterface>

#include <algorithm>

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
    return nic.up && !nic.loopback && nic.canBroadcast && nic.index > 0 && !nic.ipv4.isEmpty();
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
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &nic : all) {
        InterfaceInfo info;
        info.name = nic.name();
        info.index = nic.index();
        const auto flags = nic.flags();
        info.up = flags.testFlag(QNetworkInterface::IsUp);
        info.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        info.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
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
