// kelvo-loopback as a test station, from the outside: the real command against a rack of eight
// simulated converters in a private network, two of them spoiled on purpose; a run for a time
// with JSON Lines; a run ended by SIGINT; the plan's usage errors; the HTML report read back
// with an XML reader.

#include "network_lab.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace kelvo {

namespace {

constexpr int kLong = 120000;
constexpr int kRack = 8;
constexpr int kCorrupting = 3; // every 10000th byte flipped
constexpr int kDropping = 6;   // every 5000th byte lost
constexpr int kBytes = 50000;

void dieWithTest(QProcess &p)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run finish(QProcess &p)
{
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
    return r;
}

Run runLoopback(const QStringList &args)
{
    QProcess p;
    dieWithTest(p);
    p.start(LOOPBACK_BIN, args);
    return finish(p);
}

QList<QJsonObject> jsonLines(const QByteArray &text)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// What a test needs to know of the report: the grid's cells per row, the failing offsets,
// and any reference to something outside the file.
struct Report {
    QMap<int, QStringList> grid;
    QStringList offsets;
    QStringList outside;
    bool cutShort = false;
    bool interrupted = false;
    QString error;
};

Report readReport(const QString &path)
{
    Report report;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        report.error = f.errorString();
        return report;
    }
    const QString html = QString::fromUtf8(f.readAll());
    QXmlStreamReader xml(html);
    int row = 0;
    bool offset = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            for (const char *name : {"src", "href", "xlink:href"}) {
                if (a.hasAttribute(name) && !a.value(name).startsWith(QLatin1String("data:")))
                    report.outside << a.value(name).toString();
            }
            for (const char *tag : {"script", "link", "iframe", "object"}) {
                if (xml.name() == QLatin1String(tag))
                    report.outside << tag;
            }
            const QString cls = a.value("class").toString();
            if (cls == QLatin1String("grid-row"))
                row = a.value("data-row").toInt();
            else if (cls.startsWith(QLatin1String("cell ")))
                report.grid[row] << cls.mid(5);
            report.cutShort = report.cutShort || a.value("id") == QLatin1String("cut-short");
            report.interrupted =
                report.interrupted || a.value("id") == QLatin1String("interrupted");
            offset = cls.contains(QLatin1String("offset"));
        } else if (xml.isCharacters() && offset) {
            report.offsets << xml.text().toString();
            offset = false;
        } else if (xml.isEndElement()) {
            offset = false;
        }
    }
    if (xml.hasError())
        report.error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
    if (html.contains(QLatin1String("http")) || html.contains(QLatin1String("url(")))
        report.outside << QStringLiteral("a URL in the text");
    return report;
}

} // namespace

class TestStationCli : public QObject {
    Q_OBJECT

    e2e::NetworkLab m_lab;
    QTemporaryDir m_dir;
    std::unique_ptr<e2e::SimulatorProcess> m_sim;
    QString m_rackReport; // the report of the rack run, for the browser

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A fresh rack, so that the faults count from the first byte of each test.
    void startRack()
    {
        m_sim.reset();
        QString error;
        m_sim = m_lab.startSimulator({"--count", QString::number(kRack), "--ip", "192.168.0.200",
                                      "--port", "2051", "--pty-link", path("com%n"),
                                      "--fault-converter", QString::number(kCorrupting),
                                      "--corrupt-every", "10000", "--fault-converter",
                                      QString::number(kDropping), "--drop-every", "5000"},
                                     &error);
        QVERIFY2(m_sim, qPrintable(error));
    }

    // A plan of the rack's converters (1-based numbers), each through its own address.
    QString writePlan(const QString &name, const QList<int> &converters,
                      const QByteArray &extraRow = {})
    {
        QByteArray csv = "name,serial,network\r\n";
        for (int k : converters)
            csv += QStringLiteral("conv%1,%2,tcp-client:192.168.0.%3:2051\r\n")
                       .arg(k)
                       .arg(path(QStringLiteral("com%1").arg(k)))
                       .arg(199 + k)
                       .toUtf8();
        csv += extraRow;
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size())
            return QString();
        return f.fileName();
    }

    QString why(const Run &r) const
    {
        return QString::fromLocal8Bit(r.err + '\n' + r.out.right(4000) + '\n' +
                                      (m_sim ? m_sim->output.right(2000) : QByteArray()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStringList addresses;
        for (int k = 0; k < kRack; ++k)
            addresses << QStringLiteral("192.168.0.%1").arg(200 + k);
        QString error;
        QVERIFY2(m_lab.setUp(addresses, &error), qPrintable(error));
        QString offender;
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable(offender));
    }
    void cleanup() { m_sim.reset(); }

    // Eight converters at once: exactly the corrupting and the dropping one fail, with the
    // offsets and counts their faults give, and the report shows it.
    void rackFindsTheSpoiledConverters()
    {
        startRack();
        QList<int> all;
        for (int k = 1; k <= kRack; ++k)
            all << k;
        const QString plan = writePlan("rack.csv", all);
        const QString html = path("rack.html");
        const Run r =
            runLoopback({"--plan", plan, "--baud", "921600", "--bytes", QString::number(kBytes),
                         "--seed", "40", "--format", "json", "--report", html});
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        QVERIFY2(r.err.isEmpty(), r.err.constData()); // no progress without a terminal
        const QJsonObject j = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(j["rows_passed"].toInt(), kRack - 2);
        QCOMPARE(j["passed"].toBool(), false);
        const QJsonArray rows = j["rows"].toArray();
        QCOMPARE(rows.size(), kRack);
        for (int k = 1; k <= kRack; ++k) {
            const QJsonObject row = rows[k - 1].toObject();
            QCOMPARE(row["name"].toString(), QStringLiteral("conv%1").arg(k));
            QCOMPARE(row["seed"].toInteger(), 40 + k);
            QCOMPARE(row["serial"].toObject()["baud"].toInt(), 921600);
            const QJsonArray dirs =
                row["repetitions"].toArray().first().toObject()["directions"].toArray();
            QCOMPARE(dirs.size(), 2);
            QCOMPARE(row["passed"].toBool(), k != kCorrupting && k != kDropping);
            for (const QJsonValue &v : dirs) {
                const QJsonObject d = v.toObject();
                const QJsonObject diff = d["first_difference"].toObject();
                if (k == kCorrupting) {
                    QCOMPARE(diff["offset"].toInteger(), 9999);
                    QCOMPARE(d["bytes_changed"].toInteger(), kBytes / 10000);
                    QCOMPARE(d["bytes_missing"].toInteger(), 0);
                } else if (k == kDropping) {
                    QCOMPARE(diff["offset"].toInteger(), 4999);
                    QCOMPARE(d["bytes_missing"].toInteger(), kBytes / 5000);
                    QCOMPARE(d["bytes_changed"].toInteger(), 0);
                    QCOMPARE(d["bytes_received"].toInteger(), kBytes - kBytes / 5000);
                } else {
                    QVERIFY2(d["passed"].toBool(), qPrintable(why(r)));
                    QCOMPARE(d["bytes_received"].toInteger(), kBytes);
                }
            }
        }

        const Report report = readReport(html);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.outside, QStringList());
        QCOMPARE(report.grid.size(), kRack);
        for (int k = 1; k <= kRack; ++k) {
            const QString state = k == kCorrupting || k == kDropping ? "fail" : "pass";
            QCOMPARE(report.grid.value(k), QStringList{state});
        }
        QVERIFY2(report.offsets.contains("9999") && report.offsets.contains("4999"),
                 qPrintable(report.offsets.join(' ')));
        m_rackReport = html;
    }

    // A real browser opens the rack's report with nothing to fetch (this test has no network
    // beyond its own namespace), prints it to PDF and takes its picture, and the page logs no
    // console message.
    void reportOpensInABrowser()
    {
        if (m_rackReport.isEmpty())
            QSKIP("the rack run made no report");
        const QString chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty()) {
            if (qgetenv("CI") == "true")
                QFAIL("chromium is missing (scripts/deps installs it)");
            QSKIP("chromium is not installed (scripts/deps installs it)");
        }
        const QStringList common{"--headless",
                                 "--no-sandbox",
                                 "--disable-gpu",
                                 "--enable-logging=stderr",
                                 "--v=0",
                                 "--user-data-dir=" + path("chromium-profile"),
                                 "--window-size=1280,1600"};
        for (const QString &what :
             {"--print-to-pdf=" + path("rack.pdf"), "--screenshot=" + path("rack.png")}) {
            QProcess p;
            dieWithTest(p);
            p.start(chromium, common + QStringList{what, "file://" + m_rackReport});
            QVERIFY(p.waitForFinished(kLong));
            const QByteArray log = p.readAllStandardError();
            QVERIFY2(p.exitCode() == 0, log.constData());
            QVERIFY2(!log.contains(":CONSOLE"), log.constData());
        }
        QFile pdf(path("rack.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY(pdf.size() > 10000);
        QFile png(path("rack.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(png.read(8) == "\x89PNG\r\n\x1a\n");
    }

    // The text table: one line per converter, then the count.
    void rackReportInText()
    {
        startRack();
        const QString plan = writePlan("three.csv", {1, kCorrupting, kDropping});
        const Run r = runLoopback({"--plan", plan, "--baud", "921600", "--bytes",
                                   QString::number(kBytes), "--seed", "40"});
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        const QStringList lines = QString::fromLocal8Bit(r.out).split('\n');
        const auto lineOf = [&](const QString &name) {
            for (const QString &l : lines) {
                if (l.contains(' ' + name + ' '))
                    return l;
            }
            return QString();
        };
        QVERIFY2(lineOf("conv1").contains(
                     QRegularExpression("PASS 50000 B \\d+ B/s [\\d.]+ %  PASS 50000 B .* none$")),
                 qPrintable(r.out));
        QVERIFY2(lineOf("conv3").contains("FAIL") &&
                     lineOf("conv3").endsWith("rep 1 a-to-b at offset 9999: 0 missing, 0 extra, "
                                              "5 changed"),
                 qPrintable(r.out));
        // Bytes lost: the direction ends once nothing more comes, well before its timeout.
        QVERIFY2(lineOf("conv6").endsWith("rep 1 a-to-b at offset 4999: 10 missing, 0 extra, "
                                          "0 changed, nothing more came"),
                 qPrintable(r.out));
        QVERIFY(r.out.endsWith("\n1 of 3 converters passed\n"));
    }

    // On a terminal (a pseudo-terminal of `script`): a line per row redrawn in place, or one
    // line of counts when the rows do not fit its height.
    void progressOnATerminal_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QByteArray>("drawn");
        QTest::addColumn<QByteArray>("absent");
        QTest::newRow("rows fit") << 30 << QByteArray("\x1b[3F\x1b[2Kconv1  ")
                                  << QByteArray("3 converters: ");
        QTest::newRow("rows do not fit")
            << 3 << QByteArray("\x1b[2K3 converters: ") << QByteArray("conv1  0 passed");
    }
    void progressOnATerminal()
    {
        QFETCH(int, rows);
        QFETCH(QByteArray, drawn);
        QFETCH(QByteArray, absent);
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("script (util-linux) is missing");
        startRack();
        const QString plan = writePlan("tty.csv", {1, 2, 4});
        const QString command =
            QStringLiteral("stty rows %1 cols 150; '%2' --plan '%3' --baud 460800 --bytes 60000")
                .arg(rows)
                .arg(LOOPBACK_BIN, plan);
        QProcess p;
        dieWithTest(p);
        p.start("script", {"-qefc", command, "/dev/null"});
        const Run t = finish(p);
        QVERIFY2(t.code == 0, qPrintable(why(t)));
        QVERIFY2(t.out.contains(drawn), t.out.constData());
        QVERIFY2(!t.out.contains(absent), t.out.constData());
        QVERIFY(t.out.contains("3 of 3 converters passed"));
    }

    // A row that cannot start is a failed row with its reason; the others go on.
    void rowThatCannotStart()
    {
        startRack();
        const QString plan =
            writePlan("missing.csv", {1},
                      "ghost," + path("nothing").toUtf8() + ",tcp-client:192.168.0.202:2051\r\n");
        const Run r = runLoopback({"--plan", plan, "--baud", "921600", "--bytes", "20000"});
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        QVERIFY2(r.out.contains("could not run: cannot open " + path("nothing").toUtf8() +
                                ": No such file or directory"),
                 r.out.constData());
        QVERIFY(r.out.endsWith("\n1 of 2 converters passed\n"));
    }

    // --duration with JSON Lines: a line per repetition as it ends, then summaries that add
    // up to the lines; the report made afterwards from the file, whole and cut short.
    void durationWithJsonLines()
    {
        startRack();
        const QString plan = writePlan("two.csv", {2, kCorrupting});
        QElapsedTimer clock;
        clock.start();
        const Run r = runLoopback({"--plan", plan, "--baud", "921600", "--bytes", "30000",
                                   "--duration", "20s", "--format", "jsonl"});
        const qint64 took = clock.elapsed();
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        QVERIFY2(took >= 20000 && took < 40000, qPrintable(QString::number(took)));
        const QList<QJsonObject> lines = jsonLines(r.out);
        QVERIFY(lines.size() > 4);
        QCOMPARE(lines.first()["type"].toString(), "run_start");
        QCOMPARE(lines.first()["duration_seconds"].toDouble(), 20.0);
        QCOMPARE(lines.last()["type"].toString(), "run_end");
        QCOMPARE(lines.last()["rows_passed"].toInt(), 1);
        QCOMPARE(lines.last()["converters"].toInt(), 2);
        QCOMPARE(lines.last()["converters_passed"].toInt(), 1);

        QMap<int, int> reps;
        QMap<int, qint64> received;
        QMap<int, int> failed;
        QMap<int, QJsonObject> summary;
        for (const QJsonObject &o : lines) {
            const int row = o["row"].toInt();
            if (o["type"] == QLatin1String("repetition")) {
                QCOMPARE(o["repetition"].toInt(), reps[row] + 1); // in order, none missing
                QVERIFY(summary.isEmpty());                       // all before the summaries
                ++reps[row];
                failed[row] += o["passed"].toBool() ? 0 : 1;
                for (const QJsonValue &d : o["directions"].toArray())
                    received[row] += d.toObject()["bytes_received"].toInteger();
                QVERIFY(o["end_seconds"].toDouble() > o["start_seconds"].toDouble());
            } else if (o["type"] == QLatin1String("row_summary")) {
                summary[row] = o;
            }
        }
        QCOMPARE(summary.size(), 2);
        for (int row : {1, 2}) {
            const QJsonObject s = summary[row];
            QVERIFY2(reps[row] >= 10, qPrintable(QString::number(reps[row])));
            QCOMPARE(s["repetitions"].toInt(), reps[row]);
            QCOMPARE(s["repetitions_failed"].toInt(), failed[row]);
            qint64 sum = 0;
            for (const QJsonValue &d : s["directions"].toArray()) {
                sum += d.toObject()["bytes_received"].toInteger();
                QVERIFY(d.toObject()["throughput_lowest"].toDouble() > 0);
                QVERIFY(d.toObject()["throughput_lowest"].toDouble() <=
                        d.toObject()["throughput_mean"].toDouble());
            }
            QCOMPARE(sum, received[row]);
        }
        QCOMPARE(failed[1], 0);
        QCOMPARE(failed[2], reps[2]); // every repetition crosses a 10000th byte
        QCOMPARE(summary[2]["first_failure"].toObject()["repetition"].toInt(), 1);
        QCOMPARE(summary[2]["first_failure"].toObject()["offset"].toInteger(), 9999);

        // The report afterwards: whole, then from a file cut in the middle of a line.
        QFile whole(path("run.jsonl"));
        QVERIFY(whole.open(QIODevice::WriteOnly));
        whole.write(r.out);
        whole.close();
        const Run full =
            runLoopback({"--report-from", whole.fileName(), "--report", path("run.html")});
        QVERIFY2(full.code == 0, full.err.constData());
        const Report a = readReport(path("run.html"));
        QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
        QVERIFY(!a.cutShort);
        QCOMPARE(a.grid.value(1).count("pass"), reps[1]);
        QCOMPARE(a.grid.value(2).count("fail"), reps[2]);

        const qsizetype half = r.out.size() / 2;
        QFile cut(path("cut.jsonl"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(r.out.left(half));
        cut.close();
        const int kept = int(r.out.left(half).count('\n')) - 1; // whole repetition lines
        const Run partial =
            runLoopback({"--report-from", cut.fileName(), "--report", path("cut.html")});
        QCOMPARE(partial.code, 0);
        QVERIFY2(partial.err.contains("was cut short"), partial.err.constData());
        const Report b = readReport(path("cut.html"));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        QVERIFY(b.cutShort);
        QCOMPARE(b.grid.size(), 2);
        int cells = 0;
        for (const QStringList &row : b.grid)
            cells += int(row.size() - row.count("none"));
        QCOMPARE(cells, kept);
    }

    // SIGINT half way: the repetitions under way are judged on what arrived, the summary is
    // printed, and the status says whether everything so far passed.
    void interruptedBySignal_data()
    {
        QTest::addColumn<QList<int>>("converters");
        QTest::addColumn<int>("code");
        QTest::newRow("clean converters") << QList<int>{1, 2} << 0;
        QTest::newRow("with a corrupting one") << QList<int>{1, kCorrupting} << 1;
    }
    void interruptedBySignal()
    {
        QFETCH(QList<int>, converters);
        QFETCH(int, code);
        startRack();
        const QString plan = writePlan("int.csv", converters);
        QProcess p;
        dieWithTest(p);
        // Long repetitions, so that one is surely under way when the signal comes.
        p.start(LOOPBACK_BIN, {"--plan", plan, "--baud", "115200", "--bytes", "200000",
                               "--duration", "10m", "--report", path("int.html")});
        QVERIFY(p.waitForStarted());
        QTest::qWait(4000);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGINT);
        const Run r = finish(p);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(r.code == code, qPrintable(why(r)));
        QVERIFY2(r.out.contains("interrupted: the repetitions under way were judged"),
                 r.out.constData());
        QVERIFY2(
            r.out.endsWith(
                QStringLiteral("\n%1 of 2 converters passed\n").arg(code == 0 ? 2 : 1).toUtf8()),
            r.out.constData());
        const Report report = readReport(path("int.html"));
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QVERIFY(report.interrupted);
        QCOMPARE(report.grid.value(1), QStringList{"interrupted"});
    }

    // A run's record written by version 1.0.0 makes its report: the converters' cells as that
    // run had them, and a chart per direction.
    void reportFromAnEarlierVersionsFile()
    {
        const QString html = path("old.html");
        const Run r =
            runLoopback({"--report-from", QStringLiteral(KELVO_TEST_DATA "/station_run.jsonl"),
                         "--report", html});
        QVERIFY2(r.code == 0, qPrintable(why(r)));
        const Report report = readReport(html);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.grid.value(1), (QStringList{"pass", "pass"}));
        QCOMPARE(report.grid.value(2), (QStringList{"fail", "fail"}));
        QCOMPARE(report.grid.value(4), (QStringList{"none", "none"}));
        QVERIFY(report.offsets.contains("699"));
    }

    // Two test PCs' records gathered on a share: one report of both parts of the batch, each
    // row with its station; the same converter in two files is refused, naming both, and no
    // report is written.
    void reportFromTwoStations()
    {
        QFile old(QStringLiteral(KELVO_TEST_DATA "/station_run.jsonl"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray first = old.readAll();
        QVERIFY(QDir().mkpath(path("share")));
        const QString pc1 = path("share/pc1.jsonl");
        const QString pc2 = path("share/pc2.jsonl");
        const QString copy = path("copy.jsonl");
        for (const auto &[file, bytes] :
             {std::pair{pc1, first}, std::pair{pc2, QByteArray(first).replace("\"bay", "\"shelf")},
              std::pair{copy, first}}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        const QString html = path("batch.html");
        const Run r = runLoopback({"--report-from", pc1, pc2, "--report", html});
        QVERIFY2(r.code == 0, qPrintable(why(r)));
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        const Report report = readReport(html);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.grid.keys(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        for (int row : {1, 5}) {
            QCOMPARE(report.grid.value(row), (QStringList{"pass", "pass"}));
            QCOMPARE(report.grid.value(row + 1), (QStringList{"fail", "fail"}));
            QCOMPARE(report.grid.value(row + 3), (QStringList{"none", "none"}));
        }
        QFile page(html);
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray text = page.readAll();
        QCOMPARE(text.count("data-station=\"pc1\""), 4);
        QCOMPARE(text.count("data-station=\"pc2\""), 4);
        QVERIFY(text.contains("<td>" + pc2.toUtf8() + "</td>")); // the stations' table

        QVERIFY(QFile::remove(html));
        const Run twice =
            runLoopback({"--report-from", pc1, "--report-from", copy, "--report", html});
        QCOMPARE(twice.code, 2);
        QCOMPARE(twice.err,
                 ("kelvo-loopback: the converter 'bay1' is in both " + pc1 + " and " + copy + "\n")
                     .toUtf8());
        QVERIFY(!QFile::exists(html));
    }

    // --report-from reads nothing that no run could have written.
    void reportFromRefusesWhatIsNoRecord()
    {
        const Run r = runLoopback({"--report-from", "/dev/zero", "--report", path("zero.html")});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, QByteArray("kelvo-loopback: cannot read /dev/zero: not a regular file\n"));
        QVERIFY(!QFile::exists(path("zero.html")));
    }

    // A disk with room for a few kilobytes (a 1 MiB tmpfs in a mount namespace of the test's
    // own, nearly filled): the report does not fit, so no file takes its name, the one there
    // before stays as it was, and the run says so and fails.
    void reportOnAFullDisk()
    {
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            QSKIP("unshare is not installed");
        const QString disk = path("small-disk");
        QVERIFY(QDir().mkpath(disk));
        const QString script =
            QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77\n"
                           "printf old > \"$1/r.html\"\n"
                           "dd if=/dev/zero of=\"$1/pad\" bs=1k count=1016 2>/dev/null\n"
                           "\"$2\" --report-from \"$3\" --report \"$1/r.html\"\n"
                           "code=$?\n"
                           "ls -A \"$1\" >&2\n"
                           "cat \"$1/r.html\" >&2\n"
                           "exit $code\n");
        QProcess p;
        dieWithTest(p);
        p.start(unshare, {"-m", "--propagation", "private", "sh", "-c", script, "sh", disk,
                          LOOPBACK_BIN, QStringLiteral(KELVO_TEST_DATA "/station_run.jsonl")});
        const Run r = finish(p);
        if (r.code == 77)
            QSKIP("no tmpfs can be mounted here");
        QVERIFY2(r.code == 2, qPrintable(why(r)));
        QVERIFY2(r.err.startsWith("kelvo-loopback: cannot write " + disk.toUtf8() +
                                  "/r.html: No space left on device\n"),
                 r.err.constData());
        // Nothing left behind but the pad and the old report, whole.
        QVERIFY2(r.err.endsWith("\npad\nr.html\nold"), r.err.constData());
    }

    // Standard output that takes nothing (/dev/full): each form of output ends the run with a
    // message and a failing status, never a success nobody saw.
    void standardOutputFull_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("single run, json") << QStringList{"--format", "json"};
        QTest::newRow("single run, text") << QStringList{};
        QTest::newRow("station, json") << QStringList{"--plan", "PLAN", "--format", "json"};
        QTest::newRow("station, jsonl") << QStringList{"--plan", "PLAN", "--format", "jsonl"};
    }
    void standardOutputFull()
    {
        QFETCH(QStringList, args);
        startRack();
        if (args.contains("PLAN"))
            args.replace(args.indexOf("PLAN"), writePlan("full.csv", {1}));
        else
            args << "--serial" << path("com1") << "--tcp-client"
                 << "192.168.0.200:2051";
        QProcess p;
        dieWithTest(p);
        p.setStandardOutputFile("/dev/full");
        p.start(LOOPBACK_BIN, args + QStringList{"--baud", "921600", "--bytes", "5000"});
        const Run r = finish(p);
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        QVERIFY2(r.err.endsWith(
                     "kelvo-loopback: cannot write to standard output: No space left on device\n"),
                 r.err.constData());
    }

    // Usage errors: one line naming the file, line and cell (or the argument), exit status 2,
    // and nothing is run.
    void usageErrors_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QByteArray head = "name,serial,network,baud\n";
        QTest::newRow("bad baud") << head + "a,Com1,tcp-client:192.168.0.200:2051,\nb,Com2,"
                                            "tcp-client:192.168.0.201:2051,fast\n"
                                  << QStringList{}
                                  << "PLAN line 3, cell baud: invalid value 'fast' for --baud";
        QTest::newRow("same serial port")
            << head + "a,Com1,tcp-client:192.168.0.200:2051,\nb,Com1,tcp-server:3000,\n"
            << QStringList{}
            << "PLAN line 3, cell serial: Com1 is already the serial port of line 2";
        QTest::newRow("same local port")
            << head + "a,Com1,tcp-server:3000,\n\"b\",Com2,tcp-server:3000,\n"
            << QStringList{}
            << "PLAN line 3, cell network: TCP port 3000 is already taken by line 2";
        QTest::newRow("a NUL in the serial cell")
            << head + QByteArray("a,/dev/X\0a,tcp-client:192.168.0.200:2051,\n", 42)
            << QStringList{}
            << "PLAN line 2, cell serial: invalid value '/dev/X\\x00a' for --serial";
        QTest::newRow("unknown column") << QByteArray("serial,speed\nCom1,9\n") << QStringList{}
                                        << "PLAN line 1: unknown column 'speed'";
        QTest::newRow("quote never closed")
            << head + "\"a,Com1,tcp-client:192.168.0.200:2051,\n"
            << QStringList{} << "PLAN line 2: a quoted cell opened on line 2 is never closed";
        QTest::newRow("bad duration")
            << head + "a,Com1,tcp-server:3000,\n"
            << QStringList{"--duration", "8 hours"} << "invalid value '8 hours' for --duration";
        QTest::newRow("duration and repeat") << head + "a,Com1,tcp-server:3000,\n"
                                             << QStringList{"--duration", "1m", "--repeat", "2"}
                                             << "give --duration or --repeat, not both";
        // A plug row, a pair and a converter list refused before anything is sent; the good
        // rows before the bad one are not tried either.
        QTest::newRow("a plug row given a direction")
            << QByteArray("name,serial,network,direction\na,echo,tcp-client:192.168.0.200:2051,\n"
                          "b,echo,tcp-client:192.168.0.201:2051,b-to-a\n")
            << QStringList{}
            << "PLAN line 3, cell direction: --direction does not go with --serial echo";
        QTest::newRow("every plug under flow control")
            << QByteArray("network\ntcp-client:192.168.0.200:2051\n")
            << QStringList{"--serial", "echo", "--flow", "rtscts"}
            << "--flow rtscts does not go with --serial echo";
        QTest::newRow("a pair partner that does not exist")
            << QByteArray("name,pair,serial,network\na,,echo,tcp-client:192.168.0.200:2051\n"
                          "b,c,,tcp-client:192.168.0.201:2051\n")
            << QStringList{} << "PLAN line 3, cell pair: no row is named 'c'";
        QTest::newRow("a converter list without its address")
            << QByteArray("mac,serial\n02:54:51:56:00:01,1001\n") << QStringList{"--serial", "echo"}
            << "PLAN line 1: a converter list needs a network column or the address columns "
               "mode, ip and port (missing: mode, ip, port)";
        QTest::newRow("no such plan")
            << QByteArray() << QStringList{"--plan", "/nonexistent.csv"}
            << "cannot read the plan /nonexistent.csv: No such file or directory";
        QTest::newRow("plan that is a device")
            << QByteArray() << QStringList{"--plan", "/dev/zero"}
            << "cannot read the plan /dev/zero: not a regular file";
        QTest::newRow("report-from without report")
            << QByteArray() << QStringList{"--report-from", "run.jsonl"}
            << "--report-from needs --report FILE.html to write to";
    }
    void usageErrors()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        startRack();
        const QString plan = path("bad.csv");
        QFile f(plan);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
        f.close();
        qputenv("KELVO_COM_PORTS", ("1=" + path("com1") + ";2=" + path("com2")).toLocal8Bit());
        const QStringList planArgs = args.contains("--plan") || args.contains("--report-from")
                                         ? QStringList{}
                                         : QStringList{"--plan", plan};
        const Run r = runLoopback(planArgs + args);
        qunsetenv("KELVO_COM_PORTS");
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        const QString err = QString::fromLocal8Bit(r.err);
        QVERIFY2(err.startsWith("kelvo-loopback: " + QString(message).replace("PLAN", plan)) &&
                     err.endsWith(" (see --help)\n") && err.count('\n') == 1,
                 qPrintable(err));
        QTest::qWait(300);
        QVERIFY2(!m_sim->output.contains("connected"), m_sim->output.constData());
        QVERIFY(!QFileInfo::exists("/var/lock/LCK..X"));
    }
};

int run(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestStationCli test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}

#include "tst_station_cli.moc"
