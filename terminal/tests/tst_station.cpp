// The test station's pure parts: the plan file and its usage errors, the station's options,
// the summaries, the JSON Lines read back (whole or cut short), the HTML report checked with an
// XML reader, the progress lines, and a direction judged when it is interrupted.

#include "cli/csv_table.h"
#include "cli/station_options.h"
#include "cli/station_progress.h"
#include "loopback/direction_transfer.h"
#include "station/html_report.h"
#include "station/input_file.h"
#include "station/log.h"
#include "station/plan.h"
#include "station/summary.h"
#include "station/text_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/stat.h>

namespace kelvo {

namespace {

using Rows = QList<QStringList>;

Rows cellsOf(const CsvTable &t)
{
    Rows rows;
    for (const CsvTable::Row &r : t.rows())
        rows << (QStringList{QString::number(r.line)} + r.cells);
    return rows;
}

// Builds one direction's part of a repetition line. The offset decides the outcome: the default -1
// gives a pass with 1000 of 1000 bytes, and zero or more gives a failure with one byte missing,
// 999 received, first differing at that offset.
QJsonObject direction(const QString &dir, double throughput, double gap, qint64 offset = -1)
{
    QJsonObject d;
    d["direction"] = dir;
    d["bytes_sent"] = 1000;
    d["bytes_received"] = offset < 0 ? 1000 : 999;
    d["throughput_bytes_per_second"] = throughput;
    // 11520 is the line_bytes_per_second that runStart() gives its rows: 115200 baud at ten bits a
    // byte (start, eight data, stop). Change one and the other has to follow, or the shares no
    // longer fit the plan.
    d["line_share"] = throughput / 11520.0;
    d["longest_gap_seconds"] = gap;
    d["passed"] = offset < 0;
    d["bytes_missing"] = offset < 0 ? 0 : 1;
    if (offset >= 0) {
        QJsonObject diff;
        diff["offset"] = offset;
        // The context starts eight bytes before the difference, so 4999 gives 4991 and the
        // differing byte is the ninth shown. There the expected text has 08 and the received one
        // already has 09, as when one byte was lost. An offset below 8 would make this negative;
        // the tests here use 77, 500 and 4999.
        diff["context_offset"] = offset - 8;
        diff["expected"] = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
        diff["received"] = "00 01 02 03 04 05 06 07 09 0a 0b 0c 0d 0e 0f 10";
        d["first_difference"] = diff;
    } else {
        // A direction that passed still carries the key, with an explicit null, so the reader has
        // to tell null from an object and not only a present key from a missing one.
        d["first_difference"] = QJsonValue(QJsonValue::Null);
    }
    return d;
}

// Wraps directions into one repetition line. The verdict is worked out from the directions, so the
// two cannot contradict each other; an empty list would count as passed. The interrupted flag is
// written beside the verdict and does not change it.
QJsonObject repetition(int row, int n, double start, double end, QJsonArray dirs,
                       bool interrupted = false)
{
    bool passed = true;
    for (const QJsonValue &d : dirs)
        passed = passed && d.toObject().value("passed").toBool();
    QJsonObject o;
    o["type"] = "repetition";
    o["row"] = row;
    // Has to give the same name as runStart() for the same row number, since the tests look for
    // rows under c1, c2 and so on.
    o["name"] = QStringLiteral("c%1").arg(row);
    o["repetition"] = n;
    o["start_seconds"] = start;
    o["end_seconds"] = end;
    o["interrupted"] = interrupted;
    o["passed"] = passed;
    o["directions"] = dirs;
    return o;
}

// Builds the line that opens a log: the whole plan with its rows numbered from 1. The summaries
// and the report take their rows from here, which is how a row that never ran still appears. Seeds
// follow the plan's rule, the run's 7 plus the row number, so row 1 has 8.
QJsonObject runStart(int rows)
{
    QJsonArray list;
    for (int r = 1; r <= rows; ++r) {
        QJsonObject serial{{"port", QStringLiteral("Com%1").arg(r)},
                           {"baud", 115200},
                           {"data_bits", 8},
                           {"parity", "none"},
                           {"stop_bits", "1"},
                           {"flow", "none"},
                           {"line_bytes_per_second", 11520}};
        QJsonObject network{{"mode", "tcp-client"}, {"host", "192.168.0.200"}, {"port", 2051}};
        list.append(QJsonObject{{"row", r},
                                {"name", QStringLiteral("c%1").arg(r)},
                                {"serial", serial},
                                {"network", network},
                                {"bytes", 1000},
                                {"direction", "both"},
                                {"pattern", "random"},
                                {"seed", 7 + r}});
    }
    return QJsonObject{{"type", "run_start"}, {"tool", "kelvo-loopback"},
                       {"version", "1.0.0"},  {"started", "2026-12-16T10:00:00.000Z"},
                       {"plan", "rack.csv"},  {"seed", 7},
                       {"rows", list}};
}

// Three rows: c1 passes twice, c2 fails its second repetition at offset 4999, c3 never ran.
QByteArray sampleJsonl()
{
    // The tests depend on these figures. For c1 from a to b, 11000 and 11400 give a lowest rate of
    // 11000 and a mean of 11200, and 0.5 is its longest gap. The repetitions of the two rows
    // alternate in order of their end times, as with converters tested side by side, so a reader
    // has to sort them by row.
    QList<QJsonObject> lines;
    lines << runStart(3);
    lines << repetition(1, 1, 0.25, 1.5,
                        {direction("a-to-b", 11000, 0.01), direction("b-to-a", 11200, 0.02)});
    lines << repetition(2, 1, 0.25, 1.6,
                        {direction("a-to-b", 10000, 0.01), direction("b-to-a", 10500, 0.03)});
    lines << repetition(1, 2, 1.5, 2.8,
                        {direction("a-to-b", 11400, 0.5), direction("b-to-a", 11300, 0.02)});
    lines << repetition(2, 2, 1.6, 2.9,
                        {direction("a-to-b", 9000, 0.01, 4999), direction("b-to-a", 10400, 0.01)});
    // Row 3 gets a reason and no repetition, the case of a converter whose test could not start.
    lines << QJsonObject{{"type", "cannot_run"},
                         {"row", 3},
                         {"name", "c3"},
                         {"reason", "cannot open /dev/ttyUSB9: No such file or directory"}};
    // This closing line is what makes the log complete; a log that ends without it is reported as
    // cut short.
    lines << QJsonObject{{"type", "run_end"}, {"seconds", 3.0}, {"interrupted", false}};
    QByteArray out;
    // Compact JSON holds no raw line breaks, as those inside strings are escaped, so each object
    // takes exactly one line.
    for (const QJsonObject &o : lines)
        out += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

// The report's grid: row number -> the state of each cell, and every outside reference.
struct ReportParts {
    // A sorted map, so its keys come out in row order and can be compared with a plain list.
    QMap<int, QStringList> grid;
    QStringList offsets;
    QStringList references;
    QString verdict;
    bool cutShort = false;
    QString error;
};

// Reads the page as XML on purpose: an unclosed tag or a bare ampersand becomes an error that the
// tests can show, where a browser would quietly mend it. The findings gathered up to that point
// are still returned, so callers check the error first.
ReportParts readReport(const QString &html)
{
    ReportParts parts;
    QXmlStreamReader xml(html);
    // Holds the row of the last grid-row element seen, and the cells that follow are filed under
    // it. A cell ahead of the first grid-row would end up under key 0 and show up as an extra row.
    int row = 0;
    bool inOffset = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            for (const QXmlStreamAttribute &attr : a) {
                const QString v = attr.value().toString();
                if (attr.name() == QLatin1String("src") || attr.name() == QLatin1String("href"))
                    parts.references << v;
            }
            const QString cls = a.value("class").toString();
            if (cls == QLatin1String("grid-row"))
                row = a.value("data-row").toInt();
            // The blank is part of the match: "cell pass" is filed as "pass", while a class that
            // is only "cell" is passed over. If the report's class names change, these five
            // characters have to change with them.
            if (cls.startsWith(QLatin1String("cell ")))
                parts.grid[row] << cls.mid(5);
            // These elements count even without an address, so an inline script is listed too.
            // That makes an empty list of references mean a page that stands on its own.
            if (xml.name() == QLatin1String("link") || xml.name() == QLatin1String("script") ||
                xml.name() == QLatin1String("img") || xml.name() == QLatin1String("iframe"))
                parts.references << xml.name().toString();
            if (a.value("id") == QLatin1String("cut-short"))
                parts.cutShort = true;
            // Moves the reader on to the element's end tag. The verdict must therefore be plain
            // text: a child element inside it would raise a reader error.
            if (a.value("id") == QLatin1String("verdict"))
                parts.verdict = xml.readElementText();
            // Set anew at each start tag, so text is taken only when it directly follows the tag
            // of an offset element. A nested element without that class switches it off again.
            inOffset = cls.contains(QLatin1String("offset"));
        } else if (xml.isCharacters() && inOffset) {
            parts.offsets << xml.text().toString();
            inOffset = false;
        } else if (xml.isEndElement()) {
            // An offset element with no text adds nothing, and text after its end tag is not
            // mistaken for its content.
            inOffset = false;
        }
    }
    // The loop also ends on an error, because atEnd() is then true, so the error has to be asked
    // for separately here.
    if (xml.hasError())
        parts.error = xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber());
    // Searches the raw text as well, since a style rule can fetch something without any src or
    // href attribute. The match is deliberately coarse: a web address in ordinary text, or a
    // namespace declaration holding one, would count too.
    if (html.contains(QLatin1String("http")) || html.contains(QLatin1String("url(")) ||
        html.contains(QLatin1String("@import")))
        parts.references << QStringLiteral("text");
    return parts;
}

} // namespace

// A slot whose name ends in _data fills a table, and Qt Test runs the slot of the same name once
// for each row of it. The expected values sit in the tables and the checks in the slots, so a new
// case usually needs only a new row. The other slots carry their own data.
class TestStation : public QObject {
    Q_OBJECT
private slots:
    void csvForms_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Rows>("rows"); // line, then the cells
        QTest::newRow("plain") << QByteArray("a,b\n1,2\n")
                               << Rows{{"1", "a", "b"}, {"2", "1", "2"}};
        QTest::newRow("CRLF, blank rows, no last newline")
            << QByteArray("a,b\r\n\r\n,\r\n 1 , 2") << Rows{{"1", "a", "b"}, {"4", "1", "2"}};
        QTest::newRow("quoted comma, quote and line break")
            << QByteArray("name,x\n\"a, \"\"b\"\"\r\nc\",2\nz,3\n")
            << Rows{{"1", "name", "x"}, {"2", "a, \"b\"\nc", "2"}, {"4", "z", "3"}};
        // Without the mark being skipped, the first column's name would begin with an invisible
        // character and match nothing. The second row has one filled cell, so it stays, with its
        // empty cells kept in place to hold the columns. In the literal, the letter s ends the
        // last hex escape; a header beginning with a to f would be swallowed by it.
        QTest::newRow("byte order mark, empty cells")
            << QByteArray("\xef\xbb\xbfserial,,baud\n,x,\n")
            << Rows{{"1", "serial", "", "baud"}, {"2", "", "x", ""}};
        // Quotes keep the blanks that an unquoted cell loses.
        QTest::newRow("quoted keeps blanks")
            << QByteArray("\" a \",b\n") << Rows{{"1", " a ", "b"}};
    }
    void csvForms()
    {
        QFETCH(QByteArray, text);
        QFETCH(Rows, rows);
        const CsvTable t = CsvTable::parse(text);
        QVERIFY2(t.ok(), qPrintable(t.error()));
        QCOMPARE(cellsOf(t), rows);
    }

    void csvMistakes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("never closed") << QByteArray("a\n\"b,\nc\n") << 2 << "never closed";
        QTest::newRow("text after the quote")
            << QByteArray("a,b\n1,\"2\"x\n") << 2 << "text after the closing quote of cell 2";
    }
    void csvMistakes()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, error);
        const CsvTable t = CsvTable::parse(text);
        QVERIFY(!t.ok());
        QCOMPARE(t.errorLine(), line);
        // Compares only a part of the message, so its wording around that part may change.
        QVERIFY2(t.error().contains(error), qPrintable(t.error()));
    }

    // A plan or a JSON Lines file is read whole only when it is an ordinary file within the
    // bound: a device, a pipe or a directory would be read forever or not at all.
    void inputFilesAreBounded_data()
    {
        QTest::addColumn<QString>("name");
        // Also tells the test what to set up: zero or more makes a file of that size, -2 makes a
        // pipe, and the other negative values make nothing, as the path is there already or is
        // meant to be missing.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("ordinary") << "rack.csv" << qint64(100) << QString();
        // The bound itself is still accepted; the next case, one byte more, is the first to be
        // refused.
        QTest::newRow("at the bound") << "rack.csv" << kMaxInputFileBytes << QString();
        QTest::newRow("past the bound") << "rack.csv" << kMaxInputFileBytes + 1
                                        << "cannot read the plan DIR/rack.csv: larger than 64 MiB";
        QTest::newRow("device") << "/dev/zero" << qint64(-1)
                                << "cannot read the plan /dev/zero: not a regular file";
        QTest::newRow("pipe") << "fifo" << qint64(-2)
                              << "cannot read the plan DIR/fifo: not a regular file";
        // The empty name leaves the temporary directory's own path with a slash after it, which is
        // why the message reads "DIR/".
        QTest::newRow("folder") << "" << qint64(-3)
                                << "cannot read the plan DIR/: not a regular file";
        QTest::newRow("missing") << "none.csv" << qint64(-4)
                                 << "cannot read the plan DIR/none.csv: No such file or directory";
    }
    void inputFilesAreBounded()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = name.startsWith('/') ? name : dir.path() + '/' + name;
        if (size >= 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size)); // sparse: no 64 MiB written
        } else if (size == -2) {
            // Opening a pipe to read normally waits for a writer, and here there is none. A reader
            // that did not look at the kind of file beforehand could hang the test at this case
            // instead of failing it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        const InputFile in = readInputFile(path, QStringLiteral("the plan"));
        // The temporary directory has a new name in each run, so the table writes DIR and the real
        // path is put in here. The whole message is compared.
        QCOMPARE(in.error, QString(error).replace("DIR", dir.path()));
        // On an error the content has to be empty, so that a caller cannot go on with part of a
        // file.
        QCOMPARE(in.content.size(), in.ok() ? size : 0);
    }

    void planRowsTakeTheCommandLineWhereEmpty()
    {
        const QByteArray csv = "name,serial,network,baud,parity,local_port,bytes,direction\r\n"
                               "first,/dev/pts/10,tcp-client:192.168.0.200:2051,,,,,\r\n"
                               ",/dev/pts/11,tcp-server:3001,9600,even,,5000,a-to-b\r\n"
                               "\r\n"
                               "\"udp, one\",/dev/pts/12,udp:192.168.0.202:2051,,,2060,,\r\n";
        // The command line supplies the values for empty cells, and the last argument is the run's
        // seed. So the first row runs at 57600 with 2000 bytes, and the second at its own 9600
        // with 5000.
        const StationPlan plan = StationPlan::read(
            "rack.csv", csv, {"kelvo-loopback", "--baud", "57600", "--bytes", "2000"}, 100);
        QVERIFY2(plan.ok(), qPrintable(plan.error()));
        QCOMPARE(plan.rows().size(), 3);
        const PlanRow &a = plan.rows()[0];
        const PlanRow &b = plan.rows()[1];
        const PlanRow &c = plan.rows()[2];
        QCOMPARE(a.name, "first");
        QCOMPARE(b.name, "2"); // the row's number
        QCOMPARE(c.name, "udp, one");
        QCOMPARE(c.line, 5);
        QCOMPARE(a.options.serial.baudrate, 57600);
        QCOMPARE(b.options.serial.baudrate, 9600);
        QCOMPARE(b.options.serial.parity, Parity::paEven);
        QCOMPARE(a.options.bytes, 2000);
        QCOMPARE(b.options.bytes, 5000);
        QCOMPARE(b.options.direction, LoopbackOptions::Direction::AToB);
        QCOMPARE(a.options.mode, NetworkChannel::Mode::TcpClient);
        QCOMPARE(a.options.host, "192.168.0.200");
        QCOMPARE(b.options.mode, NetworkChannel::Mode::TcpServer);
        QCOMPARE(b.options.localPort, 3001);
        QCOMPARE(c.options.mode, NetworkChannel::Mode::Udp);
        QCOMPARE(c.options.localPort, 2060);
        // Each row its own seed, the run's plus its number.
        QCOMPARE(a.options.seed, 101u);
        QCOMPARE(c.options.seed, 103u);
        // Nobody gave a seed option here; the plan marks the row's seed as given all the same.
        QVERIFY(a.options.seedGiven);
    }

    // tqv-config's list as it stands: each converter named by its MAC, reached the way its mode
    // says, at the rate its line runs; the columns a test has no use for are passed over.
    void aConverterListIsAnEchoPlan()
    {
        // One converter in each of the three modes. The list has a serial column of its own,
        // holding 1001 and so on; the rows must still come out as echo tests and not take that for
        // a serial port.
        const QByteArray csv =
            "mac,serial,date,board,firmware,dhcp,ip,port,gateway,netmask,timeout,mode,remote_ip,"
            "remote_port,baud,parity,data_bits,char_delay\n"
            "02:54:51:56:00:01,1001,15/12/26,TQV-SIM,1.0.0.5,off,192.168.0.211,2051,192.168.0.1,"
            "255.255.255.0,0,server,192.168.0.100,2050,115200,even,8,0\n"
            "02:54:51:56:00:02,1002,15/12/26,TQV-SIM,1.0.0.5,off,192.168.0.201,3000,192.168.0.1,"
            "255.255.255.0,0,client,192.168.0.100,2050,38400,none,7,0\n"
            "02:54:51:56:00:03,1003,15/12/26,TQV-SIM,1.0.0.5,off,192.168.0.213,4000,192.168.0.1,"
            "255.255.255.0,0,udp,192.168.0.100,2052,9600,none,8,0\n";
        const StationPlan plan = StationPlan::read(
            "batch.csv", csv, {"kelvo-loopback", "--serial", "echo", "--bytes", "1000"}, 10);
        QVERIFY2(plan.ok(), qPrintable(plan.error()));
        QCOMPARE(plan.rows().size(), 3);
        const LoopbackOptions &server = plan.rows()[0].options;
        const LoopbackOptions &client = plan.rows()[1].options;
        const LoopbackOptions &udp = plan.rows()[2].options;
        QCOMPARE(plan.rows()[0].name, "02:54:51:56:00:01");
        QCOMPARE(plan.rows()[2].name, "02:54:51:56:00:03");
        QVERIFY(server.echo && client.echo && udp.echo);
        // The roles are mirrored: a converter that is a server needs a client here, which connects
        // to the list's ip and port.
        QCOMPARE(server.mode, NetworkChannel::Mode::TcpClient);
        QCOMPARE(server.host, "192.168.0.211");
        QCOMPARE(server.remotePort, 2051);
        QCOMPARE(server.serial.baudrate, 115200);
        QCOMPARE(server.serial.parity, Parity::paEven);
        // A converter that is a client dials out, so the test listens, on the port the list gives
        // as the converter's remote_port.
        QCOMPARE(client.mode, NetworkChannel::Mode::TcpServer);
        QCOMPARE(client.localPort, 2050);
        QCOMPARE(client.serial.databits, Databits::db7);
        // UDP uses both halves of the row: data goes to the converter's ip and port, and replies
        // are awaited on its remote_port, 2052.
        QCOMPARE(udp.mode, NetworkChannel::Mode::Udp);
        QCOMPARE(udp.host, "192.168.0.213");
        QCOMPARE(udp.remotePort, 4000);
        QCOMPARE(udp.localPort, 2052);
        QCOMPARE(udp.serial.baudrate, 9600);
        // A network column, where the list has one, is taken over the address.
        const StationPlan own =
            StationPlan::read("batch.csv", "mac,network\n02:54:51:56:00:09,tcp-server:5000\n",
                              {"kelvo-loopback", "--serial", "echo"}, 10);
        QVERIFY2(own.ok(), qPrintable(own.error()));
        // This list has no mode, ip or port column at all, which is allowed because the network
        // column says how to reach the converter.
        QCOMPARE(own.rows()[0].options.localPort, 5000);
    }

    // The two rows of a pair are one test on the first one's line: side B its converter, side A
    // the partner's; the rows after it move up.
    void aCabledPairIsOneTest()
    {
        // Here the second row, y, names the first. The tests of mistakes write it the other way
        // round, with x naming y, so either row may carry the name.
        const QByteArray csv = "name,pair,network,serial\n"
                               "alone,,tcp-client:10.0.0.9:2051,echo\n"
                               "x,,tcp-client:10.0.0.1:2051,\n"
                               "y,x,tcp-server:3001,\n"
                               "last,,tcp-client:10.0.0.8:2051,echo\n";
        const StationPlan plan = StationPlan::read("rack.csv", csv, {"kelvo-loopback"}, 20);
        QVERIFY2(plan.ok(), qPrintable(plan.error()));
        QCOMPARE(plan.rows().size(), 3);
        const PlanRow &pair = plan.rows()[1];
        // The joined name follows the order of the rows in the file, even though it was y that
        // named x.
        QCOMPARE(pair.name, "x+y");
        QCOMPARE(pair.line, 3);
        // A paired row has no serial cell and no echo plug: the far end of its serial cable is the
        // partner, reached over the network.
        QVERIFY(pair.options.paired && !pair.options.echo);
        QCOMPARE(pair.options.host, "10.0.0.1");
        QCOMPARE(pair.options.partnerName, "y");
        QCOMPARE(pair.options.partnerMode, NetworkChannel::Mode::TcpServer);
        QCOMPARE(pair.options.partnerLocalPort, 3001);
        QCOMPARE(pair.options.direction, LoopbackOptions::Direction::Both);
        QCOMPARE(plan.rows()[2].name, "last");
        QCOMPARE(plan.rows()[2].number, 3);
        QCOMPARE(plan.rows()[2].options.seed, StationPlan::rowSeed(20, 3));
    }

    void planMistakes_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // Rows built on this header need four commas to fill its five columns; one cell too many
        // is a mistake of its own, tested below.
        const QByteArray head = "name,serial,network,baud,local_port\n";
        const QString net = "tcp-client:10.0.0.1:2051";
        QTest::newRow("empty file")
            << QByteArray("\n\n") << QStringList{} << "rack.csv: the plan is empty";
        QTest::newRow("header only")
            << head << QStringList{} << "rack.csv: the plan has a header but no converter";
        QTest::newRow("unknown column") << QByteArray("serial,speed\nx,1\n") << QStringList{}
                                        << "rack.csv line 1: unknown column 'speed'";
        // Column names are matched without regard to case, and the message shows the lower-case
        // form.
        QTest::newRow("column twice") << QByteArray("serial,baud,Baud\n") << QStringList{}
                                      << "rack.csv line 1: column 'baud' twice";
        // The message names both the cell to correct and the option whose rule the value broke.
        QTest::newRow("bad baud") << head + "a,/dev/pts/10," + net.toUtf8() + ",fast,\n"
                                  << QStringList{}
                                  << "rack.csv line 2, cell baud: invalid value 'fast' for --baud";
        QTest::newRow("bad network")
            << head + "a,/dev/pts/10,telnet:1.2.3.4:23,,\n"
            << QStringList{}
            << "rack.csv line 2, cell network: 'telnet:1.2.3.4:23' is not a network";
        QTest::newRow("bad port in network")
            << head + "a,/dev/pts/10,tcp-server:99999,,\n"
            << QStringList{}
            << "rack.csv line 2, cell network: invalid value '99999' for --tcp-server";
        QTest::newRow("local port without udp")
            << head + "a,/dev/pts/10," + net.toUtf8() + ",,2060\n"
            << QStringList{}
            << "rack.csv line 2, cell local_port: --local-port goes only with --udp";
        QTest::newRow("no serial anywhere")
            << head + "a,," + net.toUtf8() + ",,\n"
            << QStringList{} << "rack.csv line 2, cell serial: no serial port";
        QTest::newRow("no network anywhere")
            << head + "a,/dev/pts/10,,,\n"
            << QStringList{} << "rack.csv line 2, cell network: no network";
        // The cells are a, the device, the network, two empty ones and 9: six against the header's
        // five.
        QTest::newRow("too many cells")
            << head + "a,/dev/pts/10," + net.toUtf8() + ",,,9\n"
            << QStringList{} << "rack.csv line 2: 6 cells where the header has 5";
        QTest::newRow("same serial port twice")
            << head + "a,/dev/pts/10," + net.toUtf8() +
                   ",,\n\nb,/dev/pts/10,tcp-client:10.0.0.2:2051,,\n"
            << QStringList{}
            << "rack.csv line 4, cell serial: /dev/pts/10 is already the serial port of line 2";
        // Com1 is mapped to /tmp/station-com1 by the environment variable that planMistakes()
        // sets. The clash is found on the resolved device, so two spellings of one port are not
        // taken for two ports.
        QTest::newRow("a port number and its device")
            << head + "a,Com1," + net.toUtf8() +
                   ",,\nb,/tmp/station-com1,tcp-client:10.0.0.2:2051,,\n"
            << QStringList{}
            << "rack.csv line 3, cell serial: /tmp/station-com1 is already the serial port of line "
               "2";
        QTest::newRow("same TCP port twice")
            << head + "a,/dev/pts/10,tcp-server:3000,,\nb,/dev/pts/11,tcp-server:3000,,\n"
            << QStringList{}
            << "rack.csv line 3, cell network: TCP port 3000 is already taken by line 2";
        // Neither row gives a local port, so both fall back to 2050. That the converters have
        // different addresses does not help, because the clash is on this computer's side.
        QTest::newRow("same UDP port by default")
            << head + "a,/dev/pts/10,udp:10.0.0.1:2051,,\nb,/dev/pts/11,udp:10.0.0.2:2051,,\n"
            << QStringList{}
            << "rack.csv line 3, cell network: UDP port 2050 is already taken by line 2";
        QTest::newRow("a NUL in the serial cell")
            << head + QByteArray("a,/dev/X\0a,", 12) + net.toUtf8() + ",,\n"
            << QStringList{}
            << "rack.csv line 2, cell serial: invalid value '/dev/X\\x00a' for --serial: "
               "expected ComN or a device path without a NUL character";
        QTest::newRow("4 data bits by a cell")
            << QByteArray("serial,network,data_bits\n/dev/pts/10,") + net.toUtf8() + ",4\n"
            << QStringList{}
            << "rack.csv line 2, cell data_bits: invalid value '4' for --data-bits";
        // The command line is valid by itself, 1.5 stop bits with 5 data bits. The cell changes
        // the data bits to 8 and breaks the combination, so the message points at the data_bits
        // cell while the refused value is the 1.5 of the stop bits.
        QTest::newRow("1.5 stop bits by the command line, 8 data bits by a cell")
            << QByteArray("serial,network,data_bits\n/dev/pts/10,") + net.toUtf8() + ",8\n"
            << QStringList{"--stop-bits", "1.5", "--data-bits", "5"}
            << "rack.csv line 2, cell data_bits: invalid value '1.5' for --stop-bits";
        // No file or line stands in front of this message, because the plan is not at fault. The
        // comparison from the first character makes sure of that.
        QTest::newRow("the command line's own mistake")
            << head + "a,/dev/pts/10," + net.toUtf8() + ",,\n"
            << QStringList{"--bytes", "0"} << "invalid value '0' for --bytes";
        const QByteArray list = "mac,serial,ip,port,mode,remote_port,baud\n";
        QTest::newRow("a plug row given a direction")
            << QByteArray("serial,network,direction\necho,") + net.toUtf8() + ",a-to-b\n"
            << QStringList{}
            << "rack.csv line 2, cell direction: --direction does not go with --serial echo";
        QTest::newRow("flow control on the command line for every plug")
            << QByteArray("network\n") + net.toUtf8() + "\n"
            << QStringList{"--serial", "echo", "--flow", "xonxoff"}
            << "--flow xonxoff does not go with --serial echo"; // the command line's own
        // The flow control comes from the command line and the echo from the cell. The cell is
        // blamed, as it is the part of the plan that made the two meet.
        QTest::newRow("a plug row under the command line's flow control")
            << QByteArray("serial,network\necho,") + net.toUtf8() + "\n"
            << QStringList{"--flow", "rtscts"}
            << "rack.csv line 2, cell serial: --flow rtscts does not go with --serial echo";
        QTest::newRow("a converter list without --serial echo")
            << list + "02:54:51:56:00:01,1001,10.0.0.1,2051,server,2050,115200\n"
            << QStringList{}
            << "rack.csv line 1: a converter list (a mac column) is tested with "
               "--serial echo";
        // Only what is missing is listed: this header has a port column, so mode and ip are named
        // and port is not.
        QTest::newRow("a converter list without its address")
            << QByteArray("mac,serial,port\n02:54:51:56:00:01,1001,2051\n")
            << QStringList{"--serial", "echo"}
            << "rack.csv line 1: a converter list needs a network column or the address columns "
               "mode, ip and port (missing: mode, ip)";
        QTest::newRow("a listed converter in an unknown mode")
            << list + "02:54:51:56:00:01,1001,10.0.0.1,2051,bridge,2050,115200\n"
            << QStringList{"--serial", "echo"}
            << "rack.csv line 2, cell mode: mode 'bridge': expected server, client or udp";
        // The remote port is where the test would have to listen for such a converter, so without
        // it there is nothing to connect to.
        QTest::newRow("a listed client without its remote port")
            << list + "02:54:51:56:00:01,1001,10.0.0.1,2051,client,,115200\n"
            << QStringList{"--serial", "echo"}
            << "rack.csv line 2, cell remote_port: a converter in client mode needs its remote "
               "port";
        // Both converters would dial the same port here, and only one test can listen on it. The
        // message says cell network, although this list has no such column, because the clash is
        // in the network side worked out from the address columns.
        QTest::newRow("two listed clients on one remote port")
            << list + "02:54:51:56:00:01,1001,10.0.0.1,2051,client,2050,115200\n"
                      "02:54:51:56:00:02,1002,10.0.0.2,2051,client,2050,115200\n"
            << QStringList{"--serial", "echo"}
            << "rack.csv line 3, cell network: TCP port 2050 is already taken by line 2";
        QTest::newRow("a listed converter's bad baud")
            << list + "02:54:51:56:00:01,1001,10.0.0.1,2051,server,2050,fast\n"
            << QStringList{"--serial", "echo"}
            << "rack.csv line 2, cell baud: invalid value 'fast' for --baud";
        const QByteArray pairs = "name,pair,network,serial\n";
        // Gives each converter a different address, so that a case about pairing does not fail
        // over a shared network side first. The case that wants such a clash uses side(1) twice.
        const auto side = [](int k) {
            return QStringLiteral("tcp-client:10.0.0.%1:2051").arg(k).toUtf8();
        };
        QTest::newRow("a pair with itself")
            << pairs + "x,x," + side(1) + ",\n"
            << QStringList{}
            << "rack.csv line 2, cell pair: 'x' is this row: a converter cannot be paired with "
               "itself";
        QTest::newRow("a partner that does not exist")
            << pairs + "x,y," + side(1) + ",\nz,," + side(2) + ",echo\n"
            << QStringList{} << "rack.csv line 2, cell pair: no row is named 'y'";
        QTest::newRow("a converter in two pairs")
            << pairs + "x,y," + side(1) + ",\ny,," + side(2) + ",\nz,y," + side(3) + ",\n"
            << QStringList{} << "rack.csv line 4, cell pair: 'y' is already paired with line 2";
        QTest::newRow("a partner paired elsewhere")
            << pairs + "x,y," + side(1) + ",\ny,z," + side(2) + ",\nz,," + side(3) + ",\n"
            << QStringList{} << "rack.csv line 2, cell pair: 'y' is paired with 'z' by line 3";
        // The names differ and the address does not: one converter under two names would otherwise
        // be tested against itself.
        QTest::newRow("a pair naming one converter twice")
            << pairs + "x,y," + side(1) + ",\ny,," + side(1) + ",\n"
            << QStringList{}
            << "rack.csv line 2, cell pair: 'y' is reached at the same network side as this row";
        QTest::newRow("a paired converter given a serial port")
            << pairs + "x,y," + side(1) + ",\ny,," + side(2) + ",/dev/pts/10\n"
            << QStringList{} << "rack.csv line 3, cell serial: a converter of a cabled pair";
        // With two rows called y the pair's partner would be ambiguous, so the second y is
        // refused.
        QTest::newRow("a pair's name on two rows")
            << pairs + "x,y," + side(1) + ",\ny,," + side(2) + ",\ny,," + side(3) + ",\n"
            << QStringList{} << "rack.csv line 4, cell name: 'y' is already the name of line 3";
        // The check for ports already taken also covers the two sides of one pair, since both
        // would listen on this computer.
        QTest::newRow("a pair on one TCP server port")
            << pairs + "x,y,tcp-server:3000,\ny,,tcp-server:3000,\n"
            << QStringList{}
            << "rack.csv line 3, cell network: TCP port 3000 is already taken by line 2";
        QTest::newRow("flow control for a pair")
            << QByteArray("name,pair,network,flow\nx,y,") + side(1) + ",rtscts\ny,," + side(2) +
                   ",\n"
            << QStringList{}
            << "rack.csv line 2, cell flow: --flow rtscts does not go with a cabled pair";
        // Neither row has a serial cell; both got the port from the command line. There is no cell
        // to blame, so the message names only the line, unlike the case where the same port is
        // written in two cells.
        QTest::newRow("a row on the command line's serial port")
            << QByteArray("network\n") + net.toUtf8() + "\ntcp-client:10.0.0.2:2051\n"
            << QStringList{"--serial", "/dev/pts/10"}
            << "rack.csv line 3: /dev/pts/10 is already the serial port of line 2";
    }
    void planMistakes()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        qputenv("KELVO_COM_PORTS", "1=/tmp/station-com1");
        const StationPlan plan =
            StationPlan::read("rack.csv", csv, QStringList{"kelvo-loopback"} + args, 1);
        // Cleared before the first check, because a failing QVERIFY leaves the function at once
        // and the mapping would stay set for the tests after it.
        qunsetenv("KELVO_COM_PORTS");
        QVERIFY(!plan.ok());
        // A plan with a mistake gives no rows at all, so a run cannot start on the ones that were
        // fine.
        QVERIFY(plan.rows().isEmpty());
        QVERIFY2(plan.error().startsWith(error), qPrintable(plan.error()));
    }

    // A '%1' in the file's name or a cell is text, not a place for the next part.
    void planMessagesKeepPercentSigns()
    {
        const StationPlan plan = StationPlan::read(
            "rack%1.csv", "serial,network,baud\n/dev/pts/10,tcp-server:3000,fa%2st\n",
            {"kelvo-loopback"}, 1);
        // Compared in full, not just from the start, so that both percent signs and the text after
        // them are seen to survive.
        QCOMPARE(plan.error(),
                 QStringLiteral("rack%1.csv line 2, cell baud: invalid value 'fa%2st' for --baud: "
                                "expected a whole number from 1 to 100000000"));
    }

    void stationOptions_data()
    {
        // The arguments are listed without the program name, which stationOptions() puts in front.
        // The last column is what should be left for the parser of the single test's options,
        // program name included. In cases with an expected error, the duration, format and rest
        // are only fillers, as the test returns before it reads them.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: fine
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("rest");
        const int text = int(StationOptions::Format::Text);
        const int jsonl = int(StationOptions::Format::JsonLines);
        // Covers both ways of giving a value, after a blank and after an equals sign, and has
        // hours turned into seconds: 8 times 3600 is 28800. The baud option is not the station's
        // own, so it is passed on untouched.
        QTest::newRow("plan, duration in hours, jsonl")
            << QStringList{"--plan",         "r.csv",  "--duration", "8h",
                           "--format=jsonl", "--baud", "9600"}
            << QString() << 8 * 3600.0 << jsonl << QStringList{"kelvo-loopback", "--baud", "9600"};
        // 1.5 minutes become 90 seconds, and without a format option the output is text.
        QTest::newRow("minutes, seconds, plain") << QStringList{"--duration=1.5m"} << QString()
                                                 << 90.0 << text << QStringList{"kelvo-loopback"};
        QTest::newRow("bad duration")
            << QStringList{"--duration", "soon"} << "invalid value 'soon' for --duration" << 0.0
            << text << QStringList{};
        QTest::newRow("zero duration")
            << QStringList{"--duration", "0s"} << "invalid value '0s' for --duration" << 0.0 << text
            << QStringList{};
        QTest::newRow("duration and repeat")
            << QStringList{"--duration", "10s", "--repeat", "3"}
            << "give --duration or --repeat, not both" << 0.0 << text << QStringList{};
        QTest::newRow("bad format")
            << QStringList{"--plan", "x", "--format", "xml"}
            << "invalid value 'xml' for --format: expected text, json or jsonl" << 0.0 << text
            << QStringList{};
        QTest::newRow("report-from alone")
            << QStringList{"--report-from", "run.jsonl"} << "--report-from needs --report FILE.html"
            << 0.0 << text << QStringList{};
        QTest::newRow("report-from with a run")
            << QStringList{"--report-from", "run.jsonl", "--report", "r.html", "--serial", "Com1"}
            << "--report-from goes only with --report" << 0.0 << text << QStringList{};
        // An option takes the files that follow it up to the next option, and giving it again adds
        // to the list. The files are expected in the order a, b, c, and nothing is left over for
        // the other parser.
        QTest::newRow("report-from over several files")
            << QStringList{"--report-from", "a.jsonl", "b.jsonl",
                           "--report",      "r.html",  "--report-from=c.jsonl"}
            << QString() << 0.0 << text << QStringList{"kelvo-loopback"};
        // The report option takes one file, so b.jsonl belongs to nothing. It is refused rather
        // than silently left out of the report.
        QTest::newRow("report-from with a file left after --report")
            << QStringList{"--report-from", "a.jsonl", "--report", "r.html", "b.jsonl"}
            << "unexpected argument 'b.jsonl': the files to report go after --report-from" << 0.0
            << text << QStringList{};
        QTest::newRow("value missing") << QStringList{"--plan"} << "missing value after '--plan'"
                                       << 0.0 << text << QStringList{};
    }
    void stationOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(double, duration);
        QFETCH(int, format);
        QFETCH(QStringList, rest);
        const QStringList all = QStringList{"kelvo-loopback"} + args;
        // Has to hold for the faulty command lines too: only then do they reach this parser and
        // get its message.
        QVERIFY(StationOptions::wanted(all));
        const StationParse p = parseStationOptions(all);
        if (!error.isEmpty()) {
            QVERIFY(!p.ok);
            QVERIFY2(p.error.startsWith(error), qPrintable(p.error));
            return;
        }
        QVERIFY2(p.ok, qPrintable(p.error));
        QCOMPARE(p.options.settings.durationSeconds, duration);
        QCOMPARE(int(p.options.format), format);
        QCOMPARE(p.options.rest, rest);
        // Picks out the case with several files. The other case that mentions b.jsonl expects an
        // error and has already returned above.
        if (args.contains("b.jsonl"))
            QCOMPARE(p.options.reportFrom, (QStringList{"a.jsonl", "b.jsonl", "c.jsonl"}));
    }

    // These command lines have no plan, duration, report or JSON Lines output, so the station must
    // not claim them. Repeating a test and asking for text or plain JSON are not enough to make it
    // a station run.
    void singleRunsStayAsTheyWere()
    {
        for (const QStringList &args :
             {QStringList{"kelvo-loopback", "--serial", "Com1", "--tcp-server", "2050"},
              QStringList{"kelvo-loopback", "--format", "json", "--repeat", "3"},
              QStringList{"kelvo-loopback", "--format=text"}})
            QVERIFY2(!StationOptions::wanted(args), qPrintable(args.join(' ')));
    }

    void summaryOfARow()
    {
        const StationLog log = StationLog::parse(sampleJsonl());
        QVERIFY(!log.cutShort());
        const QList<RowSummary> rows = log.summaries();
        QCOMPARE(rows.size(), 3);
        const RowSummary &c1 = rows[0];
        QCOMPARE(c1.repetitions(), 2);
        QCOMPARE(c1.passed(), 2);
        QVERIFY(c1.verdict());
        QCOMPARE(c1.directions().size(), 2);
        QCOMPARE(c1.directions()[0].direction, "a-to-b");
        QCOMPARE(c1.directions()[0].bytesSent, 2000);
        QCOMPARE(c1.directions()[0].lowestThroughput, 11000.0);
        // The plain average of the two rates, (11000 + 11400) / 2. An average over the total time
        // would give about 11196 and fail here.
        QCOMPARE(c1.directions()[0].meanThroughput(), 11200.0);
        // The largest gap over the repetitions, 0.5 from the second one, not a sum or a mean.
        QCOMPARE(c1.directions()[0].longestGapSeconds, 0.5);
        QVERIFY(!c1.hasFailure());

        const RowSummary &c2 = rows[1];
        QCOMPARE(c2.failed(), 1);
        QVERIFY(!c2.verdict());
        QVERIFY(c2.hasFailure());
        // Repetitions count from 1, and the failure's start is that of the repetition it happened
        // in, 1.6 seconds into the run.
        QCOMPARE(c2.firstFailure().repetition, 2);
        QCOMPARE(c2.firstFailure().startSeconds, 1.6);
        QCOMPARE(c2.firstFailingDirection()->firstDifference, 4999);
        // Failures are counted for each direction by itself, so b-to-a stays at 0 although the
        // repetition as a whole failed.
        QCOMPARE(c2.directions()[0].failed, 1);
        QCOMPARE(c2.directions()[1].failed, 0);
        // 1000 from the first repetition plus 999 from the failed one: bytes of a failed
        // repetition are added in as well.
        QCOMPARE(c2.directions()[0].bytesReceived, 1999);
        const QJsonObject j = c2.json();
        QCOMPARE(j.value("first_failure").toObject().value("offset").toInteger(), 4999);
        QCOMPARE(j.value("repetitions_failed").toInt(), 1);
        QCOMPARE(j.value("passed").toBool(), false);

        // A row without repetitions has no failure to show, yet it must not count as passed.
        QVERIFY(!rows[2].verdict());
        QVERIFY(rows[2].cannotRun().startsWith("cannot open /dev/ttyUSB9"));
    }

    void interruptedRepetitionsAreNotRated()
    {
        RowSummary s(1, "c1");
        s.add(RepetitionRecord::fromJson(repetition(1, 1, 0, 1, {direction("a-to-b", 11000, 0)})));
        // A stopped repetition shows a rate of 300, which says nothing about the converter. It
        // must not become the lowest rate, but its bytes are still added to the total: 1000 plus
        // 1000.
        s.add(RepetitionRecord::fromJson(
            repetition(1, 2, 1, 1.2, {direction("a-to-b", 300, 0)}, true)));
        QCOMPARE(s.repetitions(), 2);
        QCOMPARE(s.interrupted(), 1);
        QCOMPARE(s.directions()[0].lowestThroughput, 11000.0);
        QCOMPARE(s.directions()[0].bytesSent, 2000);
    }

    void truncatedJsonLines()
    {
        const QByteArray whole = sampleJsonl();
        // Killed half way through the fourth line.
        const qsizetype cut = whole.indexOf('\n', whole.indexOf('\n', whole.indexOf('\n') + 1) + 1);
        const StationLog log = StationLog::parse(whole.left(cut + 40));
        QVERIFY(log.cutShort());
        QCOMPARE(log.brokenLine(), 4);
        // The first line is the plan, so the three whole lines hold two repetitions, the first of
        // c1 and the first of c2.
        QCOMPARE(log.repetitions().size(), 2);
        const QList<RowSummary> rows = log.summaries();
        QCOMPARE(rows.size(), 3); // every row of the plan, ran or not
        QCOMPARE(rows[0].repetitions(), 1);
        QCOMPARE(rows[2].repetitions(), 0);

        const ReportParts report = readReport(HtmlReport::render(log));
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QVERIFY(report.cutShort);
        // Both repetitions that were read had passed; a run that did not get to its end is FAIL
        // all the same.
        QCOMPARE(report.verdict, "FAIL");
        // The same data uncut must not carry the mark, which shows that the report does not simply
        // print it every time.
        QVERIFY(!readReport(HtmlReport::render(StationLog::parse(whole))).cutShort);
    }

    void reportGridAndFailures()
    {
        const QString html = HtmlReport::render(StationLog::parse(sampleJsonl()));
        const ReportParts report = readReport(html);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        // The report has to open anywhere without fetching anything, so not a single outside
        // reference is allowed.
        QCOMPARE(report.references, QStringList());
        QCOMPARE(report.verdict, "FAIL");
        QCOMPARE(report.grid.keys(), (QList<int>{1, 2, 3}));
        QCOMPARE(report.grid[1], (QStringList{"pass", "pass"}));
        QCOMPARE(report.grid[2], (QStringList{"pass", "fail"}));
        // Row 3 gets as many cells as the others, marked as not run, so the columns stay in line
        // and the gap can be seen.
        QCOMPARE(report.grid[3], (QStringList{"none", "none"}));
        QVERIFY2(report.offsets.contains("4999"), qPrintable(report.offsets.join(',')));
        QVERIFY(html.contains("<b class=\"diff\">08</b>")); // the differing byte, marked
        QVERIFY(html.contains("cannot open /dev/ttyUSB9"));
    }

    // A port given by number shows the device it resolved to, so a plan that reached a host's
    // own port says so.
    void textTableNamesTheDevice()
    {
        QJsonObject start = runStart(2);
        // These JSON types are values: toArray() and toObject() hand out copies. Each changed part
        // therefore has to be put back into its parent, from the inside out, or the device would
        // be lost.
        QJsonArray rows = start["rows"].toArray();
        QJsonObject first = rows[0].toObject();
        QJsonObject serial = first["serial"].toObject();
        serial["device"] = "/dev/pts/7";
        first["serial"] = serial;
        rows[0] = first;
        start["rows"] = rows;
        // The log is filled one object at a time here, without going through text. It has no
        // repetitions, and the table must list the rows from the plan alone.
        StationLog log;
        log.add(start);
        const QString text = StationReport::text(log);
        // The blanks at the end matter: they show that the cell stops after the device for c1 and
        // after the bare port name for c2, which has no device.
        QVERIFY2(text.contains("c1    Com1 (/dev/pts/7)  "), qPrintable(text));
        QVERIFY2(text.contains("c2    Com2  "), qPrintable(text));
    }

    // A plug's row has its round-trip column; a rack of plugs alone shows no empty A to B and
    // B to A, and a mixed one keeps them. The HTML report names the direction too.
    void roundTripsHaveAColumnOfTheirOwn()
    {
        // Returns the parsed log, not a finished page, so that one log can go to either report.
        // Unmixed, both rows are plugs and the second fails at offset 500; mixed, the second row
        // has the two ordinary directions instead.
        const auto render = [](bool mixed) {
            QByteArray jsonl = QJsonDocument(runStart(2)).toJson(QJsonDocument::Compact) + '\n';
            jsonl += QJsonDocument(repetition(1, 1, 0, 1, {direction("round-trip", 11000, 0.01)}))
                         .toJson(QJsonDocument::Compact) +
                     '\n';
            const QJsonArray second = mixed ? QJsonArray{direction("a-to-b", 11000, 0.01),
                                                         direction("b-to-a", 11000, 0.01)}
                                            : QJsonArray{direction("round-trip", 11000, 0.01, 500)};
            jsonl +=
                QJsonDocument(repetition(2, 1, 0, 1, second)).toJson(QJsonDocument::Compact) + '\n';
            return StationLog::parse(jsonl);
        };
        const QString plugs = StationReport::text(render(false));
        // Looking for the two headings side by side shows that no other column stands between
        // them.
        QVERIFY2(plugs.contains("REPS  ROUND TRIP  ") && !plugs.contains("A TO B"),
                 qPrintable(plugs));
        QVERIFY2(plugs.contains("rep 1 round-trip at offset 500"), qPrintable(plugs));
        const QString mixed = StationReport::text(render(true));
        QVERIFY2(mixed.contains("A TO B") && mixed.contains("B TO A") &&
                     mixed.contains("ROUND TRIP"),
                 qPrintable(mixed));
        const QString html = HtmlReport::render(render(false));
        QVERIFY(html.contains("Round trip"));
        QVERIFY(readReport(html).error.isEmpty());
    }

    void manyRepetitionsBecomeTimeSlices()
    {
        QByteArray jsonl = QJsonDocument(runStart(2)).toJson(QJsonDocument::Compact) + '\n';
        // Three times as many repetitions as the grid has columns, so three of them have to share
        // each cell.
        const int reps = HtmlReport::kMaxColumns * 3;
        for (int n = 1; n <= reps; ++n) {
            for (int row : {1, 2}) {
                // One failure among all of row 2's repetitions. Its cell must show fail although
                // its neighbours in the slice passed, and no other cell may be touched by it.
                const bool bad = row == 2 && n == reps / 2;
                jsonl +=
                    QJsonDocument(repetition(row, n, n - 1, n,
                                             {direction("a-to-b", 11000, 0.01, bad ? 77 : -1)}))
                        .toJson(QJsonDocument::Compact) +
                    '\n';
            }
        }
        const QString html = HtmlReport::render(StationLog::parse(jsonl));
        const ReportParts report = readReport(html);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QVERIFY(report.cutShort); // no run_end line
        QCOMPARE(report.grid[1].size(), HtmlReport::kMaxColumns);
        QCOMPARE(report.grid[1].count("pass"), HtmlReport::kMaxColumns);
        QCOMPARE(report.grid[2].count("fail"), 1);
        // Repetition 180 ends at second 180, the first of slice 60 (3 s each).
        QCOMPARE(report.grid[2].indexOf("fail"), HtmlReport::kMaxColumns / 2);
        // The page may grow with the number of columns but not with the number of repetitions, so
        // a run of many hours still gives a small file.
        QVERIFY(html.size() < 200000);
    }

    void progressFitsTheTerminal()
    {
        QList<RowProgress> rows;
        for (int i = 1; i <= 6; ++i) {
            RowProgress p;
            p.name = QStringLiteral("c%1").arg(i);
            p.repetition = 2;
            p.passed = 1;
            p.failed = i == 4 ? 1 : 0;
            // 500 of 1000 bytes after half a second, which the line below shows as 50% and 1000
            // B/s.
            p.directions << DirectionProgress{LoopbackOptions::Direction::AToB, 500, 1000, 0.5};
            rows << p;
        }
        rows[5].done = true;
        // A finished row has no direction under way, so its line ends with "done" in place of the
        // repetition and the rates.
        rows[5].directions.clear();
        const QStringList all = StationProgress::lines(rows, 24);
        QCOMPARE(all.size(), 6);
        QCOMPARE(all[0], "c1  1 passed, 0 failed  rep 2  a-to-b 50% 1000 B/s");
        QCOMPARE(all[5], "c6  1 passed, 0 failed  done");
        // Six rows no longer fit a terminal of six lines, so the list turns into a single line. It
        // adds up the repetitions and names the rows that failed, since that is what would
        // otherwise be lost.
        const QStringList one = StationProgress::lines(rows, 6);
        QCOMPARE(one, QStringList{"6 converters: 5 running, 1 done; 6 repetitions passed, 1 "
                                  "failed (failing: c4)"});
        // Two of the rows cabled pairs: the converters counted, the tests running and done.
        rows[1].converters = rows[2].converters = 2;
        // Four single converters and two pairs make 8 converters, still in 6 tests. When the two
        // counts are equal the number of tests is left out, as above.
        QCOMPARE(StationProgress::lines(rows, 6),
                 QStringList{"8 converters in 6 tests: 5 running, 1 done; 6 repetitions passed, "
                             "1 failed (failing: c4)"});
    }

    void interruptedDirectionIsJudgedOnWhatArrived()
    {
        QByteArray stream(1000, Qt::Uninitialized);
        // The values repeat only after 256 bytes, since 7 is odd, and neighbouring bytes differ,
        // so a byte lost or out of place cannot go unnoticed.
        for (int i = 0; i < stream.size(); ++i)
            stream[i] = char(i * 7);
        QByteArray sent;
        // Both transfers write to the one buffer, which is emptied for each new one. The first
        // therefore has to be finished and judged before the second is made.
        const auto make = [&] {
            sent.clear();
            return DirectionTransfer(
                LoopbackOptions::Direction::AToB, stream, 1e6, 1000,
                [&](QByteArrayView b) { sent += b; }, [] { return qint64(0); });
        };
        DirectionTransfer clean = make();
        clean.pump(400); // 400 bytes on the line's schedule plus the lead
        // Times are in microseconds. 100 bytes arrive at 100 and 50 more at 350, so 150 bytes have
        // come when the transfer is stopped at 400.
        clean.receive(QByteArrayView(sent).first(100), 100);
        clean.receive(QByteArrayView(sent).sliced(100, 50), 350);
        clean.interrupt(400);
        const DirectionResult a = clean.result();
        QVERIFY(a.interrupted);
        QVERIFY(a.faultless()); // the rest was still on its way
        // Without a fault is not the same as passed: the data that arrived was right, but the
        // whole of it was never seen, so the verdict is Interrupted.
        QVERIFY(!a.passed());
        QCOMPARE(a.verdict(), DirectionVerdict::Interrupted);
        // From 100 to 350 is 250 microseconds, longer than the 50 between the last bytes and the
        // interruption.
        QCOMPARE(a.longestGapSeconds, 0.00025);

        DirectionTransfer spoiled = make();
        spoiled.pump(400);
        QByteArray bad = sent.first(150);
        // Flipping one bit guarantees a different value whatever the byte was, and leaves the
        // other 149 as they were sent.
        bad[60] = char(bad[60] ^ 1);
        spoiled.receive(bad, 200);
        spoiled.interrupt(400);
        const DirectionResult b = spoiled.result();
        QVERIFY(!b.passed());
        // A fault outweighs the interruption: a wrong byte cannot be put right by data still on
        // its way.
        QCOMPARE(b.verdict(), DirectionVerdict::Failed);
        QCOMPARE(b.comparison.firstDifference, 60);
    }
};

} // namespace kelvo

// Runs the slots without a graphical session, so the tests also work on a machine with no display.
// The generated file after it is needed because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_GUILESS_MAIN(kelvo::TestStation)
#include "tst_station.moc"
