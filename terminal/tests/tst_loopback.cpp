// kelvo-loopback's classes without any device: the comparison of streams, the patterns, the
// options and the pacing of one direction.

#include "cli/direction_transfer.h"
#include "cli/loopback_options.h"
#include "cli/loopback_report.h"
#include "cli/stream_comparison.h"
#include "cli/test_pattern.h"
#include "core/network_error.h"

#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

namespace kelvo {

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed = 5)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

QByteArray withoutEvery(const QByteArray &b, qsizetype n)
{
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); ++i) {
        if ((i + 1) % n != 0)
            out.append(b[i]);
    }
    return out;
}

LoopbackOptions parsed(const QStringList &args)
{
    const LoopbackParse p = parseLoopbackOptions(QStringList{"kelvo-loopback"} + args);
    if (p.outcome != LoopbackParse::Run)
        qWarning() << p.text;
    return p.options;
}

} // namespace

class TestLoopback : public QObject {
    Q_OBJECT
private slots:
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
        flipped[99] = char(flipped[99] ^ 1);
        flipped[5000] = char(flipped[5000] ^ 1);
        QByteArray inserted = e;
        inserted.insert(200, "xyz");
        QByteArray burst = e;
        burst.remove(30000, 5000);
        QByteArray run = e;
        for (int i = 40000; i < 40300; ++i)
            run[i] = char(~run[i]);
        // A lost byte equal to its successor shows one offset later.
        const QByteArray twin = QByteArray("abccdefghijklmnopqrstuvwxyz");

        QTest::newRow("identical") << e << e << qint64(-1) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("two flipped bits")
            << e << flipped << qint64(99) << qint64(0) << qint64(0) << qint64(2);
        QTest::newRow("one lost") << e << e.left(50) + e.mid(51) << qint64(50) << qint64(1)
                                  << qint64(0) << qint64(0);
        QTest::newRow("every 10th lost")
            << e << withoutEvery(e, 10) << qint64(9) << qint64(10000) << qint64(0) << qint64(0);
        QTest::newRow("every 1000th lost")
            << e << withoutEvery(e, 1000) << qint64(999) << qint64(100) << qint64(0) << qint64(0);
        QTest::newRow("lost twin") << twin << twin.left(2) + twin.mid(3) << qint64(3) << qint64(1)
                                   << qint64(0) << qint64(0);
        QTest::newRow("three inserted")
            << e << inserted << qint64(200) << qint64(0) << qint64(3) << qint64(0);
        QTest::newRow("5000 lost at once")
            << e << burst << qint64(30000) << qint64(5000) << qint64(0) << qint64(0);
        QTest::newRow("300 altered at once")
            << e << run << qint64(40000) << qint64(0) << qint64(0) << qint64(300);
        QTest::newRow("cut short")
            << e << e.left(60000) << qint64(60000) << qint64(40000) << qint64(0) << qint64(0);
        QTest::newRow("nothing arrived")
            << e << QByteArray() << qint64(0) << qint64(100000) << qint64(0) << qint64(0);
        QTest::newRow("tail beyond the end")
            << e << e + "\r\n"
            << qint64(100000) << qint64(0) << qint64(2) << qint64(0);
        QTest::newRow("lost near the end") << e << e.left(99997) + e.right(2) << qint64(99997)
                                           << qint64(1) << qint64(0) << qint64(0);
        QTest::newRow("lost and cut short after a flip")
            << e << e.left(10) + char(e[10] ^ 1) + e.mid(11, 989) + e.mid(1001, 3000) << qint64(10)
            << qint64(100000 - 4000) << qint64(0) << qint64(1);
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
        QCOMPARE(c.identical(), first < 0);
        if (first < 0)
            return;
        // 16 bytes of each around the first difference, from the same offset.
        QCOMPARE(c.contextOffset, qMax<qint64>(0, first - 8));
        QCOMPARE(c.expectedContext, expected.mid(c.contextOffset, 16));
        QCOMPARE(c.receivedContext, received.mid(c.contextOffset, 16));
    }

    void hexMarksTheFirstDifference()
    {
        QCOMPARE(hexBytes(QByteArray("\x00\x0f\xff", 3), 1), QStringLiteral("00 [0f] ff"));
        QCOMPARE(hexBytes(QByteArray("\xa0", 1)), QStringLiteral("a0"));
    }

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

    void patternsKeepToTheDataBits()
    {
        for (const QString pattern : {"random", "text"}) {
            const LoopbackOptions o =
                parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--data-bits", "5",
                        "--stop-bits", "1.5", "--pattern", pattern, "--bytes", "1000"});
            const QByteArray b = testPattern(o, 1, LoopbackOptions::Direction::AToB);
            QCOMPARE(b.size(), 1000);
            QSet<char> seen(b.begin(), b.end());
            for (const char c : seen)
                QVERIFY2(uchar(c) < 32, qPrintable(pattern));
            if (pattern == "random")
                QCOMPARE(seen.size(), 32);
        }
    }

    void randomPatternIsReproducible()
    {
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

    void textPatternIsNumberedLines()
    {
        const LoopbackOptions o =
            parsed({"--serial", "/dev/x", "--tcp-client", "h:1", "--pattern", "text"});
        const QByteArray b = testPattern(o, 1, LoopbackOptions::Direction::BToA);
        QCOMPARE(b.size(), 100000);
        const QList<QByteArray> lines = b.split('\n');
        QVERIFY(lines.size() > 1000);
        QCOMPARE(lines[0], QByteArray("00000001 B to A: the quick brown fox jumps over the lazy "
                                      "dog\r"));
        QVERIFY(lines[999].startsWith("00001000 B to A: "));
        for (const char c : b)
            QVERIFY(c == '\r' || c == '\n' || (c >= 32 && c < 127));
    }

    void optionsAndDefaults()
    {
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
        QCOMPARE(o.bytes, 100000);
        QCOMPARE(o.direction, LoopbackOptions::Direction::Both);
        QCOMPARE(o.repeat, 1);
        QCOMPARE(o.bitsPerCharacter(), 10.0);
        // Twice the line time of 100000 bytes at 11520 B/s, plus 5 s.
        QCOMPARE(o.timeoutSeconds, 2 * 100000 / 11520.0 + 5);

        o = parsed({"--serial", "/dev/ttyUSB0", "--udp", "10.0.0.7:4001", "--baud", "9600",
                    "--data-bits", "5", "--stop-bits", "1,5", "--parity", "mark", "--timeout",
                    "2.5", "--direction", "b-to-a"});
        QCOMPARE(o.portNum, 0);
        QCOMPARE(o.devicePath, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(o.localPort, quint16(2050));
        QCOMPARE(o.serial.stopbits, Stopbits::sb15);
        QCOMPARE(o.bitsPerCharacter(), 1 + 5 + 1 + 1.5);
        QCOMPARE(o.timeoutSeconds, 2.5);
        QCOMPARE(o.direction, LoopbackOptions::Direction::BToA);
        QCOMPARE(o.lineText(), QStringLiteral("9600 baud 5M1.5, flow control none"));

        o = parsed({"--serial", "Com1", "--tcp-server", "2050", "--parity", "even", "--stop-bits",
                    "2", "--seed", "9007199254740991"});
        QCOMPARE(o.mode, NetworkChannel::Mode::TcpServer);
        QCOMPARE(o.localPort, quint16(2050));
        QCOMPARE(o.bitsPerCharacter(), 12.0);
        QCOMPARE(o.seed, quint64(9007199254740991));
    }

    void badOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QStringList base = {"--serial", "Com1", "--tcp-client", "h:1"};
        QTest::newRow("4 data bits") << base + QStringList{"--data-bits", "4"}
                                     << "invalid value '4' for --data-bits: a serial line cannot "
                                        "carry 4 data bits";
        QTest::newRow("1.5 stop bits with 8") << base + QStringList{"--stop-bits", "1.5"}
                                              << "for --stop-bits: 1.5 stop bits need 5 data bits";
        QTest::newRow("no serial") << QStringList{"--tcp-client", "h:1"}
                                   << "--serial PORT is "
                                      "missing";
        QTest::newRow("Com0") << QStringList{"--serial", "Com0", "--udp", "h:1"}
                              << "invalid value 'Com0' for --serial";
        QTest::newRow("two sides") << base + QStringList{"--tcp-server", "1"} << "exactly one of";
        QTest::newRow("no port") << QStringList{"--serial", "Com1", "--tcp-client", "host"}
                                 << "expected HOST:PORT";
        QTest::newRow("port 0") << QStringList{"--serial", "Com1", "--udp", "h:0"}
                                << "invalid value 'h:0' for --udp";
        QTest::newRow("local port without udp")
            << base + QStringList{"--local-port", "5"} << "--local-port goes only with --udp";
        QTest::newRow("bytes") << base + QStringList{"--bytes", "1e6"}
                               << "invalid value '1e6' for --bytes";
        QTest::newRow("parity") << base + QStringList{"--parity", "n"}
                                << "invalid value 'n' for --parity: expected none, odd";
        QTest::newRow("timeout") << base + QStringList{"--timeout", "0"}
                                 << "invalid value '0' for --timeout";
        QTest::newRow("seed") << base + QStringList{"--seed", "-1"}
                              << "invalid value '-1' for --seed";
        QTest::newRow("unknown") << base + QStringList{"--frobnicate"}
                                 << "Unknown option 'frobnicate'";
        QTest::newRow("positional") << base + QStringList{"extra"} << "unexpected argument 'extra'";
    }
    void badOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const LoopbackParse p = parseLoopbackOptions(QStringList{"kelvo-loopback"} + args);
        QCOMPARE(p.outcome, LoopbackParse::Error);
        QVERIFY2(p.text.contains(message), qPrintable(p.text));
        QVERIFY(!p.text.contains('\n'));
    }

    void paceFollowsTheLine()
    {
        // 10000 B/s: a 200-byte lead, at most 500 bytes held by the sending side.
        QByteArray handed;
        qint64 held = 0;
        DirectionTransfer t(
            LoopbackOptions::Direction::AToB, randomBytes(20000), 10000, 300,
            [&](QByteArrayView b) {
                QVERIFY(b.size() <= 300);
                handed += b;
                held += b.size();
            },
            [&] { return held; });
        QCOMPARE(t.lead(), 200);
        QCOMPARE(t.window(), 500);
        t.pump(0);
        QCOMPARE(handed.size(), 200);
        t.pump(100000); // 0.1 s: 1000 bytes on schedule, but only 500 may wait
        QCOMPARE(handed.size(), 500);
        held = 0; // the line took them
        t.pump(100000);
        QCOMPARE(handed.size(), 1000);
        held = 0;
        t.pump(100000); // ahead of the schedule by the lead, no more
        QCOMPARE(handed.size(), 1000 + 200);
        held = 0;
        t.pump(10000000);
        QCOMPARE(handed.size(), 1200 + 500);

        t.receive(QByteArrayView(handed).first(100), 20000);
        t.receive(QByteArrayView(handed).sliced(100, 900), 120000);
        QVERIFY(!t.complete());
        t.end(2000000, true, false);
        t.receive("late", 2500000); // after the end: counted, but not timed
        const DirectionResult r = t.result();
        QCOMPARE(r.bytesSent, 1700);
        QCOMPARE(r.bytesReceived, 1004);
        QCOMPARE(r.firstByteSeconds, 0.02);
        QCOMPARE(r.seconds, 2.0);
        QCOMPARE(r.throughput, 1000 / 0.12);
        QVERIFY(r.timedOut);
        QVERIFY(!r.passed());
        QCOMPARE(r.comparison.firstDifference, 1000);
    }

    void systemTextOfNetworkErrors_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << asyncErrorText(111) << systemErrorText(111);
        QTest::newRow("operation")
            << operationErrorText(98, "Address already in use", "bind") << "Address already in use";
        QTest::newRow("lookup") << operationErrorText(-2, "Name or service not known",
                                                      "ASync Lookup")
                                << "Name or service not known";
        QTest::newRow("datagram") << datagramErrorText(101, "Network is unreachable")
                                  << "Network is unreachable";
        QTest::newRow("other") << datagramTooBigText() << datagramTooBigText();
    }
    void systemTextOfNetworkErrors()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(systemTextOf(message), text);
    }
};

} // namespace kelvo

QTEST_GUILESS_MAIN(kelvo::TestLoopback)
#include "tst_loopback.moc"
