#include "loopback/loopback_report.h"

#include <QJsonArray>

namespace kelvo {

namespace {

QString directionTitle(LoopbackOptions::Direction d)
{
    return d == LoopbackOptions::Direction::AToB ? QStringLiteral("A to B (serial to network)")
                                                 : QStringLiteral("B to A (network to serial)");
}

QString verdictWord(DirectionVerdict v)
{
    switch (v) {
    case DirectionVerdict::Failed:
        return QStringLiteral("FAIL");
    case DirectionVerdict::Interrupted:
        return QStringLiteral("INTERRUPTED");
    case DirectionVerdict::Passed:
        break;
    }
    return QStringLiteral("PASS");
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString row(const QString &label, const QString &value)
{
    return QStringLiteral("  %1%2\n").arg(label.leftJustified(20), value);
}

QString directionText(const DirectionResult &d)
{
    const StreamComparison &c = d.comparison;
    QString out = directionTitle(d.direction) + '\n';
    out += row("bytes sent", QString::number(d.bytesSent));
    out += row("bytes received", QString::number(d.bytesReceived));
    QString seconds = fixed(d.seconds, 3);
    if (d.timedOut)
        seconds += QStringLiteral(" (timed out)");
    if (d.connectionLost)
        seconds += QStringLiteral(" (a side went away)");
    out += row("seconds", seconds);
    out += row("ended by", endingName(d.ending));
    out += row("throughput",
               d.fasterThanLine
                   ? QStringLiteral("at least the line's %1 B/s: faster than the line, the "
                                    "serial side is not a real UART")
                         .arg(fixed(d.lineBytesPerSecond, 0))
                   : QStringLiteral("%1 B/s, %2 % of the line's %3 B/s")
                         .arg(fixed(d.throughput, 0), fixed(100 * d.lineShare(), 1),
                              fixed(d.lineBytesPerSecond, 0)));
    out += row("first byte after", d.firstByteSeconds < 0
                                       ? QStringLiteral("nothing arrived")
                                       : fixed(d.firstByteSeconds, 3) + QStringLiteral(" s"));
    if (c.identical()) {
        out += row("first difference", QStringLiteral("none"));
    } else {
        const qsizetype mark = c.firstDifference - c.contextOffset;
        out += row("first difference", QStringLiteral("at offset %1").arg(c.firstDifference));
        out += row(QStringLiteral("  expected @%1").arg(c.contextOffset),
                   hexBytes(c.expectedContext, mark));
        out += row(QStringLiteral("  received @%1").arg(c.contextOffset),
                   c.receivedContext.isEmpty() ? QStringLiteral("(nothing)")
                                               : hexBytes(c.receivedContext, mark));
    }
    out += row("bytes missing", QString::number(c.missing));
    out += row("bytes extra", QString::number(c.extra));
    out += row("bytes changed", QString::number(c.changed));
    out += row("result", verdictWord(d.verdict()));
    return out;
}

QJsonValue number(double value, int decimals)
{
    // Rounded so that a report does not claim more precision than the clock has.
    return QString::number(value, 'f', decimals).toDouble();
}

QJsonObject directionJson(const DirectionResult &d)
{
    const StreamComparison &c = d.comparison;
    QJsonObject o;
    o["direction"] = directionName(d.direction);
    o["bytes_sent"] = d.bytesSent;
    o["bytes_received"] = d.bytesReceived;
    o["seconds"] = number(d.seconds, 6);
    o["throughput_bytes_per_second"] = number(d.throughput, 1);
    o["line_share"] = number(d.lineShare(), 4);
    o["first_byte_seconds"] =
        d.firstByteSeconds < 0 ? QJsonValue(QJsonValue::Null) : number(d.firstByteSeconds, 6);
    if (c.identical()) {
        o["first_difference"] = QJsonValue(QJsonValue::Null);
    } else {
        QJsonObject diff;
        diff["offset"] = c.firstDifference;
        diff["context_offset"] = c.contextOffset;
        diff["expected"] = hexBytes(c.expectedContext);
        diff["received"] = hexBytes(c.receivedContext);
        o["first_difference"] = diff;
    }
    o["bytes_missing"] = c.missing;
    o["bytes_extra"] = c.extra;
    o["bytes_changed"] = c.changed;
    o["ended_by"] = endingName(d.ending);
    o["timed_out"] = d.timedOut;
    o["side_lost"] = d.connectionLost;
    o["passed"] = d.passed();
    return o;
}

} // namespace

bool LoopbackReport::passed() const
{
    if (repetitions.isEmpty())
        return false;
    return std::all_of(repetitions.begin(), repetitions.end(),
                       [](const RepetitionResult &r) { return r.passed(); });
}

QString LoopbackReport::text() const
{
    const LoopbackOptions &o = options;
    QString out =
        QStringLiteral("Serial  %1%2, %3\n")
            .arg(o.port, device.isEmpty() || device == o.port ? QString() : " (" + device + ")",
                 o.lineText());
    out += QStringLiteral("Network %1\n").arg(o.networkText());
    out += QStringLiteral("Test    %1 bytes %2, %3 pattern%4, timeout %5 s, idle %6 s\n")
               .arg(QString::number(o.bytes),
                    o.direction == LoopbackOptions::Direction::Both
                        ? QStringLiteral("each way at once")
                        : directionName(o.direction),
                    patternName(o.pattern),
                    o.pattern == LoopbackOptions::Pattern::Random
                        ? QStringLiteral(" (seed %1)").arg(o.seed)
                        : QString(),
                    fixed(o.timeoutSeconds, 1), fixed(o.idleSeconds, 1));
    int failed = 0;
    int interrupted = 0;
    int total = 0;
    for (const RepetitionResult &r : repetitions) {
        out += '\n';
        if (o.repeat > 1)
            out += QStringLiteral("Repetition %1 of %2\n").arg(r.number).arg(o.repeat);
        for (const DirectionResult &d : r.directions) {
            out += directionText(d);
            ++total;
            failed += d.verdict() == DirectionVerdict::Failed ? 1 : 0;
            interrupted += d.verdict() == DirectionVerdict::Interrupted ? 1 : 0;
        }
        if (!r.lostReason.isEmpty())
            out += QStringLiteral("Stopped: %1\n").arg(r.lostReason);
    }
    out += '\n';
    if (passed())
        out += QStringLiteral("PASS: %1 of %1 directions passed\n").arg(total);
    else if (failed == 0 && interrupted > 0)
        out += QStringLiteral("INTERRUPTED: %1 of %2 directions stopped before all their bytes "
                              "came back, nothing wrong in what arrived\n")
                   .arg(QString::number(interrupted), QString::number(total));
    else
        out += QStringLiteral("FAIL: %1 of %2 directions failed\n").arg(failed).arg(total);
    return out;
}

QJsonObject LoopbackReport::json() const
{
    const LoopbackOptions &o = options;
    QJsonObject serial;
    serial["port"] = o.port;
    serial["device"] = device;
    serial["baud"] = o.serial.baudrate;
    serial["data_bits"] = dataBitCount(o.serial.databits);
    serial["parity"] = parityName(o.serial.parity);
    serial["stop_bits"] = stopBitsName(o.serial.stopbits);
    serial["flow"] = flowName(o.serial.flow);
    serial["bits_per_character"] = o.bitsPerCharacter();
    serial["line_bytes_per_second"] = number(o.lineBytesPerSecond(), 1);

    QJsonObject network;
    network["mode"] = modeName(o.mode);
    if (o.mode != NetworkChannel::Mode::TcpServer) {
        network["host"] = o.host;
        network["port"] = o.remotePort;
    }
    if (o.mode != NetworkChannel::Mode::TcpClient)
        network["local_port"] = o.localPort;

    QJsonArray reps;
    for (const RepetitionResult &r : repetitions) {
        QJsonArray dirs;
        for (const DirectionResult &d : r.directions)
            dirs.append(directionJson(d));
        QJsonObject rep;
        rep["repetition"] = r.number;
        rep["directions"] = dirs;
        rep["stopped"] = r.lostReason.isEmpty() ? QJsonValue(QJsonValue::Null) : r.lostReason;
        rep["passed"] = r.passed();
        reps.append(rep);
    }

    QJsonObject root;
    root["serial"] = serial;
    root["network"] = network;
    root["bytes"] = o.bytes;
    root["direction"] = directionName(o.direction);
    root["pattern"] = patternName(o.pattern);
    root["seed"] = o.pattern == LoopbackOptions::Pattern::Random ? QJsonValue(qint64(o.seed))
                                                                 : QJsonValue(QJsonValue::Null);
    root["timeout_seconds"] = number(o.timeoutSeconds, 3);
    root["idle_seconds"] = number(o.idleSeconds, 3);
    root["repeat"] = o.repeat;
    root["repetitions"] = reps;
    root["passed"] = passed();
    return root;
}

} // namespace kelvo
