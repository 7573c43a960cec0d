// kelvo-loopback from the outside: the real command against tqv-simulator (its pseudo-terminal
// as side A, its TCP side as side B) in a private network, with and without the simulator's
// faults, over UDP through a socat bridge, and the runs that cannot start.

#include "network_lab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace kelvo {

namespace {

constexpr int kLong = 60000;
// 400,000 bytes/s on the line at 8N1: a megabyte each way in about 2.5 s. The simulator's
// pseudo-terminal has no speed of its own; kelvo-loopback paces both sides to the line.
const QStringList kLine = {"--baud", "4000000"};

void dieWithTest(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json;
};

Run runLoopback(const QStringList &args)
{
    QProcess p;
    dieWithTest(p);
    p.start(LOOPBACK_BIN, args);
    Run r;
    if (!p.waitForFinished(kLong)) {
        p.kill();
        p.waitForFinished();
        r.err = "kelvo-loopback did not finish: " + p.readAllStandardError();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.json = QJsonDocument::fromJson(r.out).object();
    return r;
}

// A socat process that lives as long as the test case needs it.
struct Socat {
    explicit Socat(const QStringList &addresses)
    {
        dieWithTest(process);
        process.start("socat", addresses);
    }
    ~Socat()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    bool waitForLink(const QString &path)
    {
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(path) && t.elapsed() < kLong &&
               process.state() != QProcess::NotRunning)
            QTest::qWait(20);
        return QFileInfo::exists(path);
    }
    QProcess process;
};

QJsonArray directionsOf(const QJsonObject &report, int repetition = 0)
{
    return report["repetitions"].toArray().at(repetition).toObject()["directions"].toArray();
}

} // namespace

class TestLoopbackCli : public QObject {
    Q_OBJECT

    e2e::ConverterBench m_bench;

    void startSimulator(const QStringList &args)
    {
        QString error;
        QVERIFY2(m_bench.startSimulator(args, &error), qPrintable(error));
    }
    QString why(const Run &r) const
    {
        const e2e::SimulatorProcess *sim = m_bench.simulator();
        return QString::fromLocal8Bit(r.err + '\n' + r.out.right(3000) + '\n' +
                                      (sim ? sim->output.right(2000) : QByteArray()));
    }

private slots:
    void initTestCase()
    {
        // Side A by number, as on a production line: Com1 is the converter's serial port.
        QString error;
        QVERIFY2(m_bench.setUp(&error), qPrintable(error));
    }
    void cleanup() { m_bench.stopSimulator(); }

    void passesThroughTheConverter_data()
    {
        QTest::addColumn<QStringList>("simulator");
        QTest::addColumn<QStringList>("network");
        QTest::addColumn<QString>("mode");
        QTest::newRow("converter as TCP server")
            << QStringList{"--ip", "192.168.0.200", "--port", "2051", "--mode", "server"}
            << QStringList{"--tcp-client", "192.168.0.200:2051"} << "tcp-client";
        QTest::newRow("converter as TCP client")
            << QStringList{"--ip",           "192.168.0.200",
                           "--mode",         "client",
                           "--remote-ip",    e2e::NetworkLab::kToolAddress,
                           "--remote-port",  "2050",
                           "--reconnect-ms", "200"}
            << QStringList{"--tcp-server", "2050"} << "tcp-server";
    }
    void passesThroughTheConverter()
    {
        QFETCH(QStringList, simulator);
        QFETCH(QStringList, network);
        QFETCH(QString, mode);
        startSimulator(simulator);
        const Run r = runLoopback(QStringList{"--serial", "Com1", "--bytes", "1000000", "--seed",
                                              "11", "--format", "json"} +
                                  kLine + network);
        QVERIFY2(r.code == 0, qPrintable(why(r)));
        QVERIFY2(r.err.isEmpty(), r.err.constData()); // no progress lines without a terminal

        const QJsonObject &j = r.json;
        QCOMPARE(j["passed"].toBool(), true);
        QCOMPARE(j["bytes"].toInt(), 1000000);
        QCOMPARE(j["direction"].toString(), QStringLiteral("both"));
        QCOMPARE(j["seed"].toInteger(), 11);
        const QJsonObject serial = j["serial"].toObject();
        QCOMPARE(serial["port"].toString(), QStringLiteral("Com1"));
        QCOMPARE(serial["device"].toString(), m_bench.filePath("com1"));
        QCOMPARE(serial["bits_per_character"].toDouble(), 10.0);
        QCOMPARE(serial["line_bytes_per_second"].toDouble(), 400000.0);
        QCOMPARE(j["network"].toObject()["mode"].toString(), mode);
        // Twice the 2.5 s the line needs, plus 5 s.
        QCOMPARE(j["timeout_seconds"].toDouble(), 10.0);
        QCOMPARE(j["repetitions"].toArray().size(), 1);

        const QJsonArray dirs = directionsOf(j);
        QCOMPARE(dirs.size(), 2);
        QCOMPARE(dirs[0].toObject()["direction"].toString(), QStringLiteral("a-to-b"));
        QCOMPARE(dirs[1].toObject()["direction"].toString(), QStringLiteral("b-to-a"));
        for (const QJsonValue &v : dirs) {
            const QJsonObject d = v.toObject();
            QCOMPARE(d["bytes_sent"].toInt(), 1000000);
            QCOMPARE(d["bytes_received"].toInt(), 1000000);
            QVERIFY(d["first_difference"].isNull());
            QCOMPARE(d["bytes_missing"].toInt(), 0);
            QCOMPARE(d["bytes_extra"].toInt(), 0);
            QCOMPARE(d["bytes_changed"].toInt(), 0);
            QCOMPARE(d["timed_out"].toBool(), false);
            QCOMPARE(d["passed"].toBool(), true);
            const double seconds = d["seconds"].toDouble();
            const double first = d["first_byte_seconds"].toDouble();
            QVERIFY2(seconds >= 2.4 && seconds < 10, qPrintable(QString::number(seconds)));
            QVERIFY(first > 0 && first < seconds);
            // Never faster than the line (beyond the pace's 20 ms lead), and close to it on an
            // idle path.
            const double share = d["line_share"].toDouble();
            QVERIFY2(share > 0.25 && share < 1.02, qPrintable(QString::number(share)));
            const double throughput = d["throughput_bytes_per_second"].toDouble();
            QVERIFY(qAbs(throughput - share * 400000) <= 40); // the share has 4 decimals
        }
    }

    // A report that standard output does not take whole is no pass: a message and status 1.
    void outputThatCannotBeWritten_data()
    {
        QTest::addColumn<QStringList>("format");
        QTest::newRow("text") << QStringList{};
        QTest::newRow("json") << QStringList{"--format", "json"};
        QTest::newRow("station, JSON Lines") << QStringList{"--format", "jsonl"};
    }
    void outputThatCannotBeWritten()
    {
        QFETCH(QStringList, format);
        const QString tty = m_bench.filePath("ttyFull");
        Socat bridge(
            {"PTY,raw,echo=0,link=" + tty, "UDP-DATAGRAM:127.0.0.1:2050,bind=127.0.0.1:2061"});
        QVERIFY(bridge.waitForLink(tty));
        QProcess p;
        dieWithTest(p);
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(LOOPBACK_BIN, QStringList{"--serial", tty, "--udp", "127.0.0.1:2061",
                                          "--local-port", "2050", "--bytes", "2000"} +
                                  format + kLine);
        QVERIFY(p.waitForFinished(kLong));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains("kelvo-loopback: cannot write to standard output: No space left on "
                              "device\n"),
                 qPrintable(err));
    }

    // Every flow control can open the converter's serial port (rtscts was refused for good)
    // and carries the stream; with xonxoff the pattern leaves out the two control bytes.
    void passesWithEachFlowControl_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::newRow("none") << "none";
        QTest::newRow("rtscts") << "rtscts";
        QTest::newRow("xonxoff") << "xonxoff";
    }
    void passesWithEachFlowControl()
    {
        QFETCH(QString, flow);
        startSimulator({"--ip", "192.168.0.200", "--port", "2051"});
        const Run r =
            runLoopback(QStringList{"--serial", "Com1", "--tcp-client", "192.168.0.200:2051",
                                    "--flow", flow, "--bytes", "20000", "--format", "json"} +
                        kLine);
        QVERIFY2(r.code == 0, qPrintable(why(r)));
        QCOMPARE(r.json["serial"].toObject()["flow"].toString(), flow);
        for (const QJsonValue &d : directionsOf(r.json))
            QCOMPARE(d.toObject()["ended_by"].toString(), QStringLiteral("all bytes"));
    }

    void passesOverUdp()
    {
        // The converters speak TCP only; socat stands in for a UDP one, on loopback here.
        const QString tty = m_bench.filePath("ttyUdp");
        Socat bridge(
            {"PTY,raw,echo=0,link=" + tty, "UDP-DATAGRAM:127.0.0.1:2050,bind=127.0.0.1:2060"});
        QVERIFY(bridge.waitForLink(tty));
        const Run r = runLoopback(QStringList{"--serial", tty, "--udp", "127.0.0.1:2060",
                                              "--local-port", "2050", "--bytes", "200000",
                                              "--repeat", "2", "--format", "json"} +
                                  kLine);
        QVERIFY2(r.code == 0, qPrintable(why(r)));
        QCOMPARE(r.json["network"].toObject()["local_port"].toInt(), 2050);
        const QJsonArray reps = r.json["repetitions"].toArray();
        QCOMPARE(reps.size(), 2);
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(reps[k].toObject()["repetition"].toInt(), k + 1);
            QCOMPARE(reps[k].toObject()["passed"].toBool(), true);
            for (const QJsonValue &d : directionsOf(r.json, k))
                QCOMPARE(d.toObject()["bytes_received"].toInt(), 200000);
        }
    }

    void catchesTheConvertersFaults_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QStringList>("run");
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("missing");
        QTest::addColumn<qint64>("changed");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("endedBy");
        QTest::newRow("corrupt every 100000th byte")
            << QStringList{"--corrupt-every", "100000"} << QStringList{"--bytes", "300000"}
            << QByteArray("flipping the lowest bit of every 100000th byte") << qint64(300000)
            << qint64(0) << qint64(3) << false << "all bytes";
        // The lost bytes never come: the run ends on the idle time after the last byte, long
        // before the timeout.
        QTest::newRow("drop every 1000th byte")
            << QStringList{"--drop-every", "1000"}
            << QStringList{"--bytes", "200000", "--timeout", "30"}
            << QByteArray("dropping every 1000th byte") << qint64(199800) << qint64(200)
            << qint64(0) << false << "idle";
        QTest::newRow("stall after 50000 bytes")
            << QStringList{"--stall-after", "50000"}
            << QStringList{"--bytes", "200000", "--timeout", "2"}
            << QByteArray("serial to network: stalled after 50000 bytes") << qint64(50000)
            << qint64(150000) << qint64(0) << true << "timeout";
    }
    void catchesTheConvertersFaults()
    {
        QFETCH(QStringList, fault);
        QFETCH(QStringList, run);
        QFETCH(QByteArray, logged);
        QFETCH(qint64, received);
        QFETCH(qint64, missing);
        QFETCH(qint64, changed);
        QFETCH(bool, timedOut);
        QFETCH(QString, endedBy);
        startSimulator(QStringList{"--ip", "192.168.0.200", "--port", "2051"} + fault);
        QElapsedTimer wall;
        wall.start();
        const Run r =
            runLoopback(QStringList{"--serial", "Com1", "--tcp-client", "192.168.0.200:2051",
                                    "--seed", "3", "--format", "json"} +
                        kLine + run);
        const double runSeconds = double(wall.elapsed()) / 1000;
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        QVERIFY(m_bench.simulator()->waitForLog(logged));
        QCOMPARE(r.json["passed"].toBool(), false);
        const QJsonArray dirs = directionsOf(r.json);
        QCOMPARE(dirs.size(), 2);
        for (const QJsonValue &v : dirs) {
            const QJsonObject d = v.toObject();
            const qint64 first = d["first_difference"].toObject()["offset"].toInteger(-1);
            QCOMPARE(d["bytes_received"].toInteger(), received);
            QCOMPARE(d["bytes_missing"].toInteger(), missing);
            QCOMPARE(d["bytes_extra"].toInteger(), 0);
            QCOMPARE(d["bytes_changed"].toInteger(), changed);
            QCOMPARE(d["timed_out"].toBool(), timedOut);
            QCOMPARE(d["ended_by"].toString(), endedBy);
            QCOMPARE(d["passed"].toBool(), false);
            if (fault[0] == "--corrupt-every") {
                // Each direction counts its own bytes: the first flipped one is byte 100000.
                QCOMPARE(first, 99999);
                const QJsonObject diff = d["first_difference"].toObject();
                const QByteArray e = QByteArray::fromHex(diff["expected"].toString().toLatin1());
                const QByteArray g = QByteArray::fromHex(diff["received"].toString().toLatin1());
                QCOMPARE(diff["context_offset"].toInteger(), 99991);
                QCOMPARE(e.size(), 16);
                QCOMPARE(g.size(), 16);
                QCOMPARE(char(g[8] ^ 1), e[8]);
                QCOMPARE(g.left(8) + g.mid(9), e.left(8) + e.mid(9));
            } else if (fault[0] == "--drop-every") {
                // Byte 1000 is lost; unless its successor happens to equal it, that is where
                // the streams part.
                QVERIFY2(first >= 999 && first < 1999, qPrintable(QString::number(first)));
                // The line carries 200000 bytes in 0.5 s; the direction is judged 2 s (the idle
                // time) after its last byte, and the whole run, connection included, ends
                // within a few seconds of that.
                const double seconds = d["seconds"].toDouble();
                QVERIFY2(seconds >= 2.0 && seconds < 4.5, qPrintable(QString::number(seconds)));
                QVERIFY2(runSeconds < 8, qPrintable(QString::number(runSeconds)));
            } else {
                QCOMPARE(first, 50000);
                // Ended by the timeout, with what had arrived by then.
                const double seconds = d["seconds"].toDouble();
                QVERIFY2(seconds >= 2.0 && seconds < 4.0, qPrintable(QString::number(seconds)));
            }
        }
    }

    void textReportNamesTheFirstCorruptedByte()
    {
        startSimulator({"--ip", "192.168.0.200", "--port", "2051", "--corrupt-every", "1000"});
        const Run r = runLoopback(QStringList{"--serial", "Com1", "--tcp-client",
                                              "192.168.0.200:2051", "--direction", "a-to-b",
                                              "--bytes", "1500", "--pattern", "text"} +
                                  kLine);
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        const QString text = QString::fromLocal8Bit(r.out);
        for (const char *line :
             {"Network TCP client to 192.168.0.200:2051\n", "A to B (serial to network)\n",
              "  bytes sent          1500\n", "  bytes received      1500\n",
              "  first difference    at offset 999\n", "  bytes missing       0\n",
              "  bytes extra         0\n", "  bytes changed       1\n",
              "  result              FAIL\n", "\nFAIL: 1 of 1 directions failed\n"})
            QVERIFY2(text.contains(QLatin1String(line)), qPrintable(text));
        QVERIFY2(!text.contains("B to A"), qPrintable(text));
        // Line 17 (from 1) takes bytes 992 to 1053: byte 999 is the last digit of its number.
        QVERIFY2(text.contains("    expected @991     0a 30 30 30 30 30 30 31 [37] 20 41 20 74 6f "
                               "20 42\n") &&
                     text.contains("    received @991     0a 30 30 30 30 30 30 31 [36] 20 41 20 "
                                   "74 6f 20 42\n"),
                 qPrintable(text));
    }

    // On a terminal (a pseudo-terminal of `script`) a line per direction is redrawn in place
    // and wiped before the report; piped, not one escape sequence reaches the output.
    void progressOnATerminal()
    {
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("script (util-linux) is missing");
        startSimulator({"--ip", "192.168.0.200", "--port", "2051"});
        const QStringList args =
            QStringList{"--serial", "Com1",   "--tcp-client", "192.168.0.200:2051",
                        "--bytes",  "120000", "--baud",       "400000"};
        QProcess p;
        dieWithTest(p);
        p.start("script",
                {"-qefc",
                 QStringLiteral("stty rows 30 cols 150; '%1' %2").arg(LOOPBACK_BIN, args.join(' ')),
                 "/dev/null"});
        QVERIFY(p.waitForFinished(kLong));
        // The terminal turns each line feed into CR LF.
        const QByteArray out = p.readAllStandardOutput().replace("\r\n", "\n");
        QVERIFY2(p.exitCode() == 0, out.constData());
        // Drawn at least twice: the second time it goes back over the two lines of the first.
        QVERIFY2(out.contains("\x1b[2Ka-to-b  "), out.constData());
        QVERIFY2(out.contains("\x1b[2F\x1b[2Ka-to-b  "), out.constData());
        QVERIFY2(out.contains(" of 120000 bytes  "), out.constData());
        // Wiped: the report starts on the line where the progress began.
        QVERIFY2(out.contains("\x1b[2K\n\x1b[2K\n\x1b[2FSerial  Com1"), out.constData());

        const Run piped = runLoopback(args);
        QVERIFY2(piped.code == 0, qPrintable(why(piped)));
        QVERIFY2(!piped.err.contains('\x1b') && !piped.out.contains('\x1b'),
                 qPrintable(why(piped)));
    }

    // SIGINT or SIGTERM in the middle of a long run: the repetition under way is judged on what
    // had arrived, the report is written, and no repetition starts after it. A direction cut
    // short never passes: it reads "interrupted", and so does the run, with status 1.
    void interruptedBySignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("format");
        QTest::newRow("SIGINT") << int(SIGINT) << "json";
        QTest::newRow("SIGTERM") << int(SIGTERM) << "json";
        QTest::newRow("SIGINT, text") << int(SIGINT) << "text";
    }
    void interruptedBySignal()
    {
        QFETCH(int, signal);
        QFETCH(QString, format);
        startSimulator({"--ip", "192.168.0.200", "--port", "2051"});
        QProcess p;
        dieWithTest(p);
        p.start(LOOPBACK_BIN,
                {"--serial", "Com1", "--tcp-client", "192.168.0.200:2051", "--baud", "115200",
                 "--bytes", "200000", "--repeat", "100", "--format", format});
        QVERIFY(p.waitForStarted());
        QTest::qWait(3000);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(kLong));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1,
                 p.readAllStandardError().constData());
        if (format == QLatin1String("text")) {
            QCOMPARE(out.count("  result              INTERRUPTED\n"), 2);
            QVERIFY2(out.endsWith("\nINTERRUPTED: 2 of 2 directions stopped before all their "
                                  "bytes came back, nothing wrong in what arrived\n"),
                     out.constData());
            QVERIFY(!out.contains("PASS"));
            return;
        }
        const QJsonObject report = QJsonDocument::fromJson(out).object();
        QCOMPARE(report["passed"].toBool(true), false);
        const QJsonArray repetitions = report["repetitions"].toArray();
        QCOMPARE(repetitions.size(), 1);
        QCOMPARE(repetitions[0].toObject()["passed"].toBool(true), false);
        const QJsonArray directions = directionsOf(report);
        QCOMPARE(directions.size(), 2);
        for (const QJsonValue &d : directions) {
            QCOMPARE(d.toObject()["ended_by"].toString(), QStringLiteral("interrupted"));
            QCOMPARE(d.toObject()["passed"].toBool(true), false);
            const qint64 received = d.toObject()["bytes_received"].toInteger();
            QVERIFY2(received > 0 && received < 200000, qPrintable(QString::number(received)));
        }
    }

    void cannotRun_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString tty = m_bench.filePath("ttyA");
        const QString none = m_bench.filePath("no-such-tty");
        QTest::newRow("device that does not exist")
            << QStringList{"--serial", none, "--tcp-client", "127.0.0.1:2051"}
            << "cannot open " + none + ": No such file or directory";
        QTest::newRow("number without a device")
            << QStringList{"--serial", "Com256", "--tcp-client", "127.0.0.1:2051"}
            << "cannot open Com256: no serial device has the number 256";
        QTest::newRow("refused connection")
            << QStringList{"--serial", tty, "--tcp-client", "127.0.0.1:1"}
            << "cannot connect to 127.0.0.1:1: Connection refused";
        QTest::newRow("no converter connects")
            << QStringList{"--serial", tty, "--tcp-server", "2070", "--timeout", "0.5"}
            << "no converter connected to TCP port 2070 within 0.5 s";
        QTest::newRow("seconds rounded")
            << QStringList{"--serial", tty, "--tcp-server", "2070", "--timeout", "1.00174"}
            << "no converter connected to TCP port 2070 within 1 s";
        QTest::newRow("4 data bits")
            << QStringList{"--serial", tty, "--tcp-client", "127.0.0.1:2051", "--data-bits", "4"}
            << "invalid value '4' for --data-bits: a serial line cannot carry 4 data bits (see "
               "--help)";
        QTest::newRow("unknown option")
            << QStringList{"--serial", tty, "--tcp-client", "127.0.0.1:2051", "--frobnicate"}
            << "unknown option '--frobnicate' (see --help)";
    }
    void cannotRun()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Socat pair({"PTY,raw,echo=0,link=" + m_bench.filePath("ttyA"),
                    "PTY,raw,echo=0,link=" + m_bench.filePath("ttyB")});
        QVERIFY(pair.waitForLink(m_bench.filePath("ttyB")));
        const Run r = runLoopback(args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QString::fromLocal8Bit(r.err), "kelvo-loopback: " + message + '\n');
    }

    // A host name that does not resolve is said to be one, not a connection that never came.
    // The private network has no resolver to ask, so the answer comes at once.
    void hostNameThatDoesNotResolve()
    {
        Socat pair({"PTY,raw,echo=0,link=" + m_bench.filePath("ttyA"),
                    "PTY,raw,echo=0,link=" + m_bench.filePath("ttyB")});
        QVERIFY(pair.waitForLink(m_bench.filePath("ttyB")));
        const Run r = runLoopback({"--serial", m_bench.filePath("ttyA"), "--tcp-client",
                                   "nosuchhost.invalid:2051", "--timeout", "3"});
        QCOMPARE(r.code, 2);
        const QString err = QString::fromLocal8Bit(r.err);
        QVERIFY2(err.startsWith("kelvo-loopback: the host name nosuchhost.invalid could not be "
                                "resolved") &&
                     err.count('\n') == 1,
                 qPrintable(err));
    }

    void helpNamesEveryOption()
    {
        const Run r = runLoopback({"--help"});
        QCOMPARE(r.code, 0);
        for (const char *option :
             {"--serial", "--baud", "--data-bits", "--stop-bits", "--parity", "--flow",
              "--tcp-client", "--tcp-server", "--udp", "--local-port", "--bytes", "--direction",
              "--pattern", "--seed", "--repeat", "--timeout", "--format", "--quiet"})
            QVERIFY2(r.out.contains(option), option);
        // The program's own name, not the path it was started by; no toolkit options.
        QVERIFY2(r.out.startsWith("Usage: kelvo-loopback --serial"), r.out.constData());
        QVERIFY(!r.out.contains("help-all"));

        const Run v = runLoopback({"--version"});
        QCOMPARE(v.code, 0);
        QVERIFY2(QRegularExpression("^kelvo-loopback \\d+\\.\\d+\\.\\d+\n$")
                     .match(QString::fromUtf8(v.out))
                     .hasMatch(),
                 v.out.constData());
    }
};

int run(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestLoopbackCli test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}

#include "tst_loopback_cli.moc"
