/*
 * Turns a station log into a plain text report: a heading with the plan and the run time, a table
 * with one line per row summary, and a closing count. The table is first built as lists of cells,
 * so that columns can be added or dropped and control characters replaced before widths are
 * measured and anything is joined. Row summaries supply the results, and the run's start record
 * supplies the serial and network cells.
 */
#include "station/text_report.h"

#include "loopback/run_texts.h"
#include "station/converters.h"

#include <QMap>

#include <algorithm>

namespace kelvo {

namespace {

// The line share is a fraction shown as a percentage: a mean of 0.987 becomes "98.7 %". One failed
// repetition is enough to turn the word to a failure, while the rate stays a mean over the rated
// repetitions.
QString directionCell(const DirectionSummary &d)
{
    return QStringLiteral("%1 %2 B %3 B/s %4 %")
        .arg(RunTexts::verdictWord(d.failed == 0), QString::number(d.bytesReceived),
             QString::number(d.meanThroughput(), 'f', 0),
             QString::number(100 * d.meanLineShare(), 'f', 1));
}

// The cases go from the strongest reason down: a row that could not run says why, even if it also
// has repetitions. "none" needs at least one repetition, so a row without any is not mistaken for
// a faultless one.
QString firstDifference(const RowSummary &s)
{
    if (!s.cannotRun().isEmpty())
        return QStringLiteral("could not run: ") + s.cannotRun();
    if (!s.hasFailure())
        return s.repetitions() ? QStringLiteral("none") : QStringLiteral("no repetition");
    const RepetitionRecord &r = s.firstFailure();
    const DirectionRecord *d = s.firstFailingDirection();
    QString text = QStringLiteral("rep ") + QString::number(r.repetition);
    // The repetition failed as a whole, so there are no byte counts to give, only the reason it
    // stopped, if it has one.
    if (!d)
        return text + (r.stopped.isEmpty() ? QString() : ": " + r.stopped);
    text += ' ' + d->direction;
    // Offset 0 is a real position, the first byte; a negative value leaves the offset out.
    if (d->firstDifference >= 0)
        text += QStringLiteral(" at offset ") + QString::number(d->firstDifference);
    text += QStringLiteral(": %1 missing, %2 extra, %3 changed")
                .arg(QString::number(d->missing), QString::number(d->extra),
                     QString::number(d->changed));
    if (d->timedOut)
        text += QStringLiteral(", timed out");
    else if (d->endedBy == QLatin1String("idle"))
        text += QStringLiteral(", nothing more came");
    if (d->sideLost)
        text += QStringLiteral(", ") +
                (r.stopped.isEmpty() ? QStringLiteral("a side went away") : r.stopped);
    return text;
}

} // namespace

QString StationReport::text(const StationLog &log)
{
    const RunStartRecord &start = log.start();
    // Holds pointers into start.rows, which must stay unchanged while the map is in use. If a row
    // number occurs twice, the later entry wins.
    QMap<int, const PlanRowRecord *> plan;
    for (const PlanRowRecord &r : start.rows)
        plan.insert(r.row, &r);
    const QList<RowSummary> rows = log.summaries();

    // Converters with a loopback plug have a column of their own, and only then.
    const bool roundTrips = std::any_of(rows.begin(), rows.end(), [](const RowSummary &s) {
        return std::any_of(
            s.directions().begin(), s.directions().end(),
            [](const DirectionSummary &d) { return d.direction == QLatin1String(kRoundTrip); });
    });
    QList<QStringList> table;
    table << QStringList{"ROW",  "NAME",   "SERIAL", "NETWORK",
                         "REPS", "A TO B", "B TO A", "FIRST DIFFERENCE"};
    // Index 7 puts the column between B TO A and FIRST DIFFERENCE; the rows below insert at the
    // same index to stay aligned with the header.
    if (roundTrips)
        table.first().insert(7, QStringLiteral("ROUND TRIP"));
    for (const RowSummary &s : rows) {
        // Null for a row the start record does not list; its serial and network cells then stay
        // empty.
        const PlanRowRecord *p = plan.value(s.row());
        QString ab = QStringLiteral("-");
        QString ba = QStringLiteral("-");
        QString rt = QStringLiteral("-");
        // Any direction that is neither A to B nor a round trip lands in the B TO A cell.
        for (const DirectionSummary &d : s.directions())
            (d.direction == QLatin1String(kAToB)        ? ab
             : d.direction == QLatin1String(kRoundTrip) ? rt
                                                        : ba) = directionCell(d);
        table << QStringList{QString::number(s.row()), s.name(),
                             // "Com2 (/dev/pts/7)": a port by number with its device.
                             p ? RunTexts::serialText(p->test.serial) : QString(),
                             // A cabled pair: both converters' network sides.
                             p ? RowConverters::of(*p).networkCell() : QString(),
                             QString::number(s.passed()) + '/' + QString::number(s.repetitions()),
                             ab, ba, firstDifference(s)};
        if (roundTrips)
            table.last().insert(7, rt);
    }
    // A rack of plugs alone has no A to B or B to A to show.
    for (int c = 6; roundTrips && c >= 5; --c) {
        if (std::all_of(table.begin() + 1, table.end(),
                        [c](const QStringList &row) { return row[c] == QLatin1String("-"); })) {
            for (QStringList &row : table)
                row.removeAt(c);
        }
    }
    // Names, paths and addresses come from a plan or from other stations' files: a control
    // character among them is shown, not sent to the terminal.
    for (QStringList &row : table) {
        // Done before the widths are measured, since a replaced character may take more room than
        // the original.
        for (QString &cell : row)
            cell = RunTexts::printable(cell);
    }
    QList<int> width(table.first().size(), 0);
    for (const QStringList &row : table) {
        for (qsizetype c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], int(row[c].size()));
    }

    // A cabled pair is two converters in one test: the counts are of converters, and a plan
    // with pairs says how many tests they make.
    const ConverterCount count = ConverterCount::of(start, rows);
    const QString &planFile = start.plan;
    const QString converters =
        count.pairs == 0 ? QStringLiteral("%1 converter(s)").arg(count.converters)
                         : QStringLiteral("%1 converter(s) in %2 tests (%3 cabled pair(s))")
                               .arg(QString::number(count.converters), QString::number(count.tests),
                                    QString::number(count.pairs));
    // All values go into one arg() call, so a "%1" inside a plan's file name is printed as it
    // stands and not filled in.
    QString out = QStringLiteral("Plan    %1, %2, seed %3%4\n")
                      .arg(planFile.isEmpty() ? QStringLiteral("the command line")
                                              : RunTexts::printable(planFile),
                           converters, QString::number(start.seed),
                           planFile.isEmpty() ? QString()
                           : count.pairs == 0 ? QStringLiteral(" (converter n: seed + n)")
                                              : QStringLiteral(" (row n: seed + n)"));
    // A log without an end record reads as not interrupted, with 0.0 s.
    const bool interrupted = log.end() && log.end()->interrupted;
    out += QStringLiteral("Ran     %1 s%2\n\n")
               .arg(QString::number(log.end() ? log.end()->seconds : 0.0, 'f', 1),
                    interrupted ? QStringLiteral(", interrupted: the repetitions under way were "
                                                 "judged on what had arrived")
                                : QString());
    for (const QStringList &row : table) {
        QString line;
        // Each cell but the last is padded to its column's width plus two spaces: "ROW" in a
        // column 3 wide takes 5. The last is left bare so that lines have no padding at the end.
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(width[c] + 2) : row[c];
        out += line + '\n';
    }
    out += QStringLiteral("\n%1 of %2 converters passed%3\n")
               .arg(QString::number(count.convertersPassed), QString::number(count.converters),
                    count.pairs == 0 ? QString()
                                     : QStringLiteral(" (a cabled pair passes or fails as one)"));
    return out;
}

} // namespace kelvo
