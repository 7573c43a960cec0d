// The run records and the reports made from them: files written by kelvo-loopback 1.0.0 read
// back to exactly what they hold; the summaries worked out again agree with the ones such a
// file holds; the HTML report's layout without markup; names that hold markup, "%1" or control
// characters; and output files that are written whole or not at all.

#include "loopback/loopback_report.h"
#include "loopback/output_file.h"
#include "loopback/run_record.h"
#include "loopback/run_texts.h"
#include "station/html_report.h"
#include "station/log.h"
#include "station/record.h"
#include "station/report_layout.h"
#include "station/text_report.h"
#include "tests/record_round_trip.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstdio>

namespace kelvo {

namespace {

QString dataFile(const QString &name)
{
    return QStringLiteral(KELVO_TEST_DATA "/") + name;
}

QByteArray readData(const QString &name)
{
    QFile f(dataFile(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QList<QJsonObject> linesOf(const QByteArray &jsonl)
{
    QList<QJsonObject> list;
    for (const QByteArray &line : jsonl.split('\n')) {
        if (!line.trimmed().isEmpty())
            list << QJsonDocument::fromJson(line).object();
    }
    return list;
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

SerialRecord serial115200()
{
    SerialRecord s;
    s.port = QStringLiteral("Com1");
    s.device = QStringLiteral("/dev/pts/7");
    s.baud = 115200;
    s.lineBytesPerSecond = 11520;
    return s;
}

DirectionRecord direction(const char *which, double throughput, qint64 received = 1000)
{
    DirectionRecord d;
    d.direction = QLatin1String(which);
    d.bytesSent = 1000;
    d.bytesReceived = received;
    d.throughput = throughput;
    d.lineShare = throughput / 11520;
    d.endedBy = received < 1000 ? QStringLiteral("idle") : QStringLiteral("all bytes");
    d.passed = received == 1000;
    if (!d.passed) {
        d.firstDifference = received;
        d.missing = 1000 - received;
    }
    d.longestGapSeconds = 0.01;
    return d;
}

RepetitionRecord repetition(int row, const QString &name, int n, double start, double end,
                            QList<DirectionRecord> dirs)
{
    RepetitionRecord r;
    r.row = row;
    r.name = name;
    r.repetition = n;
    r.startSeconds = start;
    r.endSeconds = end;
    r.passed = std::all_of(dirs.begin(), dirs.end(), [](const auto &d) { return d.passed; });
    r.directions = dirs;
    return r;
}

// A plan of the given names, one converter each, all at 115200 baud.
StationLog planOf(const QStringList &names)
{
    RunStartRecord start;
    start.version = QStringLiteral("1.0.0");
    start.started = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    start.plan = QStringLiteral("rack.csv");
    start.seed = 7;
    start.repeat = 2;
    for (qsizetype i = 0; i < names.size(); ++i) {
        PlanRowRecord row;
        row.row = int(i) + 1;
        row.name = names[i];
        row.line = int(i) + 2;
        row.test.serial = serial115200();
        row.test.network.mode = QStringLiteral("tcp-client");
        row.test.network.host = QStringLiteral("192.168.0.200");
        row.test.network.port = 2051;
        row.test.bytes = 1000;
        row.test.direction = QStringLiteral("both");
        row.test.pattern = QStringLiteral("random");
        row.test.seed = 7 + i + 1;
        start.rows << row;
    }
    StationLog log;
    log.add(start);
    return log;
}

// A station's run: the plan of the given names, started so many seconds after 10:00, each
// converter passing one repetition of a second, all ended.
StationLog stationRun(const QStringList &names, int startedAfter, bool ended = true)
{
    StationLog log = planOf(names);
    RunStartRecord start = log.start();
    start.started = start.started.addSecs(startedAfter);
    log.add(start);
    for (qsizetype i = 0; i < names.size(); ++i)
        log.add(repetition(int(i) + 1, names[i], 1, 0.5, 1.5, {direction(kAToB, 11000)}));
    if (ended)
        log.add(RunEndRecord{
            QDateTime(), 1.5, int(names.size()), int(names.size()), false, true, {}, {}});
    return log;
}

// Two converters with a loopback plug and a cabled pair, one repetition each, as a JSON Lines
// file: p1 and p2 pass; the pair's B to A fails when pairFails, else it passes too.
QByteArray plugsAndAPair(bool pairFails)
{
    StationLog log = planOf({"p1", "p2", "bay3+bay4"});
    RunStartRecord start = log.start();
    for (PlanRowRecord &r : start.rows) {
        r.test.network.host = QStringLiteral("192.168.0.%1").arg(200 + r.row);
        if (r.row < 3) {
            r.test.serial.port = QStringLiteral("echo");
            r.test.serial.device.clear();
            r.test.direction = QLatin1String(kRoundTrip);
            continue;
        }
        r.test.serial.port = QStringLiteral("pair");
        r.test.serial.device.clear();
        NetworkRecord partner = r.test.network;
        partner.host = QStringLiteral("192.168.0.204");
        r.test.partner = partner;
        r.test.partnerName = QStringLiteral("bay4");
    }
    QByteArray jsonl = compact(start.toJson()) + '\n';
    const QList<RepetitionRecord> reps = {
        repetition(1, "p1", 1, 0.2, 1.2, {direction(kRoundTrip, 11000)}),
        repetition(2, "p2", 1, 0.2, 1.3, {direction(kRoundTrip, 11100)}),
        repetition(3, "bay3+bay4", 1, 0.2, 1.4,
                   {direction(kAToB, 11200), direction(kBToA, 11000, pairFails ? 990 : 1000)})};
    for (const RepetitionRecord &r : reps)
        jsonl += compact(r.toJson()) + '\n';
    RunEndRecord end;
    end.seconds = 1.4;
    end.rows = 3;
    end.rowsPassed = pairFails ? 2 : 3;
    end.converters = 4;
    end.convertersPassed = pairFails ? 2 : 4;
    end.passed = !pairFails;
    return jsonl + compact(end.toJson()) + '\n';
}

struct Markup {
    QString error;
    QMap<int, QString> gridNames;    // data-name of each grid row
    QStringList headings;            // h3 texts
    QStringList chartDirections;     // data-direction of each chart, "row:direction"
    QStringList tickTexts;           // texts of class "tick"
    int shortEnds = 0;               // circles of class "short"
    QMap<int, QString> gridStations; // data-station of each grid row
    QList<int> failedRows;           // data-row of each failed converter's section
    QList<int> passingRows;          // data-row of each line of the passing converters
    QStringList stations;            // the first cell of each line of the stations' table
    QStringList sections;            // h2 texts, in order
    int batchCharts = 0;             // svg of class "batch"
    QStringList noteIds;             // ids of the notes
};

Markup readMarkup(const QString &html)
{
    Markup m;
    QXmlStreamReader xml(html);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QString cls = a.value("class").toString();
        if (cls == QLatin1String("grid-row")) {
            m.gridNames.insert(a.value("data-row").toInt(), a.value("data-name").toString());
            m.gridStations.insert(a.value("data-row").toInt(), a.value("data-station").toString());
        } else if (cls == QLatin1String("failures"))
            m.failedRows << a.value("data-row").toInt();
        else if (cls == QLatin1String("passed"))
            m.passingRows << a.value("data-row").toInt();
        else if (cls == QLatin1String("batch"))
            ++m.batchCharts;
        else if (cls == QLatin1String("note"))
            m.noteIds << a.value("id").toString();
        else if (cls == QLatin1String("station") && xml.name() == QLatin1String("tr")) {
            xml.readNextStartElement();
            m.stations << xml.readElementText();
        } else if (xml.name() == QLatin1String("h2"))
            m.sections << xml.readElementText();
        else if (cls == QLatin1String("throughput"))
            m.chartDirections << a.value("data-row").toString() + ':' +
                                     a.value("data-direction").toString();
        else if (cls == QLatin1String("short"))
            ++m.shortEnds;
        else if (cls == QLatin1String("tick"))
            m.tickTexts << xml.readElementText();
        else if (xml.name() == QLatin1String("h3"))
            m.headings << xml.readElementText();
    }
    if (xml.hasError())
        m.error =
            xml.errorString() + QStringLiteral(" at line ") + QString::number(xml.lineNumber());
    return m;
}

} // namespace

class TestRunRecords : public QObject {
    Q_OBJECT
private slots:
    // Every object of every file kelvo-loopback 1.0.0 wrote comes out of its record exactly
    // as it went in: the same keys, the same values, nothing added.
    void todaysFilesReadBack_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("written");
        const QJsonObject single = QJsonDocument::fromJson(readData("single_run.json")).object();
        QVERIFY(!single.isEmpty());
        QTest::newRow("single_run.json")
            << compact(single) << compact(RunRecord::fromJson(single).toJson());
        const QJsonObject station = QJsonDocument::fromJson(readData("station_run.json")).object();
        QVERIFY(!station.isEmpty());
        QTest::newRow("station_run.json")
            << compact(station) << compact(StationRunRecord::fromJson(station).toJson());
        for (const char *file : {"station_run.jsonl", "station_interrupted.jsonl"}) {
            const QList<QJsonObject> lines = linesOf(readData(file));
            QVERIFY(lines.size() > 5);
            for (qsizetype i = 0; i < lines.size(); ++i)
                QTest::addRow("%s line %d", file, int(i + 1))
                    << compact(lines[i]) << compact(writtenAgain(lines[i]));
        }
    }
    void todaysFilesReadBack()
    {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, written);
        QCOMPARE(written, original);
    }

    // The summaries a report works out from the repetitions are the ones the run wrote.
    void summariesAgreeWithTodaysFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("repetitions") << "station_run.jsonl";
        QTest::newRow("interrupted") << "station_interrupted.jsonl";
    }
    void summariesAgreeWithTodaysFile()
    {
        QFETCH(QString, file);
        QFile in(dataFile(file));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const StationLog log = StationLog::read(in);
        QVERIFY(log.hasStart());
        QVERIFY(!log.cutShort());
        QByteArrayList expected;
        for (const QJsonObject &line : linesOf(readData(file))) {
            if (lineType(line) == LineType::RowSummary)
                expected << compact(line);
        }
        QByteArrayList computed;
        for (const RowSummary &s : log.summaries())
            computed << compact(s.json());
        QCOMPARE(computed, expected);
    }

    // Both reports of an old file: the right verdicts, the right cells, valid XML.
    void reportsOfTodaysFile()
    {
        const StationLog log = StationLog::parse(readData("station_run.jsonl"));
        const QString text = StationReport::text(log);
        QVERIFY2(text.endsWith("\n2 of 4 converters passed\n"), qPrintable(text));
        QVERIFY2(text.contains("could not run: cannot open /tmp/fx/com9"), qPrintable(text));
        QVERIFY2(text.contains("tcp-client:127.0.0.2:2052  0/2"), qPrintable(text));
        const QString html = HtmlReport::render(log);
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.gridNames.keys(), (QList<int>{1, 2, 3, 4}));
        // bay2 lost bytes in both directions of both repetitions; bay4 never ran.
        QCOMPARE(m.shortEnds, 4);
        QCOMPARE(m.chartDirections, (QStringList{"1:a-to-b", "1:b-to-a", "2:a-to-b", "2:b-to-a",
                                                 "3:a-to-b", "3:b-to-a"}));
        QVERIFY(html.contains("<td>115200 8N1</td>"));
        QVERIFY(html.contains("<td>tcp-client:127.0.0.1:2051</td>"));
    }

    // A single run's text made from its record read back from an old file.
    void singleRunTextFromTodaysFile()
    {
        const RunRecord run =
            RunRecord::fromJson(QJsonDocument::fromJson(readData("single_run.json")).object());
        const QString text = LoopbackReport::text(run);
        QVERIFY2(text.startsWith("Serial  Com1 (/tmp/fx/com1), 115200 baud 8N1, flow control "
                                 "none\nNetwork TCP client to 127.0.0.1:2051\nTest    2000 bytes "
                                 "each way at once, random pattern (seed 7), timeout 5.3 s, idle "
                                 "2.0 s\n"),
                 qPrintable(text));
        QVERIFY(text.contains("A to B (serial to network)\n  bytes sent          2000\n"));
        QVERIFY(text.endsWith("\nPASS: 2 of 2 directions passed\n"));
    }

    // A direction stopped before its bytes came back is not passed, in the keys 1.0.0 wrote
    // ("passed": false, "ended_by": "interrupted"), and its text says so when read back.
    // A plug's test says round-trip where a port's says its direction; a pair's holds its
    // partner's side, and both read back to what they were. A record without a partner has
    // no partner key.
    void plugsAndPairsInTheRecord()
    {
        LoopbackOptions plug;
        plug.port = QStringLiteral("echo");
        plug.echo = true;
        const TestRecord echo = LoopbackReport::testOf(plug, QString());
        QCOMPARE(echo.direction, "round-trip");
        QJsonObject o;
        echo.writeTo(o);
        QVERIFY(!o.contains("partner"));

        LoopbackOptions pair;
        pair.port = QStringLiteral("pair");
        pair.paired = true;
        pair.partnerName = QStringLiteral("bay-2");
        pair.partnerMode = NetworkChannel::Mode::TcpServer;
        pair.partnerLocalPort = 3001;
        const TestRecord t = LoopbackReport::testOf(pair, QString());
        QJsonObject written;
        t.writeTo(written);
        QCOMPARE(written["partner"].toObject()["name"].toString(), "bay-2");
        QCOMPARE(written["partner"].toObject()["mode"].toString(), "tcp-server");
        const TestRecord back = TestRecord::fromJson(written);
        QVERIFY(back.partner);
        QCOMPARE(back.partner->localPort, 3001);
        QCOMPARE(back.partnerName, "bay-2");
        QVERIFY(!TestRecord::fromJson(o).partner);
    }

    void interruptedDirectionInTheRecord()
    {
        LoopbackOptions options;
        options.port = QStringLiteral("Com1");
        options.direction = LoopbackOptions::Direction::AToB;
        options.bytes = 1000;
        DirectionResult d;
        d.bytesSent = 300;
        d.bytesReceived = 300;
        d.ending = DirectionEnd::Interrupted;
        d.interrupted = true;
        RepetitionResult r;
        r.directions << d;
        r.interrupted = true;
        const QJsonObject json = LoopbackReport{options, QString(), {r}}.json();
        const QJsonObject dir = json["repetitions"][0].toObject()["directions"][0].toObject();
        QCOMPARE(dir["passed"].toBool(true), false);
        QCOMPARE(dir["ended_by"].toString(), "interrupted");
        QCOMPARE(json["passed"].toBool(true), false);
        const QString text = LoopbackReport::text(RunRecord::fromJson(json));
        QVERIFY2(text.contains("  result              INTERRUPTED\n"), qPrintable(text));
        QVERIFY2(text.endsWith("\nINTERRUPTED: 1 of 1 directions stopped before all their bytes "
                               "came back, nothing wrong in what arrived\n"),
                 qPrintable(text));
    }

    // A direction that came faster than its line says so in a key of its own, and the text
    // read back from the record gives no share of the line.
    void fasterThanTheLineInTheRecord()
    {
        LoopbackOptions options;
        options.port = QStringLiteral("Com1");
        options.direction = LoopbackOptions::Direction::AToB;
        options.serial.baudrate = 115200;
        DirectionResult d;
        d.bytesSent = d.bytesReceived = 100;
        d.lineBytesPerSecond = options.lineBytesPerSecond();
        d.throughput = d.lineBytesPerSecond;
        d.fasterThanLine = true;
        RepetitionResult r;
        r.directions << d;
        const QJsonObject json = LoopbackReport{options, QString(), {r}}.json();
        const QJsonObject dir = json["repetitions"][0].toObject()["directions"][0].toObject();
        QCOMPARE(dir["faster_than_line"].toBool(), true);
        QCOMPARE(dir["line_share"].toDouble(), 1.0);
        const QString text = LoopbackReport::text(RunRecord::fromJson(json));
        QVERIFY2(text.contains("  throughput          at least the line's 11520 B/s: faster than "
                               "the line, the serial side is not a real UART\n"),
                 qPrintable(text));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shortLine");
        QTest::newRow("client") << "tcp-client"
                                << "none"
                                << "none"
                                << "TCP client to h:2051"
                                << "tcp-client:h:2051"
                                << "9600 baud 8N1, flow control none"
                                << "9600 8N1";
        QTest::newRow("server") << "tcp-server"
                                << "even"
                                << "rtscts"
                                << "TCP server on port 2050"
                                << "tcp-server:2050"
                                << "9600 baud 8E1, flow control rtscts"
                                << "9600 8E1 rtscts";
        QTest::newRow("udp") << "udp"
                             << "space"
                             << "xonxoff"
                             << "UDP to h:2051, receiving on port 2050"
                             << "udp:h:2051 (local 2050)"
                             << "9600 baud 8S1, flow control xonxoff"
                             << "9600 8S1 xonxoff";
    }
    void texts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, parity);
        QFETCH(QString, flow);
        NetworkRecord n{mode, QStringLiteral("h"), 2051, 2050};
        SerialRecord s;
        s.baud = 9600;
        s.parity = parity;
        s.flow = flow;
        QTEST(RunTexts::networkText(n), "network");
        QTEST(RunTexts::networkCell(n, RunTexts::LocalPort::Shown), "cell");
        QTEST(RunTexts::lineText(s), "line");
        QTEST(RunTexts::shortLineText(s), "shortLine");
    }

    // The layout of two converters: c1 passes twice at different rates in each direction, c2's
    // A to B ends 3 bytes short in its second repetition.
    void layoutOfTwoConverters()
    {
        StationLog log = planOf({"c1", "c2"});
        log.add(
            repetition(1, "c1", 1, 0.25, 1.0, {direction(kAToB, 11520), direction(kBToA, 5760)}));
        log.add(
            repetition(2, "c2", 1, 0.25, 1.0, {direction(kAToB, 11520), direction(kBToA, 11520)}));
        log.add(
            repetition(1, "c1", 2, 1.0, 2.0, {direction(kAToB, 11520), direction(kBToA, 5760)}));
        log.add(repetition(2, "c2", 2, 1.0, 2.0,
                           {direction(kAToB, 5760, 997), direction(kBToA, 11520)}));
        log.add(RunEndRecord{QDateTime(), 2.0, 2, 1, false, false, {}, {}});
        const ReportLayout l = ReportLayout::of(log);

        QVERIFY(!l.slices);
        QCOMPARE(l.columns, 2);
        QCOMPARE(l.topThroughput, 11520.0);
        QCOMPARE(l.grid.size(), 2);
        QCOMPARE(l.grid[1].cells[0].state, "pass");
        QCOMPARE(l.grid[1].cells[1].state, "fail");
        QCOMPARE(l.grid[1].cells[1].tip, "c2, repetition 2: FAILED");

        // Axis numbers: the throughput from 0 to the fastest line, the time over the run.
        QCOMPARE(l.throughputTicks.size(), 3);
        QCOMPARE(l.throughputTicks[0].label, "0");
        QCOMPARE(l.throughputTicks[1].label, "5760");
        QCOMPARE(l.throughputTicks[2].label, "11520");
        QCOMPARE(l.throughputTicks[0].at, ReportLayout::plotBottom());
        QCOMPARE(l.throughputTicks[2].at, double(ReportLayout::kChartTop));
        QCOMPARE(l.timeTicks.first().label, "0.0 s");
        QCOMPARE(l.timeTicks.last().label, "2.0 s");
        QCOMPARE(l.timeTicks.last().at,
                 double(ReportLayout::kChartWidth - ReportLayout::kChartRight));

        // Each direction a series of its own: B to A at half the rate is not drawn over A to B.
        const RowChart &c1 = l.charts[0];
        QCOMPARE(c1.series.size(), 2);
        QCOMPARE(c1.series[0].direction, kAToB);
        QCOMPARE(c1.series[1].direction, kBToA);
        QCOMPARE(c1.series[0].points.size(), 2);
        QCOMPARE(c1.series[0].points[0].y, double(ReportLayout::kChartTop));
        QCOMPARE(c1.series[1].points[0].y, l.throughputTicks[1].at);
        QVERIFY(c1.series[0].points[0].x < c1.series[0].points[1].x);
        QVERIFY(c1.series[0].shortEnds.isEmpty() && c1.failures.isEmpty());

        // c2's short end sits on its A to B point of repetition 2, with the failure below it.
        const RowChart &c2 = l.charts[1];
        QCOMPARE(c2.series[0].shortEnds.size(), 1);
        const ShortEnd &e = c2.series[0].shortEnds[0];
        QCOMPARE(e.repetition, 2);
        QCOMPARE(e.bytesShort, 3);
        QCOMPARE(e.x, c2.series[0].points[1].x);
        QCOMPARE(e.y, c2.series[0].points[1].y);
        QVERIFY(c2.series[1].shortEnds.isEmpty());
        QCOMPARE(c2.failures.size(), 1);
        QCOMPARE(c2.failures[0].x, e.x);

        const Markup m = readMarkup(HtmlReport::render(log));
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.shortEnds, 1);
        QVERIFY2(m.tickTexts.contains("11520") && m.tickTexts.contains("2.0 s"),
                 qPrintable(m.tickTexts.join(',')));
    }

    void layoutSlicesALongRun()
    {
        StationLog log = planOf({"c1"});
        const int reps = ReportLayout::kMaxColumns * 2;
        for (int n = 1; n <= reps; ++n)
            log.add(repetition(1, "c1", n, n - 1, n,
                               {direction(kAToB, 11000, n == reps ? 990 : 1000)}));
        const ReportLayout l = ReportLayout::of(log);
        QVERIFY(l.slices);
        QCOMPARE(l.columns, ReportLayout::kMaxColumns);
        QCOMPARE(l.sliceSeconds, 2.0);
        QCOMPARE(l.grid[0].cells.size(), ReportLayout::kMaxColumns);
        // The last repetition ends at the run's end, past the last slice's start.
        QCOMPARE(l.grid[0].cells.last().state, "fail");
        QCOMPARE(l.grid[0].cells.last().tip, "c1, 3 min 58 s to 4 min 0 s: 2 passed, 1 failed");
        QCOMPARE(l.grid[0].cells[0].state, "pass");
        QCOMPARE(l.columnTicks.size(), 10);
        QCOMPARE(l.columnTicks[1].label, "24.0 s");
        // At most a point per pixel column.
        QVERIFY(l.charts[0].series[0].points.size() <= ReportLayout::kChartWidth -
                                                           ReportLayout::kChartLeft -
                                                           ReportLayout::kChartRight + 1);
    }

    // Names from a plan or a JSON Lines file are names: never markup, never a place for "%1"
    // to be filled in, and never a character XML cannot hold.
    void namesStayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("printed"); // in the text for a terminal
        QTest::newRow("percent") << "bay%1%2"
                                 << "bay%1%2"
                                 << "bay%1%2";
        QTest::newRow("markup") << "<b>&amp;\"x\"</b>"
                                << "<b>&amp;\"x\"</b>"
                                << "<b>&amp;\"x\"</b>";
        // An escape sequence in a name would clear a terminal or recolour it.
        QTest::newRow("control") << QStringLiteral("bay\x01 2\x1b[0m")
                                 << QStringLiteral("bay\uFFFD 2\uFFFD[0m")
                                 << QStringLiteral("bay\\x01 2\\x1b[0m");
        QTest::newRow("lone surrogate")
            << QString(QChar(0xD800)) + "x" << QString(QChar(QChar::ReplacementCharacter)) + "x"
            << QString(QChar(0xD800)) + "x";
        QTest::newRow("astral") << QStringLiteral("bay \U0001F600")
                                << QStringLiteral("bay \U0001F600")
                                << QStringLiteral("bay \U0001F600");
    }
    void namesStayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QString, printed);
        StationLog log = planOf({name});
        log.add(repetition(1, name, 1, 0.2, 1, {direction(kAToB, 11000, 900)}));
        log.add(CannotRunRecord{2, name, 0.1, QStringLiteral("cannot open ") + name});
        const QString html = HtmlReport::render(log);
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.gridNames.value(1), shown);
        QVERIFY(m.headings.contains(shown));
        const QString text = StationReport::text(log);
        QVERIFY2(text.contains(QStringLiteral("  ") + printed + QStringLiteral("  ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("could not run: cannot open ") + printed),
                 qPrintable(text));
        QVERIFY(std::none_of(text.begin(), text.end(),
                             [](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\n'); }));
    }

    // Two stations' runs, the second started a minute later and losing bytes on one converter:
    // one report, rows numbered on, times on one clock, every row named with its station.
    void twoStationsInOneReport()
    {
        QList<std::pair<StationFile, StationLog>> runs;
        runs.append({{"pc1", "share/pc1.jsonl"}, stationRun({"a1", "a2"}, 0)});
        StationLog second = stationRun({"b1", "b2", "b3"}, 60);
        second.add(repetition(2, "b2", 2, 1.5, 2.5, {direction(kAToB, 9000, 990)}));
        runs.append({{"pc2", "share/pc2.jsonl"}, std::move(second)});
        QString error;
        const StationLog log = StationLog::gather(runs, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(log.rowCount(), 5);
        QCOMPARE(log.stations().size(), 2);
        QStringList names;
        for (const RowSummary &s : log.summaries())
            names << QString::number(s.row()) + ':' + s.name() + '@' +
                         log.stationOf(s.row())->source.station;
        QCOMPARE(names, (QStringList{"1:a1@pc1", "2:a2@pc1", "3:b1@pc2", "4:b2@pc2", "5:b3@pc2"}));
        // The second station's repetitions on the first one's clock.
        QCOMPARE(log.repetitions().last().row, 4);
        QCOMPARE(log.repetitions().last().startSeconds, 61.5);
        QCOMPARE(log.start().started, QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC));
        QVERIFY(!log.cutShort());
        QCOMPARE(log.end()->seconds, 61.5);
        QCOMPARE(log.end()->rows, 5);

        const Markup m = readMarkup(HtmlReport::render(log));
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.stations, (QStringList{"pc1", "pc2"}));
        QCOMPARE(m.gridStations.values(), (QStringList{"pc1", "pc1", "pc2", "pc2", "pc2"}));
        QCOMPARE(m.failedRows, QList<int>{4});
        QCOMPARE(m.passingRows, (QList<int>{1, 2, 3, 5}));
        QVERIFY(m.noteIds.isEmpty());

        // One file cut short: the report says which.
        runs.clear();
        runs.append({{"pc1", "pc1.jsonl"}, stationRun({"a1"}, 0)});
        runs.append({{"pc2", "pc2.jsonl"}, stationRun({"b1"}, 0, false)});
        const StationLog cut = StationLog::gather(runs, &error);
        QVERIFY(cut.cutShort());
        const QString html = HtmlReport::render(cut);
        QVERIFY(readMarkup(html).noteIds.contains("cut-short"));
        QVERIFY2(html.contains("the record of pc2.jsonl ends without the run's end"),
                 qPrintable(html.left(3000)));
    }

    // A converter in two stations' files, or two files of one station name, is refused with
    // both files named.
    void gatherRefusesWhatIsTwice_data()
    {
        QTest::addColumn<QStringList>("stations");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("error");
        QTest::newRow("a converter twice")
            << QStringList{"pc1", "pc2"} << QStringList{"b1", "a2"}
            << "the converter 'a2' is in both pc1.jsonl and pc2.jsonl";
        QTest::newRow("a station twice") << QStringList{"pc1", "pc1"} << QStringList{"b1"}
                                         << "pc1.jsonl and pc1.jsonl both name the station 'pc1'";
    }
    void gatherRefusesWhatIsTwice()
    {
        QFETCH(QStringList, stations);
        QFETCH(QStringList, second);
        QFETCH(QString, error);
        QList<std::pair<StationFile, StationLog>> runs;
        runs.append({{stations[0], "pc1.jsonl"}, stationRun({"a1", "a2"}, 0)});
        runs.append({{stations[1], stations[1] + ".jsonl"}, stationRun(second, 0)});
        QString why;
        const StationLog log = StationLog::gather(runs, &why);
        QCOMPARE(why, error);
        QCOMPARE(log.rowCount(), 0);
    }

    // A batch of 256 converters over a long run: the shares across the batch and the grid
    // come first, then a section for each failed converter only, the passing ones a line
    // each, the plan last; charts only for the failed ones; well-formed, and a size that
    // grows with the converters, not with the repetitions.
    void layoutOfABatchOf256()
    {
        constexpr int kRows = 256;
        constexpr int kReps = ReportLayout::kMaxColumns * 2; // each a time slice of two
        QStringList names;
        for (int i = 1; i <= kRows; ++i)
            names << QStringLiteral("conv%1").arg(i);
        StationLog log = planOf(names);
        // conv17 corrupts once half way; conv200 is slow in its first hour; conv256 never ran.
        for (int n = 1; n <= kReps; ++n) {
            for (int row = 1; row < kRows; ++row) {
                const bool bad = row == 17 && n == kReps / 2;
                const double rate = row == 200 && n <= 10 ? 5760 : 11500;
                log.add(repetition(
                    row, names[row - 1], n, n - 1, n,
                    {direction(kAToB, rate, bad ? 990 : 1000), direction(kBToA, 11400)}));
            }
        }
        log.add(CannotRunRecord{kRows, names.last(), 0, QStringLiteral("connection refused")});
        log.add(RunEndRecord{QDateTime(), double(kReps), kRows, kRows - 2, false, false, {}, {}});

        const ReportLayout l = ReportLayout::of(log);
        QVERIFY(l.slices);
        QCOMPARE(l.grid.size(), kRows);
        QCOMPARE(l.batch.size(), 2);
        const BatchSeries &ab = l.batch[0];
        QCOMPARE(ab.direction, kAToB);
        QCOMPARE(ab.bands.size(), ReportLayout::kMaxColumns);
        QCOMPARE(ab.bands[0].converters, kRows - 1);
        QCOMPARE(ab.bands[0].lowest, 5760.0 / 11520);
        QCOMPARE(ab.bands[0].median, 11500.0 / 11520);
        QCOMPARE(ab.bands[10].lowest, 11500.0 / 11520); // conv200 is back to speed
        QCOMPARE(ab.lowestName, "conv200");
        QCOMPARE(ab.lowestRepetition, 1);

        const QString html = HtmlReport::render(log);
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.gridNames.size(), kRows);
        QCOMPARE(m.sections, (QStringList{"Across the batch", "At a glance", "Failed converters",
                                          "Throughput over time", "Passing converters", "Plan"}));
        QCOMPARE(m.failedRows, (QList<int>{17, kRows}));
        QCOMPARE(m.passingRows.size(), kRows - 2);
        QCOMPARE(m.batchCharts, 2);
        QCOMPARE(m.chartDirections, (QStringList{"17:a-to-b", "17:b-to-a"}));
        // About 7 kB a converter, whatever the length of the run.
        QVERIFY2(html.size() < kRows * 8000, qPrintable(QString::number(html.size())));
    }

    // A plan of two plugs and a cabled pair, read back from its JSON Lines file as
    // --report-from reads it: the text report counts the pair as its two converters and names
    // both network sides; the HTML report names both converters, each with its network side,
    // in the grid, the pair's failure section or its line among the passing ones, and the plan.
    void aCabledPairInTheReports_data()
    {
        QTest::addColumn<bool>("pairFails");
        QTest::addColumn<QString>("closing");
        QTest::newRow("the pair fails")
            << true << "\n2 of 4 converters passed (a cabled pair passes or fails as one)\n";
        QTest::newRow("the pair passes")
            << false << "\n4 of 4 converters passed (a cabled pair passes or fails as one)\n";
    }
    void aCabledPairInTheReports()
    {
        QFETCH(bool, pairFails);
        QFETCH(QString, closing);
        const QByteArray jsonl = plugsAndAPair(pairFails);
        const StationLog log = StationLog::parse(jsonl);
        QVERIFY(!log.cutShort());
        QCOMPARE(log.end()->converters, 4);
        QCOMPARE(log.end()->convertersPassed, pairFails ? 2 : 4);
        QCOMPARE(log.end()->rowsPassed, pairFails ? 2 : 3); // rows stay tests
        const QList<QJsonObject> lines = linesOf(jsonl);
        QCOMPARE(compact(writtenAgain(lines.last())), compact(lines.last()));

        const QString text = StationReport::text(log);
        QVERIFY2(text.startsWith("Plan    rack.csv, 4 converter(s) in 3 tests (1 cabled pair(s)), "
                                 "seed 7 (row n: seed + n)\n"),
                 qPrintable(text));
        QVERIFY2(text.endsWith(closing), qPrintable(text));
        QVERIFY2(text.contains("  bay3+bay4  pair    tcp-client:192.168.0.203:2051 + "
                               "tcp-client:192.168.0.204:2051  "),
                 qPrintable(text));
        QVERIFY2(text.contains("  p1         echo    tcp-client:192.168.0.201:2051  "),
                 qPrintable(text));

        const QString pairText = QStringLiteral(
            "bay3 (tcp-client:192.168.0.203:2051) + bay4 (tcp-client:192.168.0.204:2051)");
        const QString html = HtmlReport::render(log);
        QXmlStreamReader xml(html);
        QString gridTip, section, passingLine, verdictLine, planNetwork;
        QList<int> failed;
        int pairLines = 0;
        QString where; // the element being read: "failed", "passing" or "plan"
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            const QString cls = a.value("class").toString();
            if (cls == QLatin1String("grid-row") && a.value("data-row") == QLatin1String("3")) {
                QCOMPARE(a.value("data-partner").toString(), "bay4");
                xml.readNextStartElement(); // the label
                xml.readNextStartElement(); // its tip
                gridTip = xml.readElementText();
            } else if (cls == QLatin1String("failures")) {
                failed << a.value("data-row").toInt();
            } else if (cls == QLatin1String("pair")) {
                ++pairLines;
                QCOMPARE(a.value("data-partner").toString(), "bay4");
                (where == QLatin1String("passing") ? passingLine : section) = xml.readElementText();
            } else if (a.value("id") == QLatin1String("passing")) {
                where = QStringLiteral("passing");
            } else if (a.value("id") == QLatin1String("plan")) {
                where = QStringLiteral("plan");
            } else if (where == QLatin1String("plan") && xml.name() == QLatin1String("td") &&
                       planNetwork.isEmpty()) {
                const QString cell = xml.readElementText();
                if (cell.contains(QLatin1String(" + ")))
                    planNetwork = cell;
            } else if (xml.name() == QLatin1String("p") && verdictLine.isEmpty()) {
                verdictLine = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(gridTip, "cabled pair " + pairText);
        QCOMPARE(planNetwork, "tcp-client:192.168.0.203:2051 + tcp-client:192.168.0.204:2051");
        QCOMPARE(pairLines, 1);
        const QString pairLine =
            "Cabled pair: " + pairText + "; A to B from bay4 to bay3, B to A back";
        QCOMPARE(pairFails ? section : passingLine, pairLine);
        QCOMPARE(failed, pairFails ? QList<int>{3} : QList<int>{});
        QVERIFY2(verdictLine.startsWith(QStringLiteral("%1 %2 of 4 converters passed (a cabled "
                                                       "pair passes or fails as one)")
                                            .arg(pairFails ? "FAIL" : "PASS")
                                            .arg(pairFails ? 2 : 4)),
                 qPrintable(verdictLine));
    }

    // Gathered from two stations' files: the pair and its converters stay in their file's
    // rows, and a converter of a pair that another file names alone is refused.
    void aCabledPairFromTwoStations()
    {
        QList<std::pair<StationFile, StationLog>> runs;
        runs.append({{"pc1", "pc1.jsonl"}, StationLog::parse(plugsAndAPair(true))});
        runs.append({{"pc2", "pc2.jsonl"}, stationRun({"q1"}, 30)});
        QString error;
        const StationLog log = StationLog::gather(runs, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The second file is older than its converter counts: the gathered end has none, and
        // the reports count from the plan.
        QVERIFY(log.end() && !log.end()->converters);
        const QString text = StationReport::text(log);
        QVERIFY2(text.endsWith("\n3 of 5 converters passed (a cabled pair passes or fails as "
                               "one)\n"),
                 qPrintable(text));
        const QString html = HtmlReport::render(log);
        QVERIFY2(html.contains("Cabled pair: bay3 (tcp-client:192.168.0.203:2051) + bay4 "
                               "(tcp-client:192.168.0.204:2051)"),
                 qPrintable(html));
        QVERIFY2(html.contains("<td>pc1</td><td>pc1.jsonl</td>"), qPrintable(html));
        const Markup m = readMarkup(html);
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        QCOMPARE(m.stations, (QStringList{"pc1", "pc2"}));
        QVERIFY2(html.contains("<td class=\"n\">2 of 4</td>"), qPrintable(html));

        runs.clear();
        runs.append({{"pc1", "pc1.jsonl"}, StationLog::parse(plugsAndAPair(true))});
        runs.append({{"pc2", "pc2.jsonl"}, stationRun({"bay4"}, 30)});
        const StationLog refused = StationLog::gather(runs, &error);
        QCOMPARE(error, "the converter 'bay4' is in both pc1.jsonl and pc2.jsonl");
        QCOMPARE(refused.rowCount(), 0);
    }

    // A plan's file name with "%1" in it is printed as it is, and one with a line break or an
    // escape shows them rather than sending them to the terminal.
    void planNameStaysAName_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("printed");
        QTest::newRow("percent") << "rack%1%2.csv"
                                 << "rack%1%2.csv";
        QTest::newRow("control") << QStringLiteral("rack\n\x1b[2J.csv")
                                 << QStringLiteral("rack\\x0a\\x1b[2J.csv");
    }
    void planNameStaysAName()
    {
        QFETCH(QString, plan);
        QFETCH(QString, printed);
        StationLog log = planOf({"c1"});
        RunStartRecord start = log.start();
        start.plan = plan;
        log.add(start);
        QVERIFY2(StationReport::text(log).startsWith("Plan    " + printed +
                                                     ", 1 converter(s), seed 7 "
                                                     "(converter n: seed + n)\n"),
                 qPrintable(StationReport::text(log)));
    }

    // A device that takes nothing: the write fails with its reason, for a file and a stream.
    void fullDevice()
    {
        QString why;
        QVERIFY(!writeWholeFile(QStringLiteral("/dev/full"), QByteArray(100, 'x'), &why));
        QVERIFY2(why.contains("No space"), qPrintable(why));
        FILE *full = std::fopen("/dev/full", "w");
        QVERIFY(full);
        why.clear();
        QVERIFY(!writeStream(full, QByteArray(100, 'x'), &why));
        QVERIFY2(why.contains("No space"), qPrintable(why));
        std::fclose(full);
    }

    // Written whole, over what was there, leaving nothing else behind; a directory is no file.
    void wholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.html");
        QString why;
        QVERIFY(writeWholeFile(path, "old", &why));
        const QByteArray bytes(300000, 'x');
        QVERIFY2(writeWholeFile(path, bytes, &why), qPrintable(why));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.html"});
        QVERIFY(!writeWholeFile(dir.path(), bytes, &why));
        QCOMPARE(why, "Is a directory");
    }
};

} // namespace kelvo

QTEST_GUILESS_MAIN(kelvo::TestRunRecords)
#include "tst_run_records.moc"
