#include "station/record.h"

#include <QJsonArray>

namespace kelvo {

DirectionRecord DirectionRecord::fromJson(const QJsonObject &o)
{
    DirectionRecord d;
    d.direction = o.value("direction").toString();
    d.bytesSent = o.value("bytes_sent").toInteger();
    d.bytesReceived = o.value("bytes_received").toInteger();
    d.seconds = o.value("seconds").toDouble();
    d.throughput = o.value("throughput_bytes_per_second").toDouble();
    d.lineShare = o.value("line_share").toDouble();
    d.longestGapSeconds = o.value("longest_gap_seconds").toDouble();
    d.timedOut = o.value("timed_out").toBool();
    d.sideLost = o.value("side_lost").toBool();
    d.endedBy = o.value("ended_by").toString();
    d.passed = o.value("passed").toBool();
    const QJsonObject diff = o.value("first_difference").toObject();
    if (!diff.isEmpty()) {
        d.firstDifference = diff.value("offset").toInteger(-1);
        d.contextOffset = diff.value("context_offset").toInteger();
        d.expectedHex = diff.value("expected").toString();
        d.receivedHex = diff.value("received").toString();
    }
    d.missing = o.value("bytes_missing").toInteger();
    d.extra = o.value("bytes_extra").toInteger();
    d.changed = o.value("bytes_changed").toInteger();
    return d;
}

RepetitionRecord RepetitionRecord::fromJson(const QJsonObject &o)
{
    RepetitionRecord r;
    r.row = o.value("row").toInt();
    r.name = o.value("name").toString();
    r.repetition = o.value("repetition").toInt();
    r.startSeconds = o.value("start_seconds").toDouble();
    r.endSeconds = o.value("end_seconds").toDouble();
    r.interrupted = o.value("interrupted").toBool();
    r.stopped = o.value("stopped").toString();
    r.passed = o.value("passed").toBool();
    for (const QJsonValue &v : o.value("directions").toArray())
        r.directions << DirectionRecord::fromJson(v.toObject());
    return r;
}

} // namespace kelvo
