#include "cli/options.h"
#include "protocol/wire_format.h"

#include <QTest>

using namespace sim;

Q_DECLARE_METATYPE(sim::DatagramKind)

namespace {

ConverterRecord sample()
{
    ConverterRecord r;
    r.identity.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    r.identity.serialNumber = 12345;
    r.identity.date = {7, 3, 12};
    r.identity.boardCode = "ABCD";
    r.identity.firmware = 1005;
    r.settings.dhcp = 1;
    r.settings.localIp = {192, 168, 0, 1};
    r.settings.localPort = 8080;
    r.settings.gateway = {192, 168, 0, 254};
    r.settings.netmask = {255, 255, 255, 0};
    r.settings.inactivityMinutes = 5;
    r.settings.mode = 1;
    r.settings.remoteIp = {10, 0, 0, 9};
    r.settings.remotePort = 2050;
    r.settings.baudCode = 6;
    r.settings.parityCode = 2;
    r.settings.dataBitsCode = 0;
    r.settings.interCharMs = 20;
    return r;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

} // namespace

class TestWireFormat : public QObject {
    Q_OBJECT
private slots:
    void announcementLayout()
    {
        const QByteArray a = encodeAnnouncement(sample());
        QCOMPARE(a.size(), 65);
        // Byte by byte, written out by hand rather than through the field table.
        QCOMPARE(a.mid(0, 5), QByteArray("TQ-VL"));
        QCOMPARE(a.mid(5, 6), bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
        QCOMPARE(a.mid(11, 2), bytes({57, 48})); // 12345, low byte first
        QCOMPARE(a.mid(13, 3), bytes({7, 3, 12}));
        QCOMPARE(a.mid(16, 10), QByteArray("ABCD") + QByteArray(6, '\0'));
        QCOMPARE(a.mid(26, 2), bytes({237, 3})); // 1005
        QCOMPARE(a.at(28), char(1));
        QCOMPARE(a.mid(29, 4), bytes({192, 168, 0, 1}));
        QCOMPARE(a.mid(35, 2), bytes({144, 31})); // 8080
        QCOMPARE(a.mid(37, 4), bytes({192, 168, 0, 254}));
        QCOMPARE(a.mid(43, 4), bytes({255, 255, 255, 0}));
        QCOMPARE(a.mid(49, 2), bytes({5, 1}));
        QCOMPARE(a.mid(51, 4), bytes({10, 0, 0, 9}));
        QCOMPARE(a.mid(57, 2), bytes({0x02, 0x08})); // 2050
        QCOMPARE(a.mid(59, 4), bytes({6, 2, 0, 20}));
        for (int unread : {33, 34, 41, 42, 47, 48, 55, 56, 63, 64})
            QCOMPARE(a.at(unread), char(0));
    }

    void configurationRecordIsDecoded()
    {
        QByteArray rec = encodeAnnouncement(sample());
        rec.replace(0, 5, "TQ-VD");
        // What a tool may leave in the pairs a converter does not read must not matter.
        rec[33] = char(0xAA);
        rec[64] = char(0x55);
        const Datagram d = classifyDatagram(rec);
        QCOMPARE(d.kind, DatagramKind::Configuration);
        QCOMPARE(d.mac, sample().identity.mac);
        QVERIFY(d.record.settings == sample().settings);
        QVERIFY(d.record.identity == sample().identity);
    }

    void boardCodeSkipsZeroBytes()
    {
        QByteArray rec = encodeAnnouncement(sample());
        rec.replace(16, 10, bytes({'A', 'B', 0, 'C', 'D', 0, 0, 0, 0, 0}));
        QCOMPARE(decodeRecordBody(rec).identity.boardCode, QByteArray("ABCD"));
    }

    void classify_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<DatagramKind>("kind");
        const QByteArray mac = bytes({0x02, 0x54, 0x51, 0x56, 0x00, 0x01});
        QByteArray record = encodeAnnouncement(sample());
        record.replace(0, 5, "TQ-VD");
        QTest::newRow("discovery") << QByteArray("TQ-VL") << DatagramKind::DiscoveryRequest;
        QTest::newRow("discovery with a zero") << QByteArray("TQ-VL", 6) << DatagramKind::Unknown;
        QTest::newRow("announcement") << encodeAnnouncement(sample()) << DatagramKind::Unknown;
        QTest::newRow("configuration") << record << DatagramKind::Configuration;
        QTest::newRow("configuration short") << record.left(64) << DatagramKind::Unknown;
        QTest::newRow("configuration long") << record + 'x' << DatagramKind::Unknown;
        QTest::newRow("restart") << QByteArray("RESET") + mac << DatagramKind::Restart;
        QTest::newRow("restart long") << QByteArray("RESET") + mac + 'x' << DatagramKind::Unknown;
        QTest::newRow("default") << QByteArray("DEFAU") + mac << DatagramKind::FactoryDefault;
        QTest::newRow("default short")
            << QByteArray("DEFAU") + mac.left(5) << DatagramKind::Unknown;
        QTest::newRow("lower-case magic") << QByteArray("reset") + mac << DatagramKind::Unknown;
        QTest::newRow("empty") << QByteArray() << DatagramKind::Unknown;
    }
    void classify()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(DatagramKind, kind);
        const Datagram d = classifyDatagram(datagram);
        QCOMPARE(d.kind, kind);
        QCOMPARE(d.reason.isEmpty(), kind != DatagramKind::Unknown);
        if (kind == DatagramKind::Restart || kind == DatagramKind::FactoryDefault)
            QCOMPARE(formatMac(d.mac), QStringLiteral("02:54:51:56:00:01"));
    }

    void addressesCountUpWithCarry()
    {
        MacAddress mac{};
        QVERIFY(parseMac("02:54:51:56:00:FF", &mac));
        QCOMPARE(formatMac(offsetMac(mac, 1)), QStringLiteral("02:54:51:56:01:00"));
        QCOMPARE(formatMac(offsetMac(mac, 299)), QStringLiteral("02:54:51:56:02:2A"));
        Ipv4Address ip{};
        QVERIFY(parseIp("192.168.0.200", &ip));
        QCOMPARE(formatIp(offsetIp(ip, 55)), QStringLiteral("192.168.0.255"));
        QCOMPARE(formatIp(offsetIp(ip, 299)), QStringLiteral("192.168.1.243"));
        QVERIFY(!parseMac("02:54:51:56:00", &mac));
        QVERIFY(!parseMac("02:54:51:56:00:1G", &mac));
        QVERIFY(!parseIp("192.168.0.256", &ip));
        QVERIFY(!parseIp("192.168..1", &ip));
        QVERIFY(!parseIp("192.168.0.1 ", &ip));
    }

    void optionsDefaultsAndDerivedConverters()
    {
        const ParseResult r =
            parseOptions({"tqv-simulator", "--count", "3", "--port-step", "10", "--mac",
                          "02:00:00:00:00:FE", "--pty-link", "/tmp/com%n", "--baud", "115200",
                          "--parity", "odd", "--mode", "client", "--timeout", "7"});
        QCOMPARE(r.outcome, ParseResult::Run);
        const SimulatorOptions &o = r.options;
        QCOMPARE(o.count, 3);
        QCOMPARE(formatMac(o.identityFor(3).mac), QStringLiteral("02:00:00:00:01:00"));
        QCOMPARE(o.identityFor(3).serialNumber, quint16(1003));
        QCOMPARE(formatIp(o.settingsFor(2).localIp), QStringLiteral("192.168.0.201"));
        QCOMPARE(o.settingsFor(3).localPort, quint16(2071));
        QCOMPARE(o.ptyLinkFor(2), QStringLiteral("/tmp/com2"));
        QCOMPARE(o.settings.baudCode, quint8(6));
        QCOMPARE(o.settings.parityCode, quint8(2));
        QCOMPARE(o.settings.mode, quint8(1));
        QCOMPARE(o.settings.inactivityMinutes, quint8(7));
        QCOMPARE(o.udp.listenPort, quint16(49400));
        QCOMPARE(o.udp.announceAddress, QHostAddress(QHostAddress::Broadcast));
        QCOMPARE(o.udp.announcePort, quint16(49401));
        QCOMPARE(o.udp.bindAddress, QHostAddress(QHostAddress::AnyIPv4));
    }

    void optionErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown") << QStringList{"--colour"} << "unknown option '--colour'";
        QTest::newRow("positional") << QStringList{"extra"} << "unexpected argument 'extra'";
        QTest::newRow("mac") << QStringList{"--mac", "02:00:00"} << "for --mac";
        QTest::newRow("port range")
            << QStringList{"--port", "70000"} << "invalid value '70000' for --port";
        QTest::newRow("ip") << QStringList{"--ip", "10.0.0"} << "for --ip";
        QTest::newRow("baud") << QStringList{"--baud", "300"} << "for --baud";
        QTest::newRow("parity") << QStringList{"--parity", "5"} << "for --parity";
        QTest::newRow("mode") << QStringList{"--mode", "both"} << "for --mode";
        QTest::newRow("board") << QStringList{"--board", "ELEVENCHARS"} << "for --board";
        QTest::newRow("date") << QStringList{"--date", "1/2"} << "for --date";
        QTest::newRow("count") << QStringList{"--count", "0"} << "for --count";
        QTest::newRow("link without %n")
            << QStringList{"--count", "2", "--pty-link", "/tmp/com"} << "needs %n";
        QTest::newRow("port step")
            << QStringList{"--count", "300", "--port", "65500", "--port-step", "1"}
            << "beyond 65535";
        QTest::newRow("missing value") << QStringList{"--count"} << "missing value after '--count'";
    }
    void optionErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const ParseResult r = parseOptions(QStringList{"tqv-simulator"} + args);
        QCOMPARE(r.outcome, ParseResult::Error);
        QVERIFY2(r.text.contains(message), qPrintable(r.text));
    }
};

QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wire_format.moc"
