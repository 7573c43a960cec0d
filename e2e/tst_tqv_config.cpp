// tqv-config, the real program, against simulated converters in a private network. The
// tool's namespace has two cards that both reach the converters' namespace (192.168.0.100 on
// e2e-tool, 10.9.0.100 on e2e-tool2), so every discovery goes out twice and every converter
// answers twice, unless --interface narrows it. What reached the converters is read from
// the simulator's log.

#include "network_lab.h"

#include "cli/apply_plan.h"
#include "cli/converter_link.h"
#include "cli/csv_text.h"
#include "cli/setting_names.h"
#include "protocol/record_layout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <vector>

namespace tqv {

namespace {

// Limit in milliseconds for one blocking run in tqvConfig and for a whole batch in runTogether. A
// run that passes it is killed and reported with exit code -1, so the value has to stay well above
// the waits the tests ask for, such as 2500 ms of --settle.
constexpr int kLong = 30000;
// Short waits: the converters are a process away, not a plant away.
const QStringList kFast = {"--wait", "1500", "--settle", "300"};
// The 1500 here is also written out in expected messages, such as "3 converter(s) answered within
// 1500 ms", so changing it means changing those texts in discoverExpect, expectCountsConverters
// and assignRefusals as well. kFast holds the same --wait for the same reason.
const QStringList kQuickDiscover = {"--wait", "1500"};

// The MAC of simulated converter k, counted from 1. The number is padded to two decimal digits, so
// 3 gives 02:54:51:56:00:03 and 10 would end in 10, not 0A. kThreeRows spells out the same
// addresses, so the two have to agree.
QString mac(int k)
{
    return QStringLiteral("02:54:51:56:00:%1").arg(k, 2, 10, QLatin1Char('0'));
}

// What one tqv-config process left behind. The exit code starts at -1 and keeps that value when
// the process did not end normally, so it cannot match the 0, 1 or 2 a test expects.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs tqv-config to its end and blocks in waitForFinished, which does not run this process's
// event loop. That suits converters in the simulator's own process; FakeConverters could not
// answer meanwhile, so tests that use them go through runTogether.
Run tqvConfig(const QStringList &args, const QStringList &environment = {})
{
    QProcess p;
    // Runs in the child between fork and exec. The kernel then kills tqv-config when the test
    // process dies, so an aborted test leaves no process behind that still holds the tool port.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign only: section 0 is the name and everything from section 1 on
    // is the value, which may therefore hold further equals signs. "TQV_CONFIG_TOOL_PORT=x" sets
    // the variable to "x".
    for (const QString &pair : environment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(TQV_CONFIG_BIN, args);
    Run r;
    // waitForFinished also returns false when the program could not be started, so a wrong path
    // ends here as a timeout does. The second condition catches a crash. In each case the exit
    // code stays at -1 and the standard output is dropped.
    if (!p.waitForFinished(kLong) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        // Waits for the killed process to be reaped before its error output is read and the
        // QProcess goes out of scope.
        p.waitForFinished();
        r.err = "tqv-config did not finish: " + QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The text shown when a check on a run fails. Both outputs go into one call of arg, which replaces
// %2 and %3 in a single pass; with two chained calls a "%3" printed by the tool itself would be
// taken for a placeholder.
QString describe(const Run &r)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.exitCode).arg(r.out, r.err);
}

// Writes the text as UTF-8 and returns the full path, or an empty string when the file cannot be
// opened. The QFile is closed, and so flushed, as the function returns, which is why tqv-config
// can read the file right away. A file of the same name is overwritten.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QString &text)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(text.toUtf8());
    return f.fileName();
}

// A converter played by the test on loopback: it answers discovery requests until it gets a
// restart command, then (unlike the simulator, which is back at once) stays silent.
class SilentAfterRestart : public QObject {
public:
    QUdpSocket socket;
    // Where the announcements go. It has to be set before the first request arrives, because the
    // constructor does not know it; the test sets it before it starts tqv-config.
    quint16 toolPort = 0;
    // Requests heard, those after the restart command included. The test uses the surplus to prove
    // that the tool went on asking.
    int requests = 0;
    // Set by the first datagram that starts with RESET and not cleared again; from then on
    // requests are counted but not answered.
    bool restarted = false;

    // Builds one complete announcement up front and connects the socket to a handler that replies
    // with it. The handler runs from the event loop of the test, so the test has to keep that loop
    // turning while tqv-config runs.
    explicit SilentAfterRestart(const QByteArray &mac)
    {
        Tparametros p;
        p.MACAdd = mac;
        p.SerialNumber = "7";
        p.Date = "01/02/03";
        p.HarID = "B";
        p.FirVer = "1005";
        p.DHCP = p.ConTim = p.OpeMod = p.SerBauRat = p.SerPar = p.SerDatBit = "0";
        p.SerIntChaDel = "0";
        p.LocIPAdd = p.GatIPAdd = p.RemIPAdd = "127.0.0.1";
        p.SubNetMas = "255.0.0.0";
        p.LocPor = p.RemPor = "2051";
        m_announcement = encodeRecord(p);
        // An announcement is an encoded record whose first kMagicSize bytes are kMagicAnuncio. The
        // same bytes on their own are the discovery request, as the handler below shows, so the
        // two differ by what follows the magic.
        m_announcement.replace(0, kMagicSize, kMagicAnuncio);
        // Port 0 lets the system choose a free one. The test reads it back with localPort and
        // hands it to tqv-config as the device port.
        socket.bind(QHostAddress::LocalHost, 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            // Qt does not emit readyRead again while datagrams are left unread, so the handler
            // empties the queue on each signal. Reading just one would leave the socket stuck
            // after two arrivals in quick succession.
            while (socket.hasPendingDatagrams()) {
                const QByteArray d = socket.receiveDatagram().data();
                // Only the start is compared, so whatever follows the word, such as the converter
                // addressed, plays no part: this object takes the command as meant for itself.
                if (d.startsWith("RESET"))
                    restarted = true;
                // The whole datagram has to equal the magic. A longer datagram that merely begins
                // with it, as an announcement does, is not counted as a request.
                if (d == kMagicAnuncio) {
                    ++requests;
                    if (!restarted)
                        socket.writeDatagram(m_announcement, QHostAddress::LocalHost, toolPort);
                }
            }
        });
    }

private:
    QByteArray m_announcement;
};

// An announcement as the test's fake converters send it.
QByteArray fakeAnnouncement(const QByteArray &mac, const QByteArray &port,
                            const QByteArray &board = "B")
{
    // Fills the fields that the tests do not vary with the same values for each caller. Two
    // announcements for one MAC with the ports 2051 and 3000 therefore differ in exactly one
    // setting, which is what the conflict tests rely on.
    Tparametros p;
    p.MACAdd = mac;
    p.SerialNumber = "7";
    p.Date = "01/02/03";
    // The board code is passed on byte for byte, which lets controlCharactersFromTheWire put ESC,
    // BEL and LF into it.
    p.HarID = board;
    p.FirVer = "1005";
    p.DHCP = p.ConTim = p.OpeMod = p.SerBauRat = p.SerPar = p.SerDatBit = "0";
    p.SerIntChaDel = "0";
    p.LocIPAdd = p.GatIPAdd = p.RemIPAdd = "127.0.0.1";
    p.SubNetMas = "255.0.0.0";
    p.LocPor = port;
    p.RemPor = "2051";
    QByteArray record = encodeRecord(p);
    record.replace(0, kMagicSize, kMagicAnuncio);
    return record;
}

// Fake converters on loopback (the test's own network namespace): one socket hears the
// requests at 127.0.0.1, and each answer goes out from the address it names (127.0.0.x), as
// one datagram, to the tool port: broadcast on loopback (127.255.255.255) so that every
// tqv-config run that shares the port hears every answer, as on a real segment. Everything
// else that arrives is counted as sent to a converter.
class FakeConverters : public QObject {
public:
    struct Answer {
        QString from;
        QByteArray datagram;
    };
    // Sent in list order, all of them for each request. Entries may share an address, as in the
    // factory batch, or a MAC, as in the conflict tests.
    QList<Answer> answers;
    int requests = 0;
    // Datagrams that were not a discovery request, counted whether or not takeRecords lets them
    // have an effect. Zero proves that a command sent nothing; 16 proves one record for each of
    // sixteen converters.
    int others = 0;

    FakeConverters()
    {
        // The probe only finds a free port number. It has to be closed again because the
        // tqv-config processes bind that port themselves, whereas m_requests keeps its own port
        // for as long as the object lives.
        QUdpSocket probe; // two free ports, given back at once
        probe.bind(QHostAddress::LocalHost, 0);
        toolPort = probe.localPort();
        probe.close();
        m_requests.bind(QHostAddress::LocalHost, 0);
        connect(&m_requests, &QUdpSocket::readyRead, this, [this] {
            while (m_requests.hasPendingDatagrams()) {
                const QByteArray d = m_requests.receiveDatagram().data();
                // Whatever is not exactly the request magic, be it a configuration record or a
                // command, is counted, perhaps applied, and gets no reply, so the tool learns of a
                // change only by asking again.
                if (d != kMagicAnuncio) {
                    ++others;
                    if (takeRecords)
                        take(d);
                    continue;
                }
                ++requests;
                // One request triggers the complete list, so a rack of 255 answers in one burst.
                // The list is not changed during the loop: take runs in the other branch. as_const
                // keeps the range loop from detaching the list.
                for (const Answer &a : std::as_const(answers))
                    sender(a.from)->writeDatagram(a.datagram, QHostAddress("127.255.255.255"),
                                                  toolPort);
            }
        });
    }
    QStringList environment() const
    {
        return {"TQV_CONFIG_DESTINATION=127.0.0.1",
                "TQV_CONFIG_DEVICE_PORT=" + QString::number(m_requests.localPort()),
                "TQV_CONFIG_TOOL_PORT=" + QString::number(toolPort)};
    }
    quint16 toolPort = 0;
    // Whether a configuration record changes the converter it names, which then answers
    // from its new address.
    bool takeRecords = false;

private:
    // Applies a configuration record the way a converter would: each answer with the same MAC is
    // replaced by the record's settings and moves to its address. A record for a MAC that no
    // answer has changes nothing.
    void take(const QByteArray &record)
    {
        // decodeRecord gets a bare pointer and no length, so the size has to be checked before the
        // bytes are handed over. Commands and other datagrams drop out here too, after having been
        // counted.
        if (record.size() != kRecordSize || !record.startsWith(kMagicConfiguracao))
            return;
        Tparametros p;
        decodeRecord(reinterpret_cast<const unsigned char *>(record.constData()), p);
        for (Answer &a : answers) {
            Tparametros now;
            // The MAC of an answer is held only inside its datagram, so each one is decoded in
            // order to compare it.
            decodeRecord(reinterpret_cast<const unsigned char *>(a.datagram.constData()), now);
            if (now.MACAdd != p.MACAdd)
                continue;
            // The record becomes the new announcement once its magic is swapped, so the next
            // discovery reports the values just written. That is what lets the tool verify them.
            a.datagram = encodeRecord(p);
            a.datagram.replace(0, kMagicSize, kMagicAnuncio);
            a.from = QString::fromLatin1(p.LocIPAdd);
        }
    }
    // Returns the socket bound to one source address and makes it on first use. Answers that share
    // an address share the socket. The map stays the owner; the pointer is valid as long as this
    // object.
    QUdpSocket *sender(const QString &address)
    {
        // operator[] inserts a null pointer for an address not seen before, and the reference lets
        // the block below fill that very entry.
        std::unique_ptr<QUdpSocket> &s = m_senders[address];
        if (!s) {
            s = std::make_unique<QUdpSocket>();
            s->bind(QHostAddress(address), 0);
            // A burst of 255 must not meet a full send buffer.
            s->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 << 20);
        }
        return s.get();
    }
    QUdpSocket m_requests;
    // std::map rather than QMap because the values are move-only, while Qt's implicitly shared
    // containers copy their contents when they detach.
    std::map<QString, std::unique_ptr<QUdpSocket>> m_senders;
};

// tqv-config runs started together, while this process's event loop lets the fake
// converters answer.
QList<Run> runTogether(const QList<QStringList> &argsList, const QStringList &environment,
                       const QString &stdoutFile = {})
{
    // QProcess can be neither copied nor moved, so the vector holds pointers. Their order is that
    // of argsList, and the results come back in the same order.
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &pair : environment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    for (const QStringList &args : argsList) {
        auto p = std::make_unique<QProcess>();
        p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p->setProcessEnvironment(env);
        // With a file for standard output there is no pipe to read, so the out text of the result
        // stays empty. outputThatWentNowhere passes /dev/full here.
        if (!stdoutFile.isEmpty())
            p->setStandardOutputFile(stdoutFile);
        // start returns without waiting for the program to finish, so all processes are under way
        // before the first one is waited for. That overlap is what
        // concurrentDiscoveriesHearEveryone is about.
        p->start(TQV_CONFIG_BIN, args);
        processes.push_back(std::move(p));
    }
    QElapsedTimer clock;
    // One clock for the whole batch: kLong bounds all runs together, not each in turn.
    clock.start();
    const auto running = [&] {
        return std::any_of(processes.cbegin(), processes.cend(),
                           [](const auto &p) { return p->state() != QProcess::NotRunning; });
    };
    // qWait runs the event loop, which does two jobs here: it delivers the readyRead signals on
    // which the fake converters answer, and it updates the state of each QProcess. A plain sleep
    // would stall both.
    while (running() && clock.elapsed() < kLong)
        QTest::qWait(5);
    QList<Run> runs;
    for (const auto &p : processes) {
        Run r;
        // A process still running after the limit is killed and keeps the exit code -1. A crashed
        // one gets -1 as well, since its exit code would mean nothing.
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
            r.err = "tqv-config did not finish";
        } else {
            r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        }
        r.out = QString::fromUtf8(p->readAllStandardOutput());
        // Appended rather than assigned, so that a "did not finish" message stays in front of
        // whatever the process had written.
        r.err += QString::fromUtf8(p->readAllStandardError());
        runs << r;
    }
    return runs;
}

// Asks for one converter's settings afresh in a separate run, so a test checks what the converter
// now reports and not what the previous command claimed. When the run fails the object is empty,
// and comparing any of its fields with a real value fails.
QJsonObject converterJson(const QString &macText)
{
    const Run r = tqvConfig(QStringList{"show", macText, "--format", "json"} + kQuickDiscover);
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.out.toUtf8()).object() : QJsonObject();
}

// The three converters and the CSV that `apply` gets in two of the tests: a row with new
// values, a row of empty cells and a row with some of each.
const QString kThreeRows = QStringLiteral("mac,ip,port,mode,baud\n"
                                          "02:54:51:56:00:01,192.168.0.210,3001,client,9600\n"
                                          "02:54:51:56:00:02,,,,\n"
                                          "02:54:51:56:00:03,,3003,,115200\n");

} // namespace

// Qt Test calls init and cleanup around each data row, so each row starts with three freshly
// started converters and an empty log. The network is built once in initTestCase and kept for all
// rows. Because the log starts afresh, the tests can compare absolute counts instead of
// differences.
class TestTqvConfig : public QObject {
    Q_OBJECT

    e2e::NetworkLab m_lab;
    // Declared after m_lab and therefore destroyed before it, so the simulator ends while the
    // network it runs in still exists.
    std::unique_ptr<e2e::SimulatorProcess> m_sim;
    // Holds the CSV files and the FIFO that the tests create; the directory is removed together
    // with the test object.
    QTemporaryDir m_dir;

    // Replaces a running simulator, so a test may call it again with other options after init has
    // started the plain one. The three converters are asked for in each case; the extra arguments
    // are added to that.
    void startSimulator(const QStringList &extra = {})
    {
        // Ends the old simulator before the new one starts, since both would use the same
        // addresses. It also discards the old log, and with it the counts so far.
        m_sim.reset();
        QString error;
        m_sim = m_lab.startSimulator(QStringList{"--count", "3"} + extra, &error);
        QVERIFY2(m_sim, qPrintable(error));
    }

    // How many log lines hold `part` once at least `atLeast` of them came (or time ran out)
    // and a moment has passed for any surplus to show.
    int logged(const QByteArray &part, int atLeast = 0)
    {
        // With atLeast at 0 the loop is skipped and the count is taken after the fixed pause
        // alone. Otherwise the loop ends as soon as enough lines are there, or after 5 seconds.
        // The result can be above or below atLeast, so callers compare it again for an exact
        // number.
        QElapsedTimer t;
        t.start();
        while (m_sim->countLines(part) < atLeast && t.elapsed() < 5000)
            QTest::qWait(20);
        // Without this pause a check for exactly 2, or for 0, could pass merely because the
        // surplus line had not arrived yet.
        QTest::qWait(250);
        return m_sim->countLines(part);
    }
    // Every datagram the converters heard is logged with " from "; discovery requests too.
    int heard() { return logged(" from "); }

private slots:
    void initTestCase()
    {
        QString error;
        // The addresses of converters 1 to 3 in that order. The tests compute them as 199 + k, so
        // converter 2 is at 192.168.0.201.
        QVERIFY2(m_lab.setUp({"192.168.0.200", "192.168.0.201", "192.168.0.202"}, &error),
                 qPrintable(error));
        // The second pair of cards is the reason for the factor 2 in the counts below: a datagram
        // sent through both cards is logged twice. This link has a subnet of its own, which makes
        // its copies recognisable by their source 10.9.0.100.
        QVERIFY2(m_lab.addLink("e2e-tool2", "10.9.0.100", "e2e-dev2", "10.9.0.200", &error),
                 qPrintable(error));
        QString offender;
        // A failure in initTestCase makes Qt Test skip the test functions, so no broadcast goes
        // out when the lab reports that it is not isolated.
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable("not isolated: " + offender));
        QVERIFY(m_dir.isValid());
    }
    void init() { startSimulator(); }
    void cleanup() { m_sim.reset(); }

    void discoverInEachFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("table") << "table";
        QTest::newRow("json") << "json";
        QTest::newRow("csv") << "csv";
    }
    void discoverInEachFormat()
    {
        QFETCH(QString, format);
        // One run for each format, checked against the same three converters, so the branches
        // below differ only in how the result is written.
        const Run r = tqvConfig(QStringList{"discover", "--format", format} + kQuickDiscover);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // Both cards carried each request (sent kRequests times within the wait), so each
        // converter answered several times: still one row.
        const int requests = 2 * ConverterLink::kRequests;
        // logged waits until the expected number has arrived and a moment longer, so this
        // comparison notices missing copies as well as extra ones.
        QCOMPARE(logged("discovery request from", requests), requests);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        if (format == "table") {
            QCOMPARE(lines.size(), 4);
            // simplified collapses the padding between columns to single blanks. The words are
            // compared here without regard to column widths; the alignment has a check of its own
            // below.
            QCOMPARE(lines[0].simplified(), "MAC IP PORT MODE REMOTE BAUD PARITY FIRMWARE");
            for (int k = 1; k <= 3; ++k)
                QCOMPARE(lines[k].simplified(),
                         QStringLiteral("%1 192.168.0.%2 2051 server 192.168.0.100:2050 38400 "
                                        "none 1.0.0.5")
                             .arg(mac(k))
                             .arg(199 + k));
            // Aligned: every column starts at the same place on every line.
            QCOMPARE(lines[1].indexOf("192.168"), lines[0].indexOf("IP"));
        } else if (format == "json") {
            const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
            QCOMPARE(rows.size(), 3);
            // The expected keys are taken from settingNames, so a setting added there is expected
            // in the JSON too. The two keys appended by hand do not come from that table.
            QStringList keys;
            for (const SettingName &s : settingNames())
                keys << s.name;
            keys << "source"
                 << "conflict";
            // QJsonObject returns its keys sorted, so the expected list has to be in the same
            // order to compare equal.
            keys.sort();
            for (int k = 1; k <= 3; ++k) {
                const QJsonObject o = rows[k - 1].toObject();
                QCOMPARE(o.keys(), keys);
                QCOMPARE(o["mac"].toString(), mac(k));
                QCOMPARE(o["ip"].toString(), QStringLiteral("192.168.0.%1").arg(199 + k));
                // Comparing with a QJsonValue checks the type too: the port has to be the number
                // 2051, and a string "2051" would fail.
                QCOMPARE(o["port"], QJsonValue(2051));
                QCOMPARE(o["serial"], QJsonValue(1000 + k));
                QCOMPARE(o["baud"], QJsonValue(38400));
                QCOMPARE(o["data_bits"], QJsonValue(8));
                QCOMPARE(o["mode"], QJsonValue("server"));
                QCOMPARE(o["dhcp"], QJsonValue("off"));
                QCOMPARE(o["firmware"], QJsonValue("1.0.0.5"));
                QCOMPARE(o["board"], QJsonValue("TQV-SIM"));
                QCOMPARE(o["date"], QJsonValue("15/12/26"));
                QCOMPARE(o["source"], QJsonValue("192.168.0.200"));
                QCOMPARE(o["conflict"], QJsonValue(QJsonArray()));
            }
        } else {
            QCOMPARE(lines.size(), 4);
            // The header is spelled out in full, so a renamed or moved column fails here.
            // assignNumbersTheBatch addresses cells by their position in this same order, such as
            // 6 for ip and 14 for baud.
            QCOMPARE(lines[0], "mac,serial,date,board,firmware,dhcp,ip,port,gateway,netmask,"
                               "timeout,mode,remote_ip,remote_port,baud,parity,data_bits,"
                               "char_delay");
            QCOMPARE(lines[2], "02:54:51:56:00:02,1002,15/12/26,TQV-SIM,1.0.0.5,off,"
                               "192.168.0.201,2051,192.168.0.1,255.255.255.0,0,server,"
                               "192.168.0.100,2050,38400,none,8,0");
            // It is the file `apply` reads.
            const ApplyPlan plan = ApplyPlan::fromCsv(r.out);
            QCOMPARE(plan.rows.size(), 3);
            // Plan rows are compared with Latin-1 bytes, hence the conversion. The check shows
            // that the third converter survives the way from discover's output into a plan.
            QCOMPARE(plan.rows[2].mac, mac(3).toLatin1());
        }
    }

    // The rows count cards, not datagrams: the test multiplies by kRequests. An empty list passes
    // no --interface at all and has to give the same 2 as naming both cards. Only the row with
    // just the first card expects nothing from 10.9.0.100.
    void interfaceLimitsTheCopies_data()
    {
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<int>("requests");
        QTest::newRow("every card") << QStringList{} << 2;
        QTest::newRow("first card") << QStringList{"e2e-tool"} << 1;
        QTest::newRow("second card") << QStringList{"e2e-tool2"} << 1;
        QTest::newRow("both named") << QStringList{"e2e-tool", "e2e-tool2"} << 2;
    }
    void interfaceLimitsTheCopies()
    {
        QFETCH(QStringList, interfaces);
        QFETCH(int, requests);
        QStringList args{"discover", "--format", "csv"};
        // The option is repeated once for each name instead of taking a list, so two cards make
        // four arguments.
        for (const QString &name : interfaces)
            args << "--interface" << name;
        const Run r = tqvConfig(args + kQuickDiscover);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // A header and three rows, whatever the number of cards: more copies of the answers must
        // not lead to more rows.
        QCOMPARE(r.out.count('\n'), 4);
        // Each request is repeated within the wait; the cards multiply the copies.
        const int sent = requests * ConverterLink::kRequests;
        QCOMPARE(logged("discovery request from", sent), sent);
        // The second card's copy comes from its own subnet.
        QCOMPARE(logged("discovery request from 10.9.0.100"),
                 interfaces == QStringList{"e2e-tool"} ? 0 : ConverterLink::kRequests);
    }

    void setIsVerified_data()
    {
        QTest::addColumn<bool>("ignores");
        QTest::newRow("the converter takes the record") << false;
        QTest::newRow("the converter ignores it") << true;
    }
    void setIsVerified()
    {
        QFETCH(bool, ignores);
        // init has already started converters that obey. This replaces them with ones that log a
        // record but leave their settings alone.
        if (ignores)
            startSimulator({"--ignore-config"});
        const Run r = tqvConfig(QStringList{"set", mac(2), "port=3000", "mode=client"} + kFast);
        // Only asks whether a record arrived at all, waiting for the first. How many copies are
        // sent is left to other tests.
        QCOMPARE(logged("configuration record for converter 2", 1) > 0, true);
        if (!ignores) {
            QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
            // The pattern accepts any number of blanks between the columns but fixes the text of
            // the changes: the old value, the new one, and port before mode as on the command
            // line.
            QVERIFY2(r.out.contains(QRegularExpression(
                         mac(2) + " +verified +port 2051 -> 3000, mode server -> client\n")),
                     qPrintable(describe(r)));
            QVERIFY(r.err.isEmpty());
            return;
        }
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        // Each record that arrived was ignored, so the difference reported below stems from the
        // converter and not from a lost datagram.
        QCOMPARE(logged("ignored (--ignore-config)"), logged("configuration record for"));
        // One line for each setting that did not take, with the value sent and the value read
        // back. Exit code 1 means that the record went out but was not confirmed.
        QCOMPARE(r.err, "port: sent 3000, converter reports 2051\n"
                        "mode: sent client, converter reports server\n");
        QVERIFY2(r.out.contains(QRegularExpression(mac(2) + " +differs ")), qPrintable(r.out));
    }

    void setIpIsVerifiedAtTheNewAddress()
    {
        // Another subnet: the converter is still found by the broadcast, now by its new
        // address.
        const Run r = tqvConfig(
            QStringList{"set", mac(1), "ip=10.20.0.5", "netmask=255.255.0.0", "--format", "json"} +
            kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // The JSON result of set is an array even for a single converter, hence the index 0.
        const QJsonObject result = QJsonDocument::fromJson(r.out.toUtf8()).array()[0].toObject();
        QCOMPARE(result["result"], QJsonValue("verified"));
        QCOMPARE(result["changes"].toObject()["ip"].toObject()["to"], QJsonValue("10.20.0.5"));
        QCOMPARE(converterJson(mac(1))["ip"], QJsonValue("10.20.0.5"));
        // The neighbouring converter still has its own address, so the record changed only the one
        // whose MAC it names.
        QCOMPARE(converterJson(mac(2))["ip"], QJsonValue("192.168.0.201"));
    }

    // assign numbers the whole batch from a range in one round and writes the batch as
    // discover --format csv does; the other settings named go with it.
    void assignNumbersTheBatch()
    {
        // The range holds ten addresses for three converters: the first three are used in the
        // order asked for and the rest stay free.
        const Run r = tqvConfig(
            QStringList{"assign", "ip=192.168.0.210-192.168.0.219", "baud=9600", "--order", "mac"} +
            kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QList<csv::Row> rows = csv::parse(r.out);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].cells.join(','), "mac,serial,date,board,firmware,dhcp,ip,port,gateway,"
                                          "netmask,timeout,mode,remote_ip,remote_port,baud,"
                                          "parity,data_bits,char_delay");
        for (int k = 1; k <= 3; ++k) {
            QCOMPARE(rows[k].cells[0], mac(k));
            // Row 0 is the header, so row k belongs to converter k. Cell 6 is ip and cell 14 baud;
            // converter 1 gets 209 + 1, that is 192.168.0.210.
            QCOMPARE(rows[k].cells[6], QStringLiteral("192.168.0.%1").arg(209 + k));
            QCOMPARE(rows[k].cells[14], "9600");
        }
        // One record per converter, through each card.
        QCOMPARE(logged("configuration record for", 6), 6);
        QCOMPARE(converterJson(mac(3))["ip"], QJsonValue("192.168.0.212"));
        // The file is a plan as it stands.
        QCOMPARE(ApplyPlan::fromCsv(r.out).rows.size(), 3);
    }

    // A batch fresh from the factory: sixteen converters at one address, serial numbers out of
    // MAC order. Each gets the address of its place by serial number, and answers from it.
    void assignNumbersAFactoryBatch()
    {
        FakeConverters fakes;
        // Needed before the run starts: the tool reads the settings back after writing them, and
        // the fakes would otherwise go on reporting 127.0.0.50.
        fakes.takeRecords = true;
        for (int k = 0; k < 16; ++k) {
            QByteArray record = fakeAnnouncement(
                QStringLiteral("02:00:00:00:02:%1").arg(k, 2, 10, QLatin1Char('0')).toLatin1(),
                "2051");
            Tparametros p;
            // fakeAnnouncement offers no parameter for the serial number or the address, so the
            // finished record is decoded, changed in those two fields and encoded again, which
            // makes a new swap of the magic necessary.
            decodeRecord(reinterpret_cast<const unsigned char *>(record.constData()), p);
            // Since 7 and 16 have no common factor, each number from 500 to 515 occurs once. For k
            // = 0, 1, 2, 3 the results are 500, 507, 514 and 505, so the order by serial number
            // differs clearly from the order by MAC.
            p.SerialNumber = QByteArray::number(500 + (k * 7) % 16); // a permutation
            p.LocIPAdd = "127.0.0.50";
            record = encodeRecord(p);
            record.replace(0, kMagicSize, kMagicAnuncio);
            fakes.answers << FakeConverters::Answer{"127.0.0.50", record};
        }
        const Run r =
            runTogether(
                {QStringList{"assign", "ip=127.0.3.1-127.0.3.40", "--expect", "16"} + kFast},
                fakes.environment())
                .first();
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QList<csv::Row> rows = csv::parse(r.out);
        // The header and sixteen converters. They share one address at the start, so the tool has
        // to tell them apart by MAC.
        QCOMPARE(rows.size(), 17);
        QCOMPARE(fakes.others, 16); // one record each
        for (int i = 1; i <= 16; ++i) {
            // Row i holds serial number 499 + i and address 127.0.3.i. The converter with k = 3
            // has serial number 505, so it is in row 6 and gets 127.0.3.6.
            QCOMPARE(rows[i].cells[1], QString::number(499 + i)); // by serial number
            QCOMPARE(rows[i].cells[6], QStringLiteral("127.0.3.%1").arg(i));
        }
        // --order mac: the same batch numbered by MAC, from where it now is.
        const Run again =
            runTogether({QStringList{"assign", "ip=127.0.4.1", "--order", "mac"} + kFast},
                        fakes.environment())
                .first();
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        const QList<csv::Row> byMac = csv::parse(again.out);
        QCOMPARE(byMac.size(), 17);
        for (int i = 1; i <= 16; ++i) {
            QCOMPARE(byMac[i].cells[0],
                     QStringLiteral("02:00:00:00:02:%1").arg(i - 1, 2, 10, QLatin1Char('0')));
            QCOMPARE(byMac[i].cells[6], QStringLiteral("127.0.4.%1").arg(i));
        }
    }

    void assignDryRunSendsNothing()
    {
        // Only the first address is given, so the second converter is shown with the next one,
        // 192.168.0.221.
        const Run r =
            tqvConfig(QStringList{"assign", "ip=192.168.0.220", "--dry-run"} + kQuickDiscover);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.out.contains(QRegularExpression(mac(2) + " +would change +ip 192.168.0.201 -> "
                                                            "192.168.0.221\n")),
                 qPrintable(r.out));
        QCOMPARE(logged("configuration record for"), 0);
    }

    // Every refusal comes before a record is sent.
    void assignRefusals_data()
    {
        // The exit codes fall into two groups: 2 when the arguments cannot be right, such as a
        // range that runs backwards, and 1 when the refusal depends on what the tool found on the
        // network.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::newRow("range too small")
            << QStringList{"assign", "ip=192.168.0.210-192.168.0.211"} << 1
            << "ip: 192.168.0.210-192.168.0.211 holds 2 address(es), 3 converters answered; "
               "nothing sent";
        QTest::newRow("not exactly as many as expected")
            << QStringList{"assign", "ip=192.168.0.210", "--expect", "4"} << 1
            << "3 converter(s) answered within 1500 ms, exactly 4 expected; nothing sent";
        // Three converters would take 213, 214 and 215, so the last one meets the neighbour entry
        // that assignRefusals makes for 192.168.0.215. The addresses before it are free, yet the
        // batch is refused as a whole.
        QTest::newRow("an address held outside the batch")
            << QStringList{"assign", "ip=192.168.0.213-192.168.0.219"} << 1
            << "ip: 192.168.0.215 is in use by 02:AA:BB:CC:DD:EE, which is not in the batch; "
               "nothing sent";
        QTest::newRow("outside the card's subnet")
            << QStringList{"assign", "ip=10.1.0.1-10.1.0.9", "--interface", "e2e-tool"} << 2
            << "ip: 10.1.0.1 is outside the subnet of e2e-tool";
        // The range begins inside the subnet and, with 16 addresses, is large enough for three
        // converters that would not even reach its end. It is still refused, because both ends are
        // checked.
        QTest::newRow("the end outside the card's subnet")
            << QStringList{"assign", "ip=192.168.0.250-192.168.1.9", "--interface", "e2e-tool"} << 2
            << "ip: 192.168.1.9 is outside the subnet of e2e-tool";
        QTest::newRow("backwards") << QStringList{"assign", "ip=192.168.0.9-192.168.0.1"} << 2
                                   << "ip: the range '192.168.0.9-192.168.0.1' ends before it "
                                      "begins";
        QTest::newRow("no range") << QStringList{"assign", "baud=9600"} << 2
                                  << "assign: 'baud=9600' is not ip=FIRST[-LAST]";
        QTest::newRow("a bad end")
            << QStringList{"assign", "ip=192.168.0.1-x"} << 2 << "ip: 'x' is not an IPv4 address";
        QTest::newRow("ip twice") << QStringList{"assign", "ip=192.168.0.1", "ip=192.168.0.9"} << 2
                                  << "ip: given twice";
        QTest::newRow("an unknown order")
            << QStringList{"assign", "ip=192.168.0.1", "--order", "age"} << 2
            << "--order: 'age' is not one of serial, mac";
    }
    void assignRefusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        // A device outside the batch that the system knows: a neighbour entry of its own.
        QProcess::execute("ip", {"neigh", "replace", "192.168.0.215", "lladdr", "02:aa:bb:cc:dd:ee",
                                 "dev", "e2e-tool", "nud", "permanent"});
        // The neighbour entry above is written with "replace", so repeating it for each data row
        // succeeds although it exists already.
        const Run r = tqvConfig(args + kFast);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        // The error output has to match as a whole, so an additional warning would fail the test
        // too.
        QCOMPARE(r.err, "tqv-config: " + err + '\n');
        QVERIFY(r.out.isEmpty());
        QCOMPARE(logged("configuration record for"), 0);
    }

    void applyThreeRows()
    {
        const QString file = writeFile(m_dir, "three.csv", kThreeRows);
        const Run r = tqvConfig(QStringList{"apply", file} + kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0].simplified(), "LINE MAC RESULT CHANGES");
        QCOMPARE(lines[1].simplified(),
                 "2 " + mac(1) +
                     " verified ip 192.168.0.200 -> 192.168.0.210, port 2051 -> 3001, mode "
                     "server -> client, baud 38400 -> 9600");
        QCOMPARE(lines[2].simplified(), "3 " + mac(2) + " unchanged");
        QCOMPARE(lines[3].simplified(),
                 "4 " + mac(3) + " verified port 2051 -> 3003, baud 38400 -> 115200");
        // Two records per converter changed (one per card), none for the row of empty cells.
        QCOMPARE(logged("configuration record for converter 1", 2), 2);
        QCOMPARE(logged("configuration record for converter 3", 2), 2);
        QCOMPARE(logged("configuration record for converter 2"), 0);
        // The third row leaves ip and mode empty, and an empty cell means keep: both still have
        // their first values while port and baud have changed.
        const QJsonObject third = converterJson(mac(3));
        QCOMPARE(third["ip"], QJsonValue("192.168.0.202"));
        QCOMPARE(third["port"], QJsonValue(3003));
        QCOMPARE(third["mode"], QJsonValue("server"));
        QCOMPARE(third["baud"], QJsonValue(115200));
    }

    void dryRunSendsNothing()
    {
        const QString file = writeFile(m_dir, "dry.csv", kThreeRows);
        // kThreeRows is the plan that applyThreeRows really carries out, so the preview here can
        // be compared with the result there.
        const Run r = tqvConfig(QStringList{"apply", file, "--dry-run"} + kFast);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.out.contains(QRegularExpression(
                     "4 +" + mac(3) + " +would change +port 2051 -> 3003, baud 38400 -> 115200")),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QRegularExpression("3 +" + mac(2) + " +unchanged")));
        // It had to ask for the current values; it sent nothing else.
        QCOMPARE(heard(), logged("discovery request from"));
        QCOMPARE(logged("configuration record"), 0);
    }

    void badCsvLineSendsNothing()
    {
        const QString file = writeFile(m_dir, "bad.csv",
                                       "mac,port\n02:54:51:56:00:01,3001\n02:54:51:56:00:02,70000\n"
                                       "02:54:51:56:00:03,3003\n");
        const Run r = tqvConfig(QStringList{"apply", file} + kFast);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err,
                 "tqv-config: " + file + ", line 3: port: '70000' is out of range (0 to 65535)\n");
        // Counts discovery requests as well, so this demands that the tool did not even ask for
        // the converters.
        QCOMPARE(heard(), 0);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("message");
        const QString m = mac(1);
        // Lets most rows leave out the environment: it comes last here with an empty default,
        // while the column order is arguments, environment, message.
        const auto row = [](const char *name, const QStringList &args, const QString &message,
                            const QStringList &env = {}) {
            QTest::newRow(name) << args << env << message;
        };
        row("no command", {}, "no command given (see tqv-config --help)");
        row("unknown command", {"list"}, "unknown command 'list' (see tqv-config --help)");
        row("unknown option first", {"--list"}, "unknown option '--list'");
        row("unknown option", {"discover", "--all"}, "unknown option '--all'");
        // The message has to repeat the word as typed. A parser that reads a single dash as a
        // group of one-letter options would complain about a letter instead.
        row("unknown option as typed", {"discover", "-all"}, "unknown option '-all'");
        row("option of another command", {"show", m, "--dry-run"}, "unknown option '--dry-run'");
        row("option without value", {"discover", "--wait"}, "missing value after '--wait'");
        row("a flag with a value", {"set", m, "port=1", "--no-verify=yes"},
            "unexpected value after '--no-verify'");
        row("wait not a number", {"discover", "--wait", "soon"},
            "--wait: 'soon' is not a valid integer value");
        // A value that begins with a dash still has to be taken as the value of --settle and be
        // rejected for its range, not be mistaken for an option.
        row("wait out of range", {"set", m, "port=1", "--settle", "-5"},
            "--settle: '-5' is out of range (0 to 600000)");
        row("unknown format", {"discover", "--format", "xml"},
            "--format: 'xml' is not one of table, json, csv");
        row("csv is for discover", {"show", m, "--format", "csv"},
            "--format: 'csv' is not one of table, json");
        row("no MAC", {"show"}, "show: MAC missing (usage: tqv-config show MAC)");
        row("watch interval too short", {"watch", "--interval", "999"},
            "--interval: '999' is out of range (1000 to 86400000)");
        row("watch missed zero", {"watch", "--missed", "0"},
            "--missed: '0' is out of range (1 to 1000)");
        row("watch formats", {"watch", "--format", "json"},
            "--format: 'json' is not one of text, jsonl");
        row("five pairs", {"restart", "00:1A:2B:3C:4D"},
            "'00:1A:2B:3C:4D' is not a MAC address (six hexadecimal pairs such as "
            "00:1A:2B:3C:4D:5E)");
        row("not hexadecimal", {"factory-reset", "00:1A:2B:3C:4D:5G"},
            "'00:1A:2B:3C:4D:5G' is not a MAC address (six hexadecimal pairs such as "
            "00:1A:2B:3C:4D:5E)");
        row("extra argument", {"restart", m, "now"}, "restart: unexpected argument 'now'");
        row("nothing to set", {"set", m},
            "set: NAME=VALUE... missing (usage: tqv-config set MAC NAME=VALUE...)");
        row("not an assignment", {"set", m, "port3000"}, "'port3000' is not NAME=VALUE");
        row("unknown setting", {"set", m, "speed=9600"}, "unknown setting 'speed'");
        row("identity", {"set", m, "serial=7"},
            "serial: cannot be set (it identifies the "
            "converter)");
        row("bad address", {"set", m, "ip=300.1.1.1"}, "ip: '300.1.1.1' is not an IPv4 address");
        row("port out of range", {"set", m, "port=70000"},
            "port: '70000' is out of range (0 to 65535)");
        row("bad baud", {"set", m, "baud=12345"},
            "baud: '12345' is not one of 2400, 4800, 9600, 19200, 38400, 57600, 115200 "
            "(or code:N)");
        row("bad code", {"set", m, "parity=code:256"}, "parity: '256' is out of range (0 to 255)");
        // The valid port=3000 comes first, so this also shows that the tool checks all assignments
        // before it sends any of them.
        row("one bad among good", {"set", m, "port=3000", "timeout=300"},
            "timeout: '300' is out of range (0 to 255)");
        row("twice", {"set", m, "port=1", "port=2"}, "port: given twice");
        row("no file", {"apply", "/nonexistent/x.csv"},
            "cannot read '/nonexistent/x.csv': No such file or directory");
        // /dev/zero never ends, so a tool that simply read its plan file to the end would not
        // return.
        row("a device for a plan", {"apply", "/dev/zero"},
            "cannot read '/dev/zero': not a regular file");
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. The refusal therefore has to come without such an open, or the run
        // would last until kLong.
        const QString fifo = m_dir.filePath("plan-fifo");
        ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        row("a FIFO for a plan", {"apply", fifo}, "cannot read '" + fifo + "': not a regular file");
        row("a directory for a plan", {"apply", m_dir.path()},
            "cannot read '" + m_dir.path() + "': not a regular file");
        row("unknown interface", {"discover", "--interface", "eth9"},
            "--interface: no network interface named 'eth9'");
        // A valid card is named first, so the test shows that one unsuitable name is enough to
        // refuse the command.
        row("loopback interface", {"show", m, "--interface", "e2e-tool", "--interface", "lo"},
            "--interface: 'lo' cannot carry a broadcast (it must be up, able to broadcast, not "
            "loopback and not a member of a bridge or bond)");
        row("bad injected port", {"discover"},
            "TQV_CONFIG_TOOL_PORT: 'x' is not a valid integer "
            "value",
            {"TQV_CONFIG_TOOL_PORT=x"});
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, environment);
        QFETCH(QString, message);
        const Run r = tqvConfig(args, environment);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, "tqv-config: " + message + '\n');
        QVERIFY(r.out.isEmpty());
        // Wrong usage has to be noticed before anything is sent, discovery requests included.
        QCOMPARE(heard(), 0);
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("first");
        QTest::newRow("--help") << QStringList{"--help"}
                                << "Usage: tqv-config COMMAND [ARGUMENTS] [OPTIONS]";
        QTest::newRow("--version") << QStringList{"--version"} << "tqv-config 1.0.0";
        QTest::newRow("discover --help")
            << QStringList{"discover", "--help"} << "Usage: tqv-config discover [OPTIONS]";
        QTest::newRow("set --help")
            << QStringList{"set", "--help"} << "Usage: tqv-config set MAC NAME=VALUE... [OPTIONS]";
        QTest::newRow("apply -h") << QStringList{"apply", "-h"}
                                  << "Usage: tqv-config apply FILE.csv [OPTIONS]";
    }
    void helpAndVersion()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, first);
        const Run r = tqvConfig(args);
        QCOMPARE(r.exitCode, 0);
        // Only the first line is compared, so the rest of the help text can change freely.
        QCOMPARE(r.out.section('\n', 0, 0), first);
        QVERIFY(r.err.isEmpty());
        QCOMPARE(heard(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("show") << QStringList{"show", "00:1A:2B:3C:4D:5E"}
                              << "tqv-config: converter 00:1A:2B:3C:4D:5E not found\n";
        // The MAC is typed in lower case here, and the message shows it in upper case.
        QTest::newRow("set") << QStringList{"set", "00:1a:2b:3c:4d:5e", "port=1"}
                             << "tqv-config: converter 00:1A:2B:3C:4D:5E not found\n";
    }
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = tqvConfig(args + kQuickDiscover);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, message);
        // Discovery requests are allowed, since that is how the tool learns that nobody has this
        // MAC. Only records must be missing.
        QCOMPARE(logged("configuration record"), 0);
    }

    void toolPortInUse()
    {
        QUdpSocket window; // what the window holds while it runs: a port it does not share
        // No environment is set below, so the tool uses its default port, 49401. The socket
        // refuses to share the address and stays open until the function ends, so the tool's own
        // bind has to fail.
        QVERIFY(window.bind(QHostAddress::AnyIPv4, 49401, QUdpSocket::DontShareAddress));
        const Run r = tqvConfig(QStringList{"discover"} + kQuickDiscover);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "tqv-config: port 49401 is in use; close TQVEthernetConfig or any other "
                        "program that uses it\n");
        // The port is taken before the first request is sent; otherwise the converters would have
        // heard something although no answer could be received.
        QCOMPARE(heard(), 0);
    }

    void commandsReachOnlyTheNamedConverter_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("restart") << "restart"
                                 << "restart command for";
        QTest::newRow("factory-reset") << "factory-reset"
                                       << "factory-default command for";
    }
    void commandsReachOnlyTheNamedConverter()
    {
        QFETCH(QString, command);
        QFETCH(QString, logLine);
        // Gives converters 2 and 3 the ports 3002 and 3003, away from the initial 2051. Without
        // that a factory reset would leave no trace, and neither would a command that hit the
        // wrong converter.
        for (int k : {2, 3}) {
            const Run set = tqvConfig(
                QStringList{"set", mac(k), "port=300" + QString::number(k), "--no-verify"} +
                kQuickDiscover);
            QVERIFY2(set.exitCode == 0, qPrintable(describe(set)));
        }
        const Run r = tqvConfig({command, mac(2)});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // The word in the output is not the command's own name in the second case: factory-reset
        // is reported as "factory-default".
        QCOMPARE(r.out, QStringLiteral("%1 command sent to %2\n")
                            .arg(command == "restart" ? "restart" : "factory-default", mac(2)));
        const QByteArray line = logLine.toLatin1();
        QCOMPARE(logged(line + " converter 2 (" + mac(2).toLatin1() + ")", 2), 2); // both cards
        // The same count without a converter number: the two copies for converter 2 are the only
        // lines of this kind, so the command named nobody else.
        QCOMPARE(logged(line), 2);
        // A restart keeps the port 3002 that was set, while the factory reset brings back 2051.
        // Converter 3 has to keep 3003 in both cases.
        QCOMPARE(converterJson(mac(2))["port"], QJsonValue(command == "restart" ? 3002 : 2051));
        QCOMPARE(converterJson(mac(3))["port"], QJsonValue(3003));
    }

    // The protocol never answers a command, so restart and factory-reset look for the
    // converter first; --no-verify sends without looking.
    void commandsLookForTheConverterFirst_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QByteArray>("logLine"); // what the converters heard besides requests
        QTest::addColumn<int>("requests");
        const QString nobody = "00:1A:2B:3C:4D:5E";
        // Nobody answers, so the tool uses up all its requests, kRequests on each of the two
        // cards. The log line is the one that must not appear.
        QTest::newRow("restart of a MAC nobody has")
            << QStringList{"restart", nobody} << 1 << ""
            << "tqv-config: converter " + nobody + " not found\n"
            << QByteArray("restart command for") << 2 * ConverterLink::kRequests;
        QTest::newRow("factory-reset of a MAC nobody has")
            << QStringList{"factory-reset", nobody} << 1 << ""
            << "tqv-config: converter " + nobody + " not found\n"
            << QByteArray("factory-default command for") << 2 * ConverterLink::kRequests;
        QTest::newRow("restart --no-verify sends without looking")
            << QStringList{"restart", nobody, "--no-verify"} << 0
            << "restart command sent to " + nobody + "\n"
            << "" << QByteArray("restart command for " + nobody.toLatin1() + " from") << 0;
        // Four requests are two rounds on two cards: one finds the converter before the command
        // and one finds it again afterwards. The tool stops asking as soon as it has its answer.
        QTest::newRow("restart --wait-back: the simulator is back at once")
            << QStringList{"restart", mac(1), "--wait-back"} << 0
            << "restart command sent to " + mac(1) + "\nconverter " + mac(1) + " answers again\n"
            << "" << QByteArray("restart command for converter 1") << 4;
    }
    void commandsLookForTheConverterFirst()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QByteArray, logLine);
        QFETCH(int, requests);
        const Run r = tqvConfig(args + kQuickDiscover);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
        // Each card carries each datagram: two copies of whatever went out.
        QCOMPARE(logged(logLine, exitCode == 0 ? 2 : 0), exitCode == 0 ? 2 : 0);
        QCOMPARE(logged("discovery request from", requests), requests);
    }

    void waitBackFailsWhenTheConverterStaysSilent()
    {
        QUdpSocket tool;
        QVERIFY(tool.bind(QHostAddress::LocalHost, 0));
        const quint16 toolPort = tool.localPort();
        // Frees the port so that tqv-config can bind it. Only its number is needed from here on,
        // for the fake converter and for the environment.
        tool.close();
        const QByteArray who = "02:00:00:00:00:09";
        SilentAfterRestart converter(who);
        // Set before the process starts, so the first request already finds the right destination.
        converter.toolPort = toolPort;
        QProcess p;
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TQV_CONFIG_DESTINATION", "127.0.0.1");
        env.insert("TQV_CONFIG_DEVICE_PORT", QString::number(converter.socket.localPort()));
        env.insert("TQV_CONFIG_LISTEN_ADDRESS", "127.0.0.1");
        env.insert("TQV_CONFIG_TOOL_PORT", QString::number(toolPort));
        p.setProcessEnvironment(env);
        // The --settle value bounds the wait for the converter's return and reappears in the error
        // message; --wait belongs to the look before the command.
        p.start(TQV_CONFIG_BIN, {"restart", QString::fromLatin1(who), "--wait-back", "--settle",
                                 "2500", "--wait", "1500"});
        // The fake converter answers from this process's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, kLong);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        // The success line for the command stays on standard output although the run fails: the
        // command did go out, only the return was not seen.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 "restart command sent to " + QString::fromLatin1(who) + '\n');
        QCOMPARE(err, "tqv-config: converter " + QString::fromLatin1(who) +
                          " did not answer within 2500 ms after the restart command\n");
        // Rules out that the run failed earlier, without the command having reached the converter.
        QVERIFY(converter.restarted);
        // It kept asking until --settle ran out: more than the one request before the command.
        QVERIFY2(converter.requests >= 3, qPrintable(QString::number(converter.requests)));
    }

    void discoverExpect_data()
    {
        QTest::addColumn<int>("expect");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("as many as expected") << 3 << 0;
        QTest::newRow("fewer than expected") << 4 << 1;
    }
    void discoverExpect()
    {
        QFETCH(int, expect);
        QFETCH(int, exitCode);
        const Run r = tqvConfig(
            QStringList{"discover", "--format", "csv", "--expect", QString::number(expect)} +
            kQuickDiscover);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        // Three converters and a header, also in the row that expects four: --expect decides the
        // exit code and the message, not what is listed.
        QCOMPARE(r.out.count('\n'), 4); // the rows that came are printed either way
        QCOMPARE(r.err, exitCode == 0 ? QString()
                                      : "tqv-config: 3 converter(s) answered within 1500 ms, 4 "
                                        "expected\n");
    }

    // Two devices answer for one MAC with different settings: discover says so (stderr and
    // JSON) and lists one converter; the commands that send refuse it and send nothing.
    void twoDevicesForOneMac_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        const QString who = "02:00:00:00:00:0C";
        const QString both = "two devices answer for " + who +
                             " with different settings, from 127.0.0.7 and 127.0.0.9";
        QTest::newRow("discover") << QStringList{"discover", "--format", "json"} + kQuickDiscover
                                  << 0 << "tqv-config: warning: " + both + '\n';
        QTest::newRow("set") << QStringList{"set", who, "baud=9600"} + kFast << 1
                             << "tqv-config: " + both + "; nothing sent\n";
        QTest::newRow("apply") << QStringList{"apply", writeFile(m_dir, "conflict.csv",
                                                                 "mac,baud\n" + who + ",9600\n")} +
                                      kFast
                               << 1 << "tqv-config: line 2, " + both + "; nothing sent\n";
        QTest::newRow("restart") << QStringList{"restart", who} + kQuickDiscover << 1
                                 << "tqv-config: " + both + "; nothing sent\n";
        QTest::newRow("factory-reset") << QStringList{"factory-reset", who} + kQuickDiscover << 1
                                       << "tqv-config: " + both + "; nothing sent\n";
    }
    void twoDevicesForOneMac()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        FakeConverters fakes;
        // Same MAC, two source addresses, and ports 2051 and 3000 as the only difference between
        // the records.
        fakes.answers = {{"127.0.0.7", fakeAnnouncement("02:00:00:00:00:0C", "2051")},
                         {"127.0.0.9", fakeAnnouncement("02:00:00:00:00:0C", "3000")}};
        const Run r = runTogether({args}, fakes.environment()).first();
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QCOMPARE(r.err, err);
        QCOMPARE(fakes.others, 0);
        // Without this the zero above would also hold for a tool that never reached the fakes.
        QVERIFY(fakes.requests > 0);
        if (args.first() == "discover") {
            const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
            QCOMPARE(rows.size(), 1);
            // One row for the MAC, and in it the addresses of both devices. discoverInEachFormat
            // checks that the same field is an empty array when there is no conflict.
            QCOMPARE(rows[0]["conflict"].toArray(), (QJsonArray{"127.0.0.7", "127.0.0.9"}));
        }
    }

    // watch: the conflict is said once, on standard error and as an event of its own, and
    // the two devices do not take turns in "changed" cycle after cycle.
    void watchSaysAConflictOnce()
    {
        FakeConverters fakes;
        fakes.answers = {{"127.0.0.7", fakeAnnouncement("02:00:00:00:00:0C", "2051")},
                         {"127.0.0.9", fakeAnnouncement("02:00:00:00:00:0C", "3000")}};
        QProcess watch;
        watch.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &pair : fakes.environment())
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        watch.setProcessEnvironment(env);
        watch.start(TQV_CONFIG_BIN, {"watch", "--interval", "1000", "--wait", "500"});
        QVERIFY(watch.waitForStarted());
        // Three cycles, the fakes answering each from this event loop.
        QTRY_VERIFY_WITH_TIMEOUT(fakes.requests >= 3 * ConverterLink::kRequests, 10000);
        // Longer than the --wait of 500 ms, so the cycle whose requests were just counted can end
        // and write its events before the signal comes.
        QTest::qWait(600);
        ::kill(pid_t(watch.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(watch.state() == QProcess::NotRunning, 5000);
        // SIGTERM is an ordinary way to end watch: it exits with 0 instead of dying from the
        // signal.
        QCOMPARE(watch.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(watch.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Three cycles with two replies each, yet only two lines: one converter that appeared and
        // one conflict. Repeated conflicts or alternating "changed" events would make it more.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains("  02:00:00:00:00:0C  appeared  "), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith("  02:00:00:00:00:0C  conflict  different settings from "
                                   "127.0.0.7, 127.0.0.9"),
                 qPrintable(lines[1]));
        QCOMPARE(QString::fromUtf8(watch.readAllStandardError()),
                 "tqv-config: warning: two devices answer for 02:00:00:00:00:0C with different "
                 "settings, from 127.0.0.7 and 127.0.0.9\n");
    }

    // One converter whose announcements differ only in the bytes nobody reads is one
    // converter, and --expect counts converters.
    void expectCountsConverters()
    {
        FakeConverters fakes;
        // 97 different datagrams for the same converter from the same address. Counting distinct
        // datagrams would give 98 with the second converter and satisfy --expect 3; counting
        // converters gives 2 and exit code 1.
        for (int variant = 0; variant < 97; ++variant) {
            QByteArray record = fakeAnnouncement("02:00:00:00:00:0D", "2051");
            for (int offset : {33, 34, 41, 42, 47, 48, 55, 56, 63, 64})
                record[offset] = char(variant);
            fakes.answers << FakeConverters::Answer{"127.0.0.7", record};
        }
        fakes.answers << FakeConverters::Answer{"127.0.0.8",
                                                fakeAnnouncement("02:00:00:00:00:0E", "2051")};
        const Run r = runTogether({QStringList{"discover", "--format", "csv", "--expect", "3"} +
                                   kQuickDiscover},
                                  fakes.environment())
                          .first();
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QCOMPARE(r.out.count('\n'), 3);
        QCOMPARE(r.err, "tqv-config: 2 converter(s) answered within 1500 ms, 3 expected\n");
    }

    // Eight discoveries started together, each answered by a rack of 255 in one burst that
    // every run hears: each lists all 255.
    void concurrentDiscoveriesHearEveryone()
    {
        FakeConverters fakes;
        for (int k = 1; k <= 255; ++k) {
            const QByteArray who = QStringLiteral("02:00:00:00:01:%1")
                                       .arg(k, 2, 16, QLatin1Char('0'))
                                       .toUpper()
                                       .toLatin1();
            fakes.answers << FakeConverters::Answer{QStringLiteral("127.0.1.%1").arg(k),
                                                    fakeAnnouncement(who, "2051")};
        }
        const QStringList args{"discover", "--format", "csv", "--wait", "2000"};
        // The fakes reply to the tool port by broadcast, so each of the eight processes hears the
        // replies to all of them: 8 times 255 datagrams for each round of requests.
        const QList<Run> runs = runTogether(QList<QStringList>(8, args), fakes.environment());
        for (const Run &r : runs) {
            QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
            // The header and 255 rows, so a single lost converter in one of the runs fails the
            // test.
            QCOMPARE(r.out.count('\n'), 256);
        }
        // Each run sends its full number of requests, no more and no fewer, although it also hears
        // the answers to the others.
        QCOMPARE(fakes.requests, 8 * ConverterLink::kRequests);
    }

    // A result that reached nobody is no success.
    void outputThatWentNowhere_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("discover") << QStringList{"discover"};
        QTest::newRow("show") << QStringList{"show", "02:00:00:00:00:0C", "--format", "json"};
        // watch has no end of its own, so it has to stop by itself once its output cannot be
        // written. If it went on, runTogether would kill it after kLong and report -1 instead of
        // 1.
        QTest::newRow("watch") << QStringList{"watch", "--interval", "1000"};
    }
    void outputThatWentNowhere()
    {
        QFETCH(QStringList, args);
        FakeConverters fakes;
        fakes.answers = {{"127.0.0.7", fakeAnnouncement("02:00:00:00:00:0C", "2051")}};
        // Linux answers each write to /dev/full with ENOSPC, which is the error text expected
        // below.
        const Run r =
            runTogether({args + kQuickDiscover}, fakes.environment(), "/dev/full").first();
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QCOMPARE(r.err, "tqv-config: cannot write to standard output: " +
                            QString::fromLocal8Bit(strerror(ENOSPC)) + '\n');
    }

    // A board code with ESC, BEL and LF from the wire: escaped in the table, one line per
    // watch event.
    void controlCharactersFromTheWire()
    {
        FakeConverters fakes;
        fakes.answers = {
            {"127.0.0.7", fakeAnnouncement("02:00:00:00:00:0C", "2051", "\x1b[31mRE\nD\x07")}};
        const Run shown = runTogether({QStringList{"show", "02:00:00:00:00:0C"} + kQuickDiscover},
                                      fakes.environment())
                              .first();
        QVERIFY2(shown.exitCode == 0, qPrintable(describe(shown)));
        // The doubled backslashes stand for single ones in the output: the tool prints the four
        // characters \x1b, not the ESC byte. The LF becomes \x0a, so the board code stays on its
        // one line.
        QVERIFY2(shown.out.contains("\nboard        \\x1b[31mRE\\x0aD\\x07\n"),
                 qPrintable(shown.out));
        QVERIFY(!shown.out.contains('\x1b') && !shown.out.contains('\x07'));
    }

    // No interface can carry the broadcast (a namespace of its own with loopback only): the
    // system's refusal, then what to do about it.
    void unreachableSaysWhatToDo()
    {
        QProcess p;
        // unshare -n runs the tool in a new network namespace that has nothing but loopback. It
        // replaces itself with the program, so the exit code and error output read here are those
        // of tqv-config.
        p.start("unshare", {"-n", TQV_CONFIG_BIN, "discover", "--wait", "200"});
        QVERIFY(p.waitForFinished(kLong));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 QStringLiteral("tqv-config: cannot send: Socket Error # %1: %2\n"
                                "no interface can carry the broadcast; check the cable and the "
                                "interface's state, or name one with --interface (interfaces "
                                "that can: none)\n")
                     .arg(ENETUNREACH)
                     .arg(QString::fromLocal8Bit(strerror(ENETUNREACH))));
    }

    // watch as a script pipes it: one JSON line per event, each as it happens.
    void watchReportsAppearChangeAndGone()
    {
        QProcess watch;
        watch.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        watch.start(TQV_CONFIG_BIN, {"watch", "--interval", "1000", "--wait", "700", "--missed",
                                     "2", "--format", "jsonl"});
        QList<QJsonObject> events;
        QByteArray pending;
        // Reads until that many events have arrived since the start, not since the last call, so
        // the calls ask for 3, then 4, then 7. A line received in part stays in pending for the
        // next read, and a call that runs out of time returns false.
        const auto readEvents = [&](int count, int timeoutMs) {
            QElapsedTimer t;
            t.start();
            while (events.size() < count && t.elapsed() < timeoutMs) {
                // Waits on the pipe itself and needs no event loop, which is enough here because
                // the converters are another process. The short timeout lets the outer loop check
                // its clock.
                watch.waitForReadyRead(100);
                pending += watch.readAllStandardOutput();
                // The loop's last expression removes the line and its newline after the body has
                // used it, so one read can yield several events.
                for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0; pending.remove(0, nl + 1))
                    events << QJsonDocument::fromJson(pending.left(nl)).object();
            }
            return events.size() >= count;
        };
        QVERIFY2(readEvents(3, 15000), watch.readAllStandardError().constData());
        for (int k = 1; k <= 3; ++k) {
            const QJsonObject e = events[k - 1];
            QCOMPARE(e["event"], QJsonValue("appeared"));
            QCOMPARE(e["mac"], QJsonValue(mac(k)));
            QVERIFY(QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs).isValid());
            const QJsonObject fields = e["fields"].toObject();
            QCOMPARE(fields["port"], QJsonValue(2051));
            QCOMPARE(fields["ip"], QJsonValue(QStringLiteral("192.168.0.%1").arg(199 + k)));
            QCOMPARE(fields["baud"], QJsonValue(38400));
            // The MAC identifies the event and stands beside the fields, not among them.
            QVERIFY(!fields.contains("mac"));
        }

        // Another tqv-config at the same time (the two share the tool port) changes one.
        const Run set = tqvConfig(
            QStringList{"set", mac(2), "port=3000", "mode=client", "--no-verify"} + kQuickDiscover);
        QVERIFY2(set.exitCode == 0, qPrintable(describe(set)));
        QVERIFY2(readEvents(4, 15000), watch.readAllStandardError().constData());
        QCOMPARE(events[3]["event"], QJsonValue("changed"));
        QCOMPARE(events[3]["mac"], QJsonValue(mac(2)));
        // The object has to be equal as a whole: only the settings that changed are listed, each
        // with its old and new value.
        QCOMPARE(events[3]["fields"].toObject(),
                 (QJsonObject{{"port", QJsonObject{{"from", 2051}, {"to", 3000}}},
                              {"mode", QJsonObject{{"from", "server"}, {"to", "client"}}}}));

        // The converters stop answering: gone after two silent cycles, not before.
        QElapsedTimer silent;
        m_sim.reset();
        // Started after the simulator has gone, so the time measured contains nothing but silence.
        silent.start();
        QVERIFY2(readEvents(7, 15000), watch.readAllStandardError().constData());
        // With --missed 2 the second silent cycle ends one interval of 1000 ms after the first.
        // Events that came sooner would mean that one missed cycle had been enough.
        QVERIFY2(silent.elapsed() >= 1000, qPrintable(QString::number(silent.elapsed())));
        for (int k = 1; k <= 3; ++k) {
            // Index 3 is the "changed" event, so the "gone" events are at 4, 5 and 6, again in the
            // order of the MACs.
            QCOMPARE(events[3 + k]["event"], QJsonValue("gone"));
            QCOMPARE(events[3 + k]["mac"], QJsonValue(mac(k)));
            QCOMPARE(events[3 + k]["missed"], QJsonValue(2));
        }

        // Stopping is its normal end.
        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(5000));
        // Collects what came between the last read and the end. Pending may also still hold an
        // unfinished line, so the check below catches that as well.
        pending += watch.readAllStandardOutput();
        QCOMPARE(pending, QByteArray()); // nothing after the last event
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        QCOMPARE(watch.readAllStandardError(), QByteArray());
    }

    void watchTextEndsOnSigterm()
    {
        QProcess watch;
        watch.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        watch.start(TQV_CONFIG_BIN, {"watch", "--interval", "1000", "--wait", "700"});
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Counts line ends, so a line received in part does not count as an event yet.
        while (out.count('\n') < 3 && t.elapsed() < 15000) {
            watch.waitForReadyRead(100);
            out += watch.readAllStandardOutput();
        }
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // The text format begins with a local-style date and time to the millisecond, then MAC and
        // event, separated by two blanks. The pattern stops after the port, leaving the remaining
        // settings open.
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  " +
                                    mac(1) +
                                    "  appeared  serial=1001 date=15/12/26 board=TQV-SIM "
                                    "firmware=1.0.0.5 dhcp=off ip=192.168.0.200 port=2051 ")
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        ::kill(pid_t(watch.processId()), SIGTERM);
        QVERIFY(watch.waitForFinished(5000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
    }

    // The ports and the destination move, as the window's do, for tests and demos.
    void injectedEndpoints()
    {
        QUdpSocket device, tool; // two free ports, given back at once
        // Both sockets are bound at the same moment, which guarantees two different port numbers;
        // binding them one after the other could return the same one twice.
        QVERIFY(device.bind(QHostAddress::LocalHost, 0) && tool.bind(QHostAddress::LocalHost, 0));
        const quint16 devicePort = device.localPort();
        const quint16 toolPort = tool.localPort();
        device.close();
        tool.close();
        // A fourth converter in the test's own namespace, apart from the three behind the cards.
        // It lives until the end of the function and so outlasts the run below.
        e2e::SimulatorProcess local;
        // Puts the error output into the same stream as the normal output, so the log that is
        // searched and shown on failure has both.
        local.setProcessChannelMode(QProcess::MergedChannels);
        local.start(SIMULATOR_BIN, {"--count", "1", "--mac", "02:00:00:00:00:07", "--ip",
                                    "127.0.0.7", "--bind-address", "127.0.0.1", "--udp-port",
                                    QString::number(devicePort), "--announce-address", "127.0.0.1",
                                    "--announce-port", QString::number(toolPort)});
        // The request must not go out before the simulator listens: a datagram that arrives
        // earlier is lost.
        QVERIFY2(local.waitForLog("ready:"), local.output.constData());
        const Run r = tqvConfig(QStringList{"discover", "--format", "csv"} + kQuickDiscover,
                                {"TQV_CONFIG_DESTINATION=127.0.0.1",
                                 "TQV_CONFIG_DEVICE_PORT=" + QString::number(devicePort),
                                 "TQV_CONFIG_LISTEN_ADDRESS=127.0.0.1",
                                 "TQV_CONFIG_TOOL_PORT=" + QString::number(toolPort)});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // The header and one row: just the converter on loopback, none of the three that m_sim
        // runs.
        QCOMPARE(r.out.count('\n'), 2);
        QVERIFY(r.out.contains("02:00:00:00:00:07,"));
        QCOMPARE(heard(), 0); // the converters behind the cards heard nothing
    }
};

int run(int argc, char **argv)
{
    // A result of 0 or more is the exit code of the whole program and ends it here. A negative one
    // means that this process goes on and runs the tests itself.
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestTqvConfig test;
    // qExec returns 0 when all tests passed, and that value becomes the exit code of the program.
    return QTest::qExec(&test, argc, argv);
}

} // namespace tqv

int main(int argc, char **argv)
{
    return tqv::run(argc, argv);
}

#include "tst_tqv_config.moc"
