/*
 * Turns a run's log into the pixel positions, cell states and labels that the HTML report draws.
 * ReportLayout::of() first walks the repetitions to group them by row and to find the run's length
 * and top throughput. From these it fixes the columns and scales, with which gridRow() and
 * series() then place each row's records. The order matters, since gridRow() reads the columns and
 * the slice length from the partly filled layout. On the time axis a repetition stands where it
 * ended, not where it began.
 */
#include "station/report_layout.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace kelvo {

// The unit is chosen from the rounded whole seconds, so 59.7 already reads "1 min 0 s". From an
// hour on the remaining seconds are dropped, not rounded: 3725 gives "1 h 2 min".
QString durationText(double seconds)
{
    const qint64 s = qint64(std::llround(seconds));
    if (s < 60)
        return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(QString::number(s / 60), QString::number(s % 60));
    return QStringLiteral("%1 h %2 min")
        .arg(QString::number(s / 3600), QString::number((s % 3600) / 60));
}

namespace {

// An interrupted repetition that failed on what had arrived shows as "fail"; "interrupted" is kept
// for one that had no fault so far.
QString cellState(const RepetitionRecord &r)
{
    if (r.interrupted && r.passed)
        return QStringLiteral("interrupted");
    return r.passed ? QStringLiteral("pass") : QStringLiteral("fail");
}

GridRow gridRow(const ReportLayout &l, const RowSummary &s,
                const QList<const RepetitionRecord *> &reps)
{
    GridRow g;
    g.row = s.row();
    g.name = s.name();
    g.passed = s.verdict();
    for (int c = 0; c < l.columns; ++c) {
        GridCell cell{QStringLiteral("none"), QString()};
        if (!l.slices) {
            // The cell goes by position in the list, the tip by the record's own number. A row
            // with fewer repetitions than the longest one keeps "none" in its remaining cells.
            if (c < reps.size()) {
                const RepetitionRecord &r = *reps[c];
                cell.state = cellState(r);
                cell.tip = QStringLiteral("%1, repetition %2: %3")
                               .arg(s.name(), QString::number(r.repetition),
                                    r.passed ? QStringLiteral("passed") : QStringLiteral("FAILED"));
            }
        } else {
            // A slice includes its start and leaves out its end: with slices of 10 s, a repetition
            // ending at 10.0 s counts in column 1, not in column 0.
            const double from = c * l.sliceSeconds;
            const double to = (c + 1) * l.sliceSeconds;
            int pass = 0;
            int fail = 0;
            // The last slice holds the run's end too: a record cut short ends with its last
            // repetition, which would otherwise fall past every slice.
            const bool last = c + 1 == l.columns;
            for (const RepetitionRecord *r : reps) {
                if (r->endSeconds < from || (last ? r->endSeconds > to : r->endSeconds >= to))
                    continue;
                (r->passed ? pass : fail) += 1;
            }
            // One failure outweighs any number of passes in the slice. An interrupted repetition
            // counts here by its verdict alone.
            if (fail)
                cell.state = QStringLiteral("fail");
            else if (pass)
                cell.state = QStringLiteral("pass");
            cell.tip = QStringLiteral("%1, %2 to %3: %4 passed, %5 failed")
                           .arg(s.name(), durationText(from), durationText(to),
                                QString::number(pass), QString::number(fail));
        }
        g.cells << cell;
    }
    return g;
}

ChartSeries series(const QString &direction, const QList<const RepetitionRecord *> &reps,
                   double xScale, double yScale)
{
    ChartSeries out;
    out.direction = direction;
    // y grows downwards in the chart, so the scaled throughput is subtracted from the plot's
    // bottom.
    const auto yOf = [yScale](double throughput) {
        return ReportLayout::plotBottom() - yScale * throughput;
    };
    QMap<int, std::pair<double, int>> columns; // pixel column -> sum, count
    for (const RepetitionRecord *r : reps) {
        for (const DirectionRecord &d : r->directions) {
            if (d.direction != direction)
                continue;
            const double x = ReportLayout::kChartLeft + r->endSeconds * xScale;
            // Noted before interrupted repetitions are skipped: one cut short still gets its mark
            // for missing bytes, though it adds no point to the curve.
            if (d.bytesReceived < d.bytesSent)
                out.shortEnds << ShortEnd{x, yOf(d.throughput), r->repetition,
                                          d.bytesSent - d.bytesReceived};
            // An interrupted repetition's rate covers only a part of it.
            if (r->interrupted)
                continue;
            // Truncating x puts ends at 60.2 and 60.9 into pixel column 60, where rates of 100 and
            // 200 become one point at 150. The map's sorted keys later give the points from left
            // to right.
            auto &p = columns[int(x)];
            p.first += d.throughput;
            p.second += 1;
        }
    }
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        out.points << ChartPoint{double(it.key()), yOf(it.value().first / it.value().second)};
    // A single point is drawn as a short level stroke, so that it shows.
    if (out.points.size() == 1)
        out.points << ChartPoint{out.points.first().x + 2, out.points.first().y};
    return out;
}

} // namespace

ReportLayout ReportLayout::of(const StationLog &log)
{
    ReportLayout l;
    const QList<RowSummary> rows = log.summaries();
    l.runSeconds = log.end() ? log.end()->seconds : 0;
    int maxReps = 0;
    double top = 0;
    QMap<int, QList<const RepetitionRecord *>> byRow;
    for (const RepetitionRecord &r : log.repetitions()) {
        // A log without an end line starts from 0 here and so gets the end of its latest
        // repetition as the run's length.
        l.runSeconds = std::max(l.runSeconds, r.endSeconds);
        // The lists hold addresses, not copies, so the records must stay in place until the charts
        // below are done. The finished layout keeps none of them.
        byRow[r.row] << &r;
        for (const DirectionRecord &d : r.directions)
            top = std::max(top, d.throughput);
    }
    for (const auto &list : byRow)
        maxReps = std::max(maxReps, int(list.size()));
    // One shared scale for every chart: the fastest line of the plan, or what was measured.
    for (const PlanRowRecord &p : log.start().rows)
        top = std::max(top, p.test.serial.lineBytesPerSecond);
    // Never 0, because yScale divides by it.
    l.topThroughput = top > 0 ? top : 1;
    l.slices = maxReps > kMaxColumns;
    // 120 repetitions still get a column each; 121 switch to slices. At least one column remains
    // even for an empty log, as the divisions below need it.
    l.columns = l.slices ? kMaxColumns : std::max(maxReps, 1);
    l.sliceSeconds = std::max(l.runSeconds, 1e-3) / l.columns;
    // 120 columns give 7 pixels each; 40 would give 21 and are held at 18.
    l.cellWidth = std::clamp(840 / l.columns, 5, 18);

    // The step is at least 1, or the loop would not advance with fewer than ten columns. With 120
    // columns it is 12, which gives ten labels.
    for (int c = 0; c < l.columns; c += std::max(1, l.columns / 10))
        l.columnTicks << AxisTick{double(kLabelWidth + c * l.cellWidth),
                                  l.slices ? durationText(c * l.sliceSeconds)
                                           : QString::number(c + 1)};
    // A row without repetitions gets an empty list from value(), and so a line of "none" cells.
    for (const RowSummary &s : rows)
        l.grid << gridRow(l, s, byRow.value(s.row()));

    const double plotWidth = kChartWidth - kChartLeft - kChartRight;
    const double plotHeight = kChartHeight - kChartTop - kChartBottom;
    const double xScale = plotWidth / std::max(l.runSeconds, 1e-3);
    const double yScale = plotHeight / l.topThroughput;
    // Start, middle and end of each axis: x at 48, 169 and 290, y at 90, 53 and 16.
    for (int i = 0; i <= 2; ++i) {
        l.timeTicks << AxisTick{kChartLeft + i * plotWidth / 2, durationText(i * l.runSeconds / 2)};
        l.throughputTicks << AxisTick{plotBottom() - i * plotHeight / 2,
                                      QString::number(i * l.topThroughput / 2, 'f', 0)};
    }
    for (const RowSummary &s : rows) {
        const QList<const RepetitionRecord *> reps = byRow.value(s.row());
        RowChart chart;
        chart.row = s.row();
        chart.name = s.name();
        for (const char *direction : {kAToB, kBToA, kRoundTrip}) {
            ChartSeries one = series(QLatin1String(direction), reps, xScale, yScale);
            if (!one.points.isEmpty() || !one.shortEnds.isEmpty())
                chart.series << one;
        }
        // One mark per failed repetition, whichever direction failed, and also when no direction
        // did.
        for (const RepetitionRecord *r : reps) {
            if (!r->passed)
                chart.failures << FailureMark{kChartLeft + r->endSeconds * xScale, r->repetition};
        }
        l.charts << chart;
    }
    return l;
}

} // namespace kelvo
