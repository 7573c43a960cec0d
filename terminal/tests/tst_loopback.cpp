// kelvo-loopback's classes without any device: the comparison of streams, the patterns, the
// options and the pacing of one direction.

#include "cli/command_line.h"
#include "cli/station_options.h"
#include "core/network/network_error.h"
#include "core/serial/serial_channel.h"
#include "core/serial/serial_line.h"
#include "loopback/direction_transfer.h"
#include "loopback/loopback_report.h"
#include "loopback/loopback_test.h"
#include "loopback/stream_comparison.h"
#include "loopback/test_pattern.h"
#include "tests/pty_pair.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <cerrno>
#include <sys/resource.h>
#include <termios.h>

namespace kelvo {

namespace {

// The generator is seeded explicitly, so the same length and seed give the same bytes on each run.
// The offsets written into the comparison rows rely on that: a random start would now and then put
// equal neighbours where a loss or an insertion is made, and the first difference would move.
QByteArray randomBytes(qsizetype n, quint32 seed = 5)
{
    // The buffer starts with undefined contents, so the loop has to write every index before it is
    // returned.
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    // The bound is exclusive: bounded(256) yields 0 to 255, so zero bytes and bytes with the top
    // bit set occur as well.
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// Drops the bytes at offsets n-1, 2n-1 and so on. With n = 10, 100000 bytes lose 10000 of them,
// the first at offset 9. A size that is no multiple of n keeps its last partial group whole, and n
// must not be zero.
QByteArray withoutEvery(const QByteArray &b, qsizetype n)
{
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); ++i) {
        if ((i + 1) % n != 0)
            out.append(b[i]);
    }
    return out;
}

// Puts the program's name in front, as the parser gets it from a real command line. The options
// come back whatever the outcome was, so a mistake in a test's arguments shows first as the
// parser's text in the log and then in the caller's own checks.
LoopbackOptions parsed(const QStringList &args)
{
    const LoopbackParse p = parseLoopbackOptions(QStringList{"kelvo-loopback"} + args);
    if (p.outcome != LoopbackParse::Run)
        qWarning() << p.text;
    return p.options;
}

// Whether this kernel's pseudo-terminal keeps a flow control that is set on it; a driver that
// drops it would make any read-back refuse the open, rightly.
bool kernelKeeps(const QString &path, FlowControl flow)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process, and O_NONBLOCK keeps the open from waiting for a carrier.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios tio{};
    // The result is gathered in one flag instead of returning early, so the descriptor is closed
    // on each path from here on. Once a step has failed, the && skips the system calls after it.
    bool kept = ::tcgetattr(fd, &tio) == 0;
    // At most one of the two masks is non-zero; for FlowControl::none both stay zero, and the test
    // is then that the terminal reports neither kind.
    const tcflag_t hardware = flow == FlowControl::rtsCts ? CRTSCTS : 0;
    const tcflag_t software = flow == FlowControl::xonXoff ? (IXON | IXOFF) : 0;
    // Both kinds are cleared before the wanted one is set, so that a flag left over from the
    // terminal's earlier state cannot pass for the one asked.
    tio.c_cflag = (tio.c_cflag & ~tcflag_t(CRTSCTS)) | hardware;
    tio.c_iflag = (tio.c_iflag & ~tcflag_t(IXON | IXOFF)) | software;
    // tcsetattr reports success when it could make at least one of the changes asked. Its return
    // value therefore does not prove that the flow control was kept, and the settings are read
    // again into a fresh structure.
    kept = kept && ::tcsetattr(fd, TCSANOW, &tio) == 0;
    termios back{};
    kept = kept && ::tcgetattr(fd, &back) == 0 && (back.c_cflag & CRTSCTS) == hardware &&
           (back.c_iflag & (IXON | IXOFF)) == software;
    ::close(fd);
    return kept;
}

} // namespace

// Qt Test runs the private slots as test functions and calls a slot named with the suffix _data
// first, to fill the table whose rows the function of the same name then fetches. The class has no
// fields, so nothing passes from one test to the next; where a device is needed, the test makes
// its own pseudo-terminal pair.
class TestLoopback : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the two streams and the verdict expected: the offset of the first difference,
    // or -1 for none, and how many bytes count as missing, extra or changed. The rows fix how a
    // difference is classified, so that a lost byte counts as one missing byte and not as a
    // changed stream behind it.
    void comparison_data()
    {
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("missing");
        QTest::addColumn<qint64>("extra");
        QTest::addColumn<qint64>("changed");

        const QByteArray e = randomBytes(100000);
        QByteArray flipped = e;
        // Flipping one bit makes the byte differ whatever its value was; storing a constant could
        // hit the value already there.
        flipped[99] = char(flipped[99] ^ 1);
        flipped[5000] = char(flipped[5000] ^ 1);
        QByteArray inserted = e;
        // Everything behind offset 200 moves up by three. The comparison has to find the streams
        // in step again at expected offset 200 and received offset 203, or the whole rest would
        // count as changed.
        inserted.insert(200, "xyz");
        QByteArray burst = e;
        // Takes out offsets 30000 to 34999, a gap far wider than the single losses of the other
        // rows.
        burst.remove(30000, 5000);
        QByteArray run = e;
        // The complement differs from the original in all eight bits, so each of the 300 bytes is
        // a change and the length stays the same.
        for (int i = 40000; i < 40300; ++i)
            run[i] = char(~run[i]);
        // A lost byte equal to its successor shows one offset later.
        const QByteArray twin = QByteArray("abccdefghijklmnopqrstuvwxyz");

        QTest::newRow("identical") << e << e << qint64(-1) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("two flipped bits")
            << e << flipped << qint64(99) << qint64(0) << qint64(0) << qint64(2);
        // Offset 50 is left out, so received[50] is the old byte 51. The first difference lies at
        // 50 because those two neighbours differ in this stream.
        QTest::newRow("one lost") << e << e.left(50) + e.mid(51) << qint64(50) << qint64(1)
                                  << qint64(0) << qint64(0);
        // One byte in ten is gone, so runs of just nine bytes match between two losses. The
        // comparison must get back in step on such short runs to count 10000 missing and none
        // changed.
        QTest::newRow("every 10th lost")
            << e << withoutEvery(e, 10) << qint64(9) << qint64(10000) << qint64(0) << qint64(0);
        QTest::newRow("every 1000th lost")
            << e << withoutEvery(e, 1000) << qint64(999) << qint64(100) << qint64(0) << qint64(0);
        // In "abccdef" the byte at offset 2 is lost, which leaves "abcdef". Offset 2 still holds a
        // c on both sides, and only at offset 3 does c stand against d.
        QTest::newRow("lost twin") << twin << twin.left(2) + twin.mid(3) << qint64(3) << qint64(1)
                                   << qint64(0) << qint64(0);
        QTest::newRow("three inserted")
            << e << inserted << qint64(200) << qint64(0) << qint64(3) << qint64(0);
        QTest::newRow("5000 lost at once")
            << e << burst << qint64(30000) << qint64(5000) << qint64(0) << qint64(0);
        QTest::newRow("300 altered at once")
            << e << run << qint64(40000) << qint64(0) << qint64(0) << qint64(300);
        // The received stream is a plain prefix, so the first difference is its length, 60000, and
        // the remaining 40000 bytes are missing.
        QTest::newRow("cut short")
            << e << e.left(60000) << qint64(60000) << qint64(40000) << qint64(0) << qint64(0);
        QTest::newRow("nothing arrived")
            << e << QByteArray() << qint64(0) << qint64(100000) << qint64(0) << qint64(0);
        // The first difference can also lie at the end of the expected stream. Its context then
        // starts at 99992 and holds 8 expected bytes but 10 received ones.
        QTest::newRow("tail beyond the end")
            << e << e + "\r\n"
            << qint64(100000) << qint64(0) << qint64(2) << qint64(0);
        // Just two bytes follow the lost one, at offsets 99998 and 99999. That is little to get
        // back in step on, and the row demands one missing byte all the same, not changed bytes
        // and a short end.
        QTest::newRow("lost near the end") << e << e.left(99997) + e.right(2) << qint64(99997)
                                           << qint64(1) << qint64(0) << qint64(0);
        // The received stream has 10 + 1 + 989 + 3000 = 4000 bytes: offset 10 is flipped, offset
        // 1000 is lost, and the stream stops after offset 4000. The missing ones are that single
        // byte and the 95999 behind the stop, 96000 together, and the flip is counted apart from
        // them.
        QTest::newRow("lost and cut short after a flip")
            << e << e.left(10) + char(e[10] ^ 1) + e.mid(11, 989) + e.mid(1001, 3000) << qint64(10)
            << qint64(100000 - 4000) << qint64(0) << qint64(1);
        // Two unrelated random streams agree by chance at about one offset in 256. The whole
        // length is still expected as changed, so such chance hits must not be taken for matching
        // data.
        QTest::newRow("all garbage")
            << e << randomBytes(100000, 9) << qint64(0) << qint64(0) << qint64(0) << qint64(100000);
    }
    void comparison()
    {
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, received);
        QFETCH(qint64, first);
        QFETCH(qint64, missing);
        QFETCH(qint64, extra);
        QFETCH(qint64, changed);
        const StreamComparison c = StreamComparison::compare(expected, received);
        QCOMPARE(c.firstDifference, first);
        QCOMPARE(c.missing, missing);
        QCOMPARE(c.extra, extra);
        QCOMPARE(c.changed, changed);
        // The flag and the offset must agree: a stream is identical exactly when no first
        // difference is reported, and for such a row there is no context to check.
        QCOMPARE(c.identical(), first < 0);
        if (first < 0)
            return;
        // 16 bytes of each around the first difference, from the same offset.
        QCOMPARE(c.contextOffset, qMax<qint64>(0, first - 8));
        // A difference at offset 99 gives a context from 91 to 106, with the difference at index
        // 8. At offset 3 the context starts at 0 and the difference is at index 3. mid() shortens
        // what runs past the end, so the row in which nothing arrived expects an empty received
        // context.
        QCOMPARE(c.expectedContext, expected.mid(c.contextOffset, 16));
        QCOMPARE(c.receivedContext, received.mid(c.contextOffset, 16));
    }

    void hexMarksTheFirstDifference()
    {
        // The length is passed because the literal holds a zero byte, at which a QByteArray made
        // from the bare literal would end. The second argument is the index of the byte to put in
        // brackets.
        QCOMPARE(hexBytes(QByteArray("\x00\x0f\xff", 3), 1), QStringLiteral("00 [0f] ff"));
        // Without an index nothing is marked. 0xa0 is negative where char is signed, and it must
        // still come out as two digits.
        QCOMPARE(hexBytes(QByteArray("\xa0", 1)), QStringLiteral("a0"));
    }

    // With xon/xoff the characters 0x11 and 0x13 steer the line, so they cannot be sent as data
    // and 254 values remain. RTS/CTS works on separate wires and leaves all 256.
    void randomPatternCoversEveryValue_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<int>("values");
        QTest::newRow("no flow control") << "none" << 256;
        QTest::newRow("rts/cts") << "rtscts" << 256;
        QTest::newRow("xon/xoff") << "xonxoff" << 254;
    }
    void randomPatternCoversEveryValue()
    {
        QFETCH(QString, flow);
        QFETCH(int, values);
        // The first size equals the number of values, so with 256 bytes and 256 different ones
        // each value must occur exactly once. A plainly random stream of that length would repeat
        // some and miss others.
        for (const qint64 size : {qint64(values), qint64(100000)}) {
            const LoopbackOptions o = parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--flow",
                                              flow, "--bytes", QString::number(size)});
            const QByteArray b = testPattern(o, 1, LoopbackOptions::Direction::AToB);
            QCOMPARE(b.size(), size);
            QSet<char> seen(b.begin(), b.end());
            QCOMPARE(seen.size(), values);
            if (flow == "xonxoff")
                QVERIFY(!b.contains('\x11') && !b.contains('\x13'));
        }
    }

    // A character of 5 data bits carries the values 0 to 31. A larger byte would lose its upper
    // bits on the wire and come back changed, so the text pattern has to keep to that range too,
    // although its characters are then no longer readable.
    void patternsKeepToTheDataBits()
    {
        for (const QString pattern : {"random", "text"}) {
            const LoopbackOptions o =
                parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--data-bits", "5",
                        "--stop-bits", "1.5", "--pattern", pattern, "--bytes", "1000"});
            const QByteArray b = testPattern(o, 1, LoopbackOptions::Direction::AToB);
            QCOMPARE(b.size(), 1000);
            QSet<char> seen(b.begin(), b.end());
            // The check converts to uchar because a byte from 128 up is negative where char is
            // signed and would pass as less than 32.
            for (const char c : seen)
                QVERIFY2(uchar(c) < 32, qPrintable(pattern));
            // The random pattern must use all 32 values; the text pattern uses those its
            // characters happen to give.
            if (pattern == "random")
                QCOMPARE(seen.size(), 32);
        }
    }

    // The seed, the repetition and the direction each take part in the bytes. The test changes one
    // of them at a time against the same base stream, so a pattern that ignored one of the three
    // would fail here.
    void randomPatternIsReproducible()
    {
        // The seed goes through the command line as text, so the parsing of the option is covered
        // along with the generator.
        const auto pattern = [](const QString &seed, int rep, LoopbackOptions::Direction d) {
            return testPattern(
                parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--seed", seed}), rep, d);
        };
        using D = LoopbackOptions::Direction;
        const QByteArray a = pattern("42", 1, D::AToB);
        QCOMPARE(pattern("42", 1, D::AToB), a);
        QVERIFY(pattern("43", 1, D::AToB) != a);
        QVERIFY(pattern("42", 2, D::AToB) != a);
        // A path that returns one side's bytes to itself cannot pass.
        QVERIFY(pattern("42", 1, D::BToA) != a);
    }

    // A seed reported by an earlier run must give the same bytes today, so that a failure can
    // be repeated: these digests are of the patterns this tool has always sent.
    void randomPatternKeepsItsBytes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("repetition");
        QTest::addColumn<LoopbackOptions::Direction>("direction");
        // The digest is kept as lower-case hexadecimal text, the form in which toHex() returns it.
        QTest::addColumn<QByteArray>("sha1");
        using D = LoopbackOptions::Direction;
        // Repetition 3 and direction b-to-a are set on purpose: a change in the way these two
        // enter the seed would go unseen with the first repetition of a single direction.
        QTest::newRow("8 bits") << QStringList{"--seed", "42", "--bytes", "100000"} << 3 << D::BToA
                                << QByteArray("e1fb2c557dd450f5e87752d8d994ec8e2b49fd82");
        // This row joins two restrictions: 7 data bits keep the values below 128, and xon/xoff
        // takes two of those out again. The way the generator skips the forbidden values is
        // therefore part of what the digest fixes.
        QTest::newRow("7 bits, xon/xoff, widest seed")
            << QStringList{"--seed", "9007199254740991", "--bytes", "5000", "--data-bits",
                           "7",      "--flow",           "xonxoff"}
            << 1 << D::AToB << QByteArray("b47eab52d8db8650025cffe5beb0ace40ef15b56");
        QTest::newRow("5 bits, round trip")
            << QStringList{"--seed",      "7", "--bytes",     "3000",
                           "--data-bits", "5", "--stop-bits", "1.5"}
            << 2 << D::RoundTrip << QByteArray("11523c45c529fc9eacfda9e0773e658abae04d86");
    }
    void randomPatternKeepsItsBytes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, repetition);
        QFETCH(LoopbackOptions::Direction, direction);
        QFETCH(QByteArray, sha1);
        const LoopbackOptions o =
            parsed(QStringList{"--serial", "/dev/x", "--tcp-client", "h:1"} + args);
        // The digest covers the whole stream, so another generator, another order of draws or
        // another mapping to the allowed values fails here even if the new pattern would be just
        // as random.
        QCOMPARE(QCryptographicHash::hash(testPattern(o, repetition, direction),
                                          QCryptographicHash::Sha1)
                     .toHex(),
                 sha1);
    }

    // The text pattern is cut at the byte count asked, not at the end of a line. A line is 62
    // bytes long with its CR and LF, so 100000 bytes hold 1612 full lines and 56 bytes of the
    // next.
    void textPatternIsNumberedLines()
    {
        const LoopbackOptions o =
            parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--pattern", "text"});
        const QByteArray b = testPattern(o, 1, LoopbackOptions::Direction::BToA);
        QCOMPARE(b.size(), 100000);
        // Splitting at LF leaves the CR at the end of each full line, which is why the expected
        // first line ends in \r.
        const QList<QByteArray> lines = b.split('\n');
        QVERIFY(lines.size() > 1000);
        QCOMPARE(lines[0], QByteArray("00000001 B to A: the quick brown fox jumps over the lazy "
                                      "dog\r"));
        QVERIFY(lines[999].startsWith("00001000 B to A: "));
        // A byte from 128 up fails this test whether char is signed or not: it is either negative,
        // and so below 32, or not less than 127.
        for (const char c : b)
            QVERIFY(c == '\r' || c == '\n' || (c >= 32 && c < 127));
    }

    void optionsAndDefaults()
    {
        // A name of the form comN is taken in any of the spellings used in these tests and becomes
        // a port number. The --udp case below gives a device path instead, and its port number
        // stays 0.
        LoopbackOptions o = parsed({"--serial", "com3", "--tcp-client", "192.168.0.200:2051"});
        QCOMPARE(o.portNum, 3);
        QCOMPARE(o.serial.baudrate, 115200);
        QCOMPARE(o.serial.databits, Databits::db8);
        QCOMPARE(o.serial.stopbits, Stopbits::sb1);
        QCOMPARE(o.serial.parity, Parity::paNone);
        QCOMPARE(o.serial.flow, FlowControl::none);
        QCOMPARE(o.mode, NetworkChannel::Mode::TcpClient);
        QCOMPARE(o.host, QStringLiteral("192.168.0.200"));
        QCOMPARE(o.remotePort, quint16(2051));
        QCOMPARE(o.localPort, quint16(0)); // a client binds no port of its own
        QCOMPARE(o.bytes, 100000);
        QCOMPARE(o.direction, LoopbackOptions::Direction::Both);
        QCOMPARE(o.repeat, 1);
        // One start bit, 8 data bits, no parity bit and one stop bit make 10 bits, so 115200 baud
        // carry 11520 characters a second.
        QCOMPARE(o.bitsPerCharacter(), 10.0);
        // Twice the line time of 100000 bytes at 11520 B/s, plus 5 s.
        QCOMPARE(o.timeoutSeconds, 2 * 100000 / 11520.0 + 5);

        // Stop bits are written with a comma here, as in the window's box. The line's short form
        // further down prints the same setting as 1.5.
        o = parsed({"--serial", "/dev/ttyUSB0", "--udp", "10.0.0.7:4001", "--baud", "9600",
                    "--data-bits", "5", "--stop-bits", "1,5", "--parity", "mark", "--timeout",
                    "2.5", "--direction", "b-to-a"});
        QCOMPARE(o.portNum, 0);
        QCOMPARE(o.devicePath, QStringLiteral("/dev/ttyUSB0"));
        // Unlike a TCP client, UDP needs a local port to receive on, and without --local-port it
        // is 2050.
        QCOMPARE(o.localPort, quint16(2050));
        QCOMPARE(o.serial.stopbits, Stopbits::sb15);
        // The start bit, 5 data bits, the mark parity bit and 1.5 stop bits give 8.5. The parity
        // bit counts even though mark parity has a fixed value.
        QCOMPARE(o.bitsPerCharacter(), 1 + 5 + 1 + 1.5);
        // A timeout given on the command line replaces the one worked out from the line's speed;
        // it is not added to it.
        QCOMPARE(o.timeoutSeconds, 2.5);
        QCOMPARE(o.direction, LoopbackOptions::Direction::BToA);
        QCOMPARE(o.lineText(), QStringLiteral("9600 baud 5M1.5, flow control none"));

        o = parsed({"--serial", "Com1", "--tcp-server", "2050", "--parity", "even", "--stop-bits",
                    "2", "--seed", "9007199254740991"});
        QCOMPARE(o.mode, NetworkChannel::Mode::TcpServer);
        QCOMPARE(o.localPort, quint16(2050));
        // One start bit, 8 data bits, the parity bit and 2 stop bits.
        QCOMPARE(o.bitsPerCharacter(), 12.0);
        // The value does not fit into 32 bits, so a seed cut to an int anywhere in the parsing
        // would show here.
        QCOMPARE(o.seed, quint64(9007199254740991));
    }

    // The message column holds a part of the expected text, the part that names the option and the
    // reason, so the rest of the wording may change without touching the rows.
    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // A complete and valid command line. A row that adds to it has one thing wrong, so the
        // error can come from nothing else.
        const QStringList base = {"--serial", "Com1", "--tcp-client", "h:1"};
        QTest::newRow("4 data bits") << base + QStringList{"--data-bits", "4"}
                                     << "invalid value '4' for --data-bits: a serial line cannot "
                                        "carry 4 data bits";
        // The data bits are not given and default to 8, so the two options are judged together and
        // not each on its own.
        QTest::newRow("1.5 stop bits with 8") << base + QStringList{"--stop-bits", "1.5"}
                                              << "for --stop-bits: 1.5 stop bits need 5 data bits";
        QTest::newRow("no serial") << QStringList{"--tcp-client", "h:1"}
                                   << "--serial PORT is "
                                      "missing";
        // Numbers start at 1; a port number of 0 is what the options hold when a device path is
        // given.
        QTest::newRow("Com0") << QStringList{"--serial", "Com0", "--udp", "h:1"}
                              << "invalid value 'Com0' for --serial";
        // The base already names a TCP client, so the server is a second network side.
        QTest::newRow("two sides") << base + QStringList{"--tcp-server", "1"} << "exactly one of";
        QTest::newRow("no port") << QStringList{"--serial", "Com1", "--tcp-client", "host"}
                                 << "expected HOST:PORT";
        QTest::newRow("port 0") << QStringList{"--serial", "Com1", "--udp", "h:0"}
                                << "invalid value 'h:0' for --udp";
        QTest::newRow("local port without udp")
            << base + QStringList{"--local-port", "5"} << "--local-port goes only with --udp";
        // With --serial echo the far end is a plug that sends everything back. There is one round
        // trip and no second direction to choose, and flow control is not ours to set.
        const QStringList echo = {"--serial", "echo", "--tcp-client", "h:1"};
        QTest::newRow("a plug has one direction") << echo + QStringList{"--direction", "both"}
                                                  << "--direction does not go with --serial echo";
        QTest::newRow("a plug has no flow control of ours")
            << echo + QStringList{"--flow", "rtscts"}
            << "--flow rtscts does not go with --serial echo";
        // RoundTrip is a value of the direction type but not a word of this option, so it must not
        // be reachable by typing its name.
        QTest::newRow("round-trip is no --direction")
            << base + QStringList{"--direction", "round-trip"}
            << "invalid value 'round-trip' for --direction: expected both, a-to-b, b-to-a";
        // The limits on a frame hold for the echo plug as well, even though several other options
        // do not go with it.
        QTest::newRow("a plug's frame is still a frame")
            << echo + QStringList{"--stop-bits", "1.5"}
            << "for --stop-bits: 1.5 stop bits need 5 data bits";
        QTest::newRow("bytes") << base + QStringList{"--bytes", "1e6"}
                               << "invalid value '1e6' for --bytes";
        QTest::newRow("parity") << base + QStringList{"--parity", "n"}
                                << "invalid value 'n' for --parity: expected none, odd";
        QTest::newRow("timeout") << base + QStringList{"--timeout", "0"}
                                 << "invalid value '0' for --timeout";
        QTest::newRow("seed") << base + QStringList{"--seed", "-1"}
                              << "invalid value '-1' for --seed";
        QTest::newRow("unknown") << base + QStringList{"--frobnicate"}
                                 << "unknown option '--frobnicate'";
        QTest::newRow("positional") << base + QStringList{"extra"} << "unexpected argument 'extra'";
        // The option stands last here, because anything after it would be taken as its value.
        QTest::newRow("missing value")
            << QStringList{"--tcp-client", "h:1", "--serial"} << "missing value after '--serial'";
        QTest::newRow("unknown short") << base + QStringList{"-x"} << "unknown option '-x'";
    }
    void badOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const LoopbackParse p = parseLoopbackOptions(QStringList{"kelvo-loopback"} + args);
        QCOMPARE(p.outcome, LoopbackParse::Error);
        QVERIFY2(p.text.contains(message), qPrintable(p.text));
        // The message is one line, so it can be printed behind the program's name without breaking
        // up the output.
        QVERIFY(!p.text.contains('\n'));
    }

    void paceFollowsTheLine()
    {
        // 10000 B/s: a 200-byte lead, at most 500 bytes held by the sending side.
        QByteArray handed;
        // The count stands for the bytes that the sending side has accepted but not yet put on the
        // line. The send callback adds to it, and the test sets it to zero by hand to play the
        // line draining.
        qint64 held = 0;
        // Times are in microseconds and the rate in bytes per second. 300 is the largest piece
        // handed over at once, which the send callback checks.
        DirectionTransfer t(
            LoopbackOptions::Direction::AToB, randomBytes(20000), 10000, 300,
            [&](QByteArrayView b) {
                QVERIFY(b.size() <= 300);
                handed += b;
                held += b.size();
            },
            [&] { return held; });
        // At 10000 B/s the lead of 200 bytes is 20 ms of the line and the window of 500 bytes is
        // 50 ms.
        QCOMPARE(t.lead(), 200);
        QCOMPARE(t.window(), 500);
        // At time 0 nothing is due on schedule yet, so exactly the lead goes out.
        t.pump(0);
        QCOMPARE(handed.size(), 200);
        t.pump(100000); // 0.1 s: 1000 bytes on schedule, but only 500 may wait
        // The schedule would allow 1000 + 200 bytes by now. 200 are still held, so the window has
        // room for 300 more, which makes 500.
        QCOMPARE(handed.size(), 500);
        held = 0; // the line took them
        // The clock has not moved. The emptied window alone lets another 500 go, still below the
        // 1200 the schedule allows.
        t.pump(100000);
        QCOMPARE(handed.size(), 1000);
        held = 0;
        t.pump(100000); // ahead of the schedule by the lead, no more
        QCOMPARE(handed.size(), 1000 + 200);
        held = 0;
        // At 10 s the schedule is far ahead of the stream, so the window is the limit again and
        // one call hands over just 500. A late call therefore does not flood the sending side.
        t.pump(10000000);
        QCOMPARE(handed.size(), 1200 + 500);

        // The first piece fixes the time of the first byte at 0.02 s, the second the time of the
        // last one at 0.12 s.
        t.receive(QByteArrayView(handed).first(100), 20000);
        t.receive(QByteArrayView(handed).sliced(100, 900), 120000);
        QVERIFY(!t.complete());
        t.end(2000000, DirectionEnd::Timeout);
        t.receive("late", 2500000); // after the end: counted, but not timed
        const DirectionResult r = t.result();
        QCOMPARE(r.bytesSent, 1700);
        // 100 and 900 bytes in time and the 4 of "late".
        QCOMPARE(r.bytesReceived, 1004);
        QCOMPARE(r.firstByteSeconds, 0.02);
        // The duration runs to the end of the direction, 2 s, and not to the last byte.
        QCOMPARE(r.seconds, 2.0);
        // The 1000 bytes that came in time are divided by the 0.12 s from the first send to the
        // last of them, about 8333 B/s. Neither the late bytes nor the wait for the timeout enters
        // into it.
        QCOMPARE(r.throughput, 1000 / 0.12);
        QVERIFY(r.timedOut);
        QVERIFY(!r.passed());
        // The first 1000 bytes match. The late text then stands where byte 1000 of the pattern
        // should be.
        QCOMPARE(r.comparison.firstDifference, 1000);
    }

    // A direction is rated over the time the line carried it, from the first byte sent; bytes
    // that came faster than the line can carry them (a pseudo-terminal) are not a share above
    // the whole line.
    void throughputNeverExceedsTheLine_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("firstSendUs");
        QTest::addColumn<qint64>("lastByteUs");
        QTest::addColumn<double>("throughput");
        QTest::addColumn<bool>("faster");
        // 10000 B/s: 1000 bytes need 0.1 s of the line.
        QTest::newRow("a real line, late start")
            << qint64(1000) << qint64(500000) << qint64(620000) << 1000 / 0.12 << false;
        // 100 bytes within 0.3 ms would be over 300000 B/s, while the line needs 10 ms for them.
        // The rate is held at the line's 10000 and the result is marked as faster.
        QTest::newRow("all within the lead")
            << qint64(100) << qint64(0) << qint64(300) << 10000.0 << true;
        // 1000 bytes in 80 ms would be 12500 B/s, a quarter above the line, so this row is capped
        // too although the pacing did take part.
        QTest::newRow("a pseudo-terminal at the pace")
            << qint64(1000) << qint64(0) << qint64(80000) << 10000.0 << true;
    }
    void throughputNeverExceedsTheLine()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, firstSendUs);
        QFETCH(qint64, lastByteUs);
        QFETCH(double, throughput);
        QFETCH(bool, faster);
        QByteArray handed;
        // Nothing is reported as held and a piece may be as large as the whole stream, so neither
        // the window nor the piece size holds back the sending in this test.
        DirectionTransfer t(
            LoopbackOptions::Direction::AToB, randomBytes(int(bytes)), 10000, 100000,
            [&](QByteArrayView b) { handed += b; }, [] { return qint64(0); });
        // The first call sends the lead, and its time becomes the start of the measurement. In the
        // first row this is 0.5 s, which leaves 0.12 s up to the last byte.
        t.pump(firstSendUs);
        t.pump(firstSendUs + 10000000); // the pace lets all of it go
        // The bytes handed over come back unchanged, so the comparison passes and only the timing
        // varies between the rows.
        t.receive(handed, lastByteUs);
        QVERIFY(t.complete());
        t.end(lastByteUs, DirectionEnd::AllBytes);
        const DirectionResult r = t.result();
        QCOMPARE(r.throughput, throughput);
        QCOMPARE(r.fasterThanLine, faster);
        QVERIFY(r.lineShare() <= 1.0);
        QVERIFY(r.passed());
        // A report of one repetition with one direction. It must either give the share of the
        // line's rate or say that the bytes came faster than the line, not both.
        const LoopbackReport report{LoopbackOptions{}, {}, {RepetitionResult{1, {r}, {}, false}}};
        QCOMPARE(report.text().contains("faster than the line, the serial side is not a real UART"),
                 faster);
        QCOMPARE(report.text().contains(" % of the line's "), !faster);
    }

    // One row per value feeds the window's boxes and the command line alike: the boxes keep
    // their texts and order, the words and letters round-trip.
    void settingNameTables()
    {
        // The window's box lists 4 data bits, while the command line refuses that value. Both rest
        // on the same rows, so the refusal is a separate check.
        QCOMPARE(SerialTables::dataBitItems(), (QStringList{"4", "5", "6", "7", "8"}));
        QCOMPARE(SerialTables::stopBitItems(), (QStringList{"1", "1,5", "2"}));
        // Index and value are tied through this order: 0 is Even and 3 is Odd. Putting the rows in
        // another order would change what a box index selects.
        QCOMPARE(SerialTables::parityItems(),
                 (QStringList{"Even", "Mark", "None", "Odd", "Space"}));
        QCOMPARE(SerialTables::flowControlItems(), (QStringList{"None", "RTS/CTS", "Xon/Xoff"}));
        QCOMPARE(SerialTables::parityAt(0), Parity::paEven);
        QCOMPARE(SerialTables::parityAt(SerialTables::kDefaultParityIndex), Parity::paNone);
        QCOMPARE(SerialTables::parityAt(3), Parity::paOdd);
        QCOMPARE(SerialTables::stopBitsAt(1), Stopbits::sb15);
        QCOMPARE(SerialTables::dataBitsAt(4), Databits::db8);
        QCOMPARE(SerialTables::dataBitsAt(9), Databits::db8); // out of range: the nearest item

        // The lambda is generic because the rows of the four tables hold different value types. A
        // failed check inside it leaves the lambda alone; the failure is still recorded for the
        // test, which goes on with the next table.
        const auto roundTrip = [](const auto &table) {
            for (const auto &row : table) {
                QCOMPARE(SerialNames::fromWord(table, QString::fromLatin1(row.word)), row.value);
                QCOMPARE(SerialNames::fromWord(table, QString::fromLatin1(row.windowText)),
                         row.value);
                // Words are matched without regard to case.
                QCOMPARE(SerialNames::fromWord(table, QString::fromLatin1(row.word).toUpper()),
                         row.value);
                QCOMPARE(SerialNames::wordOf(row.value), QString::fromLatin1(row.word));
            }
            // A single letter is no word and no accepted abbreviation, although the letter N
            // stands for no parity in the short form.
            QVERIFY(!SerialNames::fromWord(table, "n").has_value());
        };
        roundTrip(SerialNames::kDataBits);
        roundTrip(SerialNames::kStopBits);
        roundTrip(SerialNames::kParities);
        roundTrip(SerialNames::kFlowControls);

        // The short form takes its letters from the same rows.
        QStringList forms;
        for (const char *parity : {"none", "odd", "even", "mark", "space"})
            forms << parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--data-bits", "7",
                             "--parity", parity, "--flow", "xonxoff"})
                         .lineText();
        // The parity letters follow the order of the words in the loop: none, odd, even, mark,
        // space.
        QCOMPARE(forms, (QStringList{"115200 baud 7N1, flow control xonxoff",
                                     "115200 baud 7O1, flow control xonxoff",
                                     "115200 baud 7E1, flow control xonxoff",
                                     "115200 baud 7M1, flow control xonxoff",
                                     "115200 baud 7S1, flow control xonxoff"}));
    }

    // Help, version and the completion words all come from the one option table.
    void helpVersionAndCompletionWords()
    {
        // The version and the completion words come back with the same outcome as the help. Any
        // other outcome is turned into a marker text, so a failed comparison shows at once that
        // nothing was to be printed.
        const auto print = [](const QStringList &args) {
            const LoopbackParse p = parseLoopbackOptions(QStringList{"kelvo-loopback"} + args);
            return p.outcome == LoopbackParse::Help ? p.text : QStringLiteral("<not printed>");
        };
        const QString help = print({"--help"});
        // Two markers would be equal as well; the check of the first words after this one rules
        // that out.
        QCOMPARE(print({"-h"}), help);
        QVERIFY2(help.startsWith("Usage: kelvo-loopback --serial PORT"), qPrintable(help));
        QVERIFY(!help.contains("help-all") && !help.contains("Qt"));
        QVERIFY(!help.contains("completion-words"));
        // Long descriptions have to be wrapped by the help itself, since a terminal would break
        // them at a random place.
        for (const QString &line : help.split('\n'))
            QVERIFY2(line.size() <= 90, qPrintable(line));
        // The brackets hold the accepted words and, after the semicolon, the default. An option
        // with free input shows just the default.
        QVERIFY(help.contains("  --parity PARITY\n        parity bit of each character "
                              "[none|odd|even|mark|space; none]\n"));
        QVERIFY(help.contains("  --baud N\n        bits per second [115200]\n"));
        QVERIFY(help.contains("  -h, --help\n        show this help\n"));

        const QString version = print({"--version"});
        QVERIFY2(
            QRegularExpression("^kelvo-loopback \\d+\\.\\d+\\.\\d+\n$").match(version).hasMatch(),
            qPrintable(version));

        // A line holds an option followed by the words that may come after it. A name in angle
        // brackets stands for free input and offers no word to insert, and a line with the option
        // alone means that it takes no value.
        const QStringList lines = print({"--completion-words"}).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.contains("--parity none odd even mark space"));
        // The 4 of the window's box is missing here because the parser would refuse it.
        QVERIFY(lines.contains("--data-bits 5 6 7 8"));
        QVERIFY(lines.contains("--stop-bits 1 1.5 2"));
        QVERIFY(lines.contains("--flow none rtscts xonxoff"));
        QVERIFY(lines.contains("--direction both a-to-b b-to-a"));
        QVERIFY(lines.contains("--serial <PORT>"));
        QVERIFY(lines.contains("--quiet"));
        QVERIFY(lines.contains("-h"));
        QVERIFY(lines.contains("--version"));
        for (const QString &line : lines) {
            const QStringList words = line.split(' ');
            const QString option = words.first();
            // Every option the completion offers is one the parser knows, and the help shows
            // each of them but the hidden one.
            const LoopbackParse p =
                parseLoopbackOptions({"kelvo-loopback", "--serial", "/dev/x", "--tcp-client", "h:1",
                                      option, words.value(1).remove('<').remove('>')});
            // Just the unknown option counts as a failure. Other errors are expected, because the
            // placeholder's name, such as PORT, is passed as the value and need not be a valid
            // one.
            QVERIFY2(!p.text.contains("unknown option"), qPrintable(line + ": " + p.text));
            // A short option is looked up with its comma, as in "-h, ". The bare "-h" would also
            // be found inside "--help", so the check would prove nothing.
            if (option != "--completion-words")
                QVERIFY2(help.contains(option + (option.size() == 2 ? ", " : "")),
                         qPrintable(option));
            // Every value word offered is taken.
            for (const QString &value : words.mid(1)) {
                // A value that makes the run a station's is read there, not here.
                if (value.startsWith('<') ||
                    StationOptions::wanted({"kelvo-loopback", option, value}))
                    continue;
                const QStringList fiveBits = {"--data-bits", "5"}; // 1.5 stop bits need them
                const LoopbackParse v =
                    parseLoopbackOptions(QStringList{"kelvo-loopback", "--serial", "/dev/x",
                                                     "--tcp-client", "h:1", option, value} +
                                         (option == "--stop-bits" ? fiveBits : QStringList()));
                // The value must be accepted in a complete command line, which catches a word that
                // the completion offers and the parser rejects.
                QVERIFY2(v.outcome == LoopbackParse::Run, qPrintable(line + ": " + v.text));
            }
        }
    }

    // Idle counts only once the sender has passed on everything, from that moment or from the
    // last byte, whichever is later.
    void idleStartsWhenTheSenderIsDone()
    {
        // The send callback adds to this count and the test clears it, as in the pacing test. That
        // gives control over the moment at which the sending side has passed on the last byte.
        qint64 held = 0;
        DirectionTransfer t(
            LoopbackOptions::Direction::BToA, randomBytes(1000), 10000, 1000,
            [&](QByteArrayView b) { held += b.size(); }, [&] { return held; });
        const qint64 idle = 2000000;
        t.pump(0); // the 200-byte lead
        // A whole minute without a byte is not idle while 800 bytes are still unsent.
        QVERIFY(!t.idleFor(60000000, idle));
        held = 0;
        t.pump(100000); // as much as the 500-byte window takes
        // By the schedule all 1000 bytes could go at 0.1 s, but the window lets 500 follow the
        // first 200.
        QCOMPARE(t.sent(), 700);
        held = 0;
        t.pump(120000); // the rest: everything is handed on
        QCOMPARE(t.sent(), 1000);
        QVERIFY(!t.idleFor(60000000, idle)); // but the sending side still holds 300 of it
        held = 0;
        // This is the first call that finds everything sent and nothing held, so the idle time
        // runs from 0.15 s.
        t.pump(150000);
        // 0.15 s plus the idle time of 2 s is 2.15 s. One microsecond before that is too early,
        // and the moment itself counts.
        QVERIFY(!t.idleFor(2149999, idle));
        QVERIFY(t.idleFor(2150000, idle));
        // A byte that arrives after the sender is done moves the start to 1.5 s, so the end moves
        // to 3.5 s.
        t.receive("late byte", 1500000);
        QVERIFY(!t.idleFor(3499999, idle));
        QVERIFY(t.idleFor(3500000, idle));
        t.end(3500000, DirectionEnd::Idle);
        const DirectionResult r = t.result();
        QCOMPARE(r.ending, DirectionEnd::Idle);
        QVERIFY(!r.timedOut && !r.connectionLost);
        // The result keeps the full duration up to the end, including the 2 s spent waiting after
        // the last byte.
        QCOMPARE(r.seconds, 3.5);
        QCOMPARE(endingName(r.ending), QStringLiteral("idle"));
    }

    // On a slow line two seconds are too short to tell a pause from an end. 64 characters at 300
    // baud 8N1 take 64 / 30, about 2.13 s, and at 110 baud with 12 bits about 6.98 s; at 115200
    // baud they take under 6 ms, and the two seconds hold.
    void idleDefaultsToTheLongerOfTwoSecondsAnd64Characters_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<double>("idle");
        QTest::newRow("115200 8N1") << QStringList{} << 2.0;
        QTest::newRow("300 8N1") << QStringList{"--baud", "300"} << 64 / 30.0;
        QTest::newRow("110 8E2") << QStringList{"--baud", "110",         "--parity",
                                                "even",   "--stop-bits", "2"}
                                 << 64 * 12 / 110.0;
        // A value given is taken as it is, even below the two seconds that the default would not
        // go under.
        QTest::newRow("given") << QStringList{"--baud", "110", "--idle", "0.5"} << 0.5;
    }
    void idleDefaultsToTheLongerOfTwoSecondsAnd64Characters()
    {
        QFETCH(QStringList, args);
        QFETCH(double, idle);
        const LoopbackParse p = parseLoopbackOptions(
            QStringList{"kelvo-loopback", "--serial", "/dev/x", "--tcp-client", "h:1"} + args);
        QCOMPARE(p.outcome, LoopbackParse::Run);
        QCOMPARE(p.options.idleSeconds, idle);
        // Zero is refused, since a direction would otherwise count as idle at the very moment its
        // sender is done.
        const LoopbackParse bad = parseLoopbackOptions(
            {"kelvo-loopback", "--serial", "/dev/x", "--tcp-client", "h:1", "--idle", "0"});
        QCOMPARE(bad.text, QStringLiteral("invalid value '0' for --idle: expected seconds above "
                                          "0, up to 1000000"));
    }

    // The first setting the device did not take, named with both values.
    void lineDifference_data()
    {
        QTest::addColumn<LineSettings>("asked");
        QTest::addColumn<LineSettings>("device");
        QTest::addColumn<QString>("difference");
        // The members are the baud rate, the data bits, whether more than one stop bit is used,
        // and the parity. The two flow control flags are off unless set by name, as done below.
        const LineSettings plain{115200, 8, false, Parity::paNone};
        LineSettings rtscts = plain;
        rtscts.hardwareFlow = true;
        LineSettings xonxoff = plain;
        xonxoff.softwareFlow = true;
        // A device may report both kinds at once, which no single setting asks for. The message
        // then has to name both.
        LineSettings both = rtscts;
        both.softwareFlow = true;
        QTest::newRow("as asked") << plain << plain << "";
        QTest::newRow("rtscts as asked") << rtscts << rtscts << "";
        QTest::newRow("rtscts dropped")
            << rtscts << plain << "flow control: asked rtscts, device reports none";
        QTest::newRow("rtscts left on")
            << plain << rtscts << "flow control: asked none, device reports rtscts";
        QTest::newRow("xonxoff dropped")
            << xonxoff << plain << "flow control: asked xonxoff, device reports none";
        QTest::newRow("both on")
            << xonxoff << both << "flow control: asked xonxoff, device reports rtscts and xonxoff";
        QTest::newRow("rate") << plain << LineSettings{9600, 8, false, Parity::paNone}
                              << "baud rate: asked 115200, device reports 9600";
        // 115384 lies about 0.16% above 115200. A UART divides its clock by whole numbers and
        // often cannot hit a rate exactly, so such a small gap is no difference.
        QTest::newRow("rate within 1%")
            << plain << LineSettings{115384, 8, false, Parity::paNone} << "";
        // Data bits, stop bits and parity all differ here, and just the data bits are named. The
        // order of the checks is thus part of the message.
        QTest::newRow("data bits first") << LineSettings{9600, 7, true, Parity::paEven}
                                         << LineSettings{9600, 8, false, Parity::paNone}
                                         << "data bits: asked 7, device reports 8";
        // With 5 data bits the longer stop is 1.5 bits, so the same flag is printed as 1.5 here
        // and not as 2.
        QTest::newRow("1.5 stop bits") << LineSettings{9600, 5, true, Parity::paNone}
                                       << LineSettings{9600, 5, false, Parity::paNone}
                                       << "stop bits: asked 1.5, device reports 1";
        QTest::newRow("parity") << LineSettings{9600, 8, false, Parity::paMark}
                                << LineSettings{9600, 8, false, Parity::paSpace}
                                << "parity: asked mark, device reports space";
    }
    void lineDifference()
    {
        QFETCH(LineSettings, asked);
        QFETCH(LineSettings, device);
        QFETCH(QString, difference);
        QCOMPARE(SerialLine::difference(asked, device), difference);
        // The yes-or-no form must agree with the text: the settings are taken exactly when there
        // is no difference to name.
        QCOMPARE(SerialLine::taken(asked, device), difference.isEmpty());
    }

    // Every flow control opens a pseudo-terminal (rtscts was refused for good, "No error"),
    // the device reports it back, and bytes pass.
    void flowControlOnAPseudoTerminal_data()
    {
        QTest::addColumn<FlowControl>("flow");
        QTest::newRow("none") << FlowControl::none;
        QTest::newRow("rtscts") << FlowControl::rtsCts;
        QTest::newRow("xonxoff") << FlowControl::xonXoff;
    }
    void flowControlOnAPseudoTerminal()
    {
        QFETCH(FlowControl, flow);
        PtyPair pty;
        QVERIFY2(pty.ok(), "socat did not make a pseudo-terminal pair");
        // Asked on the raw terminal before the channel opens it, so a kernel that drops the flag
        // leads to a skip and not to a failure blamed on the channel.
        if (!kernelKeeps(pty.portPath, flow))
            QSKIP("this kernel's pseudo-terminals do not keep that flow control");
        SerialChannel port;
        port.setDevicePath(pty.portPath);
        port.setSettings({.baudrate = 115200, .flow = flow});
        QVERIFY2(port.open(), qPrintable(port.openError()));
        // The settings come from the open device itself, so this shows what the driver holds and
        // not what the channel was told.
        const std::optional<LineSettings> line = SerialLine::readBack(port.nativeHandle());
        QVERIFY(line.has_value());
        QCOMPARE(line->hardwareFlow, flow == FlowControl::rtsCts);
        QCOMPARE(line->softwareFlow, flow == FlowControl::xonXoff);
        // The bytes are read at the other end of the pair, which shows that the flow control does
        // not block the line.
        port.write("ping");
        QCOMPARE(pty.read(4), QByteArray("ping"));
    }

    // A line the pseudo-terminal cannot make is refused with the setting that differs, never
    // with the port's "No error".
    void refusalNamesTheSetting_data()
    {
        QTest::addColumn<Databits>("databits");
        QTest::addColumn<Parity>("parity");
        QTest::addColumn<QString>("message");
        // A driver either refuses the setting outright (its words follow in brackets) or takes
        // it and runs otherwise (", device reports 8").
        QTest::newRow("7 data bits") << Databits::db7 << Parity::paNone
                                     << "the device refuses the settings: data bits: asked 7";
        QTest::newRow("even parity") << Databits::db8 << Parity::paEven
                                     << "the device refuses the settings: parity: asked even";
    }
    void refusalNamesTheSetting()
    {
        QFETCH(Databits, databits);
        QFETCH(Parity, parity);
        QFETCH(QString, message);
        PtyPair pty;
        QVERIFY2(pty.ok(), "socat did not make a pseudo-terminal pair");
        SerialChannel port;
        port.setDevicePath(pty.portPath);
        port.setSettings({.baudrate = 9600, .databits = databits, .parity = parity});
        // Whether such a line is refused depends on the kernel. Where it is accepted there is no
        // message to check.
        if (port.open())
            QSKIP("this kernel's pseudo-terminals take that line");
        const QString error = port.openError();
        QVERIFY2(error.startsWith(message), qPrintable(error));
        // What follows the fixed part depends on how the driver refused, so it is checked for the
        // form of either kind and not for its exact words.
        const QString rest = error.mid(message.size());
        QVERIFY2(rest.startsWith(", device reports ") ||
                     (rest.startsWith(" (") && rest.endsWith(')') && !rest.contains("No error")),
                 qPrintable(error));
        // A refused open must leave the port closed, even though the device itself had been opened
        // to try the settings.
        QVERIFY(!port.isOpen());
    }

    // Out of descriptors, the serial port is said to be so, never "Permission error while
    // locking the device", and no lock file stays behind.
    void descriptorShortageIsNamed()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The slot is left at this point in such a build, before the descriptors are used up.
        QSKIP("the sanitizers probe memory through a pipe of their own, which a process out of "
              "descriptors cannot make");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("the sanitizers probe memory through a pipe of their own, which a process out of "
              "descriptors cannot make");
#endif
#endif
        PtyPair pty;
        QVERIFY2(pty.ok(), "socat did not make a pseudo-terminal pair");
        // The options are filled in by hand, without the parser. UDP is chosen because it needs no
        // peer that accepts a connection, so the serial port is the part that fails.
        LoopbackOptions o;
        o.port = o.devicePath = pty.portPath;
        o.mode = NetworkChannel::Mode::Udp;
        o.host = QStringLiteral("127.0.0.1");
        o.remotePort = 9;
        o.localPort = 2050;
        LoopbackTest test(o);
        // The spy is connected before the start, so a signal sent early is recorded too.
        QSignalSpy cannot(&test, &LoopbackTest::cannotRun);
        // The serial port is not opened inside this call but from the event loop. That leaves room
        // to use up the descriptors in between.
        test.start();

        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        // Only the soft limit is lowered, which can be put back afterwards without privileges.
        // With a limit in the millions the loop below would take long; a limit already under 4096
        // is kept.
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        QList<int> held;
        // Duplicates standard input until no descriptor is left, and keeps the numbers so that
        // exactly these can be closed again.
        for (int fd; (fd = ::dup(0)) >= 0;)
            held << fd;
        // Saved at once, because the calls that follow may overwrite errno.
        const int shortage = errno;
        QCoreApplication::processEvents(); // the test opens its serial port now
        // The descriptors are given back before the next check. A failed check returns from the
        // slot and would otherwise leave the later tests without descriptors.
        for (int fd : held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        // Shows that the loop ended for lack of descriptors. A closed standard input would end it
        // at once with another error, and the test would then prove nothing.
        QCOMPARE(shortage, EMFILE);

        // The signal may have come during processEvents(). wait() looks only for a further one, so
        // the count is asked first.
        QVERIFY(cannot.count() == 1 || cannot.wait(5000));
        const QString reason = cannot.first().first().toString();
        QVERIFY2(reason.startsWith("cannot open " + pty.portPath +
                                   ": no file descriptor left "
                                   "(EMFILE"),
                 qPrintable(reason));
        // The lock file is named after the last part of the device's path, which is why the
        // directory is cut off here.
        const QString lock = "/var/lock/LCK.." + QFileInfo(pty.portPath).fileName();
        QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
    }

    // The window's text and the fields that kelvo-loopback reads come from the same error.
    void networkErrorFields_data()
    {
        QTest::addColumn<NetworkError>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("text");
        // Just the number is known for this kind, so the message shows the number and the readable
        // text is looked up from the system.
        QTest::newRow("refused") << NetworkError::asynchronous(111)
                                 << "Asynchronous socket error 111" << 111 << ""
                                 << systemErrorText(111);
        QTest::newRow("operation")
            << NetworkError::operation(98, "Address already in use", "bind")
            << "Windows socket error: Address already in use (98), on API 'bind'" << 98 << "bind"
            << "Address already in use";
        // Name lookups report negative codes, and the sign must survive in both the message and
        // the field.
        QTest::newRow("lookup")
            << NetworkError::operation(-2, "Name or service not known", "ASync Lookup")
            << "Windows socket error: Name or service not known (-2), on API 'ASync Lookup'" << -2
            << "ASync Lookup"
            << "Name or service not known";
        // The message has two lines, while the text field holds just the second, so it can stand
        // within a single line of output.
        QTest::newRow("datagram") << NetworkError::datagram(101, "Network is unreachable")
                                  << "Socket Error # 101\nNetwork is unreachable" << 101 << ""
                                  << "Network is unreachable";
        // No system call failed with a number here, yet the code is EMSGSIZE, so a reader of the
        // fields can tell this error from one without a code.
        QTest::newRow("too big") << NetworkError::datagramTooBig() << "Package Size Too Big."
                                 << int(EMSGSIZE) << ""
                                 << "Package Size Too Big.";
        // A plain error has no system number and no API name; its code is 0 and its text equals
        // the message.
        QTest::newRow("plain") << NetworkError::plain("List index out of bounds (0)")
                               << "List index out of bounds (0)" << 0 << ""
                               << "List index out of bounds (0)";
    }
    void networkErrorFields()
    {
        QFETCH(NetworkError, error);
        QFETCH(QString, message);
        QFETCH(int, code);
        QFETCH(QString, api);
        QFETCH(QString, text);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.api(), api);
        QCOMPARE(error.systemText(), text);
    }
};

} // namespace kelvo

// Starts a QCoreApplication without any window system. The event loop is still needed, by the test
// that runs out of descriptors and by the signal spy.
QTEST_GUILESS_MAIN(kelvo::TestLoopback)
#include "tst_loopback.moc"
