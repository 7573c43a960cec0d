// The device table and its codec: conversions, announcements to texts, texts to records and
// commands, the table's bookkeeping and what its observer hears.

#include "protocol/conversions.h"
#include "protocol/device_table.h"
#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace tqv {

using Member = QByteArray Tparametros::*;
} // namespace tqv

// The pointer to member travels through the test tables as a QVariant, which needs this
// declaration. It has to stand at global scope, hence the namespace closed above and opened again
// below.
Q_DECLARE_METATYPE(tqv::Member)

namespace tqv {

namespace {

// Takes ints so that values above 127, such as 0xE9, can be listed without a narrowing error. Zero
// bytes are kept, which a plain string literal would not allow.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A converter with every field set, written out by hand: the texts, and the announcement that
// carries them (unread pairs non-zero, which the record must not echo).
Tparametros sampleTexts()
{
    // The texts are in the exact form the decoder produces, with upper-case hexadecimal digits and
    // two-digit date groups, so the same values serve as the expected result of decoding and as
    // the input of encoding.
    Tparametros p;
    p.MACAdd = "00:1A:2B:3C:4D:5E";
    p.SerialNumber = "12345";
    p.Date = "07/03/12";
    p.HarID = "ABCD";
    p.DHCP = "1";
    p.LocIPAdd = "192.168.0.1";
    p.LocPor = "8080";
    p.GatIPAdd = "192.168.0.254";
    p.SubNetMas = "255.255.255.0";
    p.ConTim = "5";
    p.OpeMod = "1";
    p.RemIPAdd = "10.0.0.7";
    p.RemPor = "2051";
    p.SerBauRat = "6";
    p.SerPar = "2";
    p.SerDatBit = "0";
    p.SerIntChaDel = "20";
    p.FirVer = "1005";
    return p;
}

// The offsets in the margin count from the start of the record, so they include the five bytes of
// magic that the callers put in front; the 60 bytes here make 65 in all. Numbers of two bytes have
// the low byte first: 8080 is 31 * 256 + 144, written as 144, 31.
QByteArray sampleBody(int unread)
{
    return bytes({0x00,   0x1A,   0x2B, 0x3C, 0x4D, 0x5E,             // 5  MAC
                  0x39,   0x30,                                       // 11 serial 12345
                  7,      3,      12,                                 // 13 date
                  'A',    'B',    'C',  'D',  0,    0,    0, 0, 0, 0, // 16 board code
                  237,    3,                                          // 26 firmware 1005
                  1,                                                  // 28 DHCP
                  192,    168,    0,    1,                            // 29 local IP
                  unread, unread,                                     // 33
                  144,    31,                                         // 35 local port 8080
                  192,    168,    0,    254,                          // 37 gateway
                  unread, unread,                                     // 41
                  255,    255,    255,  0,                            // 43 mask
                  unread, unread,                                     // 47
                  5,                                                  // 49 time-out
                  1,                                                  // 50 mode
                  10,     0,      0,    7,                            // 51 remote IP
                  unread, unread,                                     // 55
                  3,      8,                                          // 57 remote port 2051
                  6,      2,      0,    20, // 59 baud, parity, data bits, char time
                  unread, unread});         // 63
}

QByteArray sampleAnnouncement()
{
    // The filler 0xA5 makes a decoder or encoder that carries the unread pairs along show up,
    // since the expected record has zeros there.
    return "TQ-VL" + sampleBody(0xA5);
}
QByteArray sampleRecord()
{
    return "TQ-VD" + sampleBody(0);
}

QByteArray announcementWithMac(int last)
{
    QByteArray a = sampleAnnouncement();
    // Index 10 is the last byte of the MAC address, which fills offsets 5 to 10. Values above 127
    // are fine, as the byte is decoded as unsigned.
    a[10] = char(last);
    return a;
}

// Turns an exception into its message so that it can be compared like any other value. When
// nothing is thrown the marker text comes back, which matches no expected message. Exceptions of
// other types are not caught here.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ProtocolError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Rows of the device list as its observer builds them.
struct ListModel {
    QList<QPair<QByteArray, QByteArray>> rows;
    int clears = 0;
    explicit ListModel(DeviceTable &table)
    {
        // The lambda keeps the address of this object and the connection has no context to end it,
        // so the model must stay where it is, uncopied and alive, for as long as the table can
        // emit signals.
        QObject::connect(&table, &DeviceTable::rowAppended,
                         [this](const QByteArray &k, const QByteArray &v) {
                             rows.append({k, v});
                         });
        QObject::connect(&table, &DeviceTable::cleared, [this] {
            rows.clear();
            ++clears;
        });
    }
};

} // namespace

// The slots run in the order of declaration, from the conversions up to the table. Each test
// builds its own table, so none depends on what an earlier one left behind.
class TestCodec : public QObject {
    Q_OBJECT
private slots:
    void trim_data();
    void trim();
    void decimal_data();
    void decimal();
    void hex_data();
    void hex();
    void split_data();
    void split();

    void wholeAnnouncementAndRecord();
    void fieldExamples_data();
    void fieldExamples();
    void encodeErrors_data();
    void encodeErrors();
    void firstFailingFieldInRecordOrder();
    void commands();
    void encoderRefusesSlotsOutsideTable();
    void roundTrip();

    void datagramLengths_data();
    void datagramLengths();
    void recordWithoutMagicKeepsSlot();
    void clearingKeepsTexts();
    void sameConverterTwice();
    void atMost255PerCycle();
};

// Everything up to code 32 is stripped from both ends, which takes control characters along with
// blanks; code 33 is the first that stays. The high-byte row guards the comparison: 0xE9 is
// negative as a signed char and would be stripped if it were not treated as unsigned.
void TestCodec::trim_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("trimmed");
    QTest::newRow("blanks both ends") << QByteArray("  8080 ") << QByteArray("8080");
    QTest::newRow("controls and tab") << QByteArray("\x01\t12\r\n") << QByteArray("12");
    QTest::newRow("inner blank kept") << QByteArray(" 19 2 ") << QByteArray("19 2");
    QTest::newRow("only blanks") << QByteArray("   ") << QByteArray("");
    QTest::newRow("code 33 kept") << QByteArray("!x!") << QByteArray("!x!");
    QTest::newRow("high bytes kept") << QByteArray("\xE9 ") << QByteArray("\xE9");
}

void TestCodec::trim()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, trimmed);
    QCOMPARE(trimText(text), trimmed);
}

// The accepted form is narrow: leading spaces, one optional sign, then digits to the very end.
// Trailing blanks are an error, so a caller that wants to allow them has to trim first. In the
// error rows the value 0 is a filler that is not compared.
void TestCodec::decimal_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");
    const QString ok;
    QTest::newRow("plain") << QByteArray("8080") << 8080 << ok;
    QTest::newRow("leading spaces") << QByteArray("   42") << 42 << ok;
    QTest::newRow("plus") << QByteArray("+7") << 7 << ok;
    QTest::newRow("minus one") << QByteArray("-1") << -1 << ok;
    QTest::newRow("leading zeros") << QByteArray("007") << 7 << ok;
    QTest::newRow("int max") << QByteArray("2147483647") << 2147483647 << ok;
    // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
    // applied to a wider type.
    QTest::newRow("int min") << QByteArray("-2147483648") << int(-2147483647 - 1) << ok;
    QTest::newRow("empty") << QByteArray("") << 0 << "'' is not a valid integer value";
    QTest::newRow("blanks") << QByteArray("   ") << 0 << "'   ' is not a valid integer value";
    QTest::newRow("trailing blank")
        << QByteArray("8080 ") << 0 << "'8080 ' is not a valid integer value";
    QTest::newRow("blank between")
        << QByteArray("19 2") << 0 << "'19 2' is not a valid integer value";
    QTest::newRow("sign only") << QByteArray("-") << 0 << "'-' is not a valid integer value";
    QTest::newRow("blank after sign")
        << QByteArray("- 1") << 0 << "'- 1' is not a valid integer value";
    // Leading spaces are skipped but a tab is not, in contrast to trimText, which removes both.
    QTest::newRow("leading tab") << QByteArray("\t1") << 0 << "'\t1' is not a valid integer value";
    QTest::newRow("hex") << QByteArray("$1F") << 0 << "'$1F' is not a valid integer value";
    QTest::newRow("above int") << QByteArray("2147483648") << 0
                               << "'2147483648' is not a valid integer value";
    QTest::newRow("below int") << QByteArray("-2147483649") << 0
                               << "'-2147483649' is not a valid integer value";
    // Far too long for any integer type, so overflow has to be noticed while the digits are read
    // and must not wrap to some plausible number.
    QTest::newRow("very long") << QByteArray(40, '9') << 0
                               << QString(40, '9').prepend('\'') + "' is not a valid integer value";
}

void TestCodec::decimal()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(QString, error);
    if (error.isEmpty()) {
        QCOMPARE(strToIntChecked(text), value);
    } else {
        QCOMPARE(errorOf([&] { strToIntChecked(text); }), error);
    }
}

// The messages show a $ in front of the text although the caller does not pass one. The empty text
// is therefore reported as '$', which is how errors from MAC pieces can be told from decimal ones.
void TestCodec::hex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");
    const QString ok;
    QTest::newRow("upper") << QByteArray("1A") << 0x1A << ok;
    QTest::newRow("lower") << QByteArray("ff") << 0xFF << ok;
    QTest::newRow("one digit") << QByteArray("0") << 0 << ok;
    // Eight digits fill all 32 bits and are taken as a signed value, so FFFFFFFF is -1 and no
    // error. The limit is the number of bits: the ninth digit in the row below is refused.
    QTest::newRow("eight digits wrap") << QByteArray("FFFFFFFF") << -1 << ok;
    QTest::newRow("empty") << QByteArray("") << 0 << "'$' is not a valid integer value";
    QTest::newRow("nine digits") << QByteArray("100000000") << 0
                                 << "'$100000000' is not a valid integer value";
    QTest::newRow("not hex") << QByteArray("2G") << 0 << "'$2G' is not a valid integer value";
    QTest::newRow("blank") << QByteArray(" 1") << 0 << "'$ 1' is not a valid integer value";
    QTest::newRow("sign") << QByteArray("-1") << 0 << "'$-1' is not a valid integer value";
}

void TestCodec::hex()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(QString, error);
    if (error.isEmpty())
        QCOMPARE(hexParaInteiro(text), value);
    else
        QCOMPARE(errorOf([&] { hexParaInteiro(text); }), error);
}

void TestCodec::split_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("address") << QByteArray("192.168.0.1") << 4
                             << QList<QByteArray>{"192", "168", "0", "1"};
    // Splitting does not trim. The blanks stay in the pieces, and the code that converts them must
    // deal with them.
    QTest::newRow("masked blanks")
        << QByteArray("192.168.0  .1  ") << 4 << QList<QByteArray>{"192", "168", "0  ", "1  "};
    // With four pieces wanted, the first takes "1" and leaves "2". The second and third find no
    // separator, so they are empty and leave the rest alone, and the last piece takes what
    // remains. The result has the requested number of pieces whatever the text.
    QTest::newRow("missing separator gives empty piece, consumes nothing")
        << QByteArray("1.2") << 4 << QList<QByteArray>{"1", "", "", "2"};
    // The last piece is the whole remainder and is not searched for separators, so "4.5" stays
    // together and later fails as a number.
    QTest::newRow("extra separators stay in the last piece")
        << QByteArray("1.2.3.4.5") << 4 << QList<QByteArray>{"1", "2", "3", "4.5"};
    QTest::newRow("empty text") << QByteArray("") << 3 << QList<QByteArray>{"", "", ""};
}

void TestCodec::split()
{
    QFETCH(QByteArray, text);
    QFETCH(int, pieces);
    QFETCH(QList<QByteArray>, expected);
    QCOMPARE(splitText(text, '.', pieces), expected);
}

void TestCodec::wholeAnnouncementAndRecord()
{
    DeviceTable table;
    // Decoding and encoding are each checked against values written by hand, so an error made the
    // same way in both directions cannot cancel itself out here.
    table.decodificarAnuncio(sampleAnnouncement());
    QCOMPARE(table.qtdEquipamentos(), 1);
    QCOMPARE(table.parametros(1), sampleTexts());
    QCOMPARE(table.montarRegistroConfiguracao(1), sampleRecord());
}

// One table for both directions: a field's bytes at their offset and its text. "decode" rows
// put the bytes into an announcement and expect the text, "encode" rows put the text into a
// slot and expect the bytes in the record, "both" rows do both.
void TestCodec::fieldExamples_data()
{
    QTest::addColumn<Member>("field");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("direction");
    // The offset counts from the start of the record, magic included. The direction is "both"
    // where text and bytes map onto each other exactly, and one-way where the text has a looser
    // form or the bytes lose something.
    auto row = [](const char *name, Member m, int offset, const QByteArray &wire,
                  const QByteArray &text, const char *direction) {
        QTest::newRow(name) << m << offset << wire << text << QString::fromLatin1(direction);
    };
    row("MAC", &Tparametros::MACAdd, 5, bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
        "00:1A:2B:3C:4D:5E", "both");
    row("MAC padded digits", &Tparametros::MACAdd, 5, bytes({0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}),
        "0A:0B:0C:0D:0E:0F", "both");
    // Each piece is trimmed before conversion and either case is accepted. Encode only, because
    // decoding would give the upper-case form without blanks.
    row("MAC lower case and blanks", &Tparametros::MACAdd, 5,
        bytes({0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03}), "ab: cd:ef :01:02:03", "encode");
    row("serial number", &Tparametros::SerialNumber, 11, bytes({57, 48}), "12345", "both");
    row("serial number trimmed", &Tparametros::SerialNumber, 11, bytes({57, 48}), " 12345 ",
        "encode");
    row("firmware", &Tparametros::FirVer, 26, bytes({237, 3}), "1005", "both");
    row("firmware 65535", &Tparametros::FirVer, 26, bytes({255, 255}), "65535", "both");
    row("date", &Tparametros::Date, 13, bytes({7, 3, 12}), "07/03/12", "both");
    // Date groups are padded to at least two digits, but they are not cut or checked against a
    // calendar: any byte value from 0 to 255 is carried.
    row("date 200", &Tparametros::Date, 13, bytes({200, 1, 0}), "200/01/00", "both");
    // Blanks are allowed around day and month but not around the year, which has to follow the
    // last slash directly.
    row("date day and month trimmed", &Tparametros::Date, 13, bytes({7, 3, 12}), "7 / 3 /12",
        "encode");
    // Decoding skips zero bytes instead of stopping at the first, so C and D after the gap are
    // kept. The way back would move the zero to the end, hence decode only.
    row("board code with a zero inside", &Tparametros::HarID, 16,
        bytes({'A', 'B', 0, 'C', 'D', 0, 0, 0, 0, 0}), "ABCD", "decode");
    row("board code zero padded", &Tparametros::HarID, 16,
        bytes({'A', 'B', 'C', 'D', 0, 0, 0, 0, 0, 0}), "ABCD", "both");
    row("board code of 10", &Tparametros::HarID, 16, "0123456789", "0123456789", "both");
    // Too long a board code is cut without an error, unlike numbers out of range, which are
    // refused.
    row("board code cut to 10", &Tparametros::HarID, 16, "0123456789", "0123456789XYZ", "encode");
    // The bytes pass through unchanged in both directions, with no conversion to another text
    // encoding.
    row("board code high bytes", &Tparametros::HarID, 16,
        bytes({0xE9, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), "\xE9\xFF\x80", "both");
    row("empty board code", &Tparametros::HarID, 16, QByteArray(10, 0), "", "both");
    row("DHCP", &Tparametros::DHCP, 28, bytes({1}), "1", "both");
    row("local IP", &Tparametros::LocIPAdd, 29, bytes({192, 168, 0, 1}), "192.168.0.1", "both");
    // An input mask pads short groups with blanks, so encoding trims every group of an address.
    row("local IP from the masked field", &Tparametros::LocIPAdd, 29, bytes({192, 168, 0, 1}),
        "192.168.0  .1  ", "encode");
    row("local port", &Tparametros::LocPor, 35, bytes({144, 31}), "8080", "both");
    row("local port with trailing blank", &Tparametros::LocPor, 35, bytes({144, 31}), "8080 ",
        "encode");
    row("gateway", &Tparametros::GatIPAdd, 37, bytes({10, 0, 0, 254}), "10.0.0.254", "both");
    row("mask", &Tparametros::SubNetMas, 43, bytes({255, 255, 0, 0}), "255.255.0.0", "both");
    row("time-out", &Tparametros::ConTim, 49, bytes({255}), "255", "both");
    row("time-out trimmed", &Tparametros::ConTim, 49, bytes({3}), " 3 ", "encode");
    row("mode", &Tparametros::OpeMod, 50, bytes({0}), "0", "both");
    row("remote IP", &Tparametros::RemIPAdd, 51, bytes({0, 0, 0, 0}), "0.0.0.0", "both");
    row("remote port", &Tparametros::RemPor, 57, bytes({0, 0}), "0", "both");
    row("baud rate", &Tparametros::SerBauRat, 59, bytes({6}), "6", "both");
    row("baud rate with plus", &Tparametros::SerBauRat, 59, bytes({6}), "+6", "encode");
    row("parity", &Tparametros::SerPar, 60, bytes({4}), "4", "both");
    row("data bits", &Tparametros::SerDatBit, 61, bytes({0}), "0", "both");
    row("character time", &Tparametros::SerIntChaDel, 62, bytes({200}), "200", "both");
    row("character time trimmed", &Tparametros::SerIntChaDel, 62, bytes({20}), "20 ", "encode");
}

void TestCodec::fieldExamples()
{
    QFETCH(Member, field);
    QFETCH(int, offset);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, text);
    QFETCH(QString, direction);

    if (direction != "encode") {
        // The example replaces bytes of a complete announcement, so the rest of the record remains
        // valid and only the field under test differs.
        QByteArray announcement = sampleAnnouncement();
        announcement.replace(offset, wire.size(), wire);
        DeviceTable table;
        table.decodificarAnuncio(announcement);
        QCOMPARE(table.parametros(1).*field, text);
    }
    if (direction != "decode") {
        DeviceTable table;
        // The slot is filled directly and no announcement has been decoded. Encoding therefore
        // depends on the texts in the slot, not on how many converters the table has counted.
        table.parametros(7) = sampleTexts();
        table.parametros(7).*field = text;
        QByteArray expected = sampleRecord();
        expected.replace(offset, wire.size(), wire);
        // Comparing the whole record, not just the field's bytes, also catches an encoder that
        // writes into a neighbouring field.
        QCOMPARE(table.montarRegistroConfiguracao(7), expected);
    }
}

void TestCodec::encodeErrors_data()
{
    QTest::addColumn<Member>("field");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    auto row = [](const char *name, Member m, const QByteArray &text, const char *error) {
        QTest::newRow(name) << m << text << QString::fromLatin1(error);
    };
    // conversion errors
    row("address group of blanks", &Tparametros::LocIPAdd, "192.168.   .1",
        "'' is not a valid integer value");
    // Trimming removes only the outer blanks of a group, so "19 2" still fails and is not read as
    // 192.
    row("blank between digits of a group", &Tparametros::GatIPAdd, "19 2.168.0.1",
        "'19 2' is not a valid integer value");
    // Split into four, the text gives "255", "255", "" and "255", because the missing point leaves
    // the third piece empty. That is why the message quotes nothing instead of the last group.
    row("address with a missing point", &Tparametros::SubNetMas, "255.255.255",
        "'' is not a valid integer value");
    row("empty MAC piece", &Tparametros::MACAdd, "00:1A::3C:4D:5E",
        "'$' is not a valid integer value");
    row("MAC piece not hex", &Tparametros::MACAdd, "00:1A:2G:3C:4D:5E",
        "'$2G' is not a valid integer value");
    // No separator is found for the first piece, so it is empty and the error shows a bare $.
    row("MAC without separators", &Tparametros::MACAdd, "001A2B3C4D5E",
        "'$' is not a valid integer value");
    row("empty port", &Tparametros::LocPor, "     ", "'' is not a valid integer value");
    row("remote port not a number", &Tparametros::RemPor, "20a1",
        "'20a1' is not a valid integer value");
    row("year is not trimmed", &Tparametros::Date, "07/03/12 ",
        "'12 ' is not a valid integer value");
    row("firmware is not trimmed", &Tparametros::FirVer, "1005 ",
        "'1005 ' is not a valid integer value");
    row("code of an empty choice", &Tparametros::SerPar, "", "'' is not a valid integer value");
    // This is 2 to the power of 32, so it fails already as an integer and does not reach the
    // field's own range check.
    row("serial number beyond 32 bits", &Tparametros::SerialNumber, "4294967296",
        "'4294967296' is not a valid integer value");
    // range errors
    row("address group 300", &Tparametros::LocIPAdd, "192.168.0.300",
        "'300' is out of range (0 to 255)");
    row("address group 999 trimmed", &Tparametros::RemIPAdd, "999.0.0.1",
        "'999' is out of range (0 to 255)");
    row("negative address group", &Tparametros::GatIPAdd, "10.-1.0.1",
        "'-1' is out of range (0 to 255)");
    // The port is trimmed before it is converted, and the message shows the trimmed text.
    row("port 99999", &Tparametros::LocPor, "99999 ", "'99999' is out of range (0 to 65535)");
    row("port 65536", &Tparametros::RemPor, "65536", "'65536' is out of range (0 to 65535)");
    row("code minus one", &Tparametros::SerBauRat, "-1", "'-1' is out of range (0 to 255)");
    row("time-out 256", &Tparametros::ConTim, " 256", "'256' is out of range (0 to 255)");
    row("date group 256", &Tparametros::Date, "07/256/12", "'256' is out of range (0 to 255)");
    // 1FF is 511, a good hexadecimal number but too large for one byte. The range message keeps
    // the $ form of the piece.
    row("MAC piece of three digits", &Tparametros::MACAdd, "00:1A:2B:3C:4D:1FF",
        "'$1FF' is out of range (0 to 255)");
    // The message quotes the user's text, which may look like a placeholder of QString::arg. It
    // must come out as typed and not be filled in.
    row("percent in the text stays text", &Tparametros::DHCP, "%2",
        "'%2' is not a valid integer value");
}

void TestCodec::encodeErrors()
{
    QFETCH(Member, field);
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    DeviceTable table;
    table.parametros(3) = sampleTexts();
    table.parametros(3).*field = text;
    QCOMPARE(errorOf([&] { table.montarRegistroConfiguracao(3); }), error);
    // Commands carry the MAC address as well, so a bad one must be refused there with the same
    // message. Errors in the other fields do not affect them.
    if (field == &Tparametros::MACAdd) {
        QCOMPARE(errorOf([&] { table.montarComando("RESET", 3); }), error);
        QCOMPARE(errorOf([&] { table.montarComando("DEFAU", 3); }), error);
    }
    // The failed encoding leaves the slot as the window wrote it.
    QCOMPARE(table.parametros(3).*field, text);
}

void TestCodec::firstFailingFieldInRecordOrder()
{
    // The firmware version is the last text of a slot but lies before DHCP and the addresses
    // on the wire; the record's order decides which error is seen.
    DeviceTable table;
    // A reference to the slot itself, so each correction below is seen by the next encoding
    // without being written back.
    Tparametros &p = table.parametros(1);
    p = sampleTexts();
    // Three fields are wrong at once: firmware at offset 26, local address at 29 and character
    // time at 62. Correcting them one by one brings up the next error in that order.
    p.SerIntChaDel = "x";
    p.LocIPAdd = "1.2.3.999";
    p.FirVer = "v1";
    QCOMPARE(errorOf([&] { table.montarRegistroConfiguracao(1); }),
             QString("'v1' is not a valid integer value"));
    p.FirVer = "1";
    QCOMPARE(errorOf([&] { table.montarRegistroConfiguracao(1); }),
             QString("'999' is out of range (0 to 255)"));
    p.LocIPAdd = "1.2.3.4";
    QCOMPARE(errorOf([&] { table.montarRegistroConfiguracao(1); }),
             QString("'x' is not a valid integer value"));
}

void TestCodec::commands()
{
    DeviceTable table;
    // Nothing but the MAC address is filled in. Encoding a configuration record from this slot
    // would fail on the empty numbers, but a command must work.
    table.parametros(2).MACAdd = "00:1A:2B:3C:4D:5E";
    const QByteArray mac = bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    const QByteArray reset = table.montarComando(kComandoReset, 2);
    const QByteArray defaults = table.montarComando(kComandoPadrao, 2);
    QCOMPARE(reset, "RESET" + mac);
    QCOMPARE(defaults, "DEFAU" + mac);
    // Five letters and the six address bytes, with no separator and no terminator.
    QCOMPARE(reset.size(), 11);
    QCOMPARE(reset.mid(5), defaults.mid(5));
    // Only the MAC address is read: the other texts may be anything.
    QVERIFY(table.parametros(2).LocIPAdd.isEmpty());
    // The length is checked because the address has to begin right after the fifth letter; a
    // shorter word would shift it.
    QCOMPARE(errorOf([&] { table.montarComando("RESE", 2); }),
             QString("A command word has 5 letters, not 4"));
}

void TestCodec::encoderRefusesSlotsOutsideTable()
{
    DeviceTable table;
    // Slots are numbered from 1, so 0 is as invalid as -1, and 256 is the first number past the
    // end.
    for (int slot : {0, -1, 256, 1000}) {
        const QString expected = QString("Device slot %1 does not exist (1 to 255)").arg(slot);
        QCOMPARE(errorOf([&] { table.montarRegistroConfiguracao(slot); }), expected);
        QCOMPARE(errorOf([&] { table.montarComando("RESET", slot); }), expected);
        // Plain access is checked in the same way as encoding, so a wrong number raises an error
        // before any text is read or written.
        QCOMPARE(errorOf([&] { table.parametros(slot); }), expected);
    }
    // The last valid slot must work in full, which fixes the upper edge between 255 and 256.
    table.parametros(255) = sampleTexts();
    QCOMPARE(table.montarRegistroConfiguracao(255), sampleRecord());
}

// Any announcement, decoded and encoded again, comes back as itself: magic TQ-VD, the pairs
// that are not read zeroed, and the board code's zero bytes squeezed out (the text has no
// place for them).
void TestCodec::roundTrip()
{
    // The seed is fixed, so every run sees the same 2000 announcements and a failure can be
    // repeated.
    QRandomGenerator rng(20261215);
    DeviceTable table;
    for (int i = 0; i < 2000; ++i) {
        QByteArray announcement(kRecordSize, 0);
        // Starts behind the magic, which is set separately below.
        for (int b = 5; b < kRecordSize; ++b) {
            // Plenty of zeros and 0xFF, where text forms have their corner cases.
            const quint32 r = rng.bounded(4u);
            // About a quarter of the bytes become 0, a quarter 0xFF, and the other half take a
            // random value that may be either as well.
            announcement[b] = char(r == 0 ? 0 : r == 1 ? 0xFF : rng.bounded(256u));
        }
        announcement.replace(0, 5, "TQ-VL");
        // Needed in every pass: clearing makes the next announcement go to slot 1, the one encoded
        // below. Without it, later records would fill the following slots until the table was
        // full.
        table.limparEquipamentos();
        table.decodificarAnuncio(announcement);

        QByteArray expected = announcement;
        expected.replace(0, 5, "TQ-VD");
        for (int at : {33, 41, 47, 55, 63})
            expected.replace(at, 2, QByteArray(2, 0));
        // Rebuilds the board code as the text holds it. Bytes A, 0, B, 0 and so on give "AB",
        // which is then padded with zeros to the full ten bytes.
        QByteArray board;
        for (int b = 16; b < 26; ++b)
            if (announcement[b] != 0)
                board += announcement[b];
        expected.replace(16, 10, board.leftJustified(10, '\0'));

        QCOMPARE(table.montarRegistroConfiguracao(1), expected);
        QCOMPARE(table.montarComando("RESET", 1), "RESET" + announcement.mid(5, 6));
    }
}

void TestCodec::datagramLengths_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QList<int>>("macs"); // last MAC byte of each row; -1 for an untouched slot
    const QByteArray a1 = announcementWithMac(1);
    const QByteArray a2 = announcementWithMac(2);
    const QByteArray a3 = announcementWithMac(3);
    QByteArray foreign = a2;
    foreign[4] = 'D';
    QTest::newRow("empty") << QByteArray() << QList<int>{};
    QTest::newRow("discovery request") << QByteArray("TQ-VL") << QList<int>{};
    QTest::newRow("64 bytes") << a1.left(64) << QList<int>{};
    QTest::newRow("65 bytes") << a1 << QList<int>{1};
    QTest::newRow("129 bytes: the tail is not read") << a1 + a2.left(64) << QList<int>{1};
    QTest::newRow("100 bytes, foreign magic: a row of what the slot held")
        << foreign + a1.left(35) << QList<int>{-1};
    // Longer than one record and a bit is not an announcement at all.
    QTest::newRow("130 bytes: two records, not taken") << a1 + a2 << QList<int>{};
    QTest::newRow("three records, not taken") << a1 + foreign + a3 << QList<int>{};
    QTest::newRow("8192 bytes of records, not taken")
        << a3.repeated(126) + QByteArray(2, 'x') << QList<int>{};
    QTest::newRow("8192 zero bytes, not taken") << QByteArray(8192, '\0') << QList<int>{};
}

void TestCodec::datagramLengths()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QList<int>, macs);
    DeviceTable table;
    ListModel list(table);
    // Uses the overload with pointer and length, so the given length has to bound the reading.
    table.decodificarAnuncio(datagram.constData(), int(datagram.size()));
    QCOMPARE(table.qtdEquipamentos(), macs.size());
    QCOMPARE(list.rows.size(), macs.size());
    for (int k = 1; k <= macs.size(); ++k) {
        // Builds the address in the decoder's form, two upper-case digits: 3 becomes "03". An
        // untouched slot is expected to have no address.
        const QByteArray mac =
            macs[k - 1] < 0
                ? QByteArray()
                : "00:1A:2B:3C:4D:" +
                      QByteArray::number(macs[k - 1], 16).toUpper().rightJustified(2, '0');
        QCOMPARE(table.parametros(k).MACAdd, mac);
        QCOMPARE(list.rows[k - 1].first, mac);
        // A row's second value is the local IP address, announced to the observer together with
        // the MAC address.
        QCOMPARE(list.rows[k - 1].second, table.parametros(k).LocIPAdd);
    }
}

void TestCodec::recordWithoutMagicKeepsSlot()
{
    DeviceTable table;
    ListModel list(table);
    QByteArray foreign = sampleAnnouncement();
    foreign.replace(0, 5, "TQ-VD");
    table.decodificarAnuncio(foreign);
    QCOMPARE(table.qtdEquipamentos(), 1);
    QCOMPARE(list.rows.size(), 1);
    // The observer hears of the row even though nothing was decoded, so its list keeps the same
    // length as the table's count. The values it receives are those of the empty slot.
    QCOMPARE(list.rows[0], qMakePair(QByteArray(), QByteArray()));
    QCOMPARE(table.parametros(1), Tparametros{});

    // This announcement goes to slot 2, because the foreign record already took slot 1. After the
    // clearing, the next one fills slot 1 and the foreign record takes slot 2, where the earlier
    // texts are still in place.
    table.decodificarAnuncio(sampleAnnouncement());
    table.limparEquipamentos();
    table.decodificarAnuncio(sampleAnnouncement());
    table.decodificarAnuncio(foreign);
    QCOMPARE(list.rows.size(), 2);
    // Slot 2 holds what the previous cycle left in it.
    QCOMPARE(table.parametros(2), sampleTexts());
    // The row is built from the texts in the slot, so the observer is given the old converter's
    // address again.
    QCOMPARE(list.rows[1], qMakePair(QByteArray("00:1A:2B:3C:4D:5E"), QByteArray("192.168.0.1")));
}

void TestCodec::clearingKeepsTexts()
{
    DeviceTable table;
    ListModel list(table);
    QSignalSpy cleared(&table, &DeviceTable::cleared);
    table.decodificarAnuncio(announcementWithMac(1));
    table.decodificarAnuncio(announcementWithMac(2));
    table.setEquipamentoSelecionado(2);
    table.limparEquipamentos();
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(table.qtdEquipamentos(), 0);
    QVERIFY(list.rows.isEmpty());
    QCOMPARE(table.equipamentoSelecionado(), 2);
    QCOMPARE(table.parametros(1).MACAdd, QByteArray("00:1A:2B:3C:4D:01"));
    QCOMPARE(table.parametros(2).MACAdd, QByteArray("00:1A:2B:3C:4D:02"));

    table.decodificarAnuncio(announcementWithMac(9));
    QCOMPARE(table.qtdEquipamentos(), 1);
    QCOMPARE(table.parametros(1).MACAdd, QByteArray("00:1A:2B:3C:4D:09"));
    QCOMPARE(table.parametros(2).MACAdd, QByteArray("00:1A:2B:3C:4D:02"));
    QCOMPARE(list.rows.size(), 1);
}

void TestCodec::sameConverterTwice()
{
    DeviceTable table;
    ListModel list(table);
    table.decodificarAnuncio(sampleAnnouncement());
    // The table does not look for duplicates: every accepted record takes the next slot, even when
    // it is identical to the one before. Merging them is left to the code that uses the table.
    table.decodificarAnuncio(sampleAnnouncement());
    QCOMPARE(table.qtdEquipamentos(), 2);
    QCOMPARE(list.rows.size(), 2);
    QCOMPARE(list.rows[0], list.rows[1]);
    QCOMPARE(table.parametros(1), table.parametros(2));
}

void TestCodec::atMost255PerCycle()
{
    DeviceTable table;
    ListModel list(table);
    for (int i = 1; i <= 250; ++i)
        table.decodificarAnuncio(announcementWithMac(i));
    // Ten more cross the end of the table: five are taken.
    for (int i = 0; i < 10; ++i)
        table.decodificarAnuncio(announcementWithMac(0xEE));
    table.decodificarAnuncio(announcementWithMac(0xFF));
    QCOMPARE(table.qtdEquipamentos(), 255);
    QCOMPARE(list.rows.size(), 255);
    QCOMPARE(table.parametros(250).MACAdd, QByteArray("00:1A:2B:3C:4D:FA"));
    QCOMPARE(table.parametros(255).MACAdd, QByteArray("00:1A:2B:3C:4D:EE"));
    QCOMPARE(list.rows.last().first, QByteArray("00:1A:2B:3C:4D:EE"));

    table.limparEquipamentos();
    table.decodificarAnuncio(announcementWithMac(0xFF));
    QCOMPARE(table.qtdEquipamentos(), 1);
    QCOMPARE(list.rows.size(), 1);
    QCOMPARE(table.parametros(1).MACAdd, QByteArray("00:1A:2B:3C:4D:FF"));
}

} // namespace tqv

// Runs on a core application without a display, which is enough for the signals used here. The moc
// file below belongs to the Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(tqv::TestCodec)
#include "tst_codec.moc"
