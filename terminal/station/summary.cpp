/*
 * Folds finished repetitions into one row's running totals and turns those totals into a record on
 * demand. State changes only in add(); record() and firstFailingDirection() just read it, so they
 * can be called while a run is still going. The first failed repetition is kept whole, because its
 * failing direction is looked up only when asked for.
 */
#include "station/summary.h"

#include <algorithm>

namespace kelvo {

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
            // Taken afresh, as the append may move the list's storage and invalidate the iterator
            // from the search.
            it = m_directions.end() - 1;
        }
        it->failed += d.passed ? 0 : 1;
        it->bytesSent += d.bytesSent;
        it->bytesReceived += d.bytesReceived;
        it->longestGapSeconds = std::max(it->longestGapSeconds, d.longestGapSeconds.value_or(0));
        // An interrupted repetition's rate covers only a part of it, and a direction that
        // received nothing has none: neither says how fast the converter is.
        if (r.interrupted || d.bytesReceived == 0)
            continue;
        // While rated is 0 the first rate is taken as it is, or the initial 0 would always be the
        // lowest; so rated goes up last. Rates of 900 and then 700 give a lowest of 700 and a mean
        // of 1600 / 2 = 800.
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

RowSummaryRecord RowSummary::record() const
{
    RowSummaryRecord r;
    r.row = m_row;
    r.name = m_name;
    r.repetitions = m_repetitions;
    r.repetitionsPassed = m_passed;
    r.repetitionsFailed = m_failed;
    r.repetitionsInterrupted = m_interrupted;
    r.cannotRun = m_cannotRun;
    for (const DirectionSummary &d : m_directions)
        r.directions << DirectionSummaryRecord{
            d.direction,        d.bytesSent,       d.bytesReceived,   d.lowestThroughput,
            d.meanThroughput(), d.lowestLineShare, d.meanLineShare(), d.longestGapSeconds};
    if (hasFailure()) {
        FirstFailureRecord f;
        f.repetition = m_firstFailure.repetition;
        f.seconds = m_firstFailure.startSeconds;
        // A repetition can fail without a failing direction; direction and offset then keep their
        // defaults.
        if (const DirectionRecord *d = firstFailingDirection()) {
            f.direction = d->direction;
            f.offset = d->firstDifference;
        }
        r.firstFailure = f;
    }
    r.passed = verdict();
    return r;
}

} // namespace kelvo
