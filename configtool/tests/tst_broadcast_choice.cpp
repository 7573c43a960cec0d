// The rule that picks the interfaces a limited broadcast leaves through, on made-up interface
// lists: nothing here touches the machine's network.

#include "protocol/broadcast_interfaces.h"

#include <QHostAddress>
#include <QTest>

namespace tqv {

namespace {

// "10.0.0.1/24" -> a subnet entry.
Ipv4Subnet subnet(const QString &text)
{
    const auto [address, prefix] = QHostAddress::parseSubnet(text);
    return {address.toIPv4Address(), prefix};
}

// name:index:flags:subnets, flags from U (up), B (can broadcast), L (loopback), M (has a
// master: a bridge or bond member),
// subnets separated by commas, e.g. "eth0:2:UB:10.0.0.1/24".
InterfaceInfo nic(const QString &shape)
{
    // Fields are read with value(), so a missing one becomes an empty string or index 0 instead of
    // an out-of-range access.
    const QStringList parts = shape.split(':');
    InterfaceInfo info;
    info.name = parts.value(0);
    info.index = parts.value(1).toInt();
    const QString flags = parts.value(2);
    info.up = flags.contains('U');
    info.canBroadcast = flags.contains('B');
    info.loopback = flags.contains('L');
    info.enslaved = flags.contains('M');
    // An empty last field, as in "eth0:2:UB:", gives no subnets; that is how the rows write a bare
    // card.
    for (const QString &s : parts.value(3).split(',', Qt::SkipEmptyParts))
        info.ipv4.append(subnet(s));
    return info;
}

// Keeps the order of the list, so comparing the names also checks the order in which interfaces
// were chosen.
QStringList names(const QList<InterfaceInfo> &interfaces)
{
    QStringList out;
    for (const InterfaceInfo &i : interfaces)
        out.append(i.name);
    return out;
}

} // namespace

class TestBroadcastChoice : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
};

// Each row is one call of the rule: the machine's interfaces, the names it is narrowed to (empty
// means no narrowing) and the names expected back, in order.
void TestBroadcastChoice::choice_data()
{
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("chosen");

    const QString lo = "lo:1:UL:127.0.0.1/8";
    QTest::newRow("one card") << QStringList{lo, "eth0:2:UB:192.168.0.5/24"} << QStringList{}
                              << QStringList{"eth0"};
    // Apart from lo, each entry has exactly one disqualifying trait, so dropping any single check
    // from the rule would let a card through and fail the row.
    QTest::newRow("down, loopback, no broadcast and member ports are left out")
        << QStringList{lo, "eth0:2:B:10.0.0.1/24", "tun0:3:U:10.8.0.1/24",
                       "veth0:4:UBM:", "lo2:5:UBL:10.9.0.1/24", "eth1:6:UBM:10.7.0.1/24"}
        << QStringList{} << QStringList{};
    QTest::newRow("a bridge and its member port: the bridge")
        << QStringList{lo, "eth0:2:UBM:", "br0:3:UB:192.168.0.5/24"} << QStringList{}
        << QStringList{"br0"};
    QTest::newRow("a bare card (no IPv4, no master) gets one copy")
        << QStringList{lo, "eth0:2:UB:"} << QStringList{} << QStringList{"eth0"};
    QTest::newRow("a bare card beside an addressed one: both")
        << QStringList{lo, "eth0:2:UB:192.168.0.5/24", "eth1:3:UB:"} << QStringList{}
        << QStringList{"eth0", "eth1"};
    QTest::newRow("two bare cards: each, nothing tells them apart")
        << QStringList{"eth0:2:UB:", "eth1:3:UB:"} << QStringList{}
        << QStringList{"eth0", "eth1"};
    QTest::newRow("a bare bridge and its member port: the bridge")
        << QStringList{"eth0:2:UBM:", "br0:3:UB:"} << QStringList{} << QStringList{"br0"};
    QTest::newRow("a bare card that is down or cannot broadcast: none")
        << QStringList{"eth0:2:B:", "tun0:3:U:"} << QStringList{} << QStringList{};
    // eth1 is listed first but has index 3, so a choice by list position instead of index would
    // fail here.
    QTest::newRow("two cards on one subnet: the first by index")
        << QStringList{"eth1:3:UB:10.0.0.2/24", "eth0:2:UB:10.0.0.1/24"} << QStringList{}
        << QStringList{"eth0"};
    QTest::newRow("overlapping subnets of different sizes are one segment")
        << QStringList{"eth0:2:UB:10.0.0.1/16", "eth1:3:UB:10.0.7.1/24"} << QStringList{}
        << QStringList{"eth0"};
    QTest::newRow("neighbouring subnets are two segments")
        << QStringList{"eth0:2:UB:10.0.0.1/24", "eth1:3:UB:10.0.1.1/24"} << QStringList{}
        << QStringList{"eth0", "eth1"};
    QTest::newRow("a card with two subnets: one copy")
        << QStringList{"eth0:2:UB:10.0.0.1/24,172.16.0.1/16"} << QStringList{}
        << QStringList{"eth0"};
    QTest::newRow("a card sharing any one subnet with a chosen card is left out")
        << QStringList{"eth0:2:UB:10.0.0.1/24,172.16.0.1/16", "eth1:3:UB:172.16.9.1/16",
                       "eth2:4:UB:192.168.1.1/24"}
        << QStringList{} << QStringList{"eth0", "eth2"};
    QTest::newRow("allowed list: only the named card")
        << QStringList{lo, "eth0:2:UB:10.0.0.1/24", "eth1:3:UB:10.0.1.1/24"} << QStringList{"eth1"}
        << QStringList{"eth1"};
    // In the other order eth0 would win the shared subnet by its lower index, the list would then
    // remove it, and nothing would be left.
    QTest::newRow("allowed list applies before the subnet rule")
        << QStringList{"eth0:2:UB:10.0.0.1/24", "eth1:3:UB:10.0.0.2/24"} << QStringList{"eth1"}
        << QStringList{"eth1"};
    // veth0 is a member port, lo is loopback and wlan9 is not in the list. The result must stay
    // empty instead of falling back to eth0, because UdpSender turns an empty choice with names
    // set into a network-unreachable error.
    QTest::newRow("allowed list naming only unfit or unknown cards: none")
        << QStringList{lo, "eth0:2:UB:10.0.0.1/24", "veth0:3:UBM:"}
        << QStringList{"veth0", "lo", "wlan9"} << QStringList{};
    QTest::newRow("allowed list naming a bare card: that card")
        << QStringList{lo, "eth0:2:UB:10.0.0.1/24", "veth0:3:UB:"} << QStringList{"veth0"}
        << QStringList{"veth0"};
}

void TestBroadcastChoice::choice()
{
    QFETCH(QStringList, interfaces);
    QFETCH(QStringList, allowed);
    QFETCH(QStringList, chosen);
    QList<InterfaceInfo> list;
    for (const QString &shape : interfaces)
        list.append(nic(shape));
    // The lists must agree in length and order, so an extra interface fails as surely as a missing
    // one.
    QCOMPARE(names(chooseBroadcastInterfaces(list, allowed)), chosen);
}

} // namespace tqv

// No application object is created; the rule works on plain values and needs no event loop.
QTEST_APPLESS_MAIN(tqv::TestBroadcastChoice)
#include "tst_broadcast_choice.moc"
