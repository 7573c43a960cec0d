#include "converter/simulated_converter.h"
#include "tests/pty_peer.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace sim;

namespace {

constexpr int kLong = 30000; // generous for a loaded two-core machine

QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, '\0');
    QRandomGenerator rng(1234);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

Settings serverOnLoopback(quint8 minutes = 0)
{
    Settings s;
    s.localIp = {127, 0, 0, 1};
    s.localPort = 0; // any free port; the test asks the bridge which one
    s.mode = 0;
    s.inactivityMinutes = minutes;
    return s;
}

// Fast enough for a megabyte in a fraction of a second, for tests of what the bridge carries
// rather than of its pace.
constexpr qint64 kFastLine = 40 * 1000 * 1000;

struct Converter {
    explicit Converter(const Settings &s, int minuteMs = 60000, qint64 lineRate = 0)
    {
        ConverterTiming t;
        t.lineRate = lineRate;
        t.minuteMs = minuteMs;
        t.reconnectMs = 100;
        t.fallbackAddress = QHostAddress::LocalHost;
        t.loopbackOnly = true;
        Identity id;
        id.mac = {2, 0, 0, 0, 0, 1};
        c = std::make_unique<SimulatedConverter>(1, id, s, t);
        log = std::make_unique<QSignalSpy>(c.get(), &SimulatedConverter::logLine);
    }
    bool start(QString link = QString())
    {
        QString error;
        const bool ok = c->start(link, &error);
        if (!ok)
            qWarning() << error;
        return ok;
    }
    bool logged(const QString &part) const
    {
        for (const QList<QVariant> &line : *log) {
            if (line.at(0).toString().contains(part))
                return true;
        }
        return false;
    }
    std::unique_ptr<SimulatedConverter> c;
    std::unique_ptr<QSignalSpy> log;
};

} // namespace

class TestBridge : public QObject {
    Q_OBJECT
private slots:
    void serverModeCarriesAMegabyteEachWay()
    {
        Converter conv(serverOnLoopback(), 60000, kFastLine);
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());
        QVERIFY(serial.isOpen());
        QTcpSocket net;
        net.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(net.waitForConnected(kLong));
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);

        // Every byte value, control characters included: a pty left in its console mode
        // would echo, translate CR and swallow XON/XOFF.
        const QByteArray toSerial = randomBytes(1024 * 1024);
        const QByteArray toNetwork = randomBytes(1024 * 1024 + 17).mid(17);
        QByteArray fromSerial;
        connect(&net, &QTcpSocket::readyRead, this, [&] { fromSerial.append(net.readAll()); });
        net.write(toSerial);
        serial.write(toNetwork);
        QTRY_COMPARE_WITH_TIMEOUT(serial.received.size(), toSerial.size(), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(fromSerial.size(), toNetwork.size(), kLong);
        QVERIFY(serial.received == toSerial);
        QVERIFY(fromSerial == toNetwork);
    }

    // A UART carries no more than its line: 20000 bytes at 9600 bit/s with even parity (11
    // bits a character) take 22.9 s each way, both ways at once, and a TCP sender that writes
    // them all at once is held back, not cut short. The serial bytes reach the network in
    // packets of what the line carried in a slice, not one segment per byte.
    void serialLineRunsAtItsBaudRate()
    {
        Settings s = serverOnLoopback();
        s.baudCode = 2;   // 9600
        s.parityCode = 1; // even
        Converter conv(s);
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());
        QVERIFY(serial.isOpen());
        QTcpSocket net;
        net.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(net.waitForConnected(kLong));
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);

        constexpr qsizetype kBytes = 20000;
        const double lineMs = kBytes * 11 * 1000.0 / 9600;
        const QByteArray toSerial = randomBytes(kBytes);
        const QByteArray toNetwork = randomBytes(kBytes + 5).mid(5);
        QByteArray fromSerial;
        int reads = 0;
        qint64 serialDoneMs = -1;
        qint64 networkDoneMs = -1;
        QElapsedTimer t;
        connect(&net, &QTcpSocket::readyRead, this, [&] {
            fromSerial.append(net.readAll());
            ++reads;
            if (fromSerial.size() >= kBytes && networkDoneMs < 0)
                networkDoneMs = t.elapsed();
        });
        t.start();
        net.write(toSerial);
        serial.write(toNetwork);
        while ((serialDoneMs < 0 || networkDoneMs < 0) && t.elapsed() < lineMs * 3) {
            QTest::qWait(20);
            if (serialDoneMs < 0 && serial.received.size() >= kBytes)
                serialDoneMs = t.elapsed();
        }
        QVERIFY2(serialDoneMs >= lineMs, qPrintable(QString::number(serialDoneMs)));
        QVERIFY2(networkDoneMs >= lineMs, qPrintable(QString::number(networkDoneMs)));
        QVERIFY(serial.received == toSerial);
        QVERIFY(fromSerial == toNetwork);
        QVERIFY2(reads < kBytes / 3, qPrintable(QString::number(reads)));
    }

    void secondClientIsRefusedWhileTheFirstIsServed()
    {
        Converter conv(serverOnLoopback());
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());
        QTcpSocket first, second;
        first.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(first.waitForConnected(kLong));
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);
        second.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QAbstractSocket::UnconnectedState, kLong);
        QVERIFY(conv.logged("refused a second client"));
        serial.write("still here");
        QTRY_COMPARE_WITH_TIMEOUT(first.bytesAvailable(), qint64(10), kLong);

        // Once the first leaves, the next client is served.
        first.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(!conv.c->bridge().isConnected(), kLong);
        QTcpSocket third;
        third.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(third.waitForConnected(kLong));
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);
        third.write("hello");
        QTRY_COMPARE_WITH_TIMEOUT(serial.received, QByteArray("hello"), kLong);
    }

    void inactivityTimeOutClosesAnIdleConnection()
    {
        // One "minute" is 300 ms here; the time-out is two of them.
        Converter conv(serverOnLoopback(2), 300);
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());
        QTcpSocket net;
        net.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(net.waitForConnected(kLong));
        QElapsedTimer idle;
        idle.start();
        QTRY_COMPARE_WITH_TIMEOUT(net.state(), QAbstractSocket::UnconnectedState, kLong);
        QVERIFY2(idle.elapsed() >= 550, qPrintable(QString::number(idle.elapsed())));
        QVERIFY(conv.logged("closed the idle connection"));
    }

    void trafficKeepsTheConnectionAlive()
    {
        Converter conv(serverOnLoopback(1), 400);
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());
        QTcpSocket net;
        net.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(net.waitForConnected(kLong));
        // Serial traffic every 100 ms for a second: never 400 ms idle.
        for (int i = 0; i < 10; ++i) {
            serial.write("x");
            QTest::qWait(100);
            QCOMPARE(net.state(), QAbstractSocket::ConnectedState);
        }
        QTRY_COMPARE_WITH_TIMEOUT(net.state(), QAbstractSocket::UnconnectedState, kLong);
    }

    void clientModeConnectsAndReconnects()
    {
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost, 0));
        Settings s = serverOnLoopback();
        s.mode = 1;
        s.remoteIp = {127, 0, 0, 1};
        s.remotePort = far.serverPort();
        Converter conv(s);
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());

        QTRY_VERIFY_WITH_TIMEOUT(far.hasPendingConnections(), kLong);
        std::unique_ptr<QTcpSocket> peer(far.nextPendingConnection());
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);
        serial.write("from serial");
        QTRY_COMPARE_WITH_TIMEOUT(peer->bytesAvailable(), qint64(11), kLong);
        QCOMPARE(peer->readAll(), QByteArray("from serial"));
        peer->write("from network");
        QTRY_COMPARE_WITH_TIMEOUT(serial.received, QByteArray("from network"), kLong);

        // The far side drops the connection: the converter comes back by itself.
        peer->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(far.hasPendingConnections(), kLong);
        peer.reset(far.nextPendingConnection());
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);
        serial.write("again");
        QTRY_COMPARE_WITH_TIMEOUT(peer->bytesAvailable(), qint64(5), kLong);
    }

    void clientModeKeepsTryingUntilTheServerAppears()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close(); // nobody listens there now
        Settings s = serverOnLoopback();
        s.mode = 1;
        s.remoteIp = {127, 0, 0, 1};
        s.remotePort = port;
        Converter conv(s);
        QVERIFY(conv.start());
        PtyPeer serial(conv.c->ptyPath());
        serial.write("held");
        QTest::qWait(300);
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(far.hasPendingConnections(), kLong);
        std::unique_ptr<QTcpSocket> peer(far.nextPendingConnection());
        // What the serial side sent while there was no connection goes out once there is.
        QTRY_COMPARE_WITH_TIMEOUT(peer->bytesAvailable(), qint64(4), kLong);
        QCOMPARE(peer->readAll(), QByteArray("held"));
    }

    void restartDropsTheConnectionAndServesAgain()
    {
        Converter conv(serverOnLoopback());
        QVERIFY(conv.start());
        QTcpSocket net;
        net.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(net.waitForConnected(kLong));
        QTRY_VERIFY_WITH_TIMEOUT(conv.c->bridge().isConnected(), kLong);
        conv.c->restart();
        QTRY_COMPARE_WITH_TIMEOUT(net.state(), QAbstractSocket::UnconnectedState, kLong);
        QTcpSocket again;
        again.connectToHost(QHostAddress::LocalHost, conv.c->bridge().serverPort());
        QVERIFY(again.waitForConnected(kLong));
    }

    void portInUseIsReported()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        Settings s = serverOnLoopback();
        s.localPort = holder.serverPort();
        Converter conv(s);
        QString error;
        QVERIFY(!conv.c->start(QString(), &error));
        QVERIFY2(error.contains("already in use") &&
                     error.contains(QString::number(holder.serverPort())),
                 qPrintable(error));
    }

    void foreignAddressFallsBackToTheBindAddress()
    {
        Settings s = serverOnLoopback();
        s.localIp = {192, 0, 2, 7}; // a documentation address no machine has
        Converter conv(s);
        QVERIFY(conv.start());
        QCOMPARE(conv.c->bridge().serverAddress(), QHostAddress(QHostAddress::LocalHost));
        QVERIFY(conv.logged("192.0.2.7 is not an address of this machine"));
    }

    void ptyLinkComesAndGoes()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("com1");
        {
            Converter conv(serverOnLoopback());
            QVERIFY(conv.start(link));
            QCOMPARE(QFileInfo(link).symLinkTarget(), conv.c->ptyPath());
            PtyPeer serial(link);
            QVERIFY(serial.isOpen());
        }
        QVERIFY(!QFileInfo(link).isSymLink());

        // A stale link is replaced; a plain file is left alone.
        QFile::link("/nonexistent", link);
        {
            Converter conv(serverOnLoopback());
            QVERIFY(conv.start(link));
            QCOMPARE(QFileInfo(link).symLinkTarget(), conv.c->ptyPath());
        }
        QFile plain(dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        Converter conv(serverOnLoopback());
        QString error;
        QVERIFY(!conv.c->start(plain.fileName(), &error));
        QVERIFY2(error.contains("not a symbolic link"), qPrintable(error));
        QVERIFY(QFileInfo(plain.fileName()).isFile());
    }

    void clientModeStaysOnLoopbackOutsideANamespace()
    {
        Settings s = serverOnLoopback();
        s.mode = 1;
        s.remoteIp = {192, 0, 2, 9};
        s.remotePort = 9;
        Converter conv(s);
        QVERIFY(conv.start());
        QVERIFY(conv.logged("not connecting to 192.0.2.9"));
        QVERIFY(!conv.c->bridge().isConnected());
    }
};

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
