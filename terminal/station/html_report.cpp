/*
 * Turns the record of a burn-in run into one HTML page whose style sheet and SVG drawings are part
 * of the page itself. HtmlReport::render first builds a Page, which gathers the summaries, layout,
 * pairs and counts once, and then passes it to the section writers, which append to one
 * MarkupWriter in page order. The writers share nothing but that writer and the read-only Page. An
 * element is closed by a plain end that does not name it, so each writer must close exactly what
 * it opened or all markup after it nests wrongly. Drawing positions come from ReportLayout and are
 * only put into text here.
 */
#include "station/html_report.h"

#include "loopback/run_texts.h"
#include "station/converters.h"
#include "station/markup_writer.h"
#include "station/report_layout.h"

#include <QMap>

#include <algorithm>

namespace kelvo {

namespace {

using Attributes = MarkupWriter::Attributes;

// The 'f' format never switches to an exponent, and QString::number always writes a dot as the
// decimal point whatever the locale. SVG coordinates depend on both, so a locale-aware conversion
// must not replace it.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Takes a share as a fraction, so 0.973 comes out as 97.3 and a percent sign. The space between
// them is a no-break space, which keeps the sign on the same line as its figure in narrow table
// cells.
QString percent(double share)
{
    return fixed(100 * share, 1) + QStringLiteral("\u00a0%");
}

// The form of a drawing coordinate. One decimal is a tenth of a drawing unit, which is finer than
// the lines drawn and keeps long point lists short.
QString number(double value)
{
    return fixed(value, 1);
}

// The clock time of a moment of the run, when the start is known.
QString clockAt(const QDateTime &start, double seconds)
{
    // Without a valid start there is no clock to count from, so only the offset into the run is
    // given: 90.54 seconds reads "90.5 s".
    if (!start.isValid())
        return fixed(seconds, 1) + QStringLiteral(" s");
    // The start is not converted here, only labelled, so it has to be in UTC already. With a start
    // of 10:00:00 and 90.5 seconds, 90500 ms are added and the text shows 10:01:30, the half
    // second being dropped by the format, followed by the offset in brackets.
    return start.addMSecs(qint64(seconds * 1000)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC (+") + durationText(seconds) + ')';
}

// Each colour once; the classes below use them for fills, strokes and backgrounds alike.
const char *kStyle = R"(
:root{--pass:#2e8b3e;--fail:#c62828;--interrupted:#e8a33d;--none:#e4e4e4;--ab:#1f5fbf;
--ba:#8a4fbf;--rt:#0f7f7f;--band:#c9daf3;--short:#e07b00;--rule:#ccc;--axis:#999;--note:#fff3cd;--note-rule:#e0c36c}
body{font-family:sans-serif;margin:1.5em;color:#222;font-size:13px}
h1{font-size:20px;margin:0 0 .3em}
h2{font-size:16px;margin:1.4em 0 .4em;border-bottom:1px solid var(--rule)}
h3{font-size:14px;margin:1em 0 .3em}
table{border-collapse:collapse;margin:.3em 0}
th,td{border:1px solid var(--rule);padding:2px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.verdict{font-size:18px;font-weight:bold;padding:4px 10px;display:inline-block;color:#fff}
.PASS{background:var(--pass)}.FAIL{background:var(--fail)}
.note{background:var(--note);border:1px solid var(--note-rule);padding:4px 8px;margin:.5em 0}
.pass{fill:var(--pass)}.fail{fill:var(--fail)}.interrupted{fill:var(--interrupted)}
.none{fill:var(--none)}
.ab{stroke:var(--ab);fill:none;stroke-width:1.4}.ba{stroke:var(--ba);fill:none;stroke-width:1.4}
.mark{stroke:var(--fail);stroke-width:2}.axis{stroke:var(--axis);stroke-width:1}
.short{fill:none;stroke:var(--short);stroke-width:1.5}
.tick{font-size:9px;fill:#555}
.rt{stroke:var(--rt);fill:none;stroke-width:1.4}
.band{fill:var(--band);stroke:none}.median{stroke:var(--ab);fill:none;stroke-width:1.4}
.low{stroke:var(--fail);fill:none;stroke-width:1}
.charts{display:flex;flex-wrap:wrap;gap:8px}
.chart{border:1px solid #ddd;padding:2px}
.chart-name{font-weight:bold;margin:2px 4px}
code,.hex{font-family:monospace}
b.diff{color:var(--fail)}
span.key{display:inline-block;width:10px;height:10px;margin:0 3px 0 10px}
span.key.pass{background:var(--pass)}span.key.fail{background:var(--fail)}
span.key.interrupted{background:var(--interrupted)}span.key.none{background:var(--none)}
span.key.ab{background:var(--ab)}span.key.ba{background:var(--ba)}
span.key.rt{background:var(--rt)}span.key.band{background:var(--band)}
span.key.low{background:var(--fail);height:2px}
span.key.short{border:2px solid var(--short);border-radius:50%;width:6px;height:6px}
span.key.mark{background:var(--fail);width:3px}
@media print{body{margin:0}.chart,table,svg{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// What every section needs.
struct Page {
    // Held by reference, so the log has to outlive the page. In render both live within the one
    // call.
    const StationLog &log;
    const ReportLayout layout;
    // Has to stay declared before count: members are initialised in the order of their
    // declaration, and count is computed from these rows.
    const QList<RowSummary> rows;
    const QDateTime started;
    // Row number to its repetitions, in the order the log holds them. The entries are pointers to
    // the log's records and not copies, so the log must not change while the page is in use.
    QMap<int, QList<const RepetitionRecord *>> byRow;
    QMap<int, RowConverters> pairs; // the rows that are cabled pairs
    // Counts rows, where a cabled pair is one, while count also counts converters. Two passing
    // rows of which one is a pair give 2 here and 3 in count.convertersPassed. Comparisons with
    // rows.size() need this figure.
    int passedRows = 0;
    ConverterCount count;

    // Does all the gathering up front, so that the section writers can look rows up by number
    // instead of searching the log for every table line and grid row.
    explicit Page(const StationLog &l)
        : log(l), layout(ReportLayout::of(l)), rows(l.summaries()), started(l.start().started),
          count(ConverterCount::of(l.start(), rows))
    {
        for (const RepetitionRecord &r : l.repetitions())
            byRow[r.row] << &r;
        for (const RowSummary &s : rows)
            passedRows += s.verdict() ? 1 : 0;
        // The pairs come from the plan in the start record, since only there is a row's partner
        // named; the summaries are matched to them by row number.
        for (const PlanRowRecord &r : l.start().rows) {
            if (r.test.partner)
                pairs.insert(r.row, RowConverters::of(r));
        }
    }
    // Both converters of a cabled pair, or null for a row of one.
    const RowConverters *pair(int row) const
    {
        // The pointer leads into the map itself. It stays valid because pairs is not changed after
        // the constructor.
        const auto it = pairs.constFind(row);
        return it == pairs.cend() ? nullptr : &it.value();
    }
    // True for a report gathered from the runs of stations. It turns on the station columns, the
    // table of stations and the wording of the cut-short note that names files.
    bool several() const { return !log.stations().isEmpty(); }
    QString station(int row) const
    {
        // An empty name stands for a row without a station, and callers test for that before they
        // add a station to a text.
        const StationPart *part = log.stationOf(row);
        return part ? part->source.station : QString();
    }
    // Every converter gets a chart of its own only in a small batch; in a large one the
    // passing ones are summed up across the batch.
    bool chartFor(const RowSummary &s) const
    {
        return rows.size() <= HtmlReport::kChartsForEveryConverter || !s.verdict();
    }
    // A record that was cut short has no end, so its presence is tested before the flag is read.
    bool interrupted() const { return log.end() && log.end()->interrupted; }
    bool passed() const
    {
        // Passing takes more than a good verdict on each row. A run without rows, an interrupted
        // one and one whose record breaks off all fail, even if everything judged so far passed:
        // 256 of 256 rows passed in an interrupted run still gives a failed page.
        return !rows.isEmpty() && passedRows == rows.size() && !interrupted() && !log.cutShort();
    }
};

// One entry of a legend: an empty span which the style sheet turns into a coloured sample, then
// its label. The class passed in needs a matching span.key rule in kStyle, or the sample has no
// colour.
void key(MarkupWriter &w, const char *cls, const QString &label)
{
    w.element("span", QString(), {{"class", QStringLiteral("key ") + QLatin1String(cls)}});
    w.text(label);
}

void writeHead(MarkupWriter &w, const Page &p)
{
    w.start("head");
    w.empty("meta", {{"charset", QStringLiteral("utf-8")}});
    w.element("title", QStringLiteral("Burn-in report ") +
                           (p.started.isValid() ? p.started.toString(Qt::ISODate) : QString()));
    // The style is read as Latin-1, so kStyle has to keep to that character set; a UTF-8 character
    // added there would come out as several wrong ones.
    w.element("style", QString::fromLatin1(kStyle));
    w.end();
}

// The runs a report gathered: one per test PC, each with its part of the batch.
void writeStations(MarkupWriter &w, const Page &p)
{
    // The pair is zero when a station is first met, so the counts can be added to at once. Its
    // first number is all the converters of the station and its second the passed ones, the
    // reverse of the order in which they are printed.
    QMap<QString, std::pair<int, int>> passed; // station -> converters, passed
    for (const RowSummary &s : p.rows) {
        auto &n = passed[p.station(s.row())];
        // Counted in converters to agree with the headline above the table. A station with one
        // passing pair and one failing single row gets 3 and 2, shown as "2 of 3".
        const int converters = p.pair(s.row()) ? 2 : 1;
        n.first += converters;
        n.second += s.verdict() ? converters : 0;
    }
    w.start("table", {{"id", QStringLiteral("stations")}});
    w.start("tr");
    for (const char *head :
         {"Station", "File", "Started", "Plan", "Seed", "Converters passed", "Ended"})
        w.element("th", QString::fromUtf8(head));
    w.end();
    w.newline();
    for (const StationPart &part : p.log.stations()) {
        // A lookup by value gives zeros for a station none of whose rows were summarised, so it
        // reads "0 of 0".
        const auto n = passed.value(part.source.station);
        w.start("tr", {{"class", QStringLiteral("station")}});
        w.element("td", part.source.station);
        w.element("td", part.source.file);
        w.element("td", part.start.started.isValid()
                            ? part.start.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                  QStringLiteral(" UTC")
                            : QStringLiteral("unknown"));
        w.element("td", part.start.plan);
        w.element("td", QString::number(part.start.seed), {{"class", QStringLiteral("n")}});
        w.element("td", QStringLiteral("%1 of %2").arg(n.second).arg(n.first),
                  {{"class", QStringLiteral("n")}});
        // Starts from the worst case and is replaced as a whole when the part has an end. The
        // broken line is therefore only mentioned for a part that has none.
        QString ended = QStringLiteral("cut short");
        if (part.brokenLine > 0)
            ended += QStringLiteral(" (a broken line %1)").arg(part.brokenLine);
        if (part.end)
            ended = QStringLiteral("after ") + durationText(part.end->seconds) +
                    (part.end->interrupted ? QStringLiteral(", interrupted") : QString());
        w.element("td", ended);
        w.end();
        w.newline();
    }
    w.end();
    w.newline();
}

void writeSummary(MarkupWriter &w, const Page &p)
{
    const RunStartRecord &start = p.log.start();
    w.element("h1", QStringLiteral("Burn-in report"));
    w.newline();
    // The verdict word is both the text shown and the class of the span, so it has to match the
    // .PASS and .FAIL rules in kStyle.
    const QString verdict = RunTexts::verdictWord(p.passed());
    w.start("p");
    w.element("span", verdict,
              {{"class", QStringLiteral("verdict ") + verdict}, {"id", QStringLiteral("verdict")}});
    w.text(QStringLiteral(" %1 of %2 converters passed%3")
               .arg(QString::number(p.count.convertersPassed), QString::number(p.count.converters),
                    p.count.pairs == 0
                        ? QString()
                        : QStringLiteral(" (a cabled pair passes or fails as one)")));
    // Holds one name per failed row, so a cabled pair appears once under its joint name although
    // the headline counts it as two converters. The list is left out when no row passed, as it
    // would then name the whole batch. With 23 failures, 20 are named and "and 3 more" follows.
    QStringList failed;
    for (const RowSummary &s : p.rows) {
        if (!s.verdict())
            failed << s.name();
    }
    // The few to look at, named at the top however long the batch.
    if (!failed.isEmpty() && p.passedRows > 0)
        w.element("span",
                  QStringLiteral("; failed: ") +
                      (failed.size() <= 20
                           ? failed.join(QStringLiteral(", "))
                           : failed.mid(0, 20).join(QStringLiteral(", ")) +
                                 QStringLiteral(" and %1 more").arg(failed.size() - 20)),
                  {{"id", QStringLiteral("failed-names")}});
    w.end();
    w.newline();
    // At most one note is written, and the order decides which. A cut-short record comes before an
    // interruption, and a gathered report is tested first because it has to say which files break
    // off.
    if (p.several() && p.log.cutShort()) {
        QStringList cut;
        for (const StationPart &part : p.log.stations()) {
            if (!part.end)
                cut << part.source.file;
        }
        w.element("p",
                  QStringLiteral("A run was cut short: the record of %1 ends without the run's "
                                 "end. This report shows what was there.")
                      .arg(cut.join(QStringLiteral(", "))),
                  {{"class", QStringLiteral("note")}, {"id", QStringLiteral("cut-short")}});
        w.newline();
    } else if (p.log.cutShort()) {
        w.element(
            "p",
            QStringLiteral("The run was cut short: its record ends %1without the run's end. "
                           "This report shows what was there.")
                .arg(p.log.brokenLine() > 0
                         ? QStringLiteral("in a broken line (line %1) ").arg(p.log.brokenLine())
                         : QString()),
            {{"class", QStringLiteral("note")}, {"id", QStringLiteral("cut-short")}});
        w.newline();
    } else if (p.interrupted()) {
        w.element("p",
                  QStringLiteral("The run was interrupted; the repetitions under way were judged "
                                 "on what had arrived."),
                  {{"class", QStringLiteral("note")}, {"id", QStringLiteral("interrupted")}});
        w.newline();
    }
    w.start("table", {{"class", QStringLiteral("facts")}});
    // One line of the facts table. It captures the writer by reference and may only be called
    // while that table is open.
    const auto fact = [&w](const QString &label, const QString &value) {
        w.start("tr");
        w.element("th", label);
        w.element("td", value);
        w.end();
    };
    fact(QStringLiteral("Started"),
         p.started.isValid()
             ? p.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC")
             : QStringLiteral("unknown"));
    fact(QStringLiteral("Ran for"), durationText(p.layout.runSeconds));
    QString asked;
    // A duration is shown in preference to a repeat count when the record holds both.
    if (start.durationSeconds)
        asked = QStringLiteral("for ") + durationText(*start.durationSeconds);
    else if (start.repeat)
        asked = QStringLiteral("%1 repetition(s)").arg(*start.repeat);
    if (start.stopOnFail)
        asked += QStringLiteral(", each converter stopping at its first failure");
    fact(QStringLiteral("Asked"), asked);
    fact(QStringLiteral("Plan"), start.plan);
    // A gathered report has a seed for each run, which the table of stations shows, so a single
    // one here would mislead. With a plan, the text adds how a row's seed follows from this one:
    // seed 100 gives row 3 the seed 103. It speaks of rows instead of converters as soon as the
    // plan has a pair, because a pair takes up one row with two converters.
    if (!p.several())
        fact(QStringLiteral("Seed"),
             QString::number(start.seed) + (start.plan.isEmpty() ? QString()
                                            : p.pairs.isEmpty()
                                                ? QStringLiteral(" (converter n: seed + n)")
                                                : QStringLiteral(" (row n: seed + n)")));
    fact(QStringLiteral("Tool"), start.tool + ' ' + start.version);
    w.end();
    w.newline();
    if (p.several())
        writeStations(w, p);
}

void writePlan(MarkupWriter &w, const Page &p)
{
    w.element("h2", QStringLiteral("Plan"));
    w.newline();
    w.start("table", {{"id", QStringLiteral("plan")}});
    w.start("tr");
    // The station column is optional, and the same test has to guard its cell in the loop below,
    // or headings and cells no longer line up.
    if (p.several())
        w.element("th", QStringLiteral("Station"));
    for (const char *head :
         {"#", "Name", "Serial", "Line", "Network", "Bytes", "Direction", "Pattern", "Seed"})
        w.element("th", QString::fromUtf8(head));
    w.end();
    w.newline();
    // The attribute for right-aligned figures, kept in one place because many cells need it; td.n
    // in the style sheet does the aligning.
    const std::pair<const char *, QString> n{"class", QStringLiteral("n")};
    // Goes through the plan as recorded and not through the summaries, so the table shows what was
    // asked of each row apart from how it went.
    for (const PlanRowRecord &r : p.log.start().rows) {
        w.start("tr");
        if (p.several())
            w.element("td", p.station(r.row));
        w.element("td", QString::number(r.row), {n});
        w.element("td", r.name);
        w.element("td", RunTexts::serialText(r.test.serial));
        w.element("td", RunTexts::shortLineText(r.test.serial));
        // A cabled pair: both converters' network sides, in the order of its name.
        w.element("td", RowConverters::of(r).networkCell(RunTexts::LocalPort::Shown));
        w.element("td", QString::number(r.test.bytes), {n});
        w.element("td", r.test.direction);
        w.element("td", r.test.pattern);
        w.element("td", QString::number(r.test.seed.value_or(0)), {n});
        w.end();
        w.newline();
    }
    w.end();
    w.newline();
}

// Draws the grid as one SVG with a group per row and a rectangle per cell. The data attributes
// carry the row, name, station, verdict and partner in plain form, so that the page can be
// searched by them without reading the drawing.
void writeGrid(MarkupWriter &w, const Page &p)
{
    const ReportLayout &l = p.layout;
    w.element("h2", QStringLiteral("At a glance"));
    w.newline();
    w.start("p");
    w.text(QStringLiteral("One row per converter, one cell per %1. ")
               .arg(l.slices ? QStringLiteral("time slice of %1").arg(durationText(l.sliceSeconds))
                             : QStringLiteral("repetition")));
    key(w, "pass", QStringLiteral("passed"));
    key(w, "fail", QStringLiteral("failed"));
    key(w, "interrupted", QStringLiteral("interrupted"));
    key(w, "none", QStringLiteral("none"));
    w.end();
    w.newline();
    // Width and height are used for the size and for the viewBox alike, so one drawing unit is one
    // CSS pixel and the layout's numbers apply unscaled.
    const QString width = QString::number(l.gridWidth());
    const QString height = QString::number(l.gridHeight());
    w.start("svg",
            {{"id", QStringLiteral("grid")},
             {"data-columns", QString::number(l.columns)},
             {"data-unit", l.slices ? QStringLiteral("slice") : QStringLiteral("repetition")},
             {"width", width},
             {"height", height},
             {"viewBox", QStringLiteral("0 0 %1 %2").arg(width, height)}});
    for (const AxisTick &t : l.columnTicks)
        w.element(
            "text", t.label,
            {{"x", number(t.at)}, {"y", QStringLiteral("12")}, {"class", QStringLiteral("tick")}});
    w.newline();
    for (qsizetype i = 0; i < l.grid.size(); ++i) {
        const GridRow &g = l.grid[i];
        // Rows are placed by their position in the list and not by their row number, so gaps in
        // the numbering leave no empty lines.
        const int y = ReportLayout::kGridTop + int(i) * ReportLayout::kRowHeight;
        const QString station = p.station(g.row);
        const RowConverters *pair = p.pair(g.row);
        // Each row placed once, so that its cells carry only what differs; only the cells
        // that are not a plain pass say more when pointed at, which keeps 256 converters of
        // 120 slices to a couple of megabytes.
        w.start("g", {{"class", QStringLiteral("grid-row")},
                      {"data-row", QString::number(g.row)},
                      {"data-name", g.name},
                      {"data-station", station},
                      {"data-verdict", RunTexts::verdictWord(g.passed)},
                      {"data-partner", pair ? pair->partner : QString()},
                      {"transform", QStringLiteral("translate(0,%1)").arg(y)}});
        w.start("text", {{"x", QStringLiteral("0")},
                         {"y", QStringLiteral("11")},
                         {"font-size", QStringLiteral("11")}});
        // Only the first 20 characters fit the label column. The title below carries the full
        // name, or both converters of a pair with their networks, and browsers show it as a
        // tooltip.
        w.text(g.name.left(20));
        const QString who = pair ? QStringLiteral("cabled pair ") + pair->text() : g.name;
        w.element("title", station.isEmpty() ? who : who + QStringLiteral(", station ") + station);
        w.end();
        // Cells are drawn one unit narrower than their column and two units lower than their row,
        // which leaves the gaps that keep neighbours apart. With a column of 5 units, cells are 4
        // wide and start 5 apart.
        const QString cellWidth = QString::number(l.cellWidth - 1);
        const QString cellHeight = QString::number(ReportLayout::kRowHeight - 2);
        for (qsizetype c = 0; c < g.cells.size(); ++c) {
            const GridCell &cell = g.cells[c];
            // No y is given because the group's translate already sets it; a y here would be added
            // to that. The cell's state serves as its class and so picks its colour from the style
            // sheet.
            const Attributes box = {
                {"class", QStringLiteral("cell ") + cell.state},
                {"x", QString::number(ReportLayout::kLabelWidth + c * l.cellWidth)},
                {"width", cellWidth},
                {"height", cellHeight}};
            if (cell.tip.isEmpty() || cell.state == QLatin1String("pass")) {
                w.empty("rect", box);
                continue;
            }
            w.start("rect", box);
            w.element("title", cell.tip);
            w.end();
        }
        w.end();
        w.newline();
    }
    w.end();
    w.newline();
}

// Draws one direction of one row. The points, ticks and marks arrive already scaled, and later
// elements are painted over earlier ones, so the circles and failure marks lie on top of the
// throughput line.
void writeChart(MarkupWriter &w, const ReportLayout &l, const RowChart &chart, const ChartSeries &s)
{
    const QString width = QString::number(ReportLayout::kChartWidth);
    const QString height = QString::number(ReportLayout::kChartHeight);
    const QString left = QString::number(ReportLayout::kChartLeft);
    const QString right = QString::number(ReportLayout::kChartWidth - ReportLayout::kChartRight);
    const QString bottom = number(ReportLayout::plotBottom());
    // Any direction other than the two named ones is drawn as a round trip. The class has to be
    // one of the stroke rules in kStyle, since the line gets its colour only from there.
    const QString line = s.direction == QLatin1String(kAToB)   ? QStringLiteral("ab")
                         : s.direction == QLatin1String(kBToA) ? QStringLiteral("ba")
                                                               : QStringLiteral("rt");
    w.start("svg", {{"class", QStringLiteral("throughput")},
                    {"data-row", QString::number(chart.row)},
                    {"data-direction", s.direction},
                    {"width", width},
                    {"height", height},
                    {"viewBox", QStringLiteral("0 0 %1 %2").arg(width, height)}});
    w.element("text", RunTexts::directionTitle(s.direction),
              {{"x", left}, {"y", QStringLiteral("11")}, {"font-size", QStringLiteral("11")}});
    w.empty("line", {{"class", QStringLiteral("axis")},
                     {"x1", left},
                     {"y1", bottom},
                     {"x2", right},
                     {"y2", bottom}});
    w.empty("line", {{"class", QStringLiteral("axis")},
                     {"x1", left},
                     {"y1", QString::number(ReportLayout::kChartTop)},
                     {"x2", left},
                     {"y2", bottom}});
    // Text is placed by its baseline, so 3 units are added to bring the small label about level
    // with the value it stands for. Anchoring at the end makes labels of different length finish
    // at the axis.
    for (const AxisTick &t : l.throughputTicks)
        w.element("text", t.label,
                  {{"class", QStringLiteral("tick")},
                   {"x", QString::number(ReportLayout::kChartLeft - 3)},
                   {"y", number(t.at + 3)},
                   {"text-anchor", QStringLiteral("end")}});
    for (qsizetype i = 0; i < l.timeTicks.size(); ++i) {
        const AxisTick &t = l.timeTicks[i];
        // The first label grows to the right and the last to the left, so neither runs past the
        // edge of the drawing; those between are centred on their tick. A single tick counts as
        // the first.
        const char *anchor = i == 0 ? "start" : i + 1 == l.timeTicks.size() ? "end" : "middle";
        w.element("text", t.label,
                  {{"class", QStringLiteral("tick")},
                   {"x", number(t.at)},
                   {"y", number(ReportLayout::plotBottom() + 12)},
                   {"text-anchor", QLatin1String(anchor)}});
    }
    if (!s.points.isEmpty()) {
        QStringList xy;
        // Addition binds tighter than the stream operator, so each point is appended to the list
        // as one "x,y" string.
        for (const ChartPoint &pt : s.points)
            xy << number(pt.x) + ',' + number(pt.y);
        w.empty("polyline", {{"class", line}, {"points", xy.join(' ')}});
    }
    for (const ShortEnd &e : s.shortEnds) {
        w.start("circle", {{"class", QStringLiteral("short")},
                           {"cx", number(e.x)},
                           {"cy", number(e.y)},
                           {"r", QStringLiteral("3")}});
        w.element("title", QStringLiteral("repetition %1 ended %2 byte(s) short")
                               .arg(QString::number(e.repetition), QString::number(e.bytesShort)));
        w.end();
    }
    // The failures belong to the chart and not to the series, so the same marks appear under each
    // direction of the row, whichever direction failed. They straddle the time axis, from 6 units
    // above it to 2 below.
    for (const FailureMark &f : chart.failures) {
        w.start("line", {{"class", QStringLiteral("mark")},
                         {"x1", number(f.x)},
                         {"y1", number(ReportLayout::plotBottom() - 6)},
                         {"x2", number(f.x)},
                         {"y2", number(ReportLayout::plotBottom() + 2)}});
        w.element("title", QStringLiteral("repetition %1 failed").arg(f.repetition));
        w.end();
    }
    w.end();
}

void writeCharts(MarkupWriter &w, const Page &p)
{
    const ReportLayout &l = p.layout;
    w.element("h2", QStringLiteral("Throughput over time"));
    w.newline();
    w.start("p");
    // Has to use the same limit as Page::chartFor, which picks the charts below; otherwise the
    // sentence would promise a different set from the one shown.
    const bool every = p.rows.size() <= HtmlReport::kChartsForEveryConverter;
    w.text(QStringLiteral("%1 throughput per repetition, one chart per direction, "
                          "on one scale (0 to %2 B/s) and one time axis (0 to %3): ")
               .arg(every ? QStringLiteral("Each converter's")
                          : QStringLiteral("Each failed converter's"),
                    fixed(l.topThroughput, 0), durationText(l.runSeconds)));
    // A key for each direction the run has; a run with none measured shows the two.
    QStringList directions;
    // The directions are taken from the batch series, so a round trip run gets the one key it
    // needs and not the two for A to B and B to A.
    for (const BatchSeries &b : l.batch)
        directions << b.direction;
    if (directions.isEmpty())
        directions = {QLatin1String(kAToB), QLatin1String(kBToA)};
    for (const QString &d : directions)
        key(w,
            d == QLatin1String(kAToB)   ? "ab"
            : d == QLatin1String(kBToA) ? "ba"
                                        : "rt",
            RunTexts::directionTitle(d));
    key(w, "mark", QStringLiteral("a failed repetition"));
    key(w, "short",
        QStringLiteral("a direction that ended short: fewer bytes came than were sent"));
    w.end();
    w.newline();
    w.start("div", {{"class", QStringLiteral("charts")}});
    w.newline();
    int shown = 0;
    for (qsizetype i = 0; i < l.charts.size(); ++i) {
        const RowChart &chart = l.charts[i];
        // Charts and rows are matched by position, so the layout has to list its charts in the
        // order of the summaries.
        if (i < p.rows.size() && !p.chartFor(p.rows[i]))
            continue;
        ++shown;
        w.start("div",
                {{"class", QStringLiteral("chart")}, {"data-row", QString::number(chart.row)}});
        w.element("div", chart.name, {{"class", QStringLiteral("chart-name")}});
        if (chart.series.isEmpty())
            w.element("div", QStringLiteral("no repetition"));
        for (const ChartSeries &s : chart.series)
            writeChart(w, l, chart, s);
        w.end();
        w.newline();
    }
    // Reached in a large batch in which nothing failed, so that the section does not end up empty.
    // The text points upwards, which holds only as long as render writes the batch section before
    // this one.
    if (shown == 0)
        w.element("div", QStringLiteral("Every converter passed: see the batch's shares above."));
    w.end();
    w.newline();
}

// The whole batch's line share per column of the grid, below it and on the same columns: a
// band from the lowest converter's to the highest's, the median drawn through it, and the
// lowest drawn again, since it is what a slow converter or a slow hour shows in.
void writeBatch(MarkupWriter &w, const Page &p)
{
    const ReportLayout &l = p.layout;
    w.element("h2", QStringLiteral("Across the batch"));
    w.newline();
    // Leaves before the drawings and the table, since without a measured repetition they would
    // have headings and nothing else.
    if (l.batch.isEmpty()) {
        w.element("p", QStringLiteral("No whole repetition to measure."));
        w.newline();
        return;
    }
    w.start("p");
    w.text(QStringLiteral("The line share of every converter in each %1, per direction: ")
               .arg(l.slices ? QStringLiteral("time slice") : QStringLiteral("repetition")));
    key(w, "band", QStringLiteral("from the lowest to the highest"));
    key(w, "ab", QStringLiteral("the median"));
    key(w, "low", QStringLiteral("the lowest"));
    w.end();
    w.newline();
    const QString width = QString::number(l.gridWidth());
    const QString height = QString::number(ReportLayout::kBatchHeight);
    for (const BatchSeries &b : l.batch) {
        w.start("svg", {{"class", QStringLiteral("batch")},
                        {"data-direction", b.direction},
                        {"width", width},
                        {"height", height},
                        {"viewBox", QStringLiteral("0 0 %1 %2").arg(width, height)}});
        w.element("text", RunTexts::directionTitle(b.direction),
                  {{"x", QStringLiteral("0")},
                   {"y", QStringLiteral("20")},
                   {"font-size", QStringLiteral("11")}});
        // Guide lines at none, half and all of the line's capacity. The scale is fixed and not
        // fitted to the data, so the drawings of two directions, or of two reports, can be
        // compared by eye.
        for (const double share : {0.0, 0.5, 1.0}) {
            const QString y = number(ReportLayout::shareY(share));
            w.element("text", percent(share),
                      {{"class", QStringLiteral("tick")},
                       {"x", QString::number(ReportLayout::kLabelWidth - 3)},
                       {"y", number(ReportLayout::shareY(share) + 3)},
                       {"text-anchor", QStringLiteral("end")}});
            w.empty("line", {{"class", QStringLiteral("axis")},
                             {"x1", QString::number(ReportLayout::kLabelWidth)},
                             {"y1", y},
                             {"x2", QString::number(l.gridWidth() - 4)},
                             {"y2", y}});
        }
        // The three lists are filled in step, one entry per band, so an index means the same
        // column in each of them. The reversal below relies on that.
        QStringList band, median, lowest;
        for (const ShareBand &s : b.bands) {
            const QString x = number(l.bandX(s.column));
            band << x + ',' + number(ReportLayout::shareY(s.highest));
            median << x + ',' + number(ReportLayout::shareY(s.median));
            lowest << x + ',' + number(ReportLayout::shareY(s.lowest));
        }
        // The polygon runs along the highest shares from left to right and back along the lowest
        // from right to left. For three columns the order is H0 H1 H2 L2 L1 L0. Without the
        // reversal the outline would cross itself and the band would be filled wrongly.
        QStringList under;
        for (qsizetype i = b.bands.size() - 1; i >= 0; --i)
            under << lowest[i];
        w.empty("polygon",
                {{"class", QStringLiteral("band")}, {"points", (band + under).join(' ')}});
        // Drawn after the filled band, which would otherwise cover it; the median comes last and
        // stays visible where the two lines meet.
        w.empty("polyline", {{"class", QStringLiteral("low")}, {"points", lowest.join(' ')}});
        w.empty("polyline", {{"class", QStringLiteral("median")}, {"points", median.join(' ')}});
        w.end();
        w.newline();
    }
    w.start("table", {{"id", QStringLiteral("batch")}});
    w.start("tr");
    for (const char *head : {"Direction", "Lowest in any column", "Median of the medians",
                             "Highest in any column", "Lowest of any repetition"})
        w.element("th", QString::fromUtf8(head));
    w.end();
    w.newline();
    const std::pair<const char *, QString> n{"class", QStringLiteral("n")};
    for (const BatchSeries &b : l.batch) {
        // The lowest starts far above any share so that the first band always replaces it, and the
        // highest can start at 0 because a share is not negative.
        double lowest = 1e300, highest = 0;
        QList<double> medians;
        for (const ShareBand &s : b.bands) {
            lowest = std::min(lowest, s.lowest);
            highest = std::max(highest, s.highest);
            medians << s.median;
        }
        // The median is read from the middle of the list, which is only right once it is sorted.
        // With an even number the upper of the two middle values is taken: of 0.90, 0.95, 0.97 and
        // 0.99, index 2 gives 97.0.
        std::sort(medians.begin(), medians.end());
        w.start("tr", {{"data-direction", b.direction}});
        w.element("td", RunTexts::directionTitle(b.direction));
        w.element("td", percent(lowest), {n});
        w.element("td", percent(medians[medians.size() / 2]), {n});
        w.element("td", percent(highest), {n});
        // The last column names one repetition of one converter, whereas the columns before it
        // summarise the bands. It leads the reader from a low figure to the row to look at, with
        // its station when there is one.
        const QString station = p.station(b.lowestRow);
        w.element("td",
                  QStringLiteral("%1 (%2%3, repetition %4)")
                      .arg(percent(b.lowestShare), b.lowestName,
                           station.isEmpty() ? QString() : QStringLiteral(", station ") + station,
                           QString::number(b.lowestRepetition)));
        w.end();
        w.newline();
    }
    w.end();
    w.newline();
}

// Writes only text and a span into the element the caller has open, so it can continue a sentence.
// It starts no paragraph and adds no line break of its own.
void writeFirstFailure(MarkupWriter &w, const Page &p, const RowSummary &s)
{
    if (!s.cannotRun().isEmpty()) {
        w.text(QStringLiteral("could not run: ") + s.cannotRun());
        return;
    }
    if (!s.hasFailure()) {
        w.text(QStringLiteral("none"));
        return;
    }
    const DirectionRecord *d = s.firstFailingDirection();
    w.text(QStringLiteral("repetition %1 at %2")
               .arg(QString::number(s.firstFailure().repetition),
                    clockAt(p.started, s.firstFailure().startSeconds)));
    // The offset is added only when a failing direction is known and its streams differ. A
    // negative first difference means that there is no differing byte to point to, and then the
    // sentence ends after the time.
    if (d && d->firstDifference >= 0) {
        w.text(QStringLiteral(", %1 offset ").arg(RunTexts::directionTitle(d->direction)));
        w.element("span", QString::number(d->firstDifference),
                  {{"class", QStringLiteral("offset")}});
    }
}

// A converter's figures over the run, a row per direction.
void writeDirectionFigures(MarkupWriter &w, const RowSummary &s)
{
    // A row without any measured direction gets no table, rather than one with headings alone.
    if (s.directions().isEmpty())
        return;
    w.start("table", {{"class", QStringLiteral("figures")}});
    w.start("tr");
    for (const char *head :
         {"Direction", "Bytes sent", "Bytes received", "Throughput lowest / mean (B/s)",
          "Line share lowest / mean", "Longest gap"})
        w.element("th", QString::fromUtf8(head));
    w.end();
    w.newline();
    const std::pair<const char *, QString> n{"class", QStringLiteral("n")};
    // The figures cover all repetitions of the row, so a low minimum beside a good mean points to
    // a few bad repetitions and not to a slow line.
    for (const DirectionSummary &d : s.directions()) {
        w.start("tr", {{"data-row", QString::number(s.row())}});
        w.element("td", RunTexts::directionTitle(d.direction));
        w.element("td", QString::number(d.bytesSent), {n});
        w.element("td", QString::number(d.bytesReceived), {n});
        w.element("td",
                  fixed(d.lowestThroughput, 0) + QStringLiteral(" / ") +
                      fixed(d.meanThroughput(), 0),
                  {n});
        w.element("td",
                  percent(d.lowestLineShare) + QStringLiteral(" / ") + percent(d.meanLineShare()),
                  {n});
        w.element("td", fixed(d.longestGapSeconds, 3) + QStringLiteral(" s"), {n});
        w.end();
        w.newline();
    }
    w.end();
    w.newline();
}

// Both converters of a cabled pair, each with its network side, and which way each direction
// runs: A to B from the partner's network to the first converter's, B to A back.
void writePair(MarkupWriter &w, const RowConverters &pair, const char *element)
{
    // The element is the caller's choice because the text stands both in a table cell, as a div,
    // and in a section, as a paragraph. For the row "bay-1+bay-2" it reads A to B from bay-2 to
    // bay-1: the partner is side A even though its name comes second.
    w.element(element,
              QStringLiteral("Cabled pair: %1; A to B from %2 to %3, B to A back")
                  .arg(pair.text(RunTexts::LocalPort::Shown), pair.partner, pair.name),
              {{"class", QStringLiteral("pair")}, {"data-partner", pair.partner}});
}

// Twelve passed and three failed read "12 / 3", with the number of interrupted ones in brackets
// only if there are some.
QString repetitionsText(const RowSummary &s)
{
    return QStringLiteral("%1 / %2").arg(QString::number(s.passed()), QString::number(s.failed())) +
           (s.interrupted() ? QStringLiteral(" (%1 interrupted)").arg(s.interrupted()) : QString());
}

// The converters that passed, a line each: at 256 converters the page stays a list to scan
// rather than a table per converter.
void writePassing(MarkupWriter &w, const Page &p)
{
    w.element("h2", QStringLiteral("Passing converters"));
    w.newline();
    // Leaves with a word in place of a table, so the section is still there and the reader can
    // tell that nothing passed.
    if (p.passedRows == 0) {
        w.element("p", QStringLiteral("None."));
        w.newline();
        return;
    }
    w.start("table", {{"id", QStringLiteral("passing")}});
    w.start("tr");
    w.element("th", QStringLiteral("#"));
    w.element("th", QStringLiteral("Name"));
    if (p.several())
        w.element("th", QStringLiteral("Station"));
    for (const char *head :
         {"Repetitions", "Line share lowest / mean, throughput mean (B/s)", "Longest gap"})
        w.element("th", QString::fromUtf8(head));
    w.end();
    w.newline();
    const std::pair<const char *, QString> n{"class", QStringLiteral("n")};
    for (const RowSummary &s : p.rows) {
        if (!s.verdict())
            continue;
        w.start("tr",
                {{"class", QStringLiteral("passed")}, {"data-row", QString::number(s.row())}});
        w.element("td", QString::number(s.row()), {n});
        // The name stays the pair's joint one, as in the other sections, and the line below it
        // tells the two converters apart. Both go into one cell so that the column count is the
        // same for every row.
        if (const RowConverters *pair = p.pair(s.row())) {
            w.start("td");
            w.text(s.name());
            writePair(w, *pair, "div");
            w.end();
        } else {
            w.element("td", s.name());
        }
        if (p.several())
            w.element("td", p.station(s.row()));
        w.element("td", QString::number(s.passed()), {n});
        QStringList shares;
        // One gap stands for the whole row, the longest of its directions, while the shares are
        // listed per direction: gaps of 0.012 and 0.040 seconds give 0.040.
        double gap = 0;
        for (const DirectionSummary &d : s.directions()) {
            // All four values go in with a single call, which replaces the markers in one pass.
            // Chained calls would search the inserted text again, and that text holds percent
            // signs.
            shares << QStringLiteral("%1 %2 / %3, %4")
                          .arg(RunTexts::directionTitle(d.direction), percent(d.lowestLineShare),
                               percent(d.meanLineShare()), fixed(d.meanThroughput(), 0));
            gap = std::max(gap, d.longestGapSeconds);
        }
        w.element("td", shares.join(QStringLiteral("; ")));
        w.element("td", fixed(gap, 3) + QStringLiteral(" s"), {n});
        w.end();
        w.newline();
    }
    w.end();
    w.newline();
}

// "68 a3 bc 71" with the differing byte marked.
void writeMarkedHex(MarkupWriter &w, const QString &hex, qint64 mark)
{
    // An empty context is spelled out, since a blank line could be taken for a display error. It
    // occurs when one of the streams has no bytes around the difference.
    if (hex.isEmpty()) {
        w.text(QStringLiteral("(nothing)"));
        return;
    }
    // Empty parts are skipped so that a doubled or trailing space does not shift the index, which
    // has to count bytes for the mark to land on the right one.
    const QStringList bytes = hex.split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            w.text(QStringLiteral(" "));
        // A mark outside the list matches no byte and nothing is emphasised. That is the case for
        // the shorter stream when the first difference is the place where it ends.
        if (i == mark)
            w.element("b", bytes[i], {{"class", QStringLiteral("diff")}});
        else
            w.text(bytes[i]);
    }
}

// Writes a section per row with a failed repetition or a reason why it could not run, in the order
// of the summaries. Details are limited per row, so that one bad converter cannot swell the page
// with thousands of lines.
void writeFailures(MarkupWriter &w, const Page &p)
{
    w.element("h2", QStringLiteral("Failed converters"));
    w.newline();
    bool anyFailure = false;
    const std::pair<const char *, QString> n{"class", QStringLiteral("n")};
    for (const RowSummary &s : p.rows) {
        QList<const RepetitionRecord *> failed;
        for (const RepetitionRecord *r : p.byRow.value(s.row())) {
            if (!r->passed)
                failed << r;
        }
        if (failed.isEmpty() && s.cannotRun().isEmpty())
            continue;
        anyFailure = true;
        w.start("div",
                {{"class", QStringLiteral("failures")}, {"data-row", QString::number(s.row())}});
        w.element("h3", s.name());
        w.newline();
        if (const RowConverters *pair = p.pair(s.row())) {
            writePair(w, *pair, "p");
            w.newline();
        }
        if (p.several()) {
            w.element("p", QStringLiteral("Station ") + p.station(s.row()),
                      {{"class", QStringLiteral("station")}});
            w.newline();
        }
        if (!s.cannotRun().isEmpty()) {
            w.element("p", QStringLiteral("Could not run: ") + s.cannotRun());
            w.newline();
        } else {
            w.start("p");
            w.text(QStringLiteral("Repetitions passed / failed: ") + repetitionsText(s) +
                   QStringLiteral("; the first failure: "));
            writeFirstFailure(w, p, s);
            w.end();
            w.newline();
            writeDirectionFigures(w, s);
        }
        // Opens the table only when there are repetitions to list; a row that could not run may
        // have none. The same test closes it after the loop, and the two have to stay alike for
        // the nesting to hold.
        if (!failed.isEmpty()) {
            w.start("table");
            w.start("tr");
            for (const char *head : {"Repetition", "Time", "Direction", "First difference",
                                     "Missing", "Extra", "Changed", "Expected / received"})
                w.element("th", QString::fromUtf8(head));
            w.end();
            w.newline();
        }
        // The limit applies to repetitions and not to table lines: a repetition in which both
        // directions failed takes two lines but counts once. The first ones are kept, as they are
        // nearest to the start of the trouble.
        for (qsizetype i = 0; i < std::min<qsizetype>(failed.size(), HtmlReport::kFailuresShown);
             ++i) {
            const RepetitionRecord &r = *failed[i];
            for (const DirectionRecord &d : r.directions) {
                // A failed repetition may have one good direction, which would only distract here;
                // its figures are still in the table above.
                if (d.passed)
                    continue;
                w.start("tr", {{"class", QStringLiteral("failure")}});
                w.element("td",
                          QString::number(r.repetition) +
                              (r.interrupted ? QStringLiteral(" (interrupted)") : QString()),
                          {n});
                w.element("td", clockAt(p.started, r.startSeconds));
                w.element("td",
                          RunTexts::directionTitle(d.direction) +
                              (d.timedOut ? QStringLiteral(" (timed out)") : QString()) +
                              (d.sideLost ? QStringLiteral(" (a side went away)") : QString()));
                w.element("td",
                          d.firstDifference >= 0 ? QString::number(d.firstDifference)
                                                 : QStringLiteral("none"),
                          {{"class", QStringLiteral("n offset")}});
                w.element("td", QString::number(d.missing), {n});
                w.element("td", QString::number(d.extra), {n});
                w.element("td", QString::number(d.changed), {n});
                w.start("td");
                if (d.firstDifference >= 0) {
                    // Turns the offset in the stream into an index in the excerpt. A first
                    // difference at 100 with an excerpt that begins at 92 gives 8, so the ninth
                    // byte is marked. The same index serves both lines, because both excerpts
                    // begin at the same offset.
                    const qint64 mark = d.firstDifference - d.contextOffset;
                    const QString at = QStringLiteral("@%1 ").arg(d.contextOffset);
                    // Expected comes first, as the column heading says, and pointers are used so
                    // that neither string is copied. Each line repeats the starting offset, so the
                    // bytes stand exactly below each other.
                    for (const QString *hex : {&d.expectedHex, &d.receivedHex}) {
                        w.start("div", {{"class", QStringLiteral("hex")}});
                        w.text(at);
                        writeMarkedHex(w, *hex, mark);
                        w.end();
                    }
                } else {
                    w.text(QString());
                }
                // Two elements are closed here, the cell and then the table row.
                w.end();
                w.end();
                w.newline();
            }
        }
        if (!failed.isEmpty()) {
            w.end();
            w.newline();
        }
        // Counts the repetitions left out by the limit, from the same list the loop went through,
        // so the lines shown and this number add up to all failures of the row.
        if (failed.size() > HtmlReport::kFailuresShown) {
            w.element("p", QStringLiteral("and %1 more failed repetition(s)")
                               .arg(failed.size() - HtmlReport::kFailuresShown));
            w.newline();
        }
        w.end();
        w.newline();
    }
    // Reached when no row had anything to report, so that the heading does not stand alone.
    if (!anyFailure) {
        w.element("p", QStringLiteral("None."));
        w.newline();
    }
}

} // namespace

// Builds the whole page in memory and returns it; writing it to a file is left to the caller. The
// log is only read.
QString HtmlReport::render(const StationLog &log)
{
    const Page page(log);
    QString html;
    // The writer keeps appending to this string, so the string has to be declared before it and
    // must not be touched directly until the page is finished.
    MarkupWriter w(&html);
    w.doctype();
    w.start("html", {{"lang", QStringLiteral("en")}});
    writeHead(w, page);
    w.start("body");
    w.newline();
    // What a batch of 256 needs first: the verdict, the shares across it and the grid below on
    // the same columns; then
    // each failed converter, the charts, the passing ones a line each, and the plan.
    writeSummary(w, page);
    // Comes directly before the grid because both use the same columns: a dip in the shares can be
    // followed straight down to the cells of the rows that caused it.
    writeBatch(w, page);
    writeGrid(w, page);
    writeFailures(w, page);
    writeCharts(w, page);
    writePassing(w, page);
    writePlan(w, page);
    w.end();
    w.end();
    // Called once body and html are closed and before the string is returned, as the last use of
    // the writer.
    w.finish();
    return html;
}

} // namespace kelvo
