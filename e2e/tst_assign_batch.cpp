// tqv-config assign against a real factory batch: sixteen simulated converters started at one
// address (tqv-simulator --same-ip), in a private network whose converters' side answers for
// the whole of 192.168.0.0/16. Each converter must end at its own address, serve there, and
// the batch must come out as discover --format csv lists it; every refusal must come before
// a record is sent.

#include "network_lab.h"
#include "program_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kLong = 60000;
constexpr int kBatch = 16;
const QStringList kFast = {"--wait", "1500", "--settle", "300"};
// Serial numbers that wrap past 65535: converters 7 to 16 have 0 to 9, so the order by serial
// number is not the order by MAC.
constexpr int kFirstSerial = 65530;

QString macOf(int k)
{
    return QStringLiteral("02:54:51:56:00:%1").arg(k, 2, 16, QLatin1Char('0')).toUpper();
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runProgram(const QString &program, const QStringList &args)
{
    const e2e::ProgramRun r = e2e::runProgram(program, args, kLong);
    return {r.code, QString::fromUtf8(r.out), QString::fromUtf8(r.err)};
}

Run tqvConfig(const QStringList &args)
{
    return runProgram(TQV_CONFIG_BIN, args);
}

QString describe(const Run &r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.exitCode).arg(r.out, r.err);
}

QString addressAfter(const QString &first, int i)
{
    return QHostAddress(QHostAddress(first).toIPv4Address() + quint32(i)).toString();
}

// The data lines of a CSV listing, in MAC order (the first cell), the header left out.
QStringList rowsByMac(const QString &csv)
{
    QStringList rows = csv.split('\n', Qt::SkipEmptyParts).mid(1);
    rows.sort();
    return rows;
}

// The hardware address the system's neighbour table holds for an address, as tqv-config
// names it.
QString neighbourOf(const QString &address)
{
    QFile table("/proc/net/arp");
    if (!table.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 4 && f[0] == address.toLatin1())
            return QString::fromLatin1(f[3]).toUpper();
    }
    return {};
}

} // namespace

class TestAssignBatch : public QObject {
    Q_OBJECT
    e2e::NetworkLab m_lab;
    std::unique_ptr<e2e::SimulatorProcess> m_sim;
    QTemporaryDir m_dir;

    int logged(const QByteArray &part)
    {
        QTest::qWait(250); // for any surplus to show
        return m_sim->countLines(part);
    }

    // Nothing was sent to the batch: no record in the log, and every converter still answers
    // at the factory's address.
    void batchUntouched()
    {
        QCOMPARE(logged("configuration record for"), 0);
        const Run d = tqvConfig({"discover", "--format", "csv", "--wait", "1500"});
        QVERIFY2(d.exitCode == 0, qPrintable(describe(d)));
        const QStringList rows = rowsByMac(d.out);
        QCOMPARE(rows.size(), kBatch);
        for (const QString &row : rows)
            QCOMPARE(row.section(',', 6, 6), "192.168.0.200");
    }

    // Bytes sent to the address come out of converter k's serial port: empty, or what went
    // wrong.
    QString servesAt(int k, const QString &address)
    {
        const QByteArray path = m_dir.filePath(QStringLiteral("com%1").arg(k)).toLocal8Bit();
        const int pty = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (pty < 0)
            return "cannot open " + QString::fromLocal8Bit(path);
        QTcpSocket socket;
        socket.connectToHost(address, 2051);
        if (!socket.waitForConnected(10000)) {
            ::close(pty);
            return address + ": " + socket.errorString();
        }
        const QByteArray hello = "converter " + QByteArray::number(k) + '\n';
        socket.write(hello);
        socket.flush();
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < hello.size() && t.elapsed() < 10000) {
            QTest::qWait(10);
            char buffer[256];
            const ssize_t n = ::read(pty, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        ::close(pty);
        return got == hello ? QString()
                            : QStringLiteral("%1: converter %2's port got '%3'")
                                  .arg(address)
                                  .arg(k)
                                  .arg(QString::fromLatin1(got));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_lab.setUp({"192.168.0.200"}, &error), qPrintable(error));
        QVERIFY2(m_lab.answerForWholeRange(&error), qPrintable(error));
        QString offender;
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable(offender));
        QStringList ports;
        for (int k = 1; k <= kBatch; ++k)
            ports << QStringLiteral("%1=%2").arg(k).arg(
                m_dir.filePath(QStringLiteral("com%1").arg(k)));
        qputenv("KELVO_COM_PORTS", ports.join(';').toLocal8Bit());
    }
    void init()
    {
        // What the previous test talked to must not count as held by a device outside the
        // batch.
        QProcess::execute("ip", {"neigh", "flush", "all"});
        QString error;
        m_sim = m_lab.startSimulator({"--count", QString::number(kBatch), "--same-ip",
                                      "--serial-number", QString::number(kFirstSerial),
                                      "--pty-link", m_dir.filePath("com%n")},
                                     &error);
        QVERIFY2(m_sim, qPrintable(error));
    }
    void cleanup() { m_sim.reset(); }

    void assignNumbersTheBatch_data()
    {
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QList<int>>("converters"); // by the address each gets
        QList<int> bySerial;
        for (int k = 7; k <= kBatch; ++k)
            bySerial << k;
        for (int k = 1; k <= 6; ++k)
            bySerial << k;
        QList<int> byMac;
        for (int k = 1; k <= kBatch; ++k)
            byMac << k;
        QTest::newRow("by serial number") << QStringList{} << "192.168.0.10" << bySerial;
        // The first address given is the factory's: converter 7 takes it while converter 1
        // still holds it, and must serve there once converter 1 has moved on.
        QTest::newRow("by serial number, from the factory's address")
            << QStringList{} << "192.168.0.200" << bySerial;
        QTest::newRow("by MAC") << QStringList{"--order", "mac"} << "192.168.0.50" << byMac;
    }
    void assignNumbersTheBatch()
    {
        QFETCH(QStringList, order);
        QFETCH(QString, first);
        QFETCH(QList<int>, converters);
        const Run r = tqvConfig(QStringList{"assign", "ip=" + first + "-192.168.0.250", "--expect",
                                            QString::number(kBatch)} +
                                order + kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        // One record each, through the one card, but for a converter given the address it has.
        QCOMPARE(logged("configuration record for"),
                 first == "192.168.0.200" ? kBatch - 1 : kBatch);

        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kBatch + 1);
        for (int i = 0; i < kBatch; ++i) {
            const QStringList cells = lines[i + 1].split(',');
            const int k = converters[i];
            QCOMPARE(cells[0], macOf(k));
            QCOMPARE(cells[1], QString::number((kFirstSerial + k - 1) % 65536));
            QCOMPARE(cells[6], addressAfter(first, i));
        }
        // The file is what discover --format csv writes, row for row (discover lists by MAC).
        const Run d = tqvConfig({"discover", "--format", "csv", "--wait", "1500"});
        QVERIFY2(d.exitCode == 0, qPrintable(describe(d)));
        QCOMPARE(lines[0], d.out.section('\n', 0, 0));
        QCOMPARE(rowsByMac(r.out), rowsByMac(d.out));

        // Each serves at its own address: bytes sent there come out of its own serial port.
        for (int i = 0; i < kBatch; ++i) {
            const QString failure = servesAt(converters[i], addressAfter(first, i));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // None is left at the factory's address, unless given it.
        if (first != "192.168.0.200") {
            QTcpSocket old;
            old.connectToHost("192.168.0.200", 2051);
            QVERIFY(!old.waitForConnected(3000));
        }

        // And each passes a loopback test there: the first, a middle one and the last given.
        for (int i : {0, kBatch / 2, kBatch - 1}) {
            const int k = converters[i];
            const Run t = runProgram(LOOPBACK_BIN,
                                     {"--serial", QStringLiteral("Com%1").arg(k), "--tcp-client",
                                      addressAfter(first, i) + ":2051", "--baud", "4000000",
                                      "--bytes", "200000", "--format", "json"});
            QVERIFY2(t.exitCode == 0, qPrintable(describe(t)));
            const QJsonObject j = QJsonDocument::fromJson(t.out.toUtf8()).object();
            QCOMPARE(j["passed"].toBool(), true);
            QCOMPARE(j["bytes"].toInt(), 200000);
        }
    }

    // A numbered batch numbered again the other way: addresses change hands within the
    // batch, each converter taking one that another still holds when its record comes.
    void renumberInPlace()
    {
        Run r = tqvConfig(QStringList{"assign", "ip=192.168.0.10"} + kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        r = tqvConfig(QStringList{"assign", "ip=192.168.0.10", "--order", "mac"} + kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kBatch + 1);
        for (int k = 1; k <= kBatch; ++k) {
            QCOMPARE(lines[k].section(',', 0, 0), macOf(k));
            QCOMPARE(lines[k].section(',', 6, 6), addressAfter("192.168.0.10", k - 1));
            const QString failure = servesAt(k, addressAfter("192.168.0.10", k - 1));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
    }

    // Under the netmask given with it, the same range holds no network or broadcast address.
    void assignAcrossSubnetsUnderAWiderNetmask()
    {
        const Run r = tqvConfig(QStringList{"assign", "ip=192.168.0.245-192.168.1.20",
                                            "netmask=255.255.0.0", "--dry-run"} +
                                kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.out.contains(macOf(2) + "  would change  ip 192.168.0.200 -> 192.168.1.0, "
                                           "netmask 255.255.255.0 -> 255.255.0.0\n"),
                 qPrintable(r.out));
        QCOMPARE(logged("configuration record for"), 0);
    }

    // Every refusal comes before a record is sent; a usage error before anything is.
    void assignRefusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::newRow("range too small")
            << QStringList{"ip=192.168.0.10-192.168.0.24"} << 1
            << "ip: 192.168.0.10-192.168.0.24 holds 15 address(es), 16 converters answered; "
               "nothing sent";
        QTest::newRow("too few up to the subnet's end")
            << QStringList{"ip=192.168.0.245"} << 1
            << "ip: 192.168.0.245-192.168.0.254 holds 10 address(es), 16 converters answered; "
               "nothing sent";
        QTest::newRow("fewer than expected")
            << QStringList{"ip=192.168.0.10-192.168.0.250", "--expect", "17"} << 1
            << "16 converter(s) answered within 1500 ms, exactly 17 expected; nothing sent";
        QTest::newRow("more than expected")
            << QStringList{"ip=192.168.0.10-192.168.0.250", "--expect", "15"} << 1
            << "16 converter(s) answered within 1500 ms, exactly 15 expected; nothing sent";
        QTest::newRow("an address held by a converter outside the batch")
            << QStringList{"ip=192.168.0.20-192.168.0.40"} << 1
            << "ip: 192.168.0.30 is in use by %held, which is not in the batch; nothing sent";
        QTest::newRow("this machine's own address")
            << QStringList{"ip=192.168.0.90-192.168.0.250"} << 1
            << "ip: 192.168.0.100 is an address of this machine (e2e-tool); nothing sent";
        QTest::newRow("a broadcast address on the way to the next subnet")
            << QStringList{"ip=192.168.0.245-192.168.1.20"} << 1
            << "ip: 192.168.0.255 is the broadcast address of 192.168.0.0/24; nothing sent";
        QTest::newRow("a network address")
            << QStringList{"ip=192.168.1.0-192.168.1.20"} << 1
            << "ip: 192.168.1.0 is the network address of 192.168.1.0/24; nothing sent";
        QTest::newRow("outside the card's subnet")
            << QStringList{"ip=192.168.1.10-192.168.1.40", "--interface", "e2e-tool"} << 2
            << "ip: 192.168.1.10 is outside the subnet of e2e-tool";
        QTest::newRow("the end outside the card's subnet")
            << QStringList{"ip=192.168.0.240-192.168.1.10", "--interface", "e2e-tool"} << 2
            << "ip: 192.168.1.10 is outside the subnet of e2e-tool";
    }
    void assignRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        // A converter numbered before, on another discovery port (so not in this batch), that
        // this PC has talked to: the neighbour table knows its address.
        QString error;
        const auto outsider = m_lab.startSimulator(
            {"--ip", "192.168.0.30", "--mac", "02:00:00:00:00:30", "--udp-port", "30718"}, &error);
        QVERIFY2(outsider, qPrintable(error));
        QTcpSocket touch;
        touch.connectToHost("192.168.0.30", 2051);
        QVERIFY2(touch.waitForConnected(10000), qPrintable(touch.errorString()));
        touch.disconnectFromHost();
        // The converters' side of the veth answers for every simulated converter, so the
        // holder is named by that end's hardware address.
        const QString held = neighbourOf("192.168.0.30");
        QVERIFY(!held.isEmpty());

        const Run r = tqvConfig(QStringList{"assign"} + args + kFast);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QCOMPARE(r.err, "tqv-config: " + QString(err).replace("%held", held) + '\n');
        QVERIFY(r.out.isEmpty());
        if (exitCode == 2)
            QCOMPARE(logged("discovery request from"), 0);
        batchUntouched();
        QCOMPARE(outsider->countLines("configuration record for"), 0);
    }
};

int main(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestAssignBatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_assign_batch.moc"
