// The simulator as a rack of converters behaves: concurrent tools each hear every converter,
// a converter serves on the address it is moved to, racks count on across subnets, and the
// serial side, a loopback plug or a cable between two converters, runs at its line's rate
// with the faults of the converter it crosses. The real tqv-config, in a private network.

#include "network_lab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace {

constexpr int kLong = 60000;
const QStringList kFast = {"--wait", "1500", "--settle", "300"};

QString macOf(int k)
{
    return QStringLiteral("02:54:51:56:%1:%2")
        .arg((k >> 8) & 255, 2, 16, QLatin1Char('0'))
        .arg(k & 255, 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::unique_ptr<QProcess> startTool(const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p->start(TQV_CONFIG_BIN, args);
    return p;
}

QString runTool(const QStringList &args, int *exitCode)
{
    auto p = startTool(args);
    if (!p->waitForFinished(kLong)) {
        p->kill();
        p->waitForFinished();
    }
    *exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    return QString::fromUtf8(p->readAllStandardOutput() + p->readAllStandardError());
}

// scripts/sim-network as a reader runs it, with a run folder of its own, inside this test's
// network (it makes its own two namespaces there).
void startSimNetwork(QProcess &p, const QString &runDir, const QStringList &args,
                     const QString &comPorts = QString())
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TQV_RUN_DIR", runDir);
    env.remove("TQV_SIMNET_INSIDE");
    if (comPorts.isEmpty())
        env.remove("KELVO_COM_PORTS");
    else
        env.insert("KELVO_COM_PORTS", comPorts);
    p.setProcessEnvironment(env);
    p.start("bash", QStringList{SOURCE_DIR "/scripts/sim-network"} + args);
}

int countMacs(const QString &listing)
{
    int n = 0;
    for (const QString &line : listing.split('\n'))
        n += line.startsWith("02:54:51:56:") ? 1 : 0;
    return n;
}

// Sends bytes to a converter's TCP server and gathers what comes back on the same
// connection (a loopback plug) or on another one (a cable), until `expected` bytes came.
struct Peer {
    QTcpSocket socket;
    QByteArray received;
    bool connectTo(const QString &address, quint16 port = 2051)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received.append(socket.readAll()); });
        socket.connectToHost(address, port);
        return socket.waitForConnected(kLong);
    }
};

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed) & 255);
    return b;
}

QList<int> differences(const QByteArray &a, const QByteArray &b)
{
    QList<int> at;
    for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i])
            at << i;
    }
    return at;
}

} // namespace

class TestSimulatorRack : public QObject {
    Q_OBJECT
    e2e::NetworkLab m_lab;
    std::unique_ptr<e2e::SimulatorProcess> m_sim;

    void startSimulator(const QStringList &args)
    {
        m_sim.reset();
        QString error;
        m_sim = m_lab.startSimulator(args, &error);
        QVERIFY2(m_sim, qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_lab.setUp({"192.168.0.200"}, &error), qPrintable(error));
        QVERIFY2(m_lab.answerForWholeRange(&error), qPrintable(error));
        QString offender;
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable(offender));
    }
    void cleanup() { m_sim.reset(); }

    // Every request is answered by every converter, however many come at once.
    void concurrentDiscoversEachHearEveryConverter()
    {
        startSimulator({"--count", "16"});
        std::vector<std::unique_ptr<QProcess>> tools;
        for (int i = 0; i < 8; ++i)
            tools.push_back(startTool({"discover", "--wait", "1500"}));
        for (size_t i = 0; i < tools.size(); ++i) {
            QVERIFY(tools[i]->waitForFinished(kLong));
            const QString out = QString::fromUtf8(tools[i]->readAllStandardOutput());
            QCOMPARE(tools[i]->exitCode(), 0);
            QVERIFY2(countMacs(out) == 16, qPrintable(QString::number(i) + ":\n" + out));
        }
        // Every request reached the simulator: each discovery asks three times within its wait.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->countLines("discovery request from"), 8 * 3, kLong);
    }

    // Moved by tqv-config to .211 and .213, both converters serve on their own address: the
    // bytes sent to each come back through its plug, and neither fights over 0.0.0.0.
    void movedConvertersServeAtTheirOwnAddresses()
    {
        startSimulator({"--count", "2", "--serial-echo", "--baud", "115200"});
        int rc = -1;
        QString out = runTool(QStringList{"set", macOf(1), "ip=192.168.0.211"} + kFast, &rc);
        QVERIFY2(rc == 0, qPrintable(out));
        out = runTool(QStringList{"set", macOf(2), "ip=192.168.0.213"} + kFast, &rc);
        QVERIFY2(rc == 0, qPrintable(out));
        for (const char *address : {"192.168.0.211", "192.168.0.213"}) {
            Peer peer;
            QVERIFY2(peer.connectTo(address), address);
            const QByteArray sent = pattern(3000, address[12]);
            peer.socket.write(sent);
            QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), sent.size(), kLong);
            QVERIFY(peer.received == sent);
        }
        QVERIFY(m_sim->waitForLog("TCP server listening on 192.168.0.213:2051"));
        QCOMPARE(m_sim->countLines("TCP server listening on 192.168.0.211:2051"), 1);
        QCOMPARE(m_sim->countLines("already in use"), 0);
        QCOMPARE(m_sim->countLines("instead"), 0);
    }

    // 300 converters from 192.168.1.1 run on into 192.168.2.x; all are listed and the last
    // one serves at its own address.
    void rackBeyondOneSubnet()
    {
        startSimulator({"--count", "300", "--ip", "192.168.1.1", "--netmask", "255.255.0.0",
                        "--serial-echo", "--baud", "115200"});
        int rc = -1;
        const QString out = runTool({"discover", "--wait", "2500"}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(countMacs(out), 300);
        QVERIFY(out.contains("192.168.2.44 "));
        Peer peer;
        QVERIFY(peer.connectTo("192.168.2.44"));
        peer.socket.write("converter 300");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("converter 300"), kLong);
    }

    // A loopback plug at 9600 bit/s: the bytes go out through TX and come back through RX at
    // once, so 2000 of them take at least the line's time for 2000 characters, and a plug whose
    // converter corrupts spoils exactly its every 10th byte once per round trip, on the way
    // back to the network, so that the fault shows.
    void loopbackPlugsRunAtTheLineRateWithTheirFaults()
    {
        startSimulator({"--count", "3", "--serial-echo", "--baud", "9600", "--fault-converter", "2",
                        "--corrupt-every", "10", "--fault-converter", "3", "--drop-every", "10"});
        const QByteArray sent = pattern(2000, 1);
        Peer one, two, three;
        QVERIFY(one.connectTo("192.168.0.200"));
        QVERIFY(two.connectTo("192.168.0.201"));
        QVERIFY(three.connectTo("192.168.0.202"));
        QElapsedTimer t;
        t.start();
        one.socket.write(sent);
        two.socket.write(sent);
        three.socket.write(sent);
        QTRY_VERIFY_WITH_TIMEOUT(one.received.size() == sent.size() &&
                                     two.received.size() == sent.size() &&
                                     three.received.size() == sent.size() - sent.size() / 10,
                                 kLong);
        const qint64 elapsed = t.elapsed();
        QVERIFY2(elapsed >= 2000 * 10 * 1000 / 9600, qPrintable(QString::number(elapsed)));
        QVERIFY(one.received == sent);
        // Flipped on one pass only: offsets 9, 19, ..., 1999 differ in their lowest bit alone.
        QList<int> everyTenth;
        for (int i = 9; i < sent.size(); i += 10)
            everyTenth << i;
        QCOMPARE(differences(two.received, sent), everyTenth);
        for (const int i : everyTenth)
            QCOMPARE(char(two.received[i] ^ sent[i]), char(0x01));
        // Lost on one pass only: exactly the bytes at offsets 9, 19, ... are missing, and no
        // other (a second pass would lose every 10th of what was left as well).
        QByteArray kept;
        for (int i = 0; i < sent.size(); ++i) {
            if (i % 10 != 9)
                kept += sent[i];
        }
        QCOMPARE(three.received, kept);
        QVERIFY(m_sim->waitForLog("through a loopback plug, corrupting and dropping spoil the "
                                  "way back to the network only"));
    }

    // Converters 1-2 and 3-4 cabled to each other: what converter 1's network side sends
    // leaves converter 2's network side, and the other way, at once. Converter 2 corrupts:
    // both directions of its pair cross its serial side and are spoiled at its every 100th
    // byte; the other pair passes whole.
    void cabledPairsCarryBothWaysWithTheFaultsOfTheConverterCrossed()
    {
        startSimulator({"--count", "4", "--serial-pairs", "--baud", "115200", "--fault-converter",
                        "2", "--corrupt-every", "100"});
        Peer c1, c2, c3, c4;
        QVERIFY(c1.connectTo("192.168.0.200"));
        QVERIFY(c2.connectTo("192.168.0.201"));
        QVERIFY(c3.connectTo("192.168.0.202"));
        QVERIFY(c4.connectTo("192.168.0.203"));
        const QByteArray a = pattern(5000, 3), b = pattern(5000, 11);
        c1.socket.write(a);
        c2.socket.write(b);
        c3.socket.write(a);
        c4.socket.write(b);
        QTRY_VERIFY_WITH_TIMEOUT(c1.received.size() == b.size() && c2.received.size() == a.size() &&
                                     c3.received.size() == b.size() &&
                                     c4.received.size() == a.size(),
                                 kLong);
        QVERIFY(c4.received == a);
        QVERIFY(c3.received == b);
        QList<int> every100;
        for (int i = 99; i < 5000; i += 100)
            every100 << i;
        QCOMPARE(differences(c2.received, a), every100); // out of 2's serial side
        QCOMPARE(differences(c1.received, b), every100); // into 2's serial side
        QVERIFY(c1.socket.state() == QAbstractSocket::ConnectedState);
    }

    // scripts/sim-network maps every simulated converter's port, Com1 to ComN, and keeps a
    // mapping the user gave in front, so that their numbers win; with plugs there are no
    // ports to map. It runs inside this test's own namespace and makes its own two there.
    void simNetworkMapsEveryPortAfterTheUsersOwn_data()
    {
        QTest::addColumn<QStringList>("simulatorArgs");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected"); // with R for the run folder
        QTest::newRow("four converters")
            << QStringList{"--count", "4"} << QString() << "1=R/com1;2=R/com2;3=R/com3;4=R/com4";
        QTest::newRow("the user's numbers first")
            << QStringList{"--count", "3"} << "2=/dev/pts/77;9=/tmp/x"
            << "2=/dev/pts/77;9=/tmp/x;1=R/com1;2=R/com2;3=R/com3";
        QTest::newRow("plugs have no ports")
            << QStringList{"--count", "3", "--serial-echo"} << QString() << QString();
    }
    void simNetworkMapsEveryPortAfterTheUsersOwn()
    {
        QFETCH(QStringList, simulatorArgs);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QTemporaryDir run;
        QProcess p;
        startSimNetwork(p, run.path(),
                        QStringList{SIMULATOR_BIN} + simulatorArgs +
                            QStringList{"--", "sh", "-c", "echo \"ports:${KELVO_COM_PORTS:-}\""},
                        given);
        QVERIFY(p.waitForFinished(kLong));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QCOMPARE(out.trimmed(), "ports:" + QString(expected).replace("R/", run.path() + '/'));
        QCOMPARE(err.contains("KELVO_COM_PORTS keeps your"), !given.isEmpty());
    }

    // A rack spread over three simulator processes is still one rack: discovery hears all
    // seven converters with the addresses (across a subnet), MAC addresses and ports counting
    // on from one part to the next, and Com6, the second process's third port, is a
    // pseudo-terminal.
    void simNetworkSpreadsARackOverProcesses()
    {
        QTemporaryDir run;
        QProcess p;
        startSimNetwork(p, run.path(),
                        {"--processes", "3", SIMULATOR_BIN, "--count", "7", "--ip", "192.168.1.252",
                         "--port", "3000", "--port-step", "1", "--", "sh", "-c",
                         "\"$0\" discover --wait 1500 --format csv && "
                         "readlink -f \"$TQV_RUN_DIR/com6\"",
                         TQV_CONFIG_BIN});
        QVERIFY(p.waitForFinished(kLong));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
        for (int k = 1; k <= 7; ++k) {
            const int a = 256 + 252 + k - 1;
            const QString address = QStringLiteral("192.168.%1.%2").arg(a / 256).arg(a % 256);
            const QRegularExpression row(QStringLiteral("^%1,%2,.*,%3,%4,")
                                             .arg(macOf(k))
                                             .arg(1000 + k)
                                             .arg(address)
                                             .arg(3000 + k - 1),
                                         QRegularExpression::MultilineOption |
                                             QRegularExpression::CaseInsensitiveOption);
            QVERIFY2(out.contains(row), qPrintable(row.pattern() + " in:\n" + out));
        }
        QCOMPARE(countMacs(out.toUpper()), 7);
        QVERIFY2(out.trimmed().split('\n').last().startsWith("/dev/pts/"), qPrintable(out));
        QVERIFY(QFile::exists(run.path() + "/simulator.3.log"));
    }

    void simNetworkRefusesAProcessSplitItCannotMake_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("none") << QStringList{"--processes", "0", SIMULATOR_BIN, "--count", "4"}
                              << "invalid --processes '0'";
        QTest::newRow("more than converters")
            << QStringList{"--processes", "3", SIMULATOR_BIN, "--count", "2"}
            << "invalid --processes '3': more processes than converters (2)";
        QTest::newRow("one address")
            << QStringList{"--processes", "2", SIMULATOR_BIN, "--count", "4", "--same-ip"}
            << "--same-ip needs the rack in one process";
        QTest::newRow("converter numbers")
            << QStringList{"--processes",       "2", SIMULATOR_BIN,  "--count", "4",
                           "--fault-converter", "3", "--drop-every", "9"}
            << "--fault-converter needs the rack in one process";
    }
    void simNetworkRefusesAProcessSplitItCannotMake()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir run;
        QProcess p;
        startSimNetwork(p, run.path(), args + QStringList{"--", "touch", run.path() + "/ran"});
        QVERIFY(p.waitForFinished(kLong));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.startsWith("sim-network: " + message), qPrintable(err));
        QVERIFY(!QFile::exists(run.path() + "/ran"));
        QVERIFY(!QFile::exists(run.path() + "/simulator.log"));
    }

    // A batch fresh from the factory: four converters at one address, told apart by MAC; only
    // the first holds TCP there, and one given an address of its own serves at it.
    void sameAddressBatch()
    {
        startSimulator({"--count", "4", "--same-ip", "--serial-echo", "--baud", "115200"});
        int rc = -1;
        QString out = runTool({"discover", "--wait", "1500"}, &rc);
        QCOMPARE(rc, 0);
        QCOMPARE(countMacs(out), 4);
        QCOMPARE(out.count("192.168.0.200 "), 4);
        QCOMPARE(m_sim->countLines("Ethernet side down until it has an address of its own"), 3);
        out = runTool(QStringList{"set", macOf(3), "ip=192.168.0.213"} + kFast, &rc);
        QVERIFY2(rc == 0, qPrintable(out));
        Peer peer;
        QVERIFY(peer.connectTo("192.168.0.213"));
        peer.socket.write("third");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("third"), kLong);
    }
};

int main(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestSimulatorRack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_simulator_rack.moc"
