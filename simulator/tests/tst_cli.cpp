#include "cli/options.h"
#include "protocol/wire_format.h"

#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace sim;

namespace {

constexpr int kLong = 30000;

// Loopback everywhere, so the program never needs a namespace here.
QStringList loopbackArgs(quint16 udpPort, quint16 announcePort)
{
    return {"--bind-address",
            "127.0.0.1",
            "--udp-port",
            QString::number(udpPort),
            "--announce-address",
            "127.0.0.1",
            "--announce-port",
            QString::number(announcePort),
            "--ip",
            "127.0.0.21",
            "--port",
            "0"};
}

void dieWithTest(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Whether this test itself runs in a network namespace that an ancestor does not share;
// there the program is rightly allowed to broadcast, so the refusal cannot be shown.
bool inPrivateNetwork()
{
    const QString self = QFile::symLinkTarget("/proc/self/ns/net");
    QString pid = QString::number(getppid());
    for (int depth = 0; depth < 64 && pid.toInt() > 1; ++depth) {
        const QString ns = QFile::symLinkTarget("/proc/" + pid + "/ns/net");
        if (ns.isEmpty())
            return false;
        if (QFileInfo(ns).fileName() != QFileInfo(self).fileName())
            return true;
        QFile status("/proc/" + pid + "/status");
        if (!status.open(QIODevice::ReadOnly))
            return false;
        pid.clear();
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                pid = QString::fromLatin1(line.mid(5).trimmed());
        }
    }
    return false;
}

bool waitForLine(QProcess &p, const QByteArray &part, QByteArray *all)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kLong) {
        all->append(p.readAllStandardOutput());
        if (all->contains(part))
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(200);
    }
    return false;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void badOptionsAreExplained_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2
                                 << "tqv-simulator: unknown option '--frobnicate' (see "
                                    "tqv-simulator --help)\n";
        QTest::newRow("missing value")
            << QStringList{"--port"} << 2 << "missing value after '--port'";
        QTest::newRow("odd count for pairs") << QStringList{"--count", "3", "--serial-pairs"} << 2
                                             << "--serial-pairs needs an even --count";
        QTest::newRow("bad port") << QStringList{"--udp-port", "port"} << 2
                                  << "invalid value 'port' for --udp-port";
        QTest::newRow("bad address")
            << QStringList{"--announce-address", "localhost"} << 2 << "for --announce-address";
        // The default broadcast on the machine's own network is refused outright.
        QTest::newRow("host network") << QStringList{} << 3 << "private network namespace";
        QTest::newRow("client to a real address")
            << QStringList{"--announce-address", "127.0.0.1", "--mode", "client"} << 3
            << "refusing to answer";
        QTest::newRow("fault converter beyond the count")
            << QStringList{"--count", "3", "--fault-converter", "4", "--drop-every", "9"} << 2
            << "invalid value '4' for --fault-converter: expected a whole number from 1 to 3";
        QTest::newRow("fault converter without a fault")
            << QStringList{"--count", "3", "--drop-every", "9", "--fault-converter", "2"} << 2
            << "--fault-converter 2 needs a fault option after it";
        QTest::newRow("bad fault value for one converter")
            << QStringList{"--count", "3", "--fault-converter=2", "--corrupt-every=0"} << 2
            << "invalid value '0' for --corrupt-every";
    }
    void badOptionsAreExplained()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (code == 3 && inPrivateNetwork())
            QSKIP("this test runs inside a private network namespace");
        QProcess p;
        dieWithTest(p);
        p.start(SIMULATOR_BIN, args);
        QVERIFY(p.waitForFinished(kLong));
        QCOMPARE(p.exitCode(), code);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.startsWith("tqv-simulator: ") && err.contains(message), qPrintable(err));
        QVERIFY(p.readAllStandardOutput().isEmpty());
    }

    // Fault options apply to every converter until --fault-converter names one; from there
    // they are that converter's alone, starting from what every converter has.
    void faultsGoToTheConverterNamed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<qint64>>("corrupt"); // per converter 1..4
        QTest::addColumn<QList<qint64>>("drop");
        QTest::addColumn<QList<qint64>>("stall");
        const QStringList four{"tqv-simulator", "--count", "4"};
        QTest::newRow("every converter")
            << four + QStringList{"--corrupt-every", "10"} << QList<qint64>{10, 10, 10, 10}
            << QList<qint64>{0, 0, 0, 0} << QList<qint64>{-1, -1, -1, -1};
        QTest::newRow("two converters, each its own")
            << four + QStringList{"--fault-converter", "2", "--corrupt-every", "100000",
                                  "--fault-converter", "4", "--drop-every",    "1000"}
            << QList<qint64>{0, 100000, 0, 0} << QList<qint64>{0, 0, 0, 1000}
            << QList<qint64>{-1, -1, -1, -1};
        QTest::newRow("one on top of all, other options between")
            << four + QStringList{"--stall-after=50", "--fault-converter=3", "--baud", "9600",
                                  "--drop-every=7",   "--corrupt-every",     "5"}
            << QList<qint64>{0, 0, 5, 0} << QList<qint64>{0, 0, 7, 0}
            << QList<qint64>{50, 50, 50, 50};
    }
    void faultsGoToTheConverterNamed()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<qint64>, corrupt);
        QFETCH(QList<qint64>, drop);
        QFETCH(QList<qint64>, stall);
        const ParseResult r = parseOptions(args);
        QCOMPARE(r.outcome, ParseResult::Run);
        for (int k = 1; k <= 4; ++k) {
            const Faults f = r.options.faultsFor(k);
            QCOMPARE(f.corruptEvery, corrupt[k - 1]);
            QCOMPARE(f.dropEvery, drop[k - 1]);
            QCOMPARE(f.stallAfter, stall[k - 1]);
        }
    }

    void helpListsTheInjectableEdges()
    {
        QProcess p;
        p.start(SIMULATOR_BIN, {"--help"});
        QVERIFY(p.waitForFinished(kLong));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        for (const char *opt : {"--udp-port", "--bind-address", "--announce-address",
                                "--announce-port", "--count", "--pty-link", "--fault-converter",
                                "--serial-echo", "--serial-pairs", "--same-ip", "--line-rate"})
            QVERIFY2(out.contains(opt), opt);
        // Every line fits the width the help is wrapped to, the exit statuses too.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        for (const QByteArray &line : lines)
            QVERIFY2(line.size() <= 90, line.constData());
        QVERIFY2(lines.last().endsWith("network."), lines.last().constData());
    }

    // The help shows each default from the value the options start with, so that a default
    // changed in one place shows in the help.
    void helpShowsTheDefaultsOfTheOptions()
    {
        const ParseResult help = parseOptions({"tqv-simulator", "--help"});
        QCOMPARE(help.outcome, ParseResult::Help);
        const SimulatorOptions defaults;
        const auto shows = [&](const QString &option, const QString &value) {
            const qsizetype at = help.text.indexOf("  --" + option + ' ');
            const qsizetype next = help.text.indexOf("\n  -", at + 1);
            return at >= 0 && help.text.mid(at, next - at).contains('[' + value + ']');
        };
        QVERIFY(shows("count", QString::number(defaults.count)));
        QVERIFY(shows("ip", formatIp(defaults.settings.localIp)));
        QVERIFY(shows("mac", formatMac(defaults.identity.mac)));
        QVERIFY(shows("port", QString::number(defaults.settings.localPort)));
        QVERIFY(shows("baud", "38400"));
        QVERIFY(shows("mode", "server"));
        QVERIFY(shows("date", "15/12/26"));
        QVERIFY(shows("announce-address", "255.255.255.255"));
        QVERIFY(shows("answer-interval", QString::number(defaults.udp.answerIntervalMs)));
        // and the values given land where they belong
        const ParseResult r =
            parseOptions({"tqv-simulator", "--ip", "10.0.0.250", "--count", "8", "--baud", "9600",
                          "--parity", "even", "--line-rate", "4000000", "--same-ip"});
        QCOMPARE(r.outcome, ParseResult::Run);
        QCOMPARE(r.options.settings.baudCode, quint8(2));
        QCOMPARE(r.options.settings.parityCode, quint8(1));
        QCOMPARE(r.options.timing.lineRate, qint64(4000000));
        QCOMPARE(formatIp(r.options.settingsFor(8).localIp), QStringLiteral("10.0.0.250"));
        const ParseResult counted =
            parseOptions({"tqv-simulator", "--ip", "192.168.0.250", "--count", "300"});
        QCOMPARE(formatIp(counted.options.settingsFor(7).localIp), QStringLiteral("192.168.1.0"));
        QCOMPARE(formatIp(counted.options.settingsFor(300).localIp),
                 QStringLiteral("192.168.2.37"));
    }

    void udpPortInUseIsExplained()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
        QProcess p;
        dieWithTest(p);
        p.start(SIMULATOR_BIN, loopbackArgs(holder.localPort(), 9));
        QVERIFY(p.waitForFinished(kLong));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("cannot listen on UDP 127.0.0.1:%1: the port is "
                                             "already in use")
                                  .arg(holder.localPort())),
                 qPrintable(err));
    }

    void runsAnswersLogsAndCleansUp()
    {
        QUdpSocket tool;
        QVERIFY(tool.bind(QHostAddress::LocalHost, 0));
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        const quint16 udpPort = probe.localPort();
        probe.close();
        QTemporaryDir dir;
        const QString link = dir.filePath("com%n");

        QProcess p;
        dieWithTest(p);
        p.start(SIMULATOR_BIN, loopbackArgs(udpPort, tool.localPort()) +
                                   QStringList{"--count", "2", "--pty-link", link});
        QByteArray out;
        QVERIFY2(waitForLine(p, "ready: 2 converter(s)", &out), out + p.readAllStandardError());
        for (int k : {1, 2}) {
            const QFileInfo l(dir.filePath(QStringLiteral("com%1").arg(k)));
            QVERIFY(l.isSymLink());
            QVERIFY(l.symLinkTarget().startsWith("/dev/pts/"));
            QVERIFY(out.contains(("serial port " + l.symLinkTarget()).toLocal8Bit()));
        }

        tool.writeDatagram("TQ-VL", QHostAddress::LocalHost, udpPort);
        QSet<QString> macs;
        QElapsedTimer t;
        t.start();
        while (macs.size() < 2 && t.elapsed() < kLong) {
            tool.waitForReadyRead(200);
            while (tool.hasPendingDatagrams())
                macs << formatMac(decodeRecordBody(tool.receiveDatagram().data()).identity.mac);
        }
        QCOMPARE(macs, (QSet<QString>{"02:54:51:56:00:01", "02:54:51:56:00:02"}));
        tool.writeDatagram(QByteArray("RESET\x02\x54\x51\x56\x00\x02", 11), QHostAddress::LocalHost,
                           udpPort);
        tool.writeDatagram("junk", QHostAddress::LocalHost, udpPort);
        QVERIFY(waitForLine(p, "ignored", &out));
        const QList<QByteArray> lines = out.split('\n');
        int discovery = 0, restart = 0, junk = 0;
        for (const QByteArray &line : lines) {
            discovery += line.contains("discovery request from 127.0.0.1");
            restart += line.contains("restart command for converter 2 (02:54:51:56:00:02)");
            junk += line.contains("4-byte datagram from 127.0.0.1");
        }
        QCOMPARE(discovery, 1);
        QCOMPARE(restart, 1);
        QCOMPARE(junk, 1);

        p.terminate();
        QVERIFY(p.waitForFinished(kLong));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!QFileInfo(dir.filePath("com1")).isSymLink());
        QVERIFY(!QFileInfo(dir.filePath("com2")).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
