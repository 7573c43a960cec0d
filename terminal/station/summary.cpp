#include "station/summary.h"

#include <QJsonArray>

#include <algorithm>

namespace kelvo {

namespace {

QJsonValue rounded(double value, int decimals)
{
    return QString::number(value, 'f', decimals).toDouble();
}

} // namespace

void RowSummary::add(const RepetitionRecord &r)
{
    ++m_repetitions;
    if (r.passed)
        ++m_passed;
    else
        ++m_failed;
    if (r.interrupted)
        ++m_interrupted;
    if (!r.passed && !hasFailure())
        m_firstFailure = r;
    for (const DirectionRecord &d : r.directions) {
        auto it =
            std::find_if(m_directions.begin(), m_directions.end(),
                         [&](const DirectionSummary &s) { return s.direction == d.direction; });
        if (it == m_directions.end()) {
            DirectionSummary s;
            s.direction = d.direction;
            m_directions << s;
            it = m_directions.end() - 1;
        }
        it->failed += d.passed ? 0 : 1;
        it->bytesSent += d.bytesSent;
        it->bytesReceived += d.bytesReceived;
        it->longestGapSeconds = std::max(it->longestGapSeconds, d.longestGapSeconds);
        // An interrupted repetition's rate covers only a part of it, and a direction that
        // received nothing has none: neither says how fast the converter is.
        if (r.interrupted || d.bytesReceived == 0)
            continue;
        it->lowestThroughput =
            it->rated ? std::min(it->lowestThroughput, d.throughput) : d.throughput;
        it->lowestLineShare = it->rated ? std::min(it->lowestLineShare, d.lineShare) : d.lineShare;
        it->throughputSum += d.throughput;
        it->lineShareSum += d.lineShare;
        ++it->rated;
    }
}

const DirectionRecord *RowSummary::firstFailingDirection() const
{
    for (const DirectionRecord &d : m_firstFailure.directions) {
        if (!d.passed)
            return &d;
    }
    return nullptr;
}

QJsonObject RowSummary::json() const
{
    QJsonObject o;
    o["type"] = "row_summary";
    o["row"] = m_row;
    o["name"] = m_name;
    o["repetitions"] = m_repetitions;
    o["repetitions_passed"] = m_passed;
    o["repetitions_failed"] = m_failed;
    o["repetitions_interrupted"] = m_interrupted;
    o["cannot_run"] = m_cannotRun.isEmpty() ? QJsonValue(QJsonValue::Null) : m_cannotRun;
    QJsonArray dirs;
    for (const DirectionSummary &d : m_directions) {
        QJsonObject j;
        j["direction"] = d.direction;
        j["bytes_sent"] = d.bytesSent;
        j["bytes_received"] = d.bytesReceived;
        j["throughput_lowest"] = rounded(d.lowestThroughput, 1);
        j["throughput_mean"] = rounded(d.meanThroughput(), 1);
        j["line_share_lowest"] = rounded(d.lowestLineShare, 4);
        j["line_share_mean"] = rounded(d.meanLineShare(), 4);
        j["longest_gap_seconds"] = rounded(d.longestGapSeconds, 6);
        dirs.append(j);
    }
    o["directions"] = dirs;
    if (hasFailure()) {
        QJsonObject f;
        f["repetition"] = m_firstFailure.repetition;
        f["seconds"] = rounded(m_firstFailure.startSeconds, 3);
        const DirectionRecord *d = firstFailingDirection();
        f["direction"] = d ? QJsonValue(d->direction) : QJsonValue(QJsonValue::Null);
        f["offset"] = d && d->firstDifference >= 0 ? QJsonValue(d->firstDifference)
                                                   : QJsonValue(QJsonValue::Null);
        o["first_failure"] = f;
    } else {
        o["first_failure"] = QJsonValue(QJsonValue::Null);
    }
    o["passed"] = verdict();
    return o;
}

} // namespace kelvo
