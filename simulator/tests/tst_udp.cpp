#include "converter/simulated_converter.h"
#include "protocol/discovery_responder.h"
#include "protocol/wire_format.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <vector>

using namespace sim;

namespace {

constexpr int kLong = 30000;

// Three converters on loopback (127.0.0.11-13), the UDP side on a free loopback port, and a
// plain socket in the tool's place that receives the announcements.
struct Bench {
    explicit Bench(int count = 3)
    {
        QVERIFY(tool.bind(QHostAddress::LocalHost, 0));
        ConverterTiming t;
        t.fallbackAddress = QHostAddress::LocalHost;
        t.loopbackOnly = true;
        for (int k = 1; k <= count; ++k) {
            Identity id;
            id.mac = {0x02, 0x54, 0x51, 0x56, 0x00, quint8(k)};
            id.serialNumber = quint16(1000 + k);
            id.date = {15, 12, 26};
            id.boardCode = "TQV-SIM";
            id.firmware = 1005;
            Settings s;
            s.localIp = {127, 0, 0, quint8(10 + k)};
            s.localPort = 0;
            s.remoteIp = {127, 0, 0, 1};
            s.baudCode = 4;
            auto c = std::make_unique<SimulatedConverter>(k, id, s, t);
            QString error;
            QVERIFY2(c->start(QString(), &error), qPrintable(error));
            list << c.get();
            converters.push_back(std::move(c));
        }
        DiscoveryResponder::Config cfg;
        cfg.bindAddress = QHostAddress::LocalHost;
        cfg.listenPort = 0;
        cfg.announceAddress = QHostAddress::LocalHost;
        cfg.announcePort = tool.localPort();
        responder = std::make_unique<DiscoveryResponder>(list, cfg);
        log = std::make_unique<QSignalSpy>(responder.get(), &DiscoveryResponder::logLine);
        QString error;
        QVERIFY2(responder->start(&error), qPrintable(error));
    }

    void send(const QByteArray &datagram)
    {
        QCOMPARE(tool.writeDatagram(datagram, QHostAddress::LocalHost, responder->localPort()),
                 qint64(datagram.size()));
    }

    QList<QByteArray> discover(int expected)
    {
        send("TQ-VL");
        QList<QByteArray> got;
        QElapsedTimer t;
        t.start();
        while (got.size() < expected && t.elapsed() < kLong) {
            if (!tool.hasPendingDatagrams())
                QTest::qWait(10); // the converters live in this thread: let them answer
            while (tool.hasPendingDatagrams())
                got << tool.receiveDatagram().data();
        }
        return got;
    }

    QByteArray command(const char *letters, int k) const
    {
        const MacAddress mac = converters[size_t(k - 1)]->identity().mac;
        return QByteArray(letters) + QByteArray(reinterpret_cast<const char *>(mac.data()), 6);
    }

    QByteArray configurationFor(int k, const Settings &s) const
    {
        QByteArray rec =
            encodeAnnouncement(ConverterRecord{converters[size_t(k - 1)]->identity(), s});
        rec.replace(0, 5, "TQ-VD");
        return rec;
    }

    QString lastLog() const { return log->isEmpty() ? QString() : log->last().at(0).toString(); }

    QUdpSocket tool;
    std::vector<std::unique_ptr<SimulatedConverter>> converters;
    QList<SimulatedConverter *> list;
    std::unique_ptr<DiscoveryResponder> responder;
    std::unique_ptr<QSignalSpy> log;
};

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestUdp : public QObject {
    Q_OBJECT
private slots:
    void everyConverterAnswersADiscoveryRequest()
    {
        Bench b;
        const QList<QByteArray> got = b.discover(3);
        QCOMPARE(got.size(), 3);
        QSet<QString> macs;
        for (const QByteArray &a : got) {
            QCOMPARE(a.size(), 65);
            QCOMPARE(a.left(5), QByteArray("TQ-VL"));
            const ConverterRecord r = decodeRecordBody(a);
            macs << formatMac(r.identity.mac);
            const int k = r.identity.mac[5];
            QCOMPARE(a, b.converters[size_t(k - 1)]->announcement());
            QCOMPARE(formatIp(r.settings.localIp), QStringLiteral("127.0.0.%1").arg(10 + k));
        }
        QCOMPARE(macs.size(), 3);
        QCOMPARE(b.log->size(), 1); // one line per command, not per answer
        QVERIFY(b.lastLog().startsWith("discovery request from 127.0.0.1:"));
    }

    void configurationReachesOnlyTheNamedConverter()
    {
        Bench b;
        Settings s = b.converters[1]->settings();
        s.localIp = {127, 0, 0, 42};
        s.localPort = freePort();
        s.inactivityMinutes = 9;
        s.baudCode = 6;
        s.parityCode = 1;
        s.interCharMs = 15;
        const Settings before1 = b.converters[0]->settings();
        const Settings before3 = b.converters[2]->settings();
        b.send(b.configurationFor(2, s));
        QTRY_COMPARE_WITH_TIMEOUT(b.log->size(), 1, kLong);
        QVERIFY2(b.lastLog().contains("configuration record for converter 2 (02:54:51:56:00:02)"),
                 qPrintable(b.lastLog()));
        QVERIFY(b.converters[1]->settings() == s);
        QVERIFY(b.converters[0]->settings() == before1);
        QVERIFY(b.converters[2]->settings() == before3);

        // The new address and port are where the converter now listens ...
        QCOMPARE(b.converters[1]->bridge().serverAddress(), QHostAddress("127.0.0.42"));
        QTcpSocket c;
        c.connectToHost(QHostAddress("127.0.0.42"), s.localPort);
        QVERIFY(c.waitForConnected(kLong));
        // ... and the next discovery shows them.
        const QList<QByteArray> got = b.discover(3);
        QCOMPARE(got.size(), 3);
        bool seen = false;
        for (const QByteArray &a : got) {
            const ConverterRecord r = decodeRecordBody(a);
            if (r.identity.mac[5] == 2) {
                seen = true;
                QVERIFY(r.settings == s);
            }
        }
        QVERIFY(seen);
    }

    void identityIsNotRewrittenByARecord()
    {
        Bench b(1);
        ConverterRecord r{b.converters[0]->identity(), b.converters[0]->settings()};
        r.identity.serialNumber = 7;
        r.identity.boardCode = "OTHER";
        r.identity.firmware = 1;
        QByteArray rec = encodeAnnouncement(r);
        rec.replace(0, 5, "TQ-VD");
        b.send(rec);
        QTRY_COMPARE_WITH_TIMEOUT(b.log->size(), 1, kLong);
        QCOMPARE(b.converters[0]->identity().serialNumber, quint16(1001));
        QCOMPARE(b.converters[0]->identity().boardCode, QByteArray("TQV-SIM"));
    }

    void ignoredDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("logged");
        const QByteArray otherMac("\x02\x54\x51\x56\x00\x09", 6);
        QByteArray foreignRecord(65, '\0');
        foreignRecord.replace(0, 5, "TQ-VD");
        foreignRecord.replace(5, 6, otherMac);
        QTest::newRow("record for another MAC") << foreignRecord << "not one of ours";
        QTest::newRow("restart for another MAC")
            << QByteArray("RESET") + otherMac << "not one of ours";
        QTest::newRow("default for another MAC")
            << QByteArray("DEFAU") + otherMac << "not one of ours";
        QTest::newRow("short record") << foreignRecord.left(64) << "wrong length";
        QTest::newRow("long discovery") << QByteArray("TQ-VLX") << "wrong length";
        QTest::newRow("wrong magic") << QByteArray("HELLO world") << "unknown magic";
    }
    void ignoredDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, logged);
        Bench b;
        std::vector<Settings> before;
        for (auto &c : b.converters)
            before.push_back(c->settings());
        QTcpSocket client;
        client.connectToHost(QHostAddress("127.0.0.11"), b.converters[0]->bridge().serverPort());
        QVERIFY(client.waitForConnected(kLong));
        QTRY_VERIFY_WITH_TIMEOUT(b.converters[0]->bridge().isConnected(), kLong);

        b.send(datagram);
        QTRY_COMPARE_WITH_TIMEOUT(b.log->size(), 1, kLong);
        QVERIFY2(b.lastLog().contains(logged), qPrintable(b.lastLog()));
        for (size_t i = 0; i < b.converters.size(); ++i)
            QVERIFY(b.converters[i]->settings() == before[i]);
        QVERIFY(!b.tool.hasPendingDatagrams()); // and no answer
        QTest::qWait(100);
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }

    void restartDropsOnlyTheNamedConvertersConnection()
    {
        Bench b;
        QTcpSocket one, two;
        one.connectToHost(QHostAddress("127.0.0.11"), b.converters[0]->bridge().serverPort());
        two.connectToHost(QHostAddress("127.0.0.12"), b.converters[1]->bridge().serverPort());
        QVERIFY(one.waitForConnected(kLong));
        QVERIFY(two.waitForConnected(kLong));
        b.send(b.command("RESET", 2));
        QTRY_COMPARE_WITH_TIMEOUT(two.state(), QAbstractSocket::UnconnectedState, kLong);
        QVERIFY(b.lastLog().contains("restart command for converter 2"));
        QTest::qWait(200);
        QCOMPARE(one.state(), QAbstractSocket::ConnectedState);
    }

    void factoryDefaultRestoresTheStartSettings()
    {
        Bench b;
        const Settings factory = b.converters[2]->settings();
        Settings s = factory;
        s.localPort = freePort();
        s.mode = 1;
        s.remotePort = 9; // nothing listens there; the client keeps retrying quietly
        s.baudCode = 0;
        b.send(b.configurationFor(3, s));
        QTRY_VERIFY_WITH_TIMEOUT(b.converters[2]->settings() == s, kLong);
        b.send(b.command("DEFAU", 3));
        QTRY_VERIFY_WITH_TIMEOUT(b.converters[2]->settings() == factory, kLong);
        QVERIFY(b.lastLog().contains("factory-default command for converter 3"));
        const QList<QByteArray> got = b.discover(3);
        QCOMPARE(got.size(), 3);
        for (const QByteArray &a : got)
            QVERIFY(decodeRecordBody(a).settings.mode == 0);
        QVERIFY(b.converters[2]->bridge().serverPort() != 0); // a server again
    }

    void manyConvertersAnswerSpacedOut()
    {
        Bench b(40);
        QElapsedTimer t;
        t.start();
        const QList<QByteArray> got = b.discover(40);
        QCOMPARE(got.size(), 40);
        QSet<QByteArray> distinct(got.begin(), got.end());
        QCOMPARE(distinct.size(), 40);
        QVERIFY(t.elapsed() >= 30); // one per millisecond, not one burst
    }

    void portInUseIsReported()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
        DiscoveryResponder::Config cfg;
        cfg.bindAddress = QHostAddress::LocalHost;
        cfg.listenPort = holder.localPort();
        cfg.announceAddress = QHostAddress::LocalHost;
        DiscoveryResponder r({}, cfg);
        QString error;
        QVERIFY(!r.start(&error));
        QVERIFY2(error.contains("already in use"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestUdp)
#include "tst_udp.moc"
