#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tqv {

// Which network interfaces get a copy of a limited broadcast (255.255.255.255).
//
// One copy per broadcast domain: an interface takes part when it is up, can broadcast, is not
// loopback and is nobody's member port. Interfaces are taken in index order, and one that
// shares an IPv4 subnet with an interface already chosen is left out, since both reach the
// same converters (two cards on one switch; a bridge and an addressed port of it). A bridge's
// or a bond's member ports (interfaces with a master) get no copy: the bridge's own copy
// already leaves through them. A card without any IPv4 address and without a master gets
// one copy: it is the usual bench set-up, a card cabled straight to a converter before
// anybody gave it an address. An interface with several subnets is still one interface and
// gets one copy.
//
// The choice is a pure function of the interface list, so it can be tested without touching
// the machine's network, and callers may narrow it to named interfaces.

struct Ipv4Subnet {
    quint32 address = 0; // any address inside the subnet, host byte order
    int prefixLength = 0;

    // True when one subnet lies inside the other (equal subnets included).
    bool overlaps(const Ipv4Subnet &other) const;
};

struct InterfaceInfo {
    QString name;
    int index = 0;
    bool up = false;
    bool loopback = false;
    bool canBroadcast = false;
    bool enslaved = false; // has a master: a member port of a bridge or a bond
    QList<Ipv4Subnet> ipv4;
};

// The machine's interfaces as the system reports them now.
QList<InterfaceInfo> systemInterfaces();

// The interfaces that get a copy, in index order. A non-empty allowed list keeps only the
// interfaces named in it (before the subnet rule is applied); names that match nothing are
// ignored here, so a caller that must reject them checks them against the input list.
QList<InterfaceInfo> chooseBroadcastInterfaces(const QList<InterfaceInfo> &interfaces,
                                               const QStringList &allowed = {});

} // namespace tqv
