/*
 * Runs the tests of all rows side by side in one event loop and turns their signals into the lines
 * of the run's record. Each line passes through emitLine() into the log and then to the sink. A
 * row ends through rowDone(), either after its test finishes or when it cannot run; the last one
 * to end writes the summaries, taken from the log, and the end line. The counters in each Row
 * serve progress() and passed(), while record() is built from the results the tests kept.
 */
#include "station/run.h"

#include "core/serial/port_resolver.h"
#include "loopback/loopback_report.h"
#include "station/converters.h"

#include <QDateTime>
#include <QJsonArray>

#include <limits>

namespace kelvo {

StationRun::StationRun(const QList<PlanRow> &rows, const StationSettings &settings, LineSink sink,
                       bool keepResults, QObject *parent)
    : QObject(parent), m_settings(settings), m_sink(std::move(sink))
{
    m_durationTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: an 8-hour burn-in would stop 24 minutes short.
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    // Time being up does not cut a repetition short: each row still under way is asked to stop
    // after its current one, so the run ends somewhat later than the duration.
    connect(&m_durationTimer, &QTimer::timeout, this, [this] {
        for (const auto &row : m_rows) {
            if (!row->done)
                row->test->stopAfterRepetition();
        }
    });
    for (const PlanRow &p : rows) {
        auto row = std::make_shared<Row>();
        row->plan = p;
        // Lets the timer and not a count end the row. This changes the row's own copy of the plan,
        // and must come before the test is built from these options.
        if (settings.durationSeconds > 0)
            row->plan.options.repeat = std::numeric_limits<int>::max();
        row->device = p.options.portNum > 0 ? ComPorts::systemDevice(p.options.portNum)
                                            : p.options.devicePath;
        row->test = std::make_unique<LoopbackTest>(row->plan.options);
        row->test->setKeepResults(keepResults);
        // The handlers take a plain pointer: the Row stays at its address while m_rows grows, and
        // a shared pointer held by a connection of the Row's own test would keep both alive in a
        // circle.
        Row *r = row.get();
        connect(r->test.get(), &LoopbackTest::repetitionStarted, this, [this, r](int n) {
            r->repetition = n;
            r->repetitionStart = elapsedSeconds();
        });
        connect(r->test.get(), &LoopbackTest::repetitionFinished, this,
                [this, r](const RepetitionResult &result) { repetitionFinished(*r, result); });
        // The reason is stored and its line logged before rowDone(), because this may be the last
        // row, and the summaries and the verdict are then worked out at once.
        connect(r->test.get(), &LoopbackTest::cannotRun, this, [this, r](const QString &why) {
            r->cannotRun = why;
            emitLine(CannotRunRecord{r->plan.number, r->plan.name, elapsedSeconds(), why}.toJson());
            rowDone(*r);
        });
        connect(r->test.get(), &LoopbackTest::finished, this, [this, r] { rowDone(*r); });
        m_rows << row;
    }
}

StationRun::~StationRun() = default;

RunStartRecord StationRun::startRecord() const
{
    RunStartRecord start;
    start.version = m_settings.version;
    start.started = m_started;
    start.plan = m_settings.planFile;
    start.seed = m_settings.seed;
    // Either the duration or the repeat count is given, not both. In a run for a time the rows'
    // count is int's largest value, which this keeps out of the repeat field. The count is read
    // from the first row.
    if (m_settings.durationSeconds > 0)
        start.durationSeconds = m_settings.durationSeconds;
    else if (!m_rows.isEmpty())
        start.repeat = m_rows.first()->plan.options.repeat;
    start.stopOnFail = m_settings.stopOnFail;
    for (const auto &row : m_rows)
        start.rows << PlanRowRecord{row->plan.number, row->plan.name, row->plan.line,
                                    LoopbackReport::testOf(row->plan.options, row->device)};
    return start;
}

void StationRun::start()
{
    // The time and the clock are set first, since the start line carries the one and later lines
    // measure from the other. That line goes out before any test starts, so no row's line can come
    // ahead of it.
    m_started = QDateTime::currentDateTimeUtc();
    m_clock.start();
    emitLine(startRecord().toJson());
    // The timer takes milliseconds as an int, whose largest value is 2,147,483,647, so the product
    // is capped before the cast. 8 hours are 28,800,000 ms; the cap is about 23 days.
    if (m_settings.durationSeconds > 0)
        m_durationTimer.start(int(std::min(m_settings.durationSeconds * 1000, 2e9)));
    for (const auto &row : m_rows)
        row->test->start();
}

void StationRun::interrupt()
{
    // After the end line the flag must not change any more, or passed() and record() could differ
    // from what was written.
    if (m_finished)
        return;
    // Set before the tests are told, because the last row to end reads it for the verdict and the
    // end line.
    m_interrupted = true;
    m_durationTimer.stop();
    for (const auto &row : m_rows) {
        if (!row->done)
            row->test->interrupt();
    }
}

void StationRun::emitLine(const QJsonObject &line)
{
    // The log gets the line even without a sink, as rowDone() takes the summaries from it. It
    // comes first, so a sink that looks at log() finds the line there.
    m_log.add(line);
    if (m_sink)
        m_sink(line);
}

void StationRun::repetitionFinished(Row &row, const RepetitionResult &result)
{
    RepetitionRecord rep;
    rep.row = row.plan.number;
    rep.name = row.plan.name;
    rep.repetition = result.number;
    rep.startSeconds = row.repetitionStart;
    rep.endSeconds = elapsedSeconds();
    rep.interrupted = result.interrupted;
    rep.stopped = result.lostReason;
    // A station judges an interrupted repetition on what had arrived.
    rep.passed = result.faultless();
    for (const DirectionResult &d : result.directions) {
        DirectionRecord one = LoopbackReport::directionOf(d);
        // Each direction is judged by the same rule as the whole repetition, in place of the
        // verdict directionOf() gave it.
        one.passed = d.faultless();
        one.longestGapSeconds = d.longestGapSeconds;
        rep.directions << one;
    }
    emitLine(rep.toJson());
    if (result.faultless()) {
        ++row.passed;
    } else {
        // An interrupted repetition with a fault counts as failed too. With stopOnFail only this
        // row stops; the others carry on.
        ++row.failed;
        if (m_settings.stopOnFail)
            row.test->stopAfterRepetition();
    }
}

void StationRun::rowDone(Row &row)
{
    // A row may report its end more than once, for instance by cannotRun and then finished; only
    // the first counts.
    if (row.done)
        return;
    row.done = true;
    // With three rows, the first two to end return here and the third goes on to close the run.
    for (const auto &r : m_rows) {
        if (!r->done)
            return;
    }
    if (m_finished)
        return;
    m_finished = true;
    m_durationTimer.stop();
    // Taken once, before the loop adds the summary lines to the same log.
    const QList<RowSummary> summaries = m_log.summaries();
    int rowsPassed = 0;
    for (const RowSummary &s : summaries) {
        emitLine(s.json());
        rowsPassed += s.verdict() ? 1 : 0;
    }
    RunEndRecord end;
    end.ended = QDateTime::currentDateTimeUtc();
    end.seconds = elapsedSeconds();
    end.rows = int(m_rows.size());
    end.rowsPassed = rowsPassed;
    const ConverterCount count = ConverterCount::of(m_log.start(), summaries);
    end.converters = count.converters;
    end.convertersPassed = count.convertersPassed;
    end.interrupted = m_interrupted;
    end.passed = passed();
    emitLine(end.toJson());
    // From the event loop: the row's test is still inside its own signal here.
    QMetaObject::invokeMethod(this, &StationRun::finished, Qt::QueuedConnection);
}

// A row with no repetition passed or failed fails a run that ended by itself, but not an
// interrupted one, where it may not have got through its first. A run without rows does not pass.
bool StationRun::passed() const
{
    if (m_rows.isEmpty())
        return false;
    for (const auto &row : m_rows) {
        if (!row->cannotRun.isEmpty() || row->failed > 0)
            return false;
        if (!m_interrupted && row->passed == 0)
            return false;
    }
    return true;
}

QList<RowProgress> StationRun::progress() const
{
    QList<RowProgress> list;
    for (const auto &row : m_rows) {
        RowProgress p;
        p.name = row->plan.name;
        p.converters = row->plan.options.paired ? 2 : 1;
        p.repetition = row->repetition;
        p.passed = row->passed;
        p.failed = row->failed;
        p.done = row->done;
        p.cannotRun = row->cannotRun;
        // A row that is done keeps its counts, but its list of directions stays empty.
        if (!row->done)
            p.directions = row->test->progress();
        list << p;
    }
    return list;
}

StationRunRecord StationRun::record() const
{
    StationRunRecord out;
    out.plan = m_settings.planFile;
    out.seed = m_settings.seed;
    if (m_settings.durationSeconds > 0)
        out.durationSeconds = m_settings.durationSeconds;
    for (const auto &row : m_rows) {
        StationRowRecord r;
        r.row = row->plan.number;
        r.name = row->plan.name;
        r.cannotRun = row->cannotRun;
        r.run = LoopbackReport{row->plan.options, row->device, row->test->results()}.record();
        // The count in the options is then int's largest value and not one that was asked for.
        if (m_settings.durationSeconds > 0)
            r.run.repeat.reset();
        // Must come before the counting below, so that a row that never ran adds nothing to the
        // rows and converters passed.
        if (!row->cannotRun.isEmpty())
            r.run.passed = false;
        out.rowsPassed += r.run.passed ? 1 : 0;
        // A cabled pair is two converters, both failing when its test fails.
        const int converters = row->plan.options.paired ? 2 : 1;
        // The first row turns the unset totals into numbers; without rows they stay unset. A
        // failed pair and a passed single converter give 3 converters, 1 of them passed, and 1 row
        // passed.
        out.converters = out.converters.value_or(0) + converters;
        out.convertersPassed = out.convertersPassed.value_or(0) + (r.run.passed ? converters : 0);
        out.rows << r;
    }
    out.interrupted = m_interrupted;
    out.passed = passed();
    return out;
}

} // namespace kelvo
