/*
 * Turns the records of a loopback run into JSON objects and back. A run nests its parts: it has
 * the test put its keys straight into the run's own object, then adds an array of repetitions,
 * each holding an array of directions. Reading walks the same path, and a missing key or one of
 * another type falls back to a default instead of failing. Rounding happens on writing only, so a
 * record read back holds the rounded figures. Verdicts are stored and read as they stand, not
 * worked out again from the figures.
 */
#include "loopback/run_record.h"

#include "loopback/record_keys.h"

#include <QJsonArray>

namespace kelvo {

namespace {

// Empty text becomes null, and reading null as a string gives empty text again, so nothing is lost
// on the way.
QJsonValue nullable(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QJsonValue roundedJson(double value, int decimals)
{
    // Going through text gives the double nearest to the decimal figure, so 0.123456789 at 6
    // places is written as 0.123457 without a tail of digits.
    return QString::number(value, 'f', decimals).toDouble();
}

QJsonValue roundedJson(const std::optional<double> &value, int decimals)
{
    // The dereferenced value picks the overload for a plain double, so this does not call itself.
    return value ? roundedJson(*value, decimals) : QJsonValue(QJsonValue::Null);
}

QJsonObject SerialRecord::toJson() const
{
    QJsonObject o;
    o[key::kPort] = port;
    o[key::kDevice] = device;
    o[key::kBaud] = baud;
    o[key::kDataBits] = dataBits;
    o[key::kParity] = parity;
    o[key::kStopBits] = stopBits;
    o[key::kFlow] = flow;
    o[key::kBitsPerCharacter] = bitsPerCharacter;
    o[key::kLineBytesPerSecond] = roundedJson(lineBytesPerSecond, 1);
    return o;
}

SerialRecord SerialRecord::fromJson(const QJsonObject &o)
{
    SerialRecord s;
    s.port = o.value(key::kPort).toString();
    s.device = o.value(key::kDevice).toString();
    s.baud = o.value(key::kBaud).toInteger();
    s.dataBits = o.value(key::kDataBits).toInt(8);
    // The fresh record's own defaults stand in for absent settings, so an object without them
    // reads as 8 data bits, no parity, 1 stop bit and 10 bits per character.
    s.parity = o.value(key::kParity).toString(s.parity);
    s.stopBits = o.value(key::kStopBits).toString(s.stopBits);
    s.flow = o.value(key::kFlow).toString(s.flow);
    s.bitsPerCharacter = o.value(key::kBitsPerCharacter).toDouble(s.bitsPerCharacter);
    s.lineBytesPerSecond = o.value(key::kLineBytesPerSecond).toDouble();
    return s;
}

QJsonObject NetworkRecord::toJson() const
{
    QJsonObject o;
    o[key::kMode] = mode;
    // UDP passes both tests and gets host, port and local port; a TCP client has no local port,
    // and a TCP server has only that.
    if (hasRemote()) {
        o[key::kHost] = host;
        o[key::kPort] = port;
    }
    if (hasLocal())
        o[key::kLocalPort] = localPort;
    return o;
}

NetworkRecord NetworkRecord::fromJson(const QJsonObject &o)
{
    NetworkRecord n;
    n.mode = o.value(key::kMode).toString();
    n.host = o.value(key::kHost).toString();
    n.port = o.value(key::kPort).toInt();
    n.localPort = o.value(key::kLocalPort).toInt();
    return n;
}

QJsonObject DirectionRecord::toJson() const
{
    QJsonObject o;
    o[key::kDirection] = direction;
    o[key::kBytesSent] = bytesSent;
    o[key::kBytesReceived] = bytesReceived;
    o[key::kSeconds] = roundedJson(seconds, 6);
    o[key::kThroughput] = roundedJson(throughput, 1);
    o[key::kLineShare] = roundedJson(lineShare, 4);
    o[key::kFirstByteSeconds] =
        firstByteSeconds < 0 ? QJsonValue(QJsonValue::Null) : roundedJson(firstByteSeconds, 6);
    if (identical()) {
        o[key::kFirstDifference] = QJsonValue(QJsonValue::Null);
    } else {
        QJsonObject diff;
        diff[key::kOffset] = firstDifference;
        diff[key::kContextOffset] = contextOffset;
        diff[key::kExpected] = expectedHex;
        diff[key::kReceived] = receivedHex;
        o[key::kFirstDifference] = diff;
    }
    o[key::kBytesMissing] = missing;
    o[key::kBytesExtra] = extra;
    o[key::kBytesChanged] = changed;
    o[key::kEndedBy] = endedBy;
    o[key::kTimedOut] = timedOut;
    o[key::kSideLost] = sideLost;
    o[key::kPassed] = passed;
    // Left out when unset rather than written as null, as the reader takes the key's presence to
    // mean that a value is known.
    if (longestGapSeconds)
        o[key::kLongestGapSeconds] = roundedJson(*longestGapSeconds, 6);
    if (fasterThanLine)
        o[key::kFasterThanLine] = *fasterThanLine;
    return o;
}

DirectionRecord DirectionRecord::fromJson(const QJsonObject &o)
{
    DirectionRecord d;
    d.direction = o.value(key::kDirection).toString();
    d.bytesSent = o.value(key::kBytesSent).toInteger();
    d.bytesReceived = o.value(key::kBytesReceived).toInteger();
    d.seconds = o.value(key::kSeconds).toDouble();
    d.throughput = o.value(key::kThroughput).toDouble();
    d.lineShare = o.value(key::kLineShare).toDouble();
    d.firstByteSeconds = o.value(key::kFirstByteSeconds).toDouble(-1);
    // Null or an absent key gives an empty object, so firstDifference keeps its -1 and identical()
    // holds.
    const QJsonObject diff = o.value(key::kFirstDifference).toObject();
    if (!diff.isEmpty()) {
        d.firstDifference = diff.value(key::kOffset).toInteger(-1);
        d.contextOffset = diff.value(key::kContextOffset).toInteger();
        d.expectedHex = diff.value(key::kExpected).toString();
        d.receivedHex = diff.value(key::kReceived).toString();
    }
    d.missing = o.value(key::kBytesMissing).toInteger();
    d.extra = o.value(key::kBytesExtra).toInteger();
    d.changed = o.value(key::kBytesChanged).toInteger();
    d.endedBy = o.value(key::kEndedBy).toString();
    d.timedOut = o.value(key::kTimedOut).toBool();
    d.sideLost = o.value(key::kSideLost).toBool();
    d.passed = o.value(key::kPassed).toBool();
    // contains() keeps a gap of 0 apart from no figure at all; the same goes for false below.
    if (o.contains(key::kLongestGapSeconds))
        d.longestGapSeconds = o.value(key::kLongestGapSeconds).toDouble();
    if (o.contains(key::kFasterThanLine))
        d.fasterThanLine = o.value(key::kFasterThanLine).toBool();
    return d;
}

QJsonObject RepetitionDirections::toJson() const
{
    QJsonArray dirs;
    for (const DirectionRecord &d : directions)
        dirs.append(d.toJson());
    QJsonObject o;
    o[key::kRepetition] = repetition;
    o[key::kDirections] = dirs;
    o[key::kStopped] = nullable(stopped);
    o[key::kPassed] = passed;
    return o;
}

RepetitionDirections RepetitionDirections::fromJson(const QJsonObject &o)
{
    RepetitionDirections r;
    r.repetition = o.value(key::kRepetition).toInt();
    r.stopped = o.value(key::kStopped).toString();
    r.passed = o.value(key::kPassed).toBool();
    for (const QJsonValue &v : o.value(key::kDirections).toArray())
        r.directions << DirectionRecord::fromJson(v.toObject());
    return r;
}

void TestRecord::writeTo(QJsonObject &o) const
{
    o[key::kSerial] = serial.toJson();
    o[key::kNetwork] = network.toJson();
    if (partner) {
        QJsonObject side = partner->toJson();
        // The name goes in beside the partner's network keys; NetworkRecord::fromJson passes over
        // it, so TestRecord::fromJson picks it up itself.
        side[key::kName] = partnerName;
        o[key::kPartner] = side;
    }
    o[key::kBytes] = bytes;
    o[key::kDirection] = direction;
    o[key::kPattern] = pattern;
    // The cast keeps all 64 bits: a seed of 18446744073709551615 is written as -1, and the cast
    // back to quint64 on reading restores it.
    o[key::kSeed] = seed ? QJsonValue(qint64(*seed)) : QJsonValue(QJsonValue::Null);
    o[key::kTimeoutSeconds] = roundedJson(timeoutSeconds, 3);
}

TestRecord TestRecord::fromJson(const QJsonObject &o)
{
    TestRecord t;
    t.serial = SerialRecord::fromJson(o.value(key::kSerial).toObject());
    t.network = NetworkRecord::fromJson(o.value(key::kNetwork).toObject());
    if (o.value(key::kPartner).isObject()) {
        t.partner = NetworkRecord::fromJson(o.value(key::kPartner).toObject());
        t.partnerName = o.value(key::kPartner).toObject().value(key::kName).toString();
    }
    t.bytes = o.value(key::kBytes).toInteger();
    t.direction = o.value(key::kDirection).toString();
    t.pattern = o.value(key::kPattern).toString();
    const QJsonValue seed = o.value(key::kSeed);
    // isDouble() is true for whole numbers too; null or an absent key leaves the seed unset, which
    // differs from a seed of 0.
    if (seed.isDouble())
        t.seed = quint64(seed.toInteger());
    t.timeoutSeconds = o.value(key::kTimeoutSeconds).toDouble();
    return t;
}

QJsonObject RunRecord::toJson() const
{
    QJsonObject o;
    test.writeTo(o);
    QJsonArray reps;
    for (const RepetitionDirections &r : repetitions)
        reps.append(r.toJson());
    o[key::kIdleSeconds] = roundedJson(idleSeconds, 3);
    o[key::kRepeat] = repeat ? QJsonValue(*repeat) : QJsonValue(QJsonValue::Null);
    o[key::kRepetitions] = reps;
    o[key::kPassed] = passed;
    return o;
}

RunRecord RunRecord::fromJson(const QJsonObject &o)
{
    RunRecord r;
    // The test's keys lie at the top level, so it reads from the whole object.
    r.test = TestRecord::fromJson(o);
    r.idleSeconds = o.value(key::kIdleSeconds).toDouble();
    const QJsonValue repeat = o.value(key::kRepeat);
    if (repeat.isDouble())
        r.repeat = repeat.toInt();
    for (const QJsonValue &v : o.value(key::kRepetitions).toArray())
        r.repetitions << RepetitionDirections::fromJson(v.toObject());
    r.passed = o.value(key::kPassed).toBool();
    return r;
}

} // namespace kelvo
