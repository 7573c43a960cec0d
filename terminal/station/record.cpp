/*
 * Converts the station's records to JSON objects and back. Each toJson() has a fromJson() that
 * reads the same keys, so a field added to one must be added to the other. Five records carry a
 * type, by which lineType() tells them apart when they are read back, while StationRunRecord
 * gathers a whole run in a single object without one. Reading reports no errors: a missing or
 * mistyped value becomes an empty, zero or unset one, and it is up to the caller to notice.
 */
#include "station/record.h"

#include "loopback/record_keys.h"

#include <QJsonArray>

namespace kelvo {

namespace {

// Writes null where there is no text. Reading needs no counterpart, because toString() on null
// gives an empty string again.
QJsonValue nullable(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString timeText(const QDateTime &t)
{
    return t.toString(Qt::ISODateWithMs);
}

QDateTime timeOf(const QJsonValue &v)
{
    // Text with an offset is brought to UTC: 12:00+02:00 becomes 10:00. A value that is missing or
    // not a string gives an invalid QDateTime.
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toUTC();
}

// Works for any record type with a toJson() method, and keeps the list's order.
template <typename T> QJsonArray arrayOf(const QList<T> &list)
{
    QJsonArray a;
    for (const T &item : list)
        a.append(item.toJson());
    return a;
}

template <typename T> QList<T> listOf(const QJsonValue &v)
{
    QList<T> list;
    // A value that is not an array gives an empty list. An item that is not an object is not
    // skipped: it is read as an empty object, so the list stays as long as the array.
    for (const QJsonValue &item : v.toArray())
        list << T::fromJson(item.toObject());
    return list;
}

void writeConverters(QJsonObject &o, const std::optional<int> &converters,
                     const std::optional<int> &passed)
{
    // An unset count leaves its key out altogether, unlike the duration and repeat limits, which
    // are written as null.
    if (converters)
        o[key::kConverters] = *converters;
    if (passed)
        o[key::kConvertersPassed] = *passed;
}

void readConverters(const QJsonObject &o, std::optional<int> &converters,
                    std::optional<int> &passed)
{
    // isDouble() is true for any JSON number and false for a missing key. Without the test,
    // toInt() would turn an absent count into 0, which reads as no converters at all.
    if (o.value(key::kConverters).isDouble())
        converters = o.value(key::kConverters).toInt();
    if (o.value(key::kConvertersPassed).isDouble())
        passed = o.value(key::kConvertersPassed).toInt();
}

} // namespace

QJsonObject PlanRowRecord::toJson() const
{
    QJsonObject o;
    o[key::kRow] = row;
    o[key::kName] = name;
    o[key::kLine] = line;
    // The test's fields stand beside row, name and line in one flat object, not under a key of
    // their own. That is why fromJson() hands the whole object to TestRecord.
    test.writeTo(o);
    return o;
}

PlanRowRecord PlanRowRecord::fromJson(const QJsonObject &o)
{
    PlanRowRecord r;
    r.row = o.value(key::kRow).toInt();
    r.name = o.value(key::kName).toString();
    r.line = o.value(key::kLine).toInt();
    r.test = TestRecord::fromJson(o);
    return r;
}

QJsonObject RunStartRecord::toJson() const
{
    QJsonObject o;
    o[key::kType] = key::kRunStart;
    o[key::kTool] = tool;
    o[key::kVersion] = version;
    o[key::kStarted] = timeText(started);
    o[key::kPlan] = plan;
    // QJsonValue stores integers as signed 64-bit values, so the seed is cast here and cast back
    // on reading. Seeds made by StationPlan::rowSeed() stay below 2^53 and are never negative.
    o[key::kSeed] = qint64(seed);
    // Null says that no limit was set, which a reader can tell apart from a limit of 0.
    o[key::kDurationSeconds] =
        durationSeconds ? QJsonValue(*durationSeconds) : QJsonValue(QJsonValue::Null);
    o[key::kRepeat] = repeat ? QJsonValue(*repeat) : QJsonValue(QJsonValue::Null);
    o[key::kStopOnFail] = stopOnFail;
    o[key::kRows] = arrayOf(rows);
    return o;
}

RunStartRecord RunStartRecord::fromJson(const QJsonObject &o)
{
    RunStartRecord r;
    r.tool = o.value(key::kTool).toString();
    r.version = o.value(key::kVersion).toString();
    r.started = timeOf(o.value(key::kStarted));
    r.plan = o.value(key::kPlan).toString();
    r.seed = quint64(o.value(key::kSeed).toInteger());
    if (o.value(key::kDurationSeconds).isDouble())
        r.durationSeconds = o.value(key::kDurationSeconds).toDouble();
    if (o.value(key::kRepeat).isDouble())
        r.repeat = o.value(key::kRepeat).toInt();
    r.stopOnFail = o.value(key::kStopOnFail).toBool();
    r.rows = listOf<PlanRowRecord>(o.value(key::kRows));
    return r;
}

QJsonObject RepetitionRecord::toJson() const
{
    QJsonObject o;
    o[key::kType] = key::kRepetitionLine;
    o[key::kRow] = row;
    o[key::kName] = name;
    o[key::kRepetition] = repetition;
    o[key::kStartSeconds] = roundedJson(startSeconds, 3);
    o[key::kEndSeconds] = roundedJson(endSeconds, 3);
    o[key::kInterrupted] = interrupted;
    // Null when nothing is recorded as having stopped the repetition, and read back as empty text.
    o[key::kStopped] = nullable(stopped);
    o[key::kPassed] = passed;
    // An array with one object per direction, in the order of the list.
    o[key::kDirections] = arrayOf(directions);
    return o;
}

RepetitionRecord RepetitionRecord::fromJson(const QJsonObject &o)
{
    RepetitionRecord r;
    r.row = o.value(key::kRow).toInt();
    r.name = o.value(key::kName).toString();
    r.repetition = o.value(key::kRepetition).toInt();
    r.startSeconds = o.value(key::kStartSeconds).toDouble();
    r.endSeconds = o.value(key::kEndSeconds).toDouble();
    r.interrupted = o.value(key::kInterrupted).toBool();
    r.stopped = o.value(key::kStopped).toString();
    r.passed = o.value(key::kPassed).toBool();
    r.directions = listOf<DirectionRecord>(o.value(key::kDirections));
    return r;
}

QJsonObject CannotRunRecord::toJson() const
{
    QJsonObject o;
    o[key::kType] = key::kCannotRunLine;
    o[key::kRow] = row;
    o[key::kName] = name;
    o[key::kSeconds] = roundedJson(seconds, 3);
    // Written as it is, even when empty, whereas cannotRun in the summaries turns empty text into
    // null.
    o[key::kReason] = reason;
    return o;
}

CannotRunRecord CannotRunRecord::fromJson(const QJsonObject &o)
{
    CannotRunRecord r;
    r.row = o.value(key::kRow).toInt();
    r.name = o.value(key::kName).toString();
    r.seconds = o.value(key::kSeconds).toDouble();
    r.reason = o.value(key::kReason).toString();
    return r;
}

QJsonObject DirectionSummaryRecord::toJson() const
{
    QJsonObject o;
    o[key::kDirection] = direction;
    o[key::kBytesSent] = bytesSent;
    o[key::kBytesReceived] = bytesReceived;
    o[key::kThroughputLowest] = roundedJson(throughputLowest, 1);
    o[key::kThroughputMean] = roundedJson(throughputMean, 1);
    o[key::kLineShareLowest] = roundedJson(lineShareLowest, 4);
    o[key::kLineShareMean] = roundedJson(lineShareMean, 4);
    o[key::kLongestGapSeconds] = roundedJson(longestGapSeconds, 6);
    return o;
}

DirectionSummaryRecord DirectionSummaryRecord::fromJson(const QJsonObject &o)
{
    DirectionSummaryRecord d;
    d.direction = o.value(key::kDirection).toString();
    // Byte counts need toInteger(). toInt() returns its default of 0 for a number beyond the int
    // range, so 3000000000 bytes would be read as none.
    d.bytesSent = o.value(key::kBytesSent).toInteger();
    d.bytesReceived = o.value(key::kBytesReceived).toInteger();
    d.throughputLowest = o.value(key::kThroughputLowest).toDouble();
    d.throughputMean = o.value(key::kThroughputMean).toDouble();
    d.lineShareLowest = o.value(key::kLineShareLowest).toDouble();
    d.lineShareMean = o.value(key::kLineShareMean).toDouble();
    d.longestGapSeconds = o.value(key::kLongestGapSeconds).toDouble();
    return d;
}

QJsonObject RowSummaryRecord::toJson() const
{
    QJsonObject o;
    o[key::kType] = key::kRowSummaryLine;
    o[key::kRow] = row;
    o[key::kName] = name;
    o[key::kRepetitions] = repetitions;
    o[key::kRepetitionsPassed] = repetitionsPassed;
    o[key::kRepetitionsFailed] = repetitionsFailed;
    o[key::kRepetitionsInterrupted] = repetitionsInterrupted;
    o[key::kCannotRun] = nullable(cannotRun);
    o[key::kDirections] = arrayOf(directions);
    // The key is present in either case: an object when a repetition failed, null when there is no
    // failure to report.
    if (firstFailure) {
        QJsonObject f;
        f[key::kRepetition] = firstFailure->repetition;
        f[key::kSeconds] = roundedJson(firstFailure->seconds, 3);
        f[key::kDirection] = nullable(firstFailure->direction);
        // A negative offset means that no position is known and is written as null. Offset 0 is a
        // real position, the first byte, and stays a number.
        f[key::kOffset] = firstFailure->offset >= 0 ? QJsonValue(firstFailure->offset)
                                                    : QJsonValue(QJsonValue::Null);
        o[key::kFirstFailure] = f;
    } else {
        o[key::kFirstFailure] = QJsonValue(QJsonValue::Null);
    }
    o[key::kPassed] = passed;
    return o;
}

RowSummaryRecord RowSummaryRecord::fromJson(const QJsonObject &o)
{
    RowSummaryRecord r;
    r.row = o.value(key::kRow).toInt();
    r.name = o.value(key::kName).toString();
    r.repetitions = o.value(key::kRepetitions).toInt();
    r.repetitionsPassed = o.value(key::kRepetitionsPassed).toInt();
    r.repetitionsFailed = o.value(key::kRepetitionsFailed).toInt();
    r.repetitionsInterrupted = o.value(key::kRepetitionsInterrupted).toInt();
    r.cannotRun = o.value(key::kCannotRun).toString();
    r.directions = listOf<DirectionSummaryRecord>(o.value(key::kDirections));
    const QJsonValue first = o.value(key::kFirstFailure);
    // Null and a missing key both fail this test, so firstFailure stays unset.
    if (first.isObject()) {
        const QJsonObject f = first.toObject();
        FirstFailureRecord ff;
        ff.repetition = f.value(key::kRepetition).toInt();
        ff.seconds = f.value(key::kSeconds).toDouble();
        ff.direction = f.value(key::kDirection).toString();
        // The default of -1 restores the mark for an unknown position. With the usual default of
        // 0, a null would turn into a failure at the first byte.
        ff.offset = f.value(key::kOffset).toInteger(-1);
        r.firstFailure = ff;
    }
    r.passed = o.value(key::kPassed).toBool();
    return r;
}

QJsonObject RunEndRecord::toJson() const
{
    QJsonObject o;
    o[key::kType] = key::kRunEnd;
    o[key::kEnded] = timeText(ended);
    o[key::kSeconds] = roundedJson(seconds, 3);
    // A plain count here, while RunStartRecord and StationRunRecord store an array under the same
    // key. A reader must therefore know the line's type before using it.
    o[key::kRows] = rows;
    o[key::kRowsPassed] = rowsPassed;
    writeConverters(o, converters, convertersPassed);
    o[key::kInterrupted] = interrupted;
    o[key::kPassed] = passed;
    return o;
}

RunEndRecord RunEndRecord::fromJson(const QJsonObject &o)
{
    RunEndRecord r;
    r.ended = timeOf(o.value(key::kEnded));
    r.seconds = o.value(key::kSeconds).toDouble();
    r.rows = o.value(key::kRows).toInt();
    r.rowsPassed = o.value(key::kRowsPassed).toInt();
    readConverters(o, r.converters, r.convertersPassed);
    r.interrupted = o.value(key::kInterrupted).toBool();
    r.passed = o.value(key::kPassed).toBool();
    return r;
}

QJsonObject StationRowRecord::toJson() const
{
    // The run's object is the base, and the row's own fields are added to it. The order matters:
    // should the run use one of these three keys as well, the row's value replaces it.
    QJsonObject o = run.toJson();
    o[key::kRow] = row;
    o[key::kName] = name;
    o[key::kCannotRun] = nullable(cannotRun);
    return o;
}

StationRowRecord StationRowRecord::fromJson(const QJsonObject &o)
{
    StationRowRecord r;
    r.row = o.value(key::kRow).toInt();
    r.name = o.value(key::kName).toString();
    r.cannotRun = o.value(key::kCannotRun).toString();
    // The run's fields lie at the same level as the row's, so RunRecord reads from the same
    // object.
    r.run = RunRecord::fromJson(o);
    return r;
}

QJsonObject StationRunRecord::toJson() const
{
    QJsonObject o;
    o[key::kPlan] = plan;
    o[key::kSeed] = qint64(seed);
    o[key::kDurationSeconds] =
        durationSeconds ? QJsonValue(*durationSeconds) : QJsonValue(QJsonValue::Null);
    // Each entry holds a row's complete run, not only its plan, so this object can be read without
    // the separate lines.
    o[key::kRows] = arrayOf(rows);
    o[key::kRowsPassed] = rowsPassed;
    writeConverters(o, converters, convertersPassed);
    o[key::kInterrupted] = interrupted;
    o[key::kPassed] = passed;
    return o;
}

StationRunRecord StationRunRecord::fromJson(const QJsonObject &o)
{
    StationRunRecord r;
    r.plan = o.value(key::kPlan).toString();
    // Reverses the cast made in toJson().
    r.seed = quint64(o.value(key::kSeed).toInteger());
    if (o.value(key::kDurationSeconds).isDouble())
        r.durationSeconds = o.value(key::kDurationSeconds).toDouble();
    r.rows = listOf<StationRowRecord>(o.value(key::kRows));
    r.rowsPassed = o.value(key::kRowsPassed).toInt();
    readConverters(o, r.converters, r.convertersPassed);
    r.interrupted = o.value(key::kInterrupted).toBool();
    r.passed = o.value(key::kPassed).toBool();
    return r;
}

LineType lineType(const QJsonObject &line)
{
    // A line without a type, or with one that is not a string, gives empty text here. Like an
    // unfamiliar type, it ends as Unknown instead of an error, which leaves the caller free to
    // skip the line. A new kind of line needs its own test here, or its records will be reported
    // as Unknown.
    const QString type = line.value(key::kType).toString();
    if (type == key::kRunStart)
        return LineType::RunStart;
    if (type == key::kRepetitionLine)
        return LineType::Repetition;
    if (type == key::kCannotRunLine)
        return LineType::CannotRun;
    if (type == key::kRowSummaryLine)
        return LineType::RowSummary;
    if (type == key::kRunEnd)
        return LineType::RunEnd;
    return LineType::Unknown;
}

} // namespace kelvo
