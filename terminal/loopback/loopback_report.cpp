#include "loopback/loopback_report.h"

#include "loopback/run_texts.h"

namespace kelvo {

namespace {

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString row(const QString &label, const QString &value)
{
    return QStringLiteral("  %1%2\n").arg(label.leftJustified(20), value);
}

QString hexAround(const QString &hex, qsizetype mark)
{
    return hexBytes(QByteArray::fromHex(hex.toLatin1()), mark);
}

QString directionText(const DirectionRecord &d, const SerialRecord &serial)
{
    QString out = RunTexts::directionHeading(d.direction) + '\n';
    out += row("bytes sent", QString::number(d.bytesSent));
    out += row("bytes received", QString::number(d.bytesReceived));
    QString seconds = fixed(d.seconds, 3);
    if (d.timedOut)
        seconds += QStringLiteral(" (timed out)");
    if (d.sideLost)
        seconds += QStringLiteral(" (a side went away)");
    out += row("seconds", seconds);
    out += row("ended by", d.endedBy);
    out += row("throughput",
               d.fasterThanLine.value_or(false)
                   ? QStringLiteral("at least the line's %1 B/s: faster than the line, the "
                                    "serial side is not a real UART")
                         .arg(fixed(serial.lineBytesPerSecond, 0))
                   : QStringLiteral("%1 B/s, %2 % of the line's %3 B/s")
                         .arg(fixed(d.throughput, 0), fixed(100 * d.lineShare, 1),
                              fixed(serial.lineBytesPerSecond, 0)));
    out += row("first byte after", d.firstByteSeconds < 0
                                       ? QStringLiteral("nothing arrived")
                                       : fixed(d.firstByteSeconds, 3) + QStringLiteral(" s"));
    if (d.identical()) {
        out += row("first difference", QStringLiteral("none"));
    } else {
        const qsizetype mark = d.firstDifference - d.contextOffset;
        const QString at = QString::number(d.contextOffset);
        out += row("first difference",
                   QStringLiteral("at offset ") + QString::number(d.firstDifference));
        out += row(QStringLiteral("  expected @") + at, hexAround(d.expectedHex, mark));
        out += row(QStringLiteral("  received @") + at, d.receivedHex.isEmpty()
                                                            ? QStringLiteral("(nothing)")
                                                            : hexAround(d.receivedHex, mark));
    }
    out += row("bytes missing", QString::number(d.missing));
    out += row("bytes extra", QString::number(d.extra));
    out += row("bytes changed", QString::number(d.changed));
    out += row("result", RunTexts::verdictWord(d));
    return out;
}

} // namespace

bool LoopbackReport::passed() const
{
    if (repetitions.isEmpty())
        return false;
    return std::all_of(repetitions.begin(), repetitions.end(),
                       [](const RepetitionResult &r) { return r.passed(); });
}

TestRecord LoopbackReport::testOf(const LoopbackOptions &o, const QString &device)
{
    TestRecord t;
    t.serial.port = o.port;
    t.serial.device = device;
    t.serial.baud = o.serial.baudrate;
    t.serial.dataBits = dataBitCount(o.serial.databits);
    t.serial.parity = parityName(o.serial.parity);
    t.serial.stopBits = stopBitsName(o.serial.stopbits);
    t.serial.flow = flowName(o.serial.flow);
    t.serial.bitsPerCharacter = o.bitsPerCharacter();
    t.serial.lineBytesPerSecond = o.lineBytesPerSecond();
    t.network.mode = modeName(o.mode);
    t.network.host = o.host;
    t.network.port = o.remotePort;
    t.network.localPort = o.localPort;
    if (o.paired) {
        NetworkRecord side;
        side.mode = modeName(o.partnerMode);
        side.host = o.partnerHost;
        side.port = o.partnerRemotePort;
        side.localPort = o.partnerLocalPort;
        t.partner = side;
        t.partnerName = o.partnerName;
    }
    t.bytes = o.bytes;
    t.direction = directionName(o.echo ? LoopbackOptions::Direction::RoundTrip : o.direction);
    t.pattern = patternName(o.pattern);
    if (o.pattern == LoopbackOptions::Pattern::Random)
        t.seed = o.seed;
    t.timeoutSeconds = o.timeoutSeconds;
    return t;
}

DirectionRecord LoopbackReport::directionOf(const DirectionResult &d)
{
    const StreamComparison &c = d.comparison;
    DirectionRecord r;
    r.direction = directionName(d.direction);
    r.bytesSent = d.bytesSent;
    r.bytesReceived = d.bytesReceived;
    r.seconds = d.seconds;
    r.throughput = d.throughput;
    r.lineShare = d.lineShare();
    r.fasterThanLine = d.fasterThanLine;
    r.firstByteSeconds = d.firstByteSeconds;
    if (!c.identical()) {
        r.firstDifference = c.firstDifference;
        r.contextOffset = c.contextOffset;
        r.expectedHex = hexBytes(c.expectedContext);
        r.receivedHex = hexBytes(c.receivedContext);
    }
    r.missing = c.missing;
    r.extra = c.extra;
    r.changed = c.changed;
    r.endedBy = endingName(d.ending);
    r.timedOut = d.timedOut;
    r.sideLost = d.connectionLost;
    r.passed = d.passed();
    return r;
}

RunRecord LoopbackReport::record() const
{
    RunRecord run;
    run.test = testOf(options, device);
    run.idleSeconds = options.idleSeconds;
    run.repeat = options.repeat;
    for (const RepetitionResult &r : repetitions) {
        RepetitionDirections rep;
        rep.repetition = r.number;
        rep.stopped = r.lostReason;
        rep.passed = r.passed();
        for (const DirectionResult &d : r.directions)
            rep.directions << directionOf(d);
        run.repetitions << rep;
    }
    run.passed = passed();
    return run;
}

QString LoopbackReport::text(const RunRecord &run)
{
    const TestRecord &t = run.test;
    QString out = QStringLiteral("Serial  %1, %2\n")
                      .arg(RunTexts::serialText(t.serial), RunTexts::lineText(t.serial));
    out += QStringLiteral("Network ") + RunTexts::networkText(t.network) + '\n';
    if (t.partner)
        out += QStringLiteral("Side A  %1, cabled to this one: %2\n")
                   .arg(t.partnerName, RunTexts::networkText(*t.partner));
    out += QStringLiteral("Test    %1 bytes %2, %3 pattern%4, timeout %5 s, idle %6 s\n")
               .arg(QString::number(t.bytes),
                    t.direction == QLatin1String("both")       ? QStringLiteral("each way at once")
                    : t.direction == QLatin1String(kRoundTrip) ? QStringLiteral("out and back")
                                                               : t.direction,
                    t.pattern,
                    t.seed ? QStringLiteral(" (seed ") + QString::number(*t.seed) + ')' : QString(),
                    fixed(t.timeoutSeconds, 1), fixed(run.idleSeconds, 1));
    const int repeat = run.repeat.value_or(0);
    int failed = 0;
    int interrupted = 0;
    int total = 0;
    for (const RepetitionDirections &r : run.repetitions) {
        out += '\n';
        if (repeat > 1)
            out += QStringLiteral("Repetition %1 of %2\n")
                       .arg(QString::number(r.repetition), QString::number(repeat));
        for (const DirectionRecord &d : r.directions) {
            out += directionText(d, t.serial);
            ++total;
            interrupted += d.interruptedClean() ? 1 : 0;
            failed += d.passed || d.interruptedClean() ? 0 : 1;
        }
        if (!r.stopped.isEmpty())
            out += QStringLiteral("Stopped: ") + r.stopped + '\n';
    }
    out += '\n';
    if (run.passed)
        out += QStringLiteral("PASS: %1 of %1 directions passed\n").arg(total);
    else if (failed == 0 && interrupted > 0)
        out += QStringLiteral("INTERRUPTED: %1 of %2 directions stopped before all their bytes "
                              "came back, nothing wrong in what arrived\n")
                   .arg(QString::number(interrupted), QString::number(total));
    else
        out += QStringLiteral("FAIL: %1 of %2 directions failed\n")
                   .arg(QString::number(failed), QString::number(total));
    return out;
}

} // namespace kelvo
