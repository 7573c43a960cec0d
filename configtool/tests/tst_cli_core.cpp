// The pure parts of tqv-config: values by name in both directions, CSV text, the rows of an
// apply file, the set of announcements and the comparison behind verification.

#include "cli/announcement_set.h"
#include "cli/apply_plan.h"
#include "cli/command_line.h"
#include "cli/csv_text.h"
#include "cli/fleet_watch.h"
#include "cli/report.h"
#include "cli/setting_changes.h"
#include "cli/setting_names.h"
#include "cli/usage_error.h"
#include "protocol/record_layout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

namespace tqv {

namespace {

// Fills every field with a fixed value except the MAC and the local port, so two records for one
// MAC differ in the port or not at all. The set, conflict and watch tests rely on this: whatever
// difference they see comes from the port argument.
QByteArray announcement(const QByteArray &mac, const QByteArray &port)
{
    Tparametros p;
    p.MACAdd = mac;
    p.SerialNumber = "1";
    p.Date = "01/02/03";
    p.HarID = "B";
    p.FirVer = "1005";
    p.DHCP = "0";
    p.LocIPAdd = p.GatIPAdd = p.SubNetMas = p.RemIPAdd = "10.0.0.1";
    p.LocPor = port;
    p.RemPor = p.ConTim = p.OpeMod = p.SerBauRat = p.SerPar = p.SerDatBit = p.SerIntChaDel = "0";
    QByteArray record = encodeRecord(p);
    // The leading magic is what marks the record as an announcement.
    // announcementsAreOneEntryPerConverter() puts the configuration magic back in this place and
    // expects the set to ignore the result.
    record.replace(0, kMagicSize, kMagicAnuncio);
    return record;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table that the
// slot of the same name is then run over, once per row. Refusals are expected as UsageError, and
// their whole message is compared, so a change of wording in the tool has to be made here too.
class TestCliCore : public QObject {
    Q_OBJECT
private slots:
    void valuesAreParsed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("text"); // empty: refused with `error`
        QTest::addColumn<QString>("error");
        // A row's values must have exactly the types of the columns. A plain string literal is
        // stored as a QString, which suits name, value and error, but text is a QByteArray column
        // and needs the explicit conversion.
        const auto ok = [](const char *row, const char *name, const char *value, const char *text) {
            QTest::newRow(row) << name << value << QByteArray(text) << QString();
        };
        // The counterpart of ok(): the text stays empty and the error is filled. Each row sets
        // just one of the two, and valuesAreParsed() tells from the error whether the value should
        // have been refused.
        const auto bad = [](const char *row, const char *name, const char *value,
                            const char *error) {
            QTest::newRow(row) << name << value << QByteArray() << QString(error);
        };
        ok("address", "ip", "192.168.0.1", "192.168.0.1");
        // Leading zeros do not make a group octal: 010 is read as ten and the text comes out
        // normalised as 10.1.0.1. This is why the display check compares addresses with the parsed
        // text and not with what was typed.
        ok("address with leading zeros", "gateway", "010.001.000.001", "10.1.0.1");
        bad("group above 255", "ip", "300.1.1.1", "ip: '300.1.1.1' is not an IPv4 address");
        bad("three groups", "netmask", "255.255.0", "netmask: '255.255.0' is not an IPv4 address");
        bad("five groups", "remote_ip", "1.2.3.4.5",
            "remote_ip: '1.2.3.4.5' is not an IPv4 address");
        bad("blank group", "ip", "1.2. .4", "ip: '1.2. .4' is not an IPv4 address");
        ok("port edge", "port", "65535", "65535");
        ok("port zero", "remote_port", "0", "0");
        bad("port above", "port", "70000", "port: '70000' is out of range (0 to 65535)");
        bad("port negative", "port", "-1", "port: '-1' is out of range (0 to 65535)");
        bad("port text", "port", "80a", "port: '80a' is not a valid integer value");
        bad("minutes above", "timeout", "256", "timeout: '256' is out of range (0 to 255)");
        // A coded setting is stored as the position of its name in the list of choices. 115200 is
        // the seventh rate, counted from 0, hence 6, while 2400 is the first, hence 0.
        ok("rate", "baud", "115200", "6");
        ok("lowest rate", "baud", "2400", "0");
        // The named rates take the codes 0 to 6, so 7 has no name. The code:N form still lets it
        // through, which allows a value shown as code:7 to be typed back in.
        ok("code without a name", "baud", "code:7", "7");
        bad("rate that is no choice", "baud", "14400",
            "baud: '14400' is not one of 2400, 4800, 9600, 19200, 38400, 57600, 115200 (or "
            "code:N)");
        // Names are matched without regard to case. The order none, even, odd, mark gives 3, and
        // display() returns the name in lower case.
        ok("name in capitals", "parity", "MARK", "3");
        ok("client", "mode", "client", "1");
        ok("dhcp", "dhcp", "on", "1");
        // A bare number is not taken as a code, even where it equals one: on is stored as 1, yet
        // only on or code:1 is accepted.
        bad("dhcp as a number", "dhcp", "1", "dhcp: '1' is not one of off, on (or code:N)");
        ok("data bits", "data_bits", "8", "0");
        // The number behind code: must fit in one byte. The message quotes 300 alone, without the
        // prefix.
        bad("code too big", "data_bits", "code:300", "data_bits: '300' is out of range (0 to 255)");
        bad("identity", "firmware", "1.0.0.6",
            "firmware: cannot be set (it identifies the converter)");
    }
    void valuesAreParsed()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        // The lookup is outside the try, so the expected error can only be matched by what happens
        // once the setting has been found.
        const SettingName &s = requireSetting(name);
        try {
            const QByteArray got = s.parse(value);
            // A row that expects a refusal must not get this far. If parse() returns for it, the
            // test fails here and shows the text that was accepted.
            QVERIFY2(error.isEmpty(), qPrintable("accepted: " + QString::fromLatin1(got)));
            QCOMPARE(got, text);
            // What is parsed is shown again as the same value (names in lower case).
            QCOMPARE(s.display(got),
                     s.kind == SettingKind::Ipv4 ? QString::fromLatin1(text) : value.toLower());
        } catch (const UsageError &e) {
            // Rows that should pass have an empty error, so an unexpected refusal fails on this
            // comparison and its message appears in the output.
            QCOMPARE(e.message(), error);
        }
    }

    // The JSON type is part of the expectation: a value whose shown form is a number becomes a
    // JSON number, any other a string. One setting can therefore yield both, as baud does with
    // 38400 for code 4 and the string code:7 for a code without a name.
    void valuesAreShown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QJsonValue>("json");
        QTest::newRow("rate") << "baud" << QByteArray("4") << "38400" << QJsonValue(38400);
        QTest::newRow("unknown rate")
            << "baud" << QByteArray("7") << "code:7" << QJsonValue("code:7");
        QTest::newRow("unknown parity")
            << "parity" << QByteArray("9") << "code:9" << QJsonValue("code:9");
        QTest::newRow("dhcp") << "dhcp" << QByteArray("0") << "off" << QJsonValue("off");
        QTest::newRow("data bits") << "data_bits" << QByteArray("0") << "8" << QJsonValue(8);
        QTest::newRow("firmware") << "firmware" << QByteArray("1005") << "1.0.0.5"
                                  << QJsonValue("1.0.0.5");
        QTest::newRow("serial") << "serial" << QByteArray("12345") << "12345" << QJsonValue(12345);
        QTest::newRow("port") << "remote_port" << QByteArray("2050") << "2050" << QJsonValue(2050);
        QTest::newRow("date") << "date" << QByteArray("07/03/12") << "07/03/12"
                              << QJsonValue("07/03/12");
    }
    void valuesAreShown()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        QFETCH(QJsonValue, json);
        const SettingName &s = requireSetting(name);
        QCOMPARE(s.display(text), shown);
        // QJsonValue compares type as well as content, so the string 38400 would not pass for the
        // number 38400.
        QCOMPARE(s.json(text), json);
    }

    void csvCellsSurviveTheRoundTrip()
    {
        // One cell for each thing that can break a CSV row: a separator, quotes, a line break,
        // outer blanks that must not be trimmed, and an empty last cell that must not be lost.
        const QStringList cells = {"plain",      "with,comma", "say \"hi\"",
                                   "two\nlines", " padded ",   ""};
        const QString text = csv::formatRow({"a", "b", "c", "d", "e", "f"}) +
                             csv::formatRow(cells) + "\r\n" +
                             csv::formatRow({"x", "", "", "", "", "z"});
        const QList<csv::Row> rows = csv::parse(text);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].cells, cells);
        QCOMPARE(rows[1].line, 2);
        // The quoted line break and the blank line count: the last row is on line 5.
        QCOMPARE(rows[2].line, 5);
        QCOMPARE(rows[2].cells.last(), "z");
    }

    // Every fault that belongs to a row is reported with the line on which that row starts in the
    // text, not with its index among the rows. The two differ as soon as a quoted cell spans
    // lines.
    void applyFileErrorsNameTheLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString head = "mac,port,baud\n";
        QTest::newRow("unknown column") << "mac,speed\n"
                                        << "line 1: unknown column 'speed'";
        QTest::newRow("no mac column") << "port\n3000\n"
                                       << "line 1: no 'mac' column";
        QTest::newRow("column twice") << "mac,port,port\n"
                                      << "line 1: column 'port' appears twice";
        QTest::newRow("short row") << head + "02:00:00:00:00:01,3000\n"
                                   << "line 2: 2 cells, but the header names 3 columns";
        QTest::newRow("bad value on line 3")
            << head + "02:00:00:00:00:01,3000,\n02:00:00:00:00:02,,12\n"
            << "line 3: baud: '12' is not one of 2400, 4800, 9600, 19200, 38400, 57600, "
               "115200 (or code:N)";
        QTest::newRow("line count past a quoted break")
            << "mac,port,board\n02:00:00:00:00:01,1,\"a\nb\"\n02:00:00:00:00:02,x,\n"
            << "line 4: port: 'x' is not a valid integer value";
        QTest::newRow("bad mac") << head + "02:00:00:00:01,1,\n"
                                 << "line 2: '02:00:00:00:01' is not a MAC address (six "
                                    "hexadecimal pairs such as 00:1A:2B:3C:4D:5E)";
        // A row with a value but no MAC is an error. A row in which every cell is empty is passed
        // over instead, as applyFileRowsKeepWhatIsEmpty() shows.
        QTest::newRow("empty mac") << head + ",1,\n"
                                   << "line 2: mac: no MAC address";
        QTest::newRow("same converter twice")
            << head + "02:00:00:00:00:01,1,\n02:00:00:00:00:01,2,\n"
            << "line 3: converter 02:00:00:00:00:01 is already on line 2";
        // The line reported is the one where the row with the open quote starts, not the end of
        // the text where the search for the closing quote gives up.
        QTest::newRow("quote never closed") << head + "02:00:00:00:00:01,\"1,\n"
                                            << "line 2: a quoted cell is never closed";
        // This fault concerns the file as a whole, so the message carries no line number.
        QTest::newRow("header only")
            << head << "the file names no converter (no row after the header)";
        // A huge cell is quoted in part, never echoed whole.
        const QString huge(1000000, 'x');
        QTest::newRow("huge bad value")
            << head + "02:00:00:00:00:01," + huge + ",\n"
            << "line 2: port: '" + huge.left(40) + "'... is not a valid integer value";
        QTest::newRow("huge column name") << "mac," + huge + "\n"
                                          << "line 1: unknown column '" + huge.left(40) + "'...";
        QTest::newRow("huge mac") << head + huge + ",1,\n"
                                  << "line 2: '" + huge.left(40) +
                                         "'... is not a MAC address (six hexadecimal pairs such "
                                         "as 00:1A:2B:3C:4D:5E)";
        QTest::newRow("CR line ends, error on line 3")
            << "mac,port\r02:00:00:00:00:01,1\r02:00:00:00:00:02,x\r"
            << "line 3: port: 'x' is not a valid integer value";
    }
    void applyFileErrorsNameTheLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        try {
            // Parsing the text is enough to raise each of these errors: the plan is checked as a
            // whole before any row of it could be used, so a fault on a late line leaves no
            // partial plan behind.
            ApplyPlan::fromCsv(text);
            QFAIL("accepted");
        } catch (const UsageError &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void everyLineEndIsALineEnd_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("LF") << "\n";
        QTest::newRow("CR LF") << "\r\n";
        QTest::newRow("CR") << "\r";
    }
    void everyLineEndIsALineEnd()
    {
        QFETCH(QString, end);
        const QString text =
            QStringList{"mac,port,board", "02:54:51:56:00:01,3000,",
                        "02:54:51:56:00:02,,\"a" + end + "b\"", "02:54:51:56:00:03,3001,"}
                .join(end) +
            end;
        const ApplyPlan plan = ApplyPlan::fromCsv(text);
        QCOMPARE(plan.rows.size(), 3);
        QCOMPARE(plan.rows[0].mac, "02:54:51:56:00:01");
        // The quoted line break counts as one line, whichever it is.
        QCOMPARE(plan.rows[2].line, 5);
        // Only the port cell of the last row has content, so it is the first entry in the list of
        // changes.
        QCOMPARE(plan.rows[2].changes.changes()[0].text, "3001");
    }

    // 100,000 rows, the last naming the first row's converter again: found at once (the check
    // used to compare every row with every earlier one, 52 s for this file).
    void duplicateMacCheckIsLinear()
    {
        QString text = "mac,port\n";
        for (int i = 0; i < 100000; ++i)
            text += QStringLiteral("02:54:%1:%2:%3:00,1\n")
                        .arg(i >> 16, 2, 16, QLatin1Char('0'))
                        .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                        .arg(i & 0xff, 2, 16, QLatin1Char('0'));
        text += "02:54:00:00:00:00,2\n";
        // Started after the text has been built, so that only the parsing and the duplicate check
        // are timed.
        QElapsedTimer clock;
        clock.start();
        try {
            ApplyPlan::fromCsv(text);
            QFAIL("accepted");
        } catch (const UsageError &e) {
            QCOMPARE(e.message(), "line 100002: converter 02:54:00:00:00:00 is already on line 2");
        }
        // Reached only after the expected error was caught, since QFAIL returns from the function.
        // The limit is wide, to hold on a slow machine too, yet well below the time named above
        // for comparing each row with all before it.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    }

    // Only a regular file of a plan's size is read; nothing waits on a FIFO or reads a device
    // until memory runs out.
    void planFilesThatAreNoPlan_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // The directory has to be static: the test body opens these paths after this function has
        // returned, and a local QTemporaryDir would have deleted them by then. It is removed when
        // the process ends.
        static QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fifo = dir.filePath("fifo");
        // Because the directory outlives the call, the FIFO may be there already if the table is
        // built again, and EEXIST then counts as success.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || errno == EEXIST);
        const QString big = dir.filePath("big.csv");
        QFile f(big);
        // One byte over the limit, the smallest size that must be refused. resize() sets the
        // length without the test having to write 64 MiB of content.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(kMaxPlanFileBytes + 1));
        f.close();
        // Reading /dev/zero has no end, so the file's type must be checked and not only its size.
        QTest::newRow("device") << "/dev/zero"
                                << "cannot read '/dev/zero': not a regular file";
        // No one writes to this FIFO, so an ordinary blocking open for reading would wait for a
        // writer and hang the test.
        QTest::newRow("fifo") << fifo << "cannot read '" + fifo + "': not a regular file";
        QTest::newRow("directory")
            << dir.path() << "cannot read '" + dir.path() + "': not a regular file";
        QTest::newRow("too big") << big
                                 << "cannot read '" + big +
                                        "': larger than 64 MiB, more than any plan";
        QTest::newRow("missing") << "/nonexistent/x.csv"
                                 << "cannot read '/nonexistent/x.csv': No such file or directory";
    }
    void planFilesThatAreNoPlan()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        try {
            // The path goes through the real file system, so the rows also fix the wording for a
            // missing file, where the reason is the system's own text.
            readPlanFile(path);
            QFAIL("read");
        } catch (const UsageError &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void applyFileRowsKeepWhatIsEmpty()
    {
        const ApplyPlan plan = ApplyPlan::fromCsv(
            "mac, firmware ,port,mode\n02:00:00:00:00:0a,9.9,3000,\n,,,\n02:00:00:00:00:0B,,,"
            "client\n");
        QCOMPARE(plan.rows.size(), 2);
        QCOMPARE(plan.rows[0].mac, "02:00:00:00:00:0A");
        // Identity cells are not read; empty cells change nothing.
        QCOMPARE(plan.rows[0].changes.changes().size(), 1);
        QCOMPARE(plan.rows[0].changes.changes()[0].setting->name, "port");
        QCOMPARE(plan.rows[1].line, 4);
        Tparametros current;
        current.OpeMod = "0";
        current.LocPor = "2051";
        // The row names only the mode, so client is stored as 1 and the port keeps the converter's
        // current 2051. An empty cell means leave as it is, not clear.
        const Tparametros after = plan.rows[1].changes.appliedTo(current);
        QCOMPARE(after.OpeMod, "1");
        QCOMPARE(after.LocPor, "2051");
    }

    void verificationLeavesDhcpAddressesAlone()
    {
        Tparametros sent;
        sent.LocIPAdd = "10.0.0.5";
        sent.LocPor = "3000";
        Tparametros reported = sent;
        reported.LocIPAdd = "10.0.0.77"; // the DHCP server's choice
        reported.LocPor = "2051";
        // DHCP is not on in either record yet, so the rule makes no exception and both the address
        // and the port count as differences.
        QCOMPARE(compareSettings(sent, reported, AddressRule::SkipUnderDhcp).size(), 2);
        // With DHCP on, the address in use may rightly differ from the one sent. The same pair now
        // gives one difference, the port, which has nothing to do with DHCP.
        sent.DHCP = reported.DHCP = "1";
        const QList<SettingDifference> d =
            compareSettings(sent, reported, AddressRule::SkipUnderDhcp);
        QCOMPARE(d.size(), 1);
        QCOMPARE(describeDifference(d[0]), "port: sent 3000, converter reports 2051");
        // Without the rule argument the comparison is strict, and the address counts even under
        // DHCP. A caller that verifies a converter using DHCP has to ask for the exception.
        QCOMPARE(compareSettings(sent, reported).size(), 2);
    }

    void announcementsAreOneEntryPerConverter()
    {
        AnnouncementSet set;
        const QHostAddress first("10.0.0.1"), second("10.0.0.2");
        set.add(announcement("02:00:00:00:00:02", "1"), first);
        set.add(announcement("02:00:00:00:00:02", "1"), second); // the same, through another card
        // One datagram may carry several records back to back, and each becomes an entry of its
        // own.
        set.add(announcement("02:00:00:00:00:01", "1") + announcement("02:00:00:00:00:03", "1"),
                first);
        // Two inputs that must leave no trace: a whole record with another magic, and one that is
        // a byte short of kRecordSize. Only the MACs ending in 01, 02 and 03 are counted.
        QByteArray foreign = announcement("02:00:00:00:00:04", "1");
        foreign.replace(0, kMagicSize, kMagicConfiguracao);
        set.add(foreign, first);
        set.add(announcement("02:00:00:00:00:05", "1").left(kRecordSize - 1), first);
        QCOMPARE(set.size(), 3);
        const QList<AnnouncementSet::Entry> entries = set.entries();
        // Entries come in MAC order, not in the order heard: 02 arrived first but is second here.
        // Its source is still the first address, since an identical announcement from elsewhere
        // does not replace it.
        QCOMPARE(entries[0].parametros.MACAdd, "02:00:00:00:00:01");
        QCOMPARE(entries[1].source, first);
        QVERIFY(entries[1].conflict.isEmpty());
        // A converter that changed while we listened: the newest announcement counts.
        set.add(announcement("02:00:00:00:00:01", "3000"), first);
        QCOMPARE(set.size(), 3);
        QCOMPARE(set.find("02:00:00:00:00:01")->parametros.LocPor, "3000");
        // The same source announcing new settings is an update. A conflict takes two sources whose
        // settings differ.
        QVERIFY(set.find("02:00:00:00:00:01")->conflict.isEmpty());
        // any() looks at the earlier announcements too: port 1 is still found although find()
        // already shows 3000.
        QVERIFY(set.any("02:00:00:00:00:01", [](const Tparametros &p) { return p.LocPor == "1"; }));
        QVERIFY(set.find("02:00:00:00:00:04") == nullptr);
    }

    // The bytes the decoder does not read (the unused pairs) never make a second converter,
    // whoever sends them.
    void unreadBytesMakeNoSecondConverter()
    {
        AnnouncementSet set;
        for (int variant = 0; variant < 97; ++variant) {
            QByteArray record = announcement("02:00:00:00:00:01", "1");
            // These are the two bytes after each of the four addresses and the last two of the
            // record. If they took part in the comparison, the changing values would look like
            // different settings.
            for (int offset : {33, 34, 41, 42, 47, 48, 55, 56, 63, 64})
                record[offset] = char(variant);
            // The source alternates along with the bytes, so both conditions for a false conflict
            // are present: two senders, and records that are not equal byte for byte.
            set.add(record, QHostAddress(variant % 2 ? "10.0.0.1" : "10.0.0.2"));
        }
        QCOMPARE(set.size(), 1);
        QVERIFY(set.entries().first().conflict.isEmpty());
    }

    // Two sources that announce one MAC with different settings: one converter, marked,
    // naming both sources in the order first heard; the first source's values are shown.
    void twoDevicesForOneMacAreAConflict()
    {
        AnnouncementSet set;
        const QHostAddress a("10.0.0.7"), b("10.0.0.9");
        set.add(announcement("02:00:00:00:00:01", "2051"), a);
        set.add(announcement("02:00:00:00:00:01", "3000"), b);
        // The first source speaks again after the conflict has begun. This must neither end the
        // conflict nor list the source twice.
        set.add(announcement("02:00:00:00:00:01", "2051"), a);
        QCOMPARE(set.size(), 1);
        const AnnouncementSet::Entry *e = set.find("02:00:00:00:00:01");
        QVERIFY(e != nullptr);
        QCOMPARE(e->conflict, (QList<QHostAddress>{a, b}));
        QCOMPARE(e->parametros.LocPor, "2051");
        QCOMPARE(report::conflict(*e), "two devices answer for 02:00:00:00:00:01 with different "
                                       "settings, from 10.0.0.7 and 10.0.0.9");
        const QJsonArray json =
            QJsonDocument::fromJson(report::converters(set.entries(), OutputFormat::Json).toUtf8())
                .array();
        QCOMPARE(json.size(), 1);
        QCOMPARE(json[0].toObject()["conflict"].toArray(), (QJsonArray{"10.0.0.7", "10.0.0.9"}));
        // Without a conflict the key is there all the same, empty.
        AnnouncementSet one;
        // Consumers of the JSON can read the conflict key without testing for it first: an empty
        // array means that only one device answers for the MAC.
        one.add(announcement("02:00:00:00:00:01", "2051"), a);
        const QJsonArray plain =
            QJsonDocument::fromJson(report::converters(one.entries(), OutputFormat::Json).toUtf8())
                .array();
        QVERIFY(plain[0].toObject().contains("conflict"));
        QVERIFY(plain[0].toObject()["conflict"].toArray().isEmpty());
    }

    // watch: the conflict is one event when it begins; the two devices do not take turns in
    // "changed" while it lasts.
    void watchReportsAConflictOnce()
    {
        const QHostAddress a("10.0.0.7"), b("10.0.0.9");
        const auto both = [&] {
            AnnouncementSet s;
            s.add(announcement("02:00:00:00:00:01", "2051"), a);
            s.add(announcement("02:00:00:00:00:01", "3000"), b);
            return s;
        };
        // The same two announcements heard the other way round. The first source heard decides
        // which values an entry shows, so here that is port 3000 where both() shows 2051.
        const auto reversed = [&] {
            AnnouncementSet s;
            s.add(announcement("02:00:00:00:00:01", "3000"), b);
            s.add(announcement("02:00:00:00:00:01", "2051"), a);
            return s;
        };
        FleetWatch watch(3);
        // A converter that is in conflict from the start gives two events in its first cycle,
        // Appeared and then Conflict.
        QList<WatchEvent> events = watch.cycle(both());
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].kind, WatchEvent::Appeared);
        QCOMPARE(events[1].kind, WatchEvent::Conflict);
        QCOMPARE(events[1].conflict, (QList<QHostAddress>{a, b}));
        // The shown port turns from 2051 to 3000 and back in these two cycles. Neither turn may be
        // reported as a change, and the lasting conflict is not reported again.
        QVERIFY(watch.cycle(reversed()).isEmpty());
        QVERIFY(watch.cycle(both()).isEmpty());
        const QString jsonl = report::watchEvent(events[1], OutputFormat::Jsonl, QDateTime());
        const QJsonObject o = QJsonDocument::fromJson(jsonl.toUtf8()).object();
        QCOMPARE(o["event"].toString(), "conflict");
        QCOMPARE(o["conflict"].toArray(), (QJsonArray{"10.0.0.7", "10.0.0.9"}));
    }

    // A board code with ESC, BEL, CR or LF: escaped in tables and text lines, exact in CSV
    // and JSON, and a watch event stays one line.
    void controlCharactersFromTheWireAreEscaped()
    {
        Tparametros p;
        // The pointer refers to a temporary QByteArray, which lives until the end of the full
        // expression, so it is valid during the call but must not be kept.
        decodeRecord(reinterpret_cast<const unsigned char *>(
                         announcement("02:00:00:00:00:01", "1").constData()),
                     p);
        p.HarID = "\x1b[31mR\r\nD\x07";
        const AnnouncementSet::Entry e{p, QHostAddress("10.0.0.1"), {}};
        // Each control character becomes a backslash, an x and two lower-case hexadecimal digits.
        // The printable rest of the sequence, such as [31m, stays as it is and is harmless without
        // the ESC in front.
        const QString escaped = "\\x1b[31mR\\x0d\\x0aD\\x07";
        const QString table = report::converter(e, OutputFormat::Table);
        QVERIFY2(table.contains("board        " + escaped + '\n'), qPrintable(table));
        for (const QString &text :
             {table, report::converters({e}, OutputFormat::Table),
              report::watchEvent(WatchEvent{WatchEvent::Appeared, p.MACAdd, p, {}, 0, {}},
                                 OutputFormat::Table, QDateTime::currentDateTime())}) {
            // LF is not tested here because the tables use it to end their own lines. That the
            // board's LF adds no line is checked on the watch event below.
            QVERIFY2(!text.contains('\x1b') && !text.contains('\x07') && !text.contains('\r'),
                     qPrintable(text));
        }
        const QString line =
            report::watchEvent(WatchEvent{WatchEvent::Appeared, p.MACAdd, p, {}, 0, {}},
                               OutputFormat::Table, QDateTime::currentDateTime());
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(line.endsWith('\n') && line.contains("board=" + escaped + ' '));
        // Bytes from 0x80 to 0x9f are control characters in Latin-1, so 0x9b is escaped like DEL,
        // while 0xe9 is a letter and passes unchanged.
        QCOMPARE(report::printable(QString::fromLatin1("a\x7f\x9b\xe9")),
                 QString::fromLatin1("a\\x7f\\x9b\xe9"));
        // CSV and JSON carry the bytes as they came.
        const QList<csv::Row> rows = csv::parse(report::converters({e}, OutputFormat::Csv));
        // Row 0 is the header and cell 3 the board. The CR and LF are inside a quoted cell, so
        // parsing returns the exact text and not an extra row.
        QCOMPARE(rows[1].cells[3], QString::fromLatin1(p.HarID));
        const QJsonArray json =
            QJsonDocument::fromJson(report::converters({e}, OutputFormat::Json).toUtf8()).array();
        QCOMPARE(json[0].toObject()["board"].toString(), QString::fromLatin1(p.HarID));
        const QString jsonl =
            report::watchEvent(WatchEvent{WatchEvent::Appeared, p.MACAdd, p, {}, 0, {}},
                               OutputFormat::Jsonl, QDateTime::currentDateTime());
        // JSON writes a line break inside a string as an escape, so the event stays on one line
        // and still yields the exact bytes when parsed.
        QCOMPARE(jsonl.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(jsonl.toUtf8())["fields"]["board"].toString(),
                 QString::fromLatin1(p.HarID));
    }

    // What watch reports, cycle by cycle: each cycle lists who answered ("1:2051" is MAC
    // ...:01 announcing port 2051), the expected events are "kind MAC-suffix detail".
    void watchEvents_data()
    {
        QTest::addColumn<int>("missedLimit");
        QTest::addColumn<QList<QStringList>>("cycles");
        QTest::addColumn<QList<QStringList>>("events");
        QTest::newRow("the first cycle: everyone appears, in MAC order")
            << 3 << QList<QStringList>{{"2:1", "1:1"}}
            << QList<QStringList>{{"appeared 01", "appeared 02"}};
        QTest::newRow("the same answers again: nothing")
            << 3 << QList<QStringList>{{"1:1"}, {"1:1"}, {"1:1"}}
            << QList<QStringList>{{"appeared 01"}, {}, {}};
        QTest::newRow("a change shows that field only, once")
            << 3 << QList<QStringList>{{"1:1", "2:1"}, {"1:3000", "2:1"}, {"1:3000", "2:1"}}
            << QList<QStringList>{
                   {"appeared 01", "appeared 02"}, {"changed 01 port 1 -> 3000"}, {}};
        // With a limit of 3, converter 02 answers in the first cycle and is silent in cycles 2, 3
        // and 4. The event comes in the fourth cycle with a count of 3, and the fifth silent cycle
        // reports nothing more.
        QTest::newRow("gone after the set number of silent cycles, not before")
            << 3 << QList<QStringList>{{"1:1", "2:1"}, {"1:1"}, {"1:1"}, {"1:1"}, {"1:1"}}
            << QList<QStringList>{{"appeared 01", "appeared 02"}, {}, {}, {"gone 02 3"}, {}};
        // The limit is 2 and the silent cycles are 2, 4 and 5. If the answer in cycle 3 did not
        // reset the count, the converter would be gone in cycle 4 already.
        QTest::newRow("an answer between silences starts the count again")
            << 2 << QList<QStringList>{{"1:1"}, {}, {"1:1"}, {}, {}}
            << QList<QStringList>{{"appeared 01"}, {}, {}, {}, {"gone 01 2"}};
        // The port differs on return, but a converter that was reported gone is new again, so this
        // is an appearance and not a change.
        QTest::newRow("back after gone: appears again")
            << 1 << QList<QStringList>{{"1:1"}, {}, {"1:5"}}
            << QList<QStringList>{{"appeared 01"}, {"gone 01 1"}, {"appeared 01"}};
    }
    void watchEvents()
    {
        QFETCH(int, missedLimit);
        QFETCH(QList<QStringList>, cycles);
        QFETCH(QList<QStringList>, events);
        FleetWatch watch(missedLimit);
        for (qsizetype c = 0; c < cycles.size(); ++c) {
            AnnouncementSet found;
            for (const QString &who : cycles[c]) {
                // The part before the colon fills the last digit of the MAC, so the rows can use
                // one character only. The null source address is the same for all, which rules out
                // conflicts here.
                const QByteArray mac = "02:00:00:00:00:0" + who.section(':', 0, 0).toLatin1();
                found.add(announcement(mac, who.section(':', 1).toLatin1()), QHostAddress());
            }
            QStringList got;
            for (const WatchEvent &e : watch.cycle(found)) {
                QString line = WatchEvent::kindName(e.kind) + ' ' + e.mac.right(2);
                if (e.kind == WatchEvent::Changed)
                    line += ' ' + describeChanges(e.changes);
                if (e.kind == WatchEvent::Gone)
                    line += ' ' + QString::number(e.missed);
                got << line;
            }
            // Compares the events of one cycle including their order. The table needs an entry for
            // every cycle, an empty list where nothing is expected.
            QCOMPARE(got, events[c]);
        }
    }

    // The option table is the one source: each command's help prints the defaults that an
    // invocation starts with, and the manual page describes every option with the same
    // default.
    void optionsAgreeWithTheHelpAndTheManualPage()
    {
        QFile page(QStringLiteral(TQV_SOURCE_DIR "/packaging/man/tqv-config.1"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString man = QString::fromUtf8(page.readAll());
        // A default-constructed Invocation holds the defaults an actual command line starts from,
        // and each numeric option row points to its member in it. The help and the manual are
        // compared with these values, so no second list of defaults is kept here.
        const Invocation fresh;
        for (const OptionRow &o : optionRows()) {
            // The manual page writes each hyphen as \-, so --wait-back has to be looked for as
            // \-\-wait\-back.
            const QString escaped = "\\-\\-" + QString(o.name).replace('-', "\\-");
            // The option's own entry under OPTIONS: ".TP", then its name.
            const qsizetype at =
                man.indexOf(QRegularExpression("\\n\\.TP\\n\\.BI? " +
                                               QRegularExpression::escape(escaped) + "[ \\n]"),
                            man.indexOf("\n.SH OPTIONS"));
            QVERIFY2(at >= 0, qPrintable(o.name + " is not in the manual page"));
            // The entry runs up to the next .TP. The search for it starts four characters on, past
            // the entry's own line break and .TP, or it would find itself and give an empty
            // paragraph.
            const QString paragraph = man.mid(at, man.indexOf("\n.TP", at + 4) - at);
            if (o.kind == OptionRow::Kind::Number) {
                const QString value = QString::number(fresh.*o.number);
                QVERIFY2(paragraph.contains("(default " + value),
                         qPrintable(o.name + ": " + paragraph));
                QVERIFY(o.helpText().endsWith(" [" + value + "]"));
            }
        }
        // Every command's help shows each of its options, defaults included.
        for (const QString command :
             {"discover", "show", "watch", "set", "apply", "restart", "factory-reset"}) {
            const Invocation inv =
                parseCommandLine({command, "--help"}, [](const QString &) { return QString(); });
            QCOMPARE(inv.command, Invocation::Command::Help);
            for (const OptionRow &o : optionRows()) {
                // Not every command takes every option. One that this command's help does not list
                // is passed over, and the defaults are checked for the rest.
                if (!inv.helpText.contains("  --" + o.name))
                    continue;
                if (o.kind == OptionRow::Kind::Number)
                    QVERIFY2(inv.helpText.contains("[" + QString::number(fresh.*o.number) + "]"),
                             qPrintable(command + QStringLiteral(" --") + o.name));
            }
        }
        const Invocation watch =
            parseCommandLine({"watch", "--help"}, [](const QString &) { return QString(); });
        QVERIFY(watch.helpText.contains("--interval MS\n        time from one discovery to the "
                                        "next, in milliseconds, 1000 to 86400000 [5000]\n"));
        // Text is the name watch gives to the format stored as OutputFormat::Table, so its help
        // must not offer table, which it refuses.
        QVERIFY(watch.helpText.contains("output format [text|jsonl; text]"));
    }

    // Options as QCommandLineParser takes them and the table turns them into an invocation;
    // a usage error names the option as typed, in lower case, with no full stop.
    void optionsLandInTheInvocation()
    {
        const auto parse = [](const QStringList &args) {
            return parseCommandLine(args, [](const QString &) { return QString(); });
        };
        // Covers several spellings at once: a long option with a single dash, 1000 as the smallest
        // interval allowed, and --interface given twice, where the values add up in order instead
        // of the last one winning.
        const Invocation w = parse({"watch", "--interval", "1000", "--missed", "7", "-wait", "9",
                                    "--format", "jsonl", "--interface", "a", "--interface", "b"});
        QCOMPARE(w.intervalMs, 1000);
        QCOMPARE(w.missed, 7);
        QCOMPARE(w.waitMs, 9);
        QCOMPARE(w.format, OutputFormat::Jsonl);
        QCOMPARE(w.interfaces, (QStringList{"a", "b"}));
        // A value may also be joined with an equals sign. --no-verify turns a default off while
        // --wait-back turns one on, and the dry run, not mentioned, must stay off.
        const Invocation r =
            parse({"restart", "02:00:00:00:00:01", "--no-verify", "--wait-back", "--settle=5"});
        QVERIFY(!r.verify && r.waitBack && !r.dryRun);
        QCOMPARE(r.settleMs, 5);
        QCOMPARE(parse({"discover", "--format", "csv"}).format, OutputFormat::Csv);
        QCOMPARE(parse({"watch", "--format", "text"}).format, OutputFormat::Table);
        // The option is quoted as it was typed, so -wait keeps its single dash, but a joined value
        // is cut off: --bogus=1 is reported as --bogus. The last row has no command at all and
        // must still be reported as an unknown option.
        const QList<QPair<QStringList, QString>> errors = {
            {{"discover", "--bogus"}, "unknown option '--bogus'"},
            {{"discover", "-x"}, "unknown option '-x'"},
            {{"discover", "--bogus=1"}, "unknown option '--bogus'"},
            {{"discover", "--wait"}, "missing value after '--wait'"},
            {{"discover", "-wait"}, "missing value after '-wait'"},
            {{"watch", "--format", "table"}, "--format: 'table' is not one of text, jsonl"},
            {{"--bogus"}, "unknown option '--bogus'"},
        };
        for (const auto &[args, message] : errors) {
            try {
                parse(args);
                QFAIL(qPrintable(args.join(' ') + " accepted"));
            } catch (const UsageError &e) {
                QCOMPARE(e.message(), message);
            }
        }
    }

    // The settings part of the help is made from the table of names; this is the text it
    // must come out as (names that take the same values share a line).
    void helpListsTheSettingsFromTheTable()
    {
        const QString help = mainHelp();
        const qsizetype from = help.indexOf("Settings (");
        const qsizetype to = help.indexOf("\n\nExit status");
        // indexOf() gives -1 for a missing marker, so this check stops the test before mid() would
        // cut out the wrong text.
        QVERIFY(from > 0 && to > from);
        QCOMPARE(help.mid(from, to - from),
                 "Settings (NAME=VALUE arguments, JSON keys, CSV columns):\n"
                 "  dhcp          off, on\n"
                 "  ip, gateway, netmask, remote_ip\n"
                 "                dotted IPv4 address\n"
                 "  port, remote_port\n"
                 "                0 to 65535\n"
                 "  timeout       inactivity time-out, minutes, 0 to 255\n"
                 "  mode          server, client\n"
                 "  baud          2400, 4800, 9600, 19200, 38400, 57600, 115200\n"
                 "  parity        none, even, odd, mark, space\n"
                 "  data_bits     8\n"
                 "  char_delay    inter-character time, milliseconds, 0 to 255\n"
                 "  mac, serial, date, board, firmware\n"
                 "                shown, never set\n"
                 "A coded value without a name is shown as code:N, and code:N is accepted for "
                 "dhcp, mode,\nbaud, parity and data_bits.");
        // Every value a coded setting takes is offered by name.
        for (const SettingName &s : settingNames()) {
            for (const QString &value : codeNames(s.kind))
                QVERIFY2(help.contains(value), qPrintable(s.name + ": " + value));
        }
    }
};

} // namespace tqv

// The tests need no window system, so the macro creates a QCoreApplication only. As the class with
// Q_OBJECT is defined in this source file, the moc output has to be included after it, or its
// meta-object would be missing at link time.
QTEST_GUILESS_MAIN(tqv::TestCliCore)
#include "tst_cli_core.moc"
