// The real limited-broadcast path. It can only be watched where a broadcast harms nobody, so
// the test builds its own network: it starts itself again under `unshare -n` (the sender's
// namespace, which sees nothing but its own loopback), adds veth pairs there, moves their far
// ends into a second fresh namespace where a receiver listens on the device port, and sends
// through UdpSender with its production destination, 255.255.255.255:49400. Each row builds a
// layout of its own (a bridge over a port, two cards on one subnet, a card with two subnets,
// a bare veth, a bare bridge) and names the far ends that must hear each datagram exactly once. The
// namespaces vanish with the two processes. Before sending, the sender refuses to go on
// unless every interface it can see is loopback or one of its own ends.
//
// Where no namespace can be made the test skips, except under CI=true, where it fails.

#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"
#include "protocol/udp_sender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tqv {

namespace {

constexpr char kSenderMode[] = "--sender-namespace";
constexpr char kReceiverMode[] = "--receiver-namespace";
constexpr int kStepTimeout = 20000;

QByteArray sampleRecord()
{
    QByteArray record(kRecordSize, 0);
    record.replace(0, kMagicSize, kMagicConfiguracao);
    for (int i = kMagicSize; i < kRecordSize; ++i)
        record[i] = char(i * 3);
    return record;
}

void emitLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One veth pair: tqsN in the sender's namespace, tqrN with the receiver.
struct Veth {
    QStringList nearAddresses; // none: a bare veth
    QString farAddress;
    bool up = true;
    bool bridged = false; // a member port of tqsbr0 (then it holds no address)
};

struct Layout {
    QString bridgeAddress; // tqsbr0 is made when any veth is bridged (empty: a bare bridge)
    QList<Veth> veths;
};

Layout layoutNamed(const QByteArray &name)
{
    if (name == "one")
        return {{}, {{{"10.231.0.1/24"}, "10.231.0.2/24"}}};
    if (name == "separate-subnets")
        return {{}, {{{"10.231.0.1/24"}, "10.231.0.2/24"}, {{"10.231.1.1/24"}, "10.231.1.2/24"}}};
    if (name == "one-down")
        return {
            {},
            {{{"10.231.0.1/24"}, "10.231.0.2/24"}, {{"10.231.1.1/24"}, "10.231.1.2/24", false}}};
    if (name == "bridge")
        return {"10.231.0.1/24", {{{}, "10.231.0.2/24", true, true}}};
    if (name == "bare-bridge")
        return {"", {{{}, "10.231.0.2/24", true, true}}};
    if (name == "same-subnet")
        return {{}, {{{"10.231.0.1/24"}, "10.231.0.2/24"}, {{"10.231.0.3/24"}, "10.231.0.4/24"}}};
    if (name == "two-subnets")
        return {{}, {{{"10.231.0.1/24", "10.232.0.1/24"}, "10.231.0.2/24"}}};
    if (name == "bare-veth")
        return {{}, {{{"10.231.0.1/24"}, "10.231.0.2/24"}, {{}, "10.231.1.2/24"}}};
    return {}; // "none": loopback only
}

// ---- receiver: the converters' side, in its own namespace ------------------------------

int runReceiver()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, kDevicePort)) {
        emitLine("RECEIVER-FAILED " + socket.errorString().toUtf8());
        return 2;
    }
    QObject::connect(&socket, &QUdpSocket::readyRead, [&socket] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram(100000);
            const QString ifname = QNetworkInterface::interfaceNameFromIndex(d.interfaceIndex());
            emitLine("RX " + ifname.toUtf8() + ' ' + QByteArray::number(d.data().size()) + ' ' +
                     d.data().toHex());
        }
    });
    // Ends on "quit" or when the sender's side is gone; never outlives a minute.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
    emitLine("READY " + QByteArray::number(::getpid()));
    return QCoreApplication::exec();
}

// ---- sender: the tool's side, in the namespace unshare gave it --------------------------

struct SetupFailed {
    QByteArray what;
};

void run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kStepTimeout) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        throw SetupFailed{(program + ' ' + args.join(' ')).toUtf8() + ": " +
                          p.readAllStandardError().trimmed() + p.errorString().toUtf8()};
    }
}

// An interface that is up and is neither loopback nor one of our veth ends would mean that a
// broadcast could leave the machine. (A fresh namespace may hold the kernel's fallback tunnel
// devices; they stay down.)
bool onlyOurInterfacesUp()
{
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (nic.flags().testFlag(QNetworkInterface::IsUp) && nic.name() != "lo" &&
            !nic.name().startsWith("tqs"))
            return false;
    }
    return true;
}

bool freshNamespace()
{
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (nic.flags().testFlag(QNetworkInterface::IsUp) || nic.name().startsWith("tq"))
            return false;
    }
    return true;
}

bool waitRunning(const QString &name)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStepTimeout) {
        const QNetworkInterface nic = QNetworkInterface::interfaceFromName(name);
        if (nic.flags().testFlags(QNetworkInterface::IsUp | QNetworkInterface::IsRunning))
            return true;
        QTest::qWait(50);
    }
    return false;
}

int runSender(const QByteArray &layoutName, int hearing, const QString &allowed)
{
    if (!freshNamespace()) {
        emitLine("NOT-ISOLATED");
        return 3;
    }
    const Layout layout = layoutNamed(layoutName);
    const int interfaces = int(layout.veths.size());
    QProcess receiver;
    try {
        run("ip", {"link", "set", "lo", "up"});
        for (int i = 0; i < interfaces; ++i)
            run("ip", {"link", "add", QString("tqs%1").arg(i), "type", "veth", "peer", "name",
                       QString("tqr%1").arg(i)});
        const bool bridge = std::any_of(layout.veths.cbegin(), layout.veths.cend(),
                                        [](const Veth &v) { return v.bridged; });
        if (bridge) {
            run("ip", {"link", "add", "tqsbr0", "type", "bridge"});
            if (!layout.bridgeAddress.isEmpty())
                run("ip", {"addr", "add", layout.bridgeAddress, "dev", "tqsbr0"});
            run("ip", {"link", "set", "tqsbr0", "up"});
        }
        QString routeDevice;
        if (interfaces > 0) {
            receiver.start("unshare", {"-n", QCoreApplication::applicationFilePath(),
                                       QString::fromLatin1(kReceiverMode)});
            QByteArray ready;
            QElapsedTimer clock;
            clock.start();
            while (!ready.contains('\n') && clock.elapsed() < kStepTimeout &&
                   receiver.state() != QProcess::NotRunning) {
                receiver.waitForReadyRead(200);
                ready += receiver.readAllStandardOutput();
            }
            if (!ready.startsWith("READY "))
                throw SetupFailed{"receiver: " + ready + receiver.readAllStandardError()};
            const QString pid = QString::fromLatin1(ready.mid(6).trimmed());
            // Two far ends on one subnet must both take what arrives, so that a second copy
            // would be seen: no reverse-path filter over there.
            for (const QString &key : QStringList{"all", "default"})
                run("nsenter", {"-t", pid, "-n", "sysctl", "-qw",
                                QString("net.ipv4.conf.%1.rp_filter=0").arg(key)});
            for (int i = 0; i < interfaces; ++i) {
                const Veth &veth = layout.veths[i];
                const QString far = QString("tqr%1").arg(i);
                const QString near = QString("tqs%1").arg(i);
                run("ip", {"link", "set", far, "netns", pid});
                run("nsenter", {"-t", pid, "-n", "ip", "addr", "add", veth.farAddress, "dev", far});
                run("nsenter", {"-t", pid, "-n", "ip", "link", "set", far, "up"});
                for (const QString &address : veth.nearAddresses)
                    run("ip", {"addr", "add", address, "dev", near});
                if (veth.bridged)
                    run("ip", {"link", "set", near, "master", "tqsbr0"});
                if (veth.up)
                    run("ip", {"link", "set", near, "up"});
                if (routeDevice.isEmpty() && veth.up)
                    routeDevice = veth.bridged ? QStringLiteral("tqsbr0") : near;
            }
            for (int i = 0; i < interfaces; ++i) {
                if (layout.veths[i].up && !waitRunning(QString("tqs%1").arg(i)))
                    throw SetupFailed{"tqs" + QByteArray::number(i) + " never came up"};
            }
            if (bridge && !waitRunning("tqsbr0"))
                throw SetupFailed{"tqsbr0 never came up"};
            run("ip", {"route", "add", "default", "dev", routeDevice});
        }
    } catch (const SetupFailed &e) {
        emitLine("SETUP-FAILED " + e.what);
        receiver.kill();
        receiver.waitForFinished(kStepTimeout);
        return 4;
    }
    emitLine("NAMESPACE-READY");

    if (!onlyOurInterfacesUp()) {
        emitLine("NOT-ISOLATED");
        return 3;
    }
    UdpSender sender; // production destination: 255.255.255.255, port 49400
    sender.setInterfaces(allowed.split(',', Qt::SkipEmptyParts));
    try {
        sender.open();
        sender.send(kMagicAnuncio);
        const QByteArray record = sampleRecord();
        sender.sendBuffer(record.constData(), int(record.size()));
    } catch (const ProtocolError &e) {
        emitLine("SEND-ERROR " + e.message().toUtf8().toHex());
    }

    if (interfaces == 0)
        return 0;
    // Every copy that is due, then a moment more for any copy that is not.
    const int due = 2 * hearing;
    QByteArray report;
    QElapsedTimer clock;
    clock.start();
    while (report.count("RX ") < due && clock.elapsed() < kStepTimeout) {
        receiver.waitForReadyRead(200);
        report += receiver.readAllStandardOutput();
    }
    QTest::qWait(500);
    receiver.write("quit\n");
    receiver.closeWriteChannel();
    if (!receiver.waitForFinished(kStepTimeout))
        receiver.kill();
    report += receiver.readAllStandardOutput();
    for (const QByteArray &line : report.split('\n')) {
        if (line.startsWith("RX "))
            emitLine(line);
    }
    return 0;
}

} // namespace

class TestBroadcastNetns : public QObject {
    Q_OBJECT
private slots:
    void limitedBroadcast_data();
    void limitedBroadcast();
};

void TestBroadcastNetns::limitedBroadcast_data()
{
    QTest::addColumn<QByteArray>("layout");
    // Interfaces the sender is narrowed to (comma-separated; empty: no narrowing).
    QTest::addColumn<QString>("allowed");
    // The far ends that hear each datagram, one entry per copy; none: the send fails.
    QTest::addColumn<QByteArrayList>("hearing");
    const QByteArrayList first{"tqr0"};
    QTest::newRow("one interface") << QByteArray("one") << QString() << first;
    QTest::newRow("two interfaces on separate subnets: one copy out of each")
        << QByteArray("separate-subnets") << QString() << QByteArrayList{"tqr0", "tqr1"};
    QTest::newRow("two interfaces, one of them down")
        << QByteArray("one-down") << QString() << first;
    QTest::newRow("a bridge with an address and a member port: one copy")
        << QByteArray("bridge") << QString() << first;
    QTest::newRow("two interfaces on one subnet: one copy, out of the first")
        << QByteArray("same-subnet") << QString() << first;
    QTest::newRow("an interface with two subnets: one copy")
        << QByteArray("two-subnets") << QString() << first;
    QTest::newRow("a bare card (no IPv4, no master) gets one copy beside the addressed one")
        << QByteArray("bare-veth") << QString() << QByteArrayList{"tqr0", "tqr1"};
    QTest::newRow("a bridge without an address: one copy from the bridge, none from its member")
        << QByteArray("bare-bridge") << QString() << first;
    QTest::newRow("no interface but loopback")
        << QByteArray("none") << QString() << QByteArrayList{};
    QTest::newRow("narrowed to one of two subnets")
        << QByteArray("separate-subnets") << QStringLiteral("tqs1") << QByteArrayList{"tqr1"};
    QTest::newRow("narrowed to the second card of one subnet")
        << QByteArray("same-subnet") << QStringLiteral("tqs1") << QByteArrayList{"tqr1"};
    QTest::newRow("narrowed to a bare card: one copy out of it")
        << QByteArray("bare-veth") << QStringLiteral("tqs1") << QByteArrayList{"tqr1"};
    QTest::newRow("narrowed to a bridge member: refused, no other card used")
        << QByteArray("bridge") << QStringLiteral("tqs0") << QByteArrayList{};
}

void TestBroadcastNetns::limitedBroadcast()
{
    QFETCH(QByteArray, layout);
    QFETCH(QString, allowed);
    QFETCH(QByteArrayList, hearing);

    QProcess sender;
    sender.start("unshare",
                 {"-n", QCoreApplication::applicationFilePath(), QString::fromLatin1(kSenderMode),
                  QString::fromLatin1(layout), QString::number(hearing.size()), allowed});
    const bool finished = sender.waitForFinished(120000);
    const QByteArray out = sender.readAllStandardOutput();
    const QByteArray err = sender.readAllStandardError();
    if (!finished)
        sender.kill();
    QVERIFY2(!out.contains("NOT-ISOLATED"), "the sender saw interfaces that are not its own");
    if (!out.contains("NAMESPACE-READY")) {
        const QByteArray why = "no network namespace: " + out + err + sender.errorString().toUtf8();
        if (qgetenv("CI") == "true")
            QFAIL(why.constData());
        QSKIP(why.constData());
    }
    QVERIFY2(finished && sender.exitCode() == 0, (out + err).constData());

    QList<QByteArray> lines = out.split('\n');
    if (hearing.isEmpty()) {
        // Nothing can take the datagram: the system's refusal reaches the caller.
        const QByteArray expected = QByteArray("Socket Error # ") +
                                    QByteArray::number(ENETUNREACH) + '\n' +
                                    std::strerror(ENETUNREACH);
        QVERIFY2(lines.contains("SEND-ERROR " + expected.toHex()), out.constData());
        QVERIFY2(!out.contains("RX "), out.constData());
        return;
    }
    QVERIFY2(!out.contains("SEND-ERROR"), out.constData());

    QList<QByteArray> received;
    for (const QByteArray &line : lines) {
        if (line.startsWith("RX "))
            received.append(line);
    }
    std::sort(received.begin(), received.end());
    QList<QByteArray> expected;
    for (const QByteArray &ifname : hearing) {
        expected.append("RX " + ifname + " 5 " + QByteArray(kMagicAnuncio).toHex());
        expected.append("RX " + ifname + " 65 " + sampleRecord().toHex());
    }
    std::sort(expected.begin(), expected.end());
    QCOMPARE(received, expected);
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], kReceiverMode) == 0)
        return runReceiver();
    if (argc >= 5 && std::strcmp(argv[1], kSenderMode) == 0)
        return runSender(argv[2], std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    TestBroadcastNetns test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tqv

int main(int argc, char **argv)
{
    return tqv::run(argc, argv);
}

#include "tst_broadcast_netns.moc"
