/*
 * Runs a NetworkChannel in its TCP client, TCP server and UDP modes against real local sockets and
 * checks what it reports and delivers. Tests attach a ChannelLog to the channel before acting on
 * it, so the channel's signals become one list of strings whose order is compared exactly. Both
 * ends of a connection live in the same thread, so waits have to keep the event loop turning or
 * neither side makes progress. Listening ports are mostly requested as 0 and read back afterwards,
 * which avoids clashes with whatever else is running. Expected error texts are assembled at run
 * time from the system's own error codes and messages.
 */
#include "core/network/network_channel.h"
#include "core/network/network_error.h"
#include "core/network/network_port.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo {

using Mode = NetworkChannel::Mode;

namespace {
// Upper limit in milliseconds for one wait. The waits end as soon as their condition holds, so a
// generous value costs time only when something fails.
constexpr int Wait = 10000;

// Everything the channel tells the window, in order, as one readable log.
class ChannelLog : public QObject {
public:
    // Must be built before the call under test, because open() and close() emit some signals
    // before they return. The log is the context object of the connections, so they end with it;
    // tests declare it after the channel and it is therefore destroyed first.
    explicit ChannelLog(NetworkChannel &channel)
    {
        connect(&channel, &NetworkChannel::statusChanged, this,
                [this](const QString &t) { lines << t; });
        // Logs each emission, not each change of state, so a repeated close signal shows up as two
        // "<closed>" lines.
        connect(&channel, &NetworkChannel::openChanged, this,
                [this](bool open) { lines << (open ? "<open>" : "<closed>"); });
        connect(&channel, &NetworkChannel::errorOccurred, this,
                [this](const NetworkError &e) { lines << "error: " + e.message(); });
        connect(&channel, &NetworkChannel::firstClientSelected, this,
                [this] { lines << "<select 0>"; });
        // TCP may split or join data freely, so the bytes are simply appended and tests compare
        // the total. The counter sees what the bytes cannot show: an empty datagram adds nothing
        // to received but still raises receives.
        connect(&channel, &NetworkChannel::received, this, [this](QByteArrayView d) {
            received += d;
            ++receives;
        });
    }
    QStringList lines;
    QByteArray received;
    int receives = 0;
};

// Test data whose bytes depend on their position. i * 7 alone would repeat every 256 bytes and
// hide a lost or swapped block of that size; i / 251 shifts the sequence by one every 251 bytes.
// Index 0 gives 0 while index 256 gives (1792 + 1) & 0xFF = 1.
QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// Lets the system choose a free port, notes its number and stops listening, so that a connection
// to it is refused. The number has to be read before close(), after which the server reports no
// port.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// Appends to what is already in the buffer until it holds size bytes or 60 seconds have passed.
// qWait runs the event loop, which lets the channel go on writing from this same thread; a
// blocking read would starve it. Surplus data also fails: 9 bytes where 7 were expected returns
// false.
bool readAll(QTcpSocket *socket, QByteArray &into, qsizetype size)
{
    QElapsedTimer t;
    t.start();
    while (into.size() < size && t.elapsed() < 60000) {
        if (socket->bytesAvailable() == 0)
            QTest::qWait(5);
        into += socket->readAll();
    }
    return into.size() == size;
}

// The message of the NetworkError that the call throws; a null string when it throws none.
QString errorOf(const std::function<void()> &call)
{
    // Exceptions of other types pass through. The callers compare with non-empty texts, so a call
    // that throws nothing fails the comparison too.
    try {
        call();
    } catch (const NetworkError &e) {
        return e.message();
    }
    return QString();
}

// The error box text for a connection that the peer reset.
QString resetErrorLine()
{
    // The leading "error: " is what ChannelLog puts in front, so this matches a log line and not
    // the bare message. On Linux, where ECONNRESET is 104, the line ends in "(104), on API
    // 'recv'".
    return "error: Windows socket error: " + errnoText(ECONNRESET) + " (" +
           QString::number(ECONNRESET) + "), on API 'recv'";
}

// Connects the channel's TCP client to the peer and returns the peer's end once the channel has
// reported itself ready to send.
std::unique_ptr<QTcpSocket> connectClient(NetworkChannel &channel, const ChannelLog &log,
                                          QTcpServer &peer)
{
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(peer.serverPort()), "");
    // Two separate waits, since the peer can hold the connection before the channel has noticed
    // it. "Socket write..." is the last line of a successful connect, so a caller may clear the
    // log afterwards without start-up lines trickling in.
    if (!QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, Wait) ||
        !QTest::qWaitFor([&] { return log.lines.contains("Socket write..."); }, Wait))
        return nullptr;
    // The socket is a child of the server, which would delete it as well. The returned pointer
    // must therefore be destroyed before the QTcpServer; callers ensure this by declaring the
    // server first.
    return std::unique_ptr<QTcpSocket>(peer.nextPendingConnection());
}

// Opens the channel's TCP server on a free port and connects two local clients, one after the
// other, so that entry 0 is `one` and entry 1 is `two`.
bool serveTwoClients(NetworkChannel &channel, QTcpSocket &one, QTcpSocket &two)
{
    // Port "0" lets the system choose; serverPort() then gives the number the clients need.
    channel.open(Mode::TcpServer, "", "", "0");
    one.connectToHost(QHostAddress::LocalHost, channel.serverPort());
    if (!QTest::qWaitFor([&] { return channel.clientList()->rowCount() == 1; }, Wait))
        return false;
    two.connectToHost(QHostAddress::LocalHost, channel.serverPort());
    return QTest::qWaitFor([&] { return channel.clientList()->rowCount() == 2; }, Wait);
}

// Binds a local UDP peer and opens the channel's UDP side towards it, receiving on a free port.
bool openUdpTo(NetworkChannel &channel, QUdpSocket &peer)
{
    // The peer has to be bound first, because its port number is handed to the channel as the
    // destination.
    if (!peer.bind(QHostAddress::LocalHost, 0))
        return false;
    channel.open(Mode::Udp, "127.0.0.1", QString::number(peer.localPort()), "0");
    return channel.isUdpReceiving();
}
} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data is not a test itself but
// supplies the rows for the one it is named after. Tests that need a channel create their own, so
// no connection carries over from one to the next.
class NetworkChannelTest : public QObject {
    Q_OBJECT
private slots:
    void portText_data();
    void portText();
    void enabling_data();
    void enabling();

    void tcpClientConnectsAndExchanges();
    void tcpClientRefused_data();
    void tcpClientRefused();
    void tcpClientLookupFailures_data();
    void tcpClientLookupFailures();
    void tcpClientPeerEnds_data();
    void tcpClientPeerEnds();
    void tcpClientOpenAgainAbandonsAttempt();
    void tcpClientLargeSendWaitsForPeer();

    void tcpServerListsClients();
    void tcpServerSendsToNamedClient();
    void tcpServerClientResets();
    void tcpServerCloseIsSilent();
    void tcpServerRefusesTakenPortOrBadText_data();
    void tcpServerRefusesTakenPortOrBadText();
    void typedServerTracksClientsByIndex();
    void typedOpenThrowsFields();

    void udpExchange();
    void udpSizes();
    void udpSendWithoutDestination();
};

// Rules the rows pin down: blanks and tabs may lead but not trail, one sign may follow them, and
// then come decimal digits or hex digits after "$" or "0x". "$803" is 8 * 256 + 3 = 2051. A prefix
// without digits is refused.
void NetworkChannelTest::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // -1: refused
    QTest::newRow("decimal") << "2051" << 2051;
    QTest::newRow("leading blanks") << "  \t2051" << 2051;
    QTest::newRow("plus") << "+2051" << 2051;
    QTest::newRow("dollar hex") << "$803" << 2051;
    QTest::newRow("0x hex") << "0x803" << 2051;
    QTest::newRow("0X upper") << "0XfFfF" << 65535;
    QTest::newRow("sign before hex") << "+$10" << 16;
    QTest::newRow("zero") << "0" << 0;
    // Accepted because the value is 0 and so in range; the range decides, not the minus sign
    // itself.
    QTest::newRow("minus zero") << "-0" << 0;
    QTest::newRow("top") << "65535" << 65535;
    QTest::newRow("past top") << "65536" << -1;
    // Does not fit in 64 bits either, so the parser has to notice overflow and not wrap round to a
    // number that looks valid.
    QTest::newRow("huge") << "99999999999999999999" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("trailing blank") << "2051 " << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("blanks only") << "   " << -1;
    QTest::newRow("letters") << "port" << -1;
    QTest::newRow("bare dollar") << "$" << -1;
    QTest::newRow("bare 0x") << "0x" << -1;
    QTest::newRow("hex digit in decimal") << "20a1" << -1;
    QTest::newRow("bad hex digit") << "$80g" << -1;
    QTest::newRow("two signs") << "+-1" << -1;
}

void NetworkChannelTest::portText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    const std::optional<quint16> got = portFromText(text);
    // 0 is a valid result and must stay distinct from a refusal, hence the test for port >= 0 and
    // the optional, which is read only when it holds a value.
    QCOMPARE(got.has_value(), port >= 0);
    if (got)
        QCOMPARE(int(*got), port);
}

void NetworkChannelTest::enabling_data()
{
    QTest::addColumn<int>("mode");
    // The flags stand in the order remote host, remote port, local port, client list, as the test
    // builds its own list.
    QTest::addColumn<QList<bool>>("row");
    QTest::newRow("TCP client") << 0 << QList<bool>{true, true, false, false};
    QTest::newRow("TCP server") << 1 << QList<bool>{false, false, true, true};
    QTest::newRow("UDP") << 2 << QList<bool>{true, true, true, false};
}

void NetworkChannelTest::enabling()
{
    QFETCH(int, mode);
    QFETCH(QList<bool>, row);
    // The rows hold plain integers, so this cast also ties the modes to the values 0, 1 and 2.
    const auto e = NetworkChannel::enablingFor(static_cast<Mode>(mode));
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    QCOMPARE((QList<bool>{e.remoteHost, e.remotePort, e.localPort, e.clientList}), row);
}

void NetworkChannelTest::tcpClientConnectsAndExchanges()
{
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    NetworkChannel channel;
    ChannelLog log(channel);

    // "junk" stands where the local port goes. The connection still succeeds, so a TCP client does
    // not depend on that text.
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(peer.serverPort()), "junk");
    // The lookup is reported before Open returns; the rest comes from the event loop.
    QCOMPARE(log.lines, QStringList{"Socket lookup..."});
    // Waits for the number of lines first and compares the contents afterwards, so that a wrong
    // line is shown in full and not as a timeout.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 5, Wait);
    QCOMPARE(log.lines, (QStringList{"Socket lookup...", "Socket connecting...",
                                     "Socket connected...", "<open>", "Socket write..."}));
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), Wait);
    std::unique_ptr<QTcpSocket> remote(peer.nextPendingConnection());

    // Open while connected does nothing at all.
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(peer.serverPort()), "");
    QCOMPARE(log.lines.size(), 5);

    channel.send(Mode::TcpClient, "hello\r\n", QString());
    QByteArray atPeer;
    QVERIFY(readAll(remote.get(), atPeer, 7));
    QCOMPARE(atPeer, QByteArray("hello\r\n"));

    remote->write("from peer");
    QTRY_COMPARE_WITH_TIMEOUT(log.received, QByteArray("from peer"), Wait);

    // Close reports the end of the connection; a second Close has nothing left to end.
    log.lines.clear();
    channel.close(Mode::TcpClient);
    // Compared without a wait: a single close() emits these three lines, both "<closed>" included,
    // before it returns.
    QCOMPARE(log.lines, (QStringList{"Socket disconnected...", "<closed>", "<closed>"}));
    QVERIFY(!channel.isClientConnected());
    // The state is checked first because waitForDisconnected() is not meant for a socket that is
    // already unconnected. The short wait inside the loop lets the socket notice the end of the
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(remote->state() == QAbstractSocket::UnconnectedState ||
                                 remote->waitForDisconnected(10),
                             Wait);
    // Sends while not connected go nowhere and report nothing.
    log.lines.clear();
    channel.send(Mode::TcpClient, "lost", QString());
    QVERIFY(log.lines.isEmpty());
}

void NetworkChannelTest::tcpClientRefused_data()
{
    QTest::addColumn<bool>("noDescriptor");
    QTest::newRow("connection refused") << false;
    QTest::newRow("no descriptor for socket()") << true;
}

void NetworkChannelTest::tcpClientRefused()
{
    QFETCH(bool, noDescriptor);
    NetworkChannel channel;
    ChannelLog log(channel);
    int error = ECONNREFUSED;
    // Has to come before the descriptor limit is lowered, since it needs a socket of its own.
    const quint16 port = closedPort();
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    // The limit applies to the whole process. The guard restores it even when a check returns
    // early, so later tests are not starved of descriptors. The explicit restore further down is
    // needed as well, because the last part of this test opens new sockets; setting the same value
    // twice does no harm.
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    if (noDescriptor) {
        // The limit just above the descriptors in use: the client's socket() is refused.
        const int next = ::dup(0);
        QVERIFY(next >= 0);
        ::close(next);
        // dup() returns the lowest free descriptor, and the limit is one more than the highest
        // number allowed. If next is 12, descriptors 0 to 11 keep working and a socket() that
        // would get 12 fails with EMFILE.
        const rlimit low{rlim_t(next), saved.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        error = EMFILE;
    }
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(port), "");
    const QString expected = "error: Asynchronous socket error " + QString::number(error);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(expected), Wait);
    // The wait above ends at the expected line; this pause gives unwanted extra lines time to
    // appear before the exact comparison.
    QTest::qWait(50);
    // A failed connect reports neither "Socket disconnected..." nor "<closed>", unlike a failed
    // lookup. The error itself comes after the status text.
    QCOMPARE(log.lines, (QStringList{"Socket lookup...", "Socket connecting...", "Socket error...",
                                     expected}));
    QVERIFY(!channel.isClientConnected());
    QVERIFY(!channel.isClientConnecting());
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // Nothing is left behind: Open works again.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    log.lines.clear();
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(peer.serverPort()), "");
    QTRY_VERIFY_WITH_TIMEOUT(channel.isClientConnected(), Wait);
    QVERIFY(log.lines.contains("<open>"));
}

void NetworkChannelTest::tcpClientLookupFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reported");
    // A name the resolver refuses without asking any server.
    QTest::newRow("unresolvable name") << "no..such..host" << true;
    // Found before Open returns: dropped by Open's guard.
    QTest::newRow("empty host") << "" << false;
}

void NetworkChannelTest::tcpClientLookupFailures()
{
    QFETCH(QString, host);
    QFETCH(bool, reported);
    NetworkChannel channel;
    ChannelLog log(channel);
    channel.open(Mode::TcpClient, host, "2051", "");
    // Both rows share these four lines; they differ in whether errorOccurred follows.
    QStringList expected{"Socket lookup...", "Socket error...", "Socket disconnected...",
                         "<closed>"};
    if (reported) {
        // Resolver codes are not errno values, so the text has to come from gai_strerror() and not
        // from errnoText().
        expected << "error: Windows socket error: " +
                        QString::fromLocal8Bit(gai_strerror(EAI_NONAME)) + " (" +
                        QString::number(EAI_NONAME) + "), on API 'ASync Lookup'";
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), expected.size(), Wait);
    // Leaves time for a late error line, which would be wrong in the row where nothing is
    // reported.
    QTest::qWait(50);
    QCOMPARE(log.lines, expected);
    QVERIFY(!channel.isClientConnecting());
}

void NetworkChannelTest::tcpClientPeerEnds_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer closes") << false;
    QTest::newRow("peer resets") << true;
}

void NetworkChannelTest::tcpClientPeerEnds()
{
    QFETCH(bool, reset);
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    NetworkChannel channel;
    ChannelLog log(channel);
    std::unique_ptr<QTcpSocket> remote = connectClient(channel, log, peer);
    QVERIFY(remote);
    QVERIFY(channel.isClientConnected());
    // From here on the log holds just what the end of the connection causes.
    log.lines.clear();
    if (reset) {
        // Unread data at close makes the kernel answer with a reset.
        channel.send(Mode::TcpClient, "unread", QString());
        QTRY_VERIFY_WITH_TIMEOUT(remote->bytesAvailable() > 0 || remote->waitForReadyRead(10),
                                 Wait);
        // Lingering switched on with a time of 0 makes closing the socket send a reset instead of
        // an orderly end.
        const linger l{1, 0};
        ::setsockopt(int(remote->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    // flush() hands the bytes to the kernel at once; abort() would otherwise throw away whatever
    // is still in Qt's write buffer.
    remote->write("last words");
    remote->flush();
    remote->abort();
    QStringList expected{"Socket disconnected...", "<closed>"};
    // A reset wraps the normal sequence: the status line comes first, and the error signal follows
    // once the channel has reported itself closed.
    if (reset) {
        expected.prepend("Socket error...");
        expected << resetErrorLine();
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), expected.size(), Wait);
    QCOMPARE(log.lines, expected);
    QVERIFY(!channel.isClientConnected());
    // Checked for the orderly close alone, because a reset may discard data that has arrived but
    // not been read.
    if (!reset)
        QCOMPARE(log.received, QByteArray("last words"));
}

void NetworkChannelTest::tcpClientOpenAgainAbandonsAttempt()
{
    QTcpServer first, second;
    QVERIFY(first.listen(QHostAddress::LocalHost, 0));
    QVERIFY(second.listen(QHostAddress::LocalHost, 0));
    NetworkChannel channel;
    ChannelLog log(channel);
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(first.serverPort()), "");
    // Called while the first attempt has not got past its lookup. That attempt is dropped without
    // a disconnect or "<closed>" line, which is why the expected log has two lookups in a row.
    channel.open(Mode::TcpClient, "127.0.0.1", QString::number(second.serverPort()), "");
    QTRY_VERIFY_WITH_TIMEOUT(second.hasPendingConnections(), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains("Socket write..."), Wait);
    QTest::qWait(300); // a late lookup of the first attempt would connect in this time
    QVERIFY(!first.hasPendingConnections());
    QCOMPARE(log.lines, (QStringList{"Socket lookup...", "Socket lookup...", "Socket connecting...",
                                     "Socket connected...", "<open>", "Socket write..."}));
}

void NetworkChannelTest::tcpClientLargeSendWaitsForPeer()
{
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    NetworkChannel channel;
    ChannelLog log(channel);
    std::unique_ptr<QTcpSocket> remote = connectClient(channel, log, peer);
    QVERIFY(remote);
    // With its buffer capped, the peer's socket stops reading at 64 KiB. The kernel buffers then
    // fill up and the channel has to keep the remainder itself.
    remote->setReadBufferSize(64 * 1024); // the peer takes its time
    // Connecting has already logged one "Socket write...". Clearing it makes the single line
    // expected at the end stand for the queue running empty.
    log.lines.clear();

    // Two sends, the first far larger than any socket buffer: both arrive whole and in order.
    const QByteArray big = pattern(24 * 1024 * 1024);
    channel.send(Mode::TcpClient, big, QString());
    channel.send(Mode::TcpClient, "tail", QString());
    // Checked straight after the sends, before the event loop has had a chance to drain the queue.
    QVERIFY(channel.pendingBytes() > 0);
    // 0 removes the cap, so the peer now reads as fast as data arrives.
    remote->setReadBufferSize(0);
    QByteArray atPeer;
    // The 4 extra bytes are "tail".
    QVERIFY(readAll(remote.get(), atPeer, big.size() + 4));
    QVERIFY(atPeer.left(big.size()) == big);
    QCOMPARE(atPeer.mid(big.size()), QByteArray("tail"));
    // Once everything queued has gone out, the connection says it can send again.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines, QStringList{"Socket write..."}, Wait);
    QCOMPARE(channel.pendingBytes(), 0);
}

void NetworkChannelTest::tcpServerListsClients()
{
    NetworkChannel channel;
    ChannelLog log(channel);
    channel.open(Mode::TcpServer, "", "", "0");
    QVERIFY(channel.isServerListening());
    // Listening starts inside open(), so both lines are there without a wait.
    QCOMPARE(log.lines, (QStringList{"Listen...", "<open>"}));
    const quint16 port = channel.serverPort();
    log.lines.clear();

    QTcpSocket one, two;
    one.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(channel.clientList()->rowCount(), 1, Wait);
    // Compared as soon as the row exists, so the lines must be emitted in the same pass of the
    // event loop that adds the entry.
    QCOMPARE(log.lines, (QStringList{"GetSocket...", "ClientConnect...", "<select 0>", "Accept...",
                                     "ClientWrite..."}));
    two.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(channel.clientList()->rowCount(), 2, Wait);
    // The log has not been cleared since the first client, so the count of 2 means that the second
    // arrival selects entry 0 again.
    QCOMPARE(log.lines.count("<select 0>"), 2);

    const QStringList entries = channel.clientList()->stringList();
    static const QRegularExpression form(R"(^127\.0\.0\.1 \((\d+)\)$)");
    QVERIFY2(form.match(entries[0]).hasMatch(), qPrintable(entries[0]));
    QVERIFY2(form.match(entries[1]).hasMatch(), qPrintable(entries[1]));
    QVERIFY(entries[0] != entries[1]);

    // The first client leaves: its entry goes, the second stays as entry 0.
    log.lines.clear();
    one.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(channel.clientList()->rowCount(), 1, Wait);
    QCOMPARE(channel.clientList()->stringList(), QStringList{entries[1]});
    QCOMPARE(log.lines, QStringList{"ClientDisconnect..."});
}

void NetworkChannelTest::tcpServerSendsToNamedClient()
{
    NetworkChannel channel;
    ChannelLog log(channel);
    // With no clients, a send does nothing, whatever the target says.
    channel.send(Mode::TcpServer, "nobody", "anything");
    QTcpSocket one, two;
    QVERIFY(serveTwoClients(channel, one, two));
    const QStringList entries = channel.clientList()->stringList();

    channel.send(Mode::TcpServer, "to second", entries[1]);
    QByteArray atTwo;
    QVERIFY(readAll(&two, atTwo, 9));
    QCOMPARE(atTwo, QByteArray("to second"));
    channel.send(Mode::TcpServer, "to first", entries[0]);
    QByteArray atOne;
    QVERIFY(readAll(&one, atOne, 8));
    QCOMPARE(atOne, QByteArray("to first"));
    // Gives a misdirected "to first" time to reach the second client before its buffer is checked.
    QTest::qWait(100);
    QCOMPARE(two.bytesAvailable(), 0);

    // Data from every client arrives, whichever is the target.
    one.write("A");
    // Waiting for "A" before "B" is written fixes the order; data from two connections could
    // otherwise arrive either way round.
    QTRY_COMPARE_WITH_TIMEOUT(log.received, QByteArray("A"), Wait);
    two.write("B");
    QTRY_COMPARE_WITH_TIMEOUT(log.received, QByteArray("AB"), Wait);

    // A target that names no client.
    QCOMPARE(errorOf([&] { channel.send(Mode::TcpServer, "x", entries[0] + " "); }),
             QString("List index out of bounds (-1)"));
}

void NetworkChannelTest::tcpServerClientResets()
{
    NetworkChannel channel;
    ChannelLog log(channel);
    QTcpSocket one, two;
    QVERIFY(serveTwoClients(channel, one, two));
    // Taken before the reset, while the second client is still at index 1.
    const QString survivor = channel.clientList()->stringList().at(1);
    log.lines.clear();

    // A client that goes away with a reset still takes its own entry with it, so the entries
    // keep naming the right connections.
    const linger l{1, 0};
    ::setsockopt(int(one.socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // With a linger time of 0 this sends a reset, which the server meets as ECONNRESET.
    one.abort();
    const QString error = resetErrorLine();
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(error), Wait);
    // The entry is already gone when the error is raised, so a handler of errorOccurred sees the
    // shortened list.
    QCOMPARE(log.lines, (QStringList{"ClientError...", "ClientDisconnect...", error}));
    QCOMPARE(channel.clientList()->stringList(), QStringList{survivor});
    // The entry text still finds its connection although its index has moved from 1 to 0.
    channel.send(Mode::TcpServer, "still yours", survivor);
    QByteArray atTwo;
    QVERIFY(readAll(&two, atTwo, 11));
    QCOMPARE(atTwo, QByteArray("still yours"));
}

void NetworkChannelTest::tcpServerCloseIsSilent()
{
    NetworkChannel channel;
    ChannelLog log(channel);
    // Counts how often the list is reported as emptied: once for the whole close, not once per
    // client.
    QSignalSpy emptied(&channel, &NetworkChannel::clientListEmptied);
    QTcpSocket one, two;
    QVERIFY(serveTwoClients(channel, one, two));
    const quint16 port = channel.serverPort();
    log.lines.clear();

    channel.close(Mode::TcpServer);
    // Clients dropped by close() leave no "ClientDisconnect..." lines; those belong to clients
    // that leave by themselves.
    QCOMPARE(log.lines, QStringList{"<closed>"});
    QCOMPARE(channel.clientList()->rowCount(), 0);
    QCOMPARE(emptied.size(), 1);
    QVERIFY(!channel.isServerListening());
    QTRY_COMPARE_WITH_TIMEOUT(one.state(), QAbstractSocket::UnconnectedState, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(two.state(), QAbstractSocket::UnconnectedState, Wait);
    // By now both clients have seen the end of their connections, so any late report from the
    // server would show up in this pause.
    QTest::qWait(50);
    QCOMPARE(log.lines, QStringList{"<closed>"});

    // The port is free again at once.
    channel.open(Mode::TcpServer, "", "", QString::number(port));
    // The server ended these connections itself, which can leave them in TIME_WAIT on this port;
    // listening again has to succeed in spite of that.
    QVERIFY(channel.isServerListening());
}

void NetworkChannelTest::tcpServerRefusesTakenPortOrBadText_data()
{
    QTest::addColumn<QString>("portText");
    // A null string stands for the taken port, whose number is known only once the test has its
    // listener.
    QTest::newRow("taken port") << QString();
    QTest::newRow("not a number") << "20x1";
    QTest::newRow("out of range") << "65536";
}

void NetworkChannelTest::tcpServerRefusesTakenPortOrBadText()
{
    QFETCH(QString, portText);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    // isNull() and not isEmpty(), since null is the marker used by the data row.
    if (portText.isNull())
        portText = QString::number(other.serverPort());
    NetworkChannel channel;
    ChannelLog log(channel);
    channel.open(Mode::TcpServer, "", "", portText);
    QVERIFY(!channel.isServerListening());
    // The overload that takes text refuses quietly, with no signal and no exception. The one that
    // takes numbers throws a NetworkError instead.
    QCOMPARE(log.lines, QStringList{});
}

// The typed API that a program without the window uses: numbers in, indexes out, errors with
// their fields.
void NetworkChannelTest::typedServerTracksClientsByIndex()
{
    NetworkChannel channel;
    ChannelLog log(channel);
    connect(&channel, &NetworkChannel::clientConnected, &log, [&](int index, const QString &entry) {
        log.lines << QStringLiteral("<connected %1>").arg(index);
        // The window's list already holds the entry when the signal runs.
        QCOMPARE(channel.clientList()->stringList().value(index), entry);
    });
    connect(&channel, &NetworkChannel::clientLost, &log,
            [&](int index) { log.lines << QStringLiteral("<lost %1>").arg(index); });
    // Here the local port comes before the remote port, the reverse of the overload that takes
    // text. The server listens on a port chosen by the system, and the remote port plays no part.
    channel.open(Mode::TcpServer, QString(), quint16(0), quint16(9));
    QVERIFY(channel.isServerListening());
    QTcpSocket sockets[3];
    for (int i = 0; i < 3; ++i) {
        sockets[i].connectToHost(QHostAddress::LocalHost, channel.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(channel.clientCount(), i + 1, Wait);
    }
    // Skips "Listen..." and "<open>" and takes the six lines of the first client. clientConnected
    // comes before the selection signal.
    QCOMPARE(log.lines.mid(2, 6), (QStringList{"GetSocket...", "ClientConnect...", "<connected 0>",
                                               "<select 0>", "Accept...", "ClientWrite..."}));
    QVERIFY(log.lines.contains("<connected 2>"));
    const QStringList entries = channel.clientList()->stringList();

    // The middle one leaves: the last moves up to index 1, and index 1 now reaches it.
    log.lines.clear();
    sockets[1].disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(channel.clientCount(), 2, Wait);
    QCOMPARE(log.lines, (QStringList{"ClientDisconnect...", "<lost 1>"}));
    QCOMPARE(channel.clientList()->stringList(), (QStringList{entries[0], entries[2]}));
    // Index 1 belonged to sockets[1] until it left; the data now has to reach sockets[2].
    channel.sendToClient(1, "third");
    QByteArray atThird;
    QVERIFY(readAll(&sockets[2], atThird, 5));
    QCOMPARE(atThird, QByteArray("third"));
    QCOMPARE(sockets[0].bytesAvailable(), 0);
    // With two clients left, 2 is the first index past the end. The message repeats the index that
    // was passed in.
    QCOMPARE(errorOf([&] { channel.sendToClient(2, "x"); }),
             QString("List index out of bounds (2)"));
}

void NetworkChannelTest::typedOpenThrowsFields()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, 0));
    NetworkChannel channel;
    ChannelLog log(channel);
    try {
        channel.open(Mode::TcpServer, QString(), other.serverPort(), 0);
        // Reached when open() does not throw, so a silent success fails the test.
        QFAIL("a taken port was listened on");
    } catch (const NetworkError &e) {
        QCOMPARE(e.code(), EADDRINUSE);
        QCOMPARE(e.api(), QString("bind"));
        QCOMPARE(e.systemText(), errnoText(EADDRINUSE));
        // The full form of the message, with system text, code and API name. It is checked next to
        // the separate fields so that the two cannot drift apart.
        QCOMPARE(e.message(), QStringLiteral("Windows socket error: %1 (%2), on API 'bind'")
                                  .arg(errnoText(EADDRINUSE))
                                  .arg(EADDRINUSE));
    }
    QVERIFY(!channel.isServerListening());

    // A refusal that arrives later carries the same fields on errorOccurred.
    QList<NetworkError> errors;
    connect(&channel, &NetworkChannel::errorOccurred, &log,
            [&](const NetworkError &e) { errors << e; });
    // The closed port is the last argument because this overload takes the remote port after the
    // local one.
    channel.open(Mode::TcpClient, "127.0.0.1", 0, closedPort());
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, Wait);
    QCOMPARE(errors[0].code(), ECONNREFUSED);
    QCOMPARE(errors[0].systemText(), errnoText(ECONNREFUSED));
    // A refused connect names no API, and its message is the short form with just the code.
    QCOMPARE(errors[0].api(), QString());
    QCOMPARE(errors[0].message(), QStringLiteral("Asynchronous socket error %1").arg(ECONNREFUSED));
}

void NetworkChannelTest::udpExchange()
{
    QUdpSocket peer;
    NetworkChannel channel;
    ChannelLog log(channel);
    QVERIFY(openUdpTo(channel, peer));
    QCOMPARE(log.lines, QStringList{"<open>"}); // no status text from UDP
    QVERIFY(channel.isUdpReceiving());
    // The port was requested as "0", so the actual number has to be read back before the peer can
    // send to it.
    const quint16 local = channel.udpLocalPort();

    channel.send(Mode::Udp, "ping\r", QString());
    // An empty send still has to leave as a datagram of its own, unlike on a stream, where it
    // would be invisible.
    channel.send(Mode::Udp, QByteArray(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Wait);
    QNetworkDatagram first = peer.receiveDatagram();
    QCOMPARE(first.data(), QByteArray("ping\r"));
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Wait);
    QNetworkDatagram empty = peer.receiveDatagram();
    QVERIFY(empty.isValid());
    QCOMPARE(empty.data().size(), 0);
    // Sends leave from a port of the system's choice, not from Local Port.
    QVERIFY(first.senderPort() != local);

    // A reply to where the datagram came from is not seen; one to Local Port is.
    peer.writeDatagram("to source", first.senderAddress(), quint16(first.senderPort()));
    // Sent after the reply to the source port. The log appends bytes as they arrive, so a channel
    // that had read that reply as well would hold more than "to local" and fail the comparison.
    peer.writeDatagram("to local", QHostAddress::LocalHost, local);
    QTRY_COMPARE_WITH_TIMEOUT(log.received, QByteArray("to local"), Wait);

    // An empty datagram still counts as a receive.
    peer.writeDatagram(QByteArray(), QHostAddress::LocalHost, local);
    // The first receive was "to local"; the second adds no bytes and shows in the counter alone.
    QTRY_COMPARE_WITH_TIMEOUT(log.receives, 2, Wait);

    // After Close the destination of the last Open still takes sends.
    log.lines.clear();
    // Ends receiving but keeps the destination, which the send below relies on.
    channel.close(Mode::Udp);
    QCOMPARE(log.lines, QStringList{"<closed>"});
    QVERIFY(!channel.isUdpReceiving());
    channel.send(Mode::Udp, "after close", QString());
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Wait);
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("after close"));
}

void NetworkChannelTest::udpSizes()
{
    QUdpSocket peer;
    NetworkChannel channel;
    ChannelLog log(channel);
    QVERIFY(openUdpTo(channel, peer));
    const quint16 local = channel.udpLocalPort();

    // 8192 bytes is the largest datagram the channel passes on. One byte more is dropped whole,
    // not cut short, so two receives are expected from three datagrams.
    const QByteArray fits = pattern(8192);
    peer.writeDatagram(fits, QHostAddress::LocalHost, local);
    peer.writeDatagram(pattern(8193), QHostAddress::LocalHost, local);
    // Arrives after the oversized datagram on the same socket. Seeing it shows that the channel
    // got past the one it dropped and goes on receiving.
    peer.writeDatagram("marker", QHostAddress::LocalHost, local);
    QTRY_COMPARE_WITH_TIMEOUT(log.receives, 2, Wait);
    QVERIFY(log.received == fits + "marker");

    // An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes once the IP and UDP headers
    // are taken off, so 70000 cannot be sent and the call throws.
    QCOMPARE(errorOf([&] { channel.send(Mode::Udp, pattern(70000), QString()); }),
             QString("Package Size Too Big."));
    // The largest datagram that fits still goes whole.
    channel.send(Mode::Udp, pattern(65507), QString());
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Wait);
    // The size limit passed here lies above 65507, so the peer does not cut the datagram itself.
    QCOMPARE(peer.receiveDatagram(70000).data(), pattern(65507));
}

void NetworkChannelTest::udpSendWithoutDestination()
{
    NetworkChannel channel;
    // No open() has come before, so there is no destination, and the send throws instead of
    // dropping the data.
    QCOMPARE(errorOf([&] { channel.send(Mode::Udp, "nowhere", QString()); }),
             "Socket Error # " + QString::number(EDESTADDRREQ) + "\n" + errnoText(EDESTADDRREQ));
    // A destination whose name cannot be found.
    channel.open(Mode::Udp, "no..such..host", "9", "0");
    // open() accepted the unknown name without throwing; the failed lookup surfaces at the send.
    // The number is a resolver code this time, so its text comes from gai_strerror().
    QCOMPARE(errorOf([&] { channel.send(Mode::Udp, "nowhere", QString()); }),
             "Socket Error # " + QString::number(EAI_NONAME) + "\n" +
                 QString::fromLocal8Bit(gai_strerror(EAI_NONAME)));
}

} // namespace kelvo

// Creates an application object without a GUI, so the tests need no display but still have the
// event loop that the sockets depend on. The .moc file is included after the class because
// Q_OBJECT is used in a source file here and not in a header.
QTEST_GUILESS_MAIN(kelvo::NetworkChannelTest)
#include "tst_network_channel.moc"
