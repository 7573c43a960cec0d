// The two UDP endpoints on loopback: what reaches the handler, what the wire carries, and the
// errors the user sees. Destinations are always 127.0.0.0/8 here.

#include "protocol/protocol_error.h"
#include "protocol/udp_listener.h"
#include "protocol/udp_sender.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace tqv {

namespace {

// Upper bound in milliseconds for every positive wait. The QTRY macros return as soon as their
// condition holds, so only a failing run spends the full 15 s.
constexpr int kWait = 15000;

// Turns the outcome of an action into text. Success becomes the marker "<no error>", so a data row
// can expect success or a message through the same comparison. Exceptions other than ProtocolError
// pass through to the caller.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ProtocolError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// The fields a command line reads instead of the text: "code api system text".
QString fieldsOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ProtocolError &e) {
        // The last two strings go in through one arg() call, so a percent sign in the first is not
        // taken for a place marker. On Linux a too large send gives "90 sendmsg Message too long".
        return QStringLiteral("%1 %2 %3").arg(e.code()).arg(e.api(), e.systemText());
    }
    return QStringLiteral("<no error>");
}

// Byte i is the low 8 bits of i * 7 + 3: 3, 10, 17 and so on, with i = 37 giving 262, which wraps
// to 6. The sequence repeats only after 256 bytes, so a shifted or cut datagram does not compare
// equal.
QByteArray pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(i * 7 + 3);
    return out;
}

// A listener on 0.0.0.0 and a free port, collecting what its handler gets.
struct ListenerFixture {
    UdpListener listener;
    QList<QByteArray> got;
    ListenerFixture()
    {
        // Port 0 lets the system choose a free port, so this must come before open(). The port
        // really taken is then read through boundPort().
        listener.setDefaultPort(0);
        // The handler holds the fixture's address, so a fixture must stay where it was built.
        // Tests that need other behaviour replace this handler after construction.
        listener.setOnUDPRead([this](const QByteArray &d) { got.append(d); });
        listener.open();
    }
    quint16 port() const { return listener.boundPort(); }
    void sendFrom(QUdpSocket &socket, const QByteArray &data) const
    {
        QCOMPARE(socket.writeDatagram(data, QHostAddress::LocalHost, port()), qint64(data.size()));
    }
};

// A plain socket on loopback that catches what the sender puts on the wire.
struct Catcher {
    QUdpSocket socket;
    Catcher() { QVERIFY(socket.bind(QHostAddress::LocalHost, 0)); }
    QNetworkDatagram next()
    {
        // Waiting is skipped when a datagram is already queued, since no further arrival may come
        // to end the wait. After a timeout the returned datagram has empty data, so a caller
        // expecting an empty datagram must check pendingDatagramSize() first.
        if (!socket.hasPendingDatagrams())
            socket.waitForReadyRead(kWait);
        return socket.receiveDatagram();
    }
};

} // namespace

// Qt Test runs the private slots in order, and a slot ending in _data only supplies the rows for
// its namesake. Each test builds its own endpoints, so none depends on what an earlier one left
// behind.
class TestUdpEndpoints : public QObject {
    Q_OBJECT
private slots:
    void listenerDatagramSizes_data();
    void listenerDatagramSizes();
    void listenerTakesAnySource();
    void listenerBindConflict_data();
    void listenerBindConflict();
    void sharedListeners();
    void handlerErrorsAreDropped();
    void handlerRunsOneDatagramAtATime();
    void closeStopsDelivery();
    void backlogIsReadInBatches();
    void senderWire();
    void senderErrors_data();
    void senderErrors();
    void openAndCloseAreIdempotent();
};

void TestUdpEndpoints::listenerDatagramSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("empty") << 0 << true;
    QTest::newRow("one byte") << 1 << true;
    QTest::newRow("announcement") << 65 << true;
    QTest::newRow("8192") << 8192 << true;
    // One byte past the largest size delivered. Such a datagram is dropped whole rather than cut
    // to 8192 bytes, and the listener stays active.
    QTest::newRow("8193") << 8193 << false;
    QTest::newRow("60000") << 60000 << false;
}

void TestUdpEndpoints::listenerDatagramSizes()
{
    QFETCH(int, size);
    QFETCH(bool, delivered);
    ListenerFixture f;
    QUdpSocket peer;
    const QByteArray data = pattern(size);
    f.sendFrom(peer, data);
    // The marker shows that the datagram before it has been dealt with.
    f.sendFrom(peer, "marker");
    QTRY_VERIFY_WITH_TIMEOUT(f.got.contains("marker"), kWait);
    const QList<QByteArray> expected =
        delivered ? QList<QByteArray>{data, "marker"} : QList<QByteArray>{"marker"};
    // Comparing the whole list, not just its size, also rules out a shortened or split copy of an
    // oversized datagram ahead of the marker.
    QCOMPARE(f.got, expected);
    QVERIFY(f.listener.active());
}

void TestUdpEndpoints::listenerTakesAnySource()
{
    ListenerFixture f;
    QUdpSocket a, b, c;
    QVERIFY(a.bind(QHostAddress::LocalHost, 0));
    QVERIFY(b.bind(QHostAddress("127.0.0.2"), 0));
    f.sendFrom(a, "from 127.0.0.1");
    f.sendFrom(b, "from 127.0.0.2");
    // This socket was never bound, so the system gives it a source port at its first write.
    f.sendFrom(c, "from an unbound socket");
    UdpSender sender;
    sender.setHost(QHostAddress::LocalHost);
    sender.setPort(f.port());
    // Sent without a call to open() first: send() has to work on a sender that was never opened
    // explicitly.
    sender.send("from our sender");
    QTRY_COMPARE_WITH_TIMEOUT(f.got.size(), 4, kWait);
    QCOMPARE(f.got, (QList<QByteArray>{"from 127.0.0.1", "from 127.0.0.2", "from an unbound socket",
                                       "from our sender"}));
}

void TestUdpEndpoints::listenerBindConflict_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("a second listener") << "listener";
    QTest::newRow("a socket on 0.0.0.0") << "any";
    QTest::newRow("a socket on loopback that shares its address") << "loopback-shared";
}

void TestUdpEndpoints::listenerBindConflict()
{
    QFETCH(QString, holder);
    // Open in every row. It is the port's holder only in the "listener" row; the other rows
    // replace the port with that of the plain socket.
    ListenerFixture first;
    QUdpSocket other;
    quint16 port = first.port();
    if (holder == "any") {
        QVERIFY(other.bind(QHostAddress::AnyIPv4, 0));
        port = other.localPort();
    } else if (holder == "loopback-shared") {
        QVERIFY(other.bind(QHostAddress::LocalHost, 0, QUdpSocket::ShareAddress));
        port = other.localPort();
    }
    UdpListener second;
    second.setDefaultPort(port);
    QCOMPARE(errorOf([&] { second.open(); }),
             QString("Could not bind socket. Address and port are already in use."));
    // Opening a second time repeats the failure, which shows that a failed open() leaves nothing
    // half bound. On Linux the fields read "98 bind Address already in use".
    QCOMPARE(fieldsOf([&] { second.open(); }),
             QStringLiteral("%1 bind %2").arg(EADDRINUSE).arg(strerror(EADDRINUSE)));
    QVERIFY(!second.active());
    QCOMPARE(second.boundPort(), quint16(0));

    // The one that holds the port is not disturbed.
    QUdpSocket peer;
    first.sendFrom(peer, "still here");
    QTRY_COMPARE_WITH_TIMEOUT(first.got, QList<QByteArray>{"still here"}, kWait);
}

// Command-line runs share the tool port among themselves; the window's listener, which does
// not share, neither takes a shared port nor lets it be taken.
void TestUdpEndpoints::sharedListeners()
{
    UdpListener first, second, window;
    first.setShared(true);
    second.setShared(true);
    first.setBindAddress(QHostAddress::LocalHost);
    first.setDefaultPort(0);
    first.open();
    const quint16 port = first.boundPort();
    for (UdpListener *l : {&second, &window}) {
        l->setBindAddress(QHostAddress::LocalHost);
        l->setDefaultPort(port);
    }
    second.open();
    QCOMPARE(second.boundPort(), port);
    // Both holders share the port, yet the window's listener is still refused because it does not
    // share.
    QCOMPARE(errorOf([&] { window.open(); }),
             QString("Could not bind socket. Address and port are already in use."));
    first.close();
    second.close();
    // Its default port is still 0, which would pick another free port and never meet the window's
    // listener.
    first.setDefaultPort(port);
    window.open();
    QCOMPARE(errorOf([&] { first.open(); }),
             QString("Could not bind socket. Address and port are already in use."));
}

void TestUdpEndpoints::handlerErrorsAreDropped()
{
    ListenerFixture f;
    int calls = 0;
    f.listener.setOnUDPRead([&](const QByteArray &d) {
        ++calls;
        if (d == "std")
            throw std::runtime_error("boom");
        if (d == "protocol")
            throw ProtocolError("'x' is not a valid integer value");
        // An int is not a std::exception, so only a catch-all in the listener can stop it.
        if (d == "other")
            throw 42;
        f.got.append(d);
    });
    QUdpSocket peer;
    for (const char *d : {"std", "protocol", "other", "fine"})
        f.sendFrom(peer, d);
    QTRY_COMPARE_WITH_TIMEOUT(f.got, QList<QByteArray>{"fine"}, kWait);
    // Four calls with one entry in the list: the three failing datagrams did reach the handler,
    // once each, and were not delivered again after the throw.
    QCOMPARE(calls, 4);
    f.sendFrom(peer, "after");
    QTRY_COMPARE_WITH_TIMEOUT(f.got, (QList<QByteArray>{"fine", "after"}), kWait);
}

void TestUdpEndpoints::handlerRunsOneDatagramAtATime()
{
    ListenerFixture f;
    QUdpSocket peer;
    int depth = 0;
    int maxDepth = 0;
    QList<QByteArray> events;
    f.listener.setOnUDPRead([&](const QByteArray &d) {
        // The counter rises before the maximum is taken, so a nested call would record 2.
        maxDepth = qMax(maxDepth, ++depth);
        events.append("begin " + d);
        if (d == "first") {
            // A handler that runs the event loop (as a message box would) while the next
            // datagram is already waiting must not see it delivered inside itself.
            f.sendFrom(peer, "second");
            QTest::qWait(300);
        }
        events.append("end " + d);
        --depth;
    });
    f.sendFrom(peer, "first");
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, kWait);
    // Nested delivery would read begin first, begin second, end second, end first. Four events
    // also show that the second datagram is held back, not lost.
    QCOMPARE(events, (QList<QByteArray>{"begin first", "end first", "begin second", "end second"}));
    QCOMPARE(maxDepth, 1);
}

void TestUdpEndpoints::closeStopsDelivery()
{
    ListenerFixture f;
    // Kept now because boundPort() returns 0 once the listener is closed.
    const quint16 port = f.port();
    QUdpSocket peer;

    // Closed from inside the handler: the datagram queued behind is not delivered.
    f.listener.setOnUDPRead([&](const QByteArray &d) {
        f.got.append(d);
        f.listener.close();
    });
    f.sendFrom(peer, "one");
    // Neither send runs the event loop, so both datagrams are queued before the handler sees the
    // first one.
    f.sendFrom(peer, "two");
    QTRY_VERIFY_WITH_TIMEOUT(!f.listener.active(), kWait);
    // Leaves time for a wrong delivery of "two" to show up; checking at once could miss it.
    QTest::qWait(200);
    QCOMPARE(f.got, QList<QByteArray>{"one"});

    // Opened again on the same port, it delivers again.
    f.listener.setOnUDPRead([&](const QByteArray &d) { f.got.append(d); });
    f.listener.setDefaultPort(port);
    f.listener.open();
    QCOMPARE(f.listener.boundPort(), port);
    QCOMPARE(peer.writeDatagram("three", QHostAddress::LocalHost, port), qint64(5));
    QTRY_COMPARE_WITH_TIMEOUT(f.got, (QList<QByteArray>{"one", "three"}), kWait);
}

void TestUdpEndpoints::backlogIsReadInBatches()
{
    // A backlog of several batches (within what the socket buffer holds), waiting before the
    // event loop runs again, as a flood leaves it. A zero timer counts the turns of the loop;
    // each datagram notes the turn it was handled in.
    constexpr int kBacklog = 3 * UdpListener::kBatch + 10;
    ListenerFixture f;
    QList<int> turnOf;
    int turn = 0;
    QTimer turns;
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&turn] { ++turn; });
    f.listener.setOnUDPRead([&](const QByteArray &d) {
        f.got.append(d);
        turnOf.append(turn);
    });
    QUdpSocket peer;
    QByteArrayList sent;
    for (int i = 0; i < kBacklog; ++i) {
        // Each datagram is filled with its own index (modulo 256), so the comparison with the sent
        // list shows loss as well as changed order.
        sent.append(QByteArray(64, char(i)));
        f.sendFrom(peer, sent.last());
    }
    // Started only after all sends, so the count is still 0 when the loop first runs with the full
    // backlog waiting.
    turns.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.got.size(), kBacklog, kWait);
    QCOMPARE(f.got, sent);
    // The loop turned between batches: no turn handled more than one batch.
    QMap<int, int> perTurn;
    for (int t : turnOf)
        ++perTurn[t];
    for (auto it = perTurn.cbegin(); it != perTurn.cend(); ++it)
        QVERIFY2(it.value() <= UdpListener::kBatch,
                 qPrintable(QStringLiteral("%1 datagrams in one turn").arg(it.value())));
    // Three full batches leave 10 datagrams over, so at least four turns are needed. With a batch
    // of 20, for example, 70 datagrams would take 20, 20, 20 and 10.
    QVERIFY(perTurn.size() >= 4);
}

void TestUdpEndpoints::senderWire()
{
    Catcher catcher;
    UdpSender sender;
    // The defaults are checked before anything is set: broadcast to port 49400. They must be
    // replaced before the first send to keep the test on loopback.
    QCOMPARE(sender.host(), QHostAddress(QHostAddress::Broadcast));
    QCOMPARE(sender.port(), quint16(49400));
    sender.setHost(QHostAddress::LocalHost);
    sender.setPort(catcher.socket.localPort());
    sender.open();

    sender.send("TQ-VL");
    const QNetworkDatagram request = catcher.next();
    QCOMPARE(request.data(), QByteArray("TQ-VL"));

    const QByteArray record = pattern(65);
    sender.sendBuffer(record.constData(), int(record.size()));
    const QNetworkDatagram second = catcher.next();
    QCOMPARE(second.data(), record);
    // One socket for the whole session: every datagram leaves from the same port.
    QCOMPARE(second.senderPort(), request.senderPort());

    // A null pointer is valid with length 0 and must still put an empty datagram on the wire.
    sender.sendBuffer(nullptr, 0);
    // The wait may return false when the datagram has already arrived, hence the second check.
    QVERIFY(catcher.socket.waitForReadyRead(kWait) || catcher.socket.hasPendingDatagrams());
    // The size is 0 for a waiting empty datagram but -1 when none waits, which tells a real one
    // from a timeout.
    QCOMPARE(catcher.socket.pendingDatagramSize(), qint64(0));
    QCOMPARE(catcher.next().data(), QByteArray());
    QVERIFY(!catcher.socket.hasPendingDatagrams());

    // An empty datagram from our sender reaches our listener with length 0.
    ListenerFixture f;
    sender.setPort(f.port());
    sender.send(QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(f.got, QList<QByteArray>{QByteArray()}, kWait);
}

void TestUdpEndpoints::senderErrors_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("portZero");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("code"); // what the fields say, beside the box's text
    // The largest IPv4 UDP payload: 65535 less 20 bytes of IP header and 8 of UDP header.
    QTest::newRow("largest datagram fits") << 65507 << "127.0.0.1" << false << "<no error>" << 0;
    QTest::newRow("too large") << 65508 << "127.0.0.1" << false << "Package Size Too Big."
                               << EMSGSIZE;
    QTest::newRow("far too large")
        << 200000 << "127.0.0.1" << false << "Package Size Too Big." << EMSGSIZE;
    // Destination port 0 makes the system call itself fail. The numbers 22 here and 97 below are
    // Linux errno values written into the expected text.
    QTest::newRow("refused by the system")
        << 5 << "127.0.0.1" << true
        << QString("Socket Error # 22\n") + QString::fromLocal8Bit(strerror(EINVAL)) << EINVAL;
    QTest::newRow("not IPv4") << 5 << "::1" << false
                              << QString("Socket Error # 97\n") +
                                     QString::fromLocal8Bit(strerror(EAFNOSUPPORT))
                              << EAFNOSUPPORT;
}

void TestUdpEndpoints::senderErrors()
{
    QFETCH(int, size);
    QFETCH(QString, host);
    QFETCH(bool, portZero);
    QFETCH(QString, error);
    Catcher catcher;
    UdpSender sender;
    sender.setHost(QHostAddress(host));
    sender.setPort(portZero ? 0 : catcher.socket.localPort());
    const QByteArray data = pattern(size);
    QCOMPARE(errorOf([&] { sender.sendBuffer(data.constData(), int(data.size())); }), error);
    QFETCH(int, code);
    // Skipped for the row that succeeds, because a second send would queue another datagram in
    // front of the final "TQ-VL".
    if (code != 0)
        QCOMPARE(fieldsOf([&] { sender.sendBuffer(data.constData(), int(data.size())); }),
                 QStringLiteral("%1 sendmsg %2").arg(code).arg(strerror(code)));
    // The sender stays usable after a refused send.
    sender.setHost(QHostAddress::LocalHost);
    sender.setPort(catcher.socket.localPort());
    sender.send("TQ-VL");
    QNetworkDatagram d = catcher.next();
    // A successful send left its own data first in the queue. After a refused one, "TQ-VL" must be
    // the first datagram, so nothing of the refused data went out.
    if (error == "<no error>") {
        QCOMPARE(d.data(), data);
        d = catcher.next();
    }
    QCOMPARE(d.data(), QByteArray("TQ-VL"));
}

void TestUdpEndpoints::openAndCloseAreIdempotent()
{
    UdpSender sender;
    UdpListener listener;
    listener.setDefaultPort(0);
    QVERIFY(!sender.active());
    QVERIFY(!listener.active());
    sender.setActive(true);
    listener.setActive(true);
    const quint16 port = listener.boundPort();
    QVERIFY(port != 0);
    sender.open();
    listener.open();
    // The default port is 0, so a second open() that bound again would probably land on a
    // different port.
    QCOMPARE(listener.boundPort(), port);
    sender.setActive(false);
    listener.setActive(false);
    sender.close();
    listener.close();
    QVERIFY(!sender.active());
    QVERIFY(!listener.active());
    QCOMPARE(listener.boundPort(), quint16(0));
}

} // namespace tqv

// Starts a QCoreApplication, enough for sockets, timers and the event loop without a display.
QTEST_GUILESS_MAIN(tqv::TestUdpEndpoints)
#include "tst_udp_endpoints.moc"
