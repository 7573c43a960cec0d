#include "station/html_report.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString percent(double share)
{
    return fixed(100 * share, 1) + QStringLiteral("&#160;%");
}

QString duration(double seconds)
{
    const qint64 s = qint64(std::llround(seconds));
    if (s < 60)
        return fixed(seconds, 1) + QStringLiteral(" s");
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

QString directionTitle(const QString &d)
{
    return d == QLatin1String("a-to-b") ? QStringLiteral("A to B") : QStringLiteral("B to A");
}

// The clock time of a moment of the run, when the start is known.
QString clockAt(const QDateTime &start, double seconds)
{
    if (!start.isValid())
        return fixed(seconds, 1) + QStringLiteral(" s");
    return start.addMSecs(qint64(seconds * 1000)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC (+") + duration(seconds) + ')';
}

// "68 a3 [bc] 71" from the JSON's hex with the differing byte marked.
QString markedHex(const QString &hex, qint64 mark)
{
    if (hex.isEmpty())
        return QStringLiteral("(nothing)");
    const QStringList bytes = hex.split(' ', Qt::SkipEmptyParts);
    QStringList out;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out << (i == mark ? QStringLiteral("<b class=\"diff\">%1</b>").arg(esc(bytes[i]))
                          : esc(bytes[i]));
    return out.join(' ');
}

QString serialText(const QJsonObject &row)
{
    const QJsonObject s = row.value("serial").toObject();
    QString port = s.value("port").toString();
    const QString device = s.value("device").toString();
    if (!device.isEmpty() && device != port)
        port += QStringLiteral(" (%1)").arg(device);
    return port;
}

QString lineText(const QJsonObject &row)
{
    const QJsonObject s = row.value("serial").toObject();
    const QString parity = s.value("parity").toString().left(1).toUpper();
    QString text =
        QStringLiteral("%1 %2%3%4")
            .arg(s.value("baud").toInteger())
            .arg(s.value("data_bits").toInt())
            .arg(parity.isEmpty() ? QStringLiteral("N") : parity, s.value("stop_bits").toString());
    const QString flow = s.value("flow").toString();
    if (!flow.isEmpty() && flow != QLatin1String("none"))
        text += ' ' + flow;
    return text;
}

QString networkText(const QJsonObject &row)
{
    const QJsonObject n = row.value("network").toObject();
    const QString mode = n.value("mode").toString();
    if (mode == QLatin1String("tcp-server"))
        return QStringLiteral("tcp-server:%1").arg(n.value("local_port").toInt());
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(mode, n.value("host").toString())
                       .arg(n.value("port").toInt());
    if (mode == QLatin1String("udp"))
        text += QStringLiteral(" (local %1)").arg(n.value("local_port").toInt());
    return text;
}

const char *kStyle = R"(
body{font-family:sans-serif;margin:1.5em;color:#222;font-size:13px}
h1{font-size:20px;margin:0 0 .3em}
h2{font-size:16px;margin:1.4em 0 .4em;border-bottom:1px solid #ccc}
h3{font-size:14px;margin:1em 0 .3em}
table{border-collapse:collapse;margin:.3em 0}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.verdict{font-size:18px;font-weight:bold;padding:4px 10px;display:inline-block;color:#fff}
.PASS{background:#2e8b3e}.FAIL{background:#c62828}
.note{background:#fff3cd;border:1px solid #e0c36c;padding:4px 8px;margin:.5em 0}
.pass{fill:#2e8b3e}.fail{fill:#c62828}.interrupted{fill:#e8a33d}.none{fill:#e4e4e4}
.ab{stroke:#1f5fbf;fill:none;stroke-width:1.2}.ba{stroke:#8a4fbf;fill:none;stroke-width:1.2}
.mark{stroke:#c62828;stroke-width:2}.axis{stroke:#999;stroke-width:1}
.charts{display:flex;flex-wrap:wrap;gap:8px}
.chart{border:1px solid #ddd;padding:2px}
code,.hex{font-family:monospace}
b.diff{color:#c62828}
span.key{display:inline-block;width:10px;height:10px;margin:0 3px 0 10px}
@media print{body{margin:0}.chart,table,svg{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

struct Column {
    double from = 0;
    double to = 0;
};

} // namespace

QString HtmlReport::render(const StationLog &log)
{
    const QJsonObject &start = log.start();
    const QJsonArray planRows = start.value("rows").toArray();
    const QList<RowSummary> rows = log.summaries();
    const QDateTime started =
        QDateTime::fromString(start.value("started").toString(), Qt::ISODateWithMs).toUTC();

    double runSeconds = log.end().value("seconds").toDouble();
    int maxReps = 0;
    double topThroughput = 0;
    QMap<int, QList<const RepetitionRecord *>> byRow;
    for (const RepetitionRecord &r : log.repetitions()) {
        runSeconds = std::max(runSeconds, r.endSeconds);
        byRow[r.row] << &r;
        for (const DirectionRecord &d : r.directions)
            topThroughput = std::max(topThroughput, d.throughput);
    }
    for (const auto &list : byRow)
        maxReps = std::max(maxReps, int(list.size()));
    // One shared scale for every chart: the fastest line of the plan, or what was measured.
    for (const QJsonValue &v : planRows)
        topThroughput = std::max(
            topThroughput,
            v.toObject().value("serial").toObject().value("line_bytes_per_second").toDouble());
    if (topThroughput <= 0)
        topThroughput = 1;
    const bool slices = maxReps > kMaxColumns;
    const int columns = slices ? kMaxColumns : std::max(maxReps, 1);
    const double sliceSeconds = std::max(runSeconds, 1e-3) / columns;

    int passedRows = 0;
    for (const RowSummary &s : rows)
        passedRows += s.verdict() ? 1 : 0;
    const bool passed = !rows.isEmpty() && passedRows == rows.size() &&
                        !log.end().value("interrupted").toBool() && !log.cutShort();
    const QString verdict = passed ? QStringLiteral("PASS") : QStringLiteral("FAIL");

    QString h;
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">"
                        "<head><meta charset=\"utf-8\"/>"
                        "<title>Burn-in report %1</title><style>%2</style></head><body>\n")
             .arg(esc(started.isValid() ? started.toString(Qt::ISODate) : QString()),
                  QString::fromLatin1(kStyle));

    // Header.
    h += QStringLiteral("<h1>Burn-in report</h1>\n");
    h +=
        QStringLiteral("<p><span class=\"verdict %1\" id=\"verdict\">%1</span> %2 of %3 converters "
                       "passed</p>\n")
            .arg(verdict)
            .arg(passedRows)
            .arg(rows.size());
    if (log.cutShort())
        h += QStringLiteral("<p class=\"note\" id=\"cut-short\">The run was cut short: its record "
                            "ends %1without the run's end. This report shows what was there.</p>\n")
                 .arg(log.brokenLine() > 0
                          ? QStringLiteral("in a broken line (line %1) ").arg(log.brokenLine())
                          : QString());
    else if (log.end().value("interrupted").toBool())
        h += QStringLiteral("<p class=\"note\" id=\"interrupted\">The run was interrupted; the "
                            "repetitions under way were judged on what had arrived.</p>\n");
    h += QStringLiteral("<table class=\"facts\">");
    const auto fact = [&h](const QString &label, const QString &value) {
        h += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>").arg(label, value);
    };
    fact(QStringLiteral("Started"),
         started.isValid()
             ? esc(started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) + QStringLiteral(" UTC")
             : QStringLiteral("unknown"));
    fact(QStringLiteral("Ran for"), duration(runSeconds));
    QString asked;
    if (!start.value("duration_seconds").isNull() && start.contains("duration_seconds"))
        asked = QStringLiteral("for ") + duration(start.value("duration_seconds").toDouble());
    else if (start.contains("repeat"))
        asked = QStringLiteral("%1 repetition(s)").arg(start.value("repeat").toInt());
    if (start.value("stop_on_fail").toBool())
        asked += QStringLiteral(", each converter stopping at its first failure");
    fact(QStringLiteral("Asked"), esc(asked));
    fact(QStringLiteral("Plan"), esc(start.value("plan").toString()));
    fact(QStringLiteral("Seed"), QString::number(start.value("seed").toInteger()) +
                                     (start.value("plan").toString().isEmpty()
                                          ? QString()
                                          : QStringLiteral(" (converter n: seed + n)")));
    fact(QStringLiteral("Tool"),
         esc(start.value("tool").toString() + ' ' + start.value("version").toString()));
    h += QStringLiteral("</table>\n");

    // The plan.
    h += QStringLiteral("<h2>Plan</h2>\n<table id=\"plan\"><tr><th>#</th><th>Name</th>"
                        "<th>Serial</th><th>Line</th><th>Network</th><th>Bytes</th>"
                        "<th>Direction</th><th>Pattern</th><th>Seed</th></tr>\n");
    for (const QJsonValue &v : planRows) {
        const QJsonObject r = v.toObject();
        h += QStringLiteral("<tr><td class=\"n\">%1</td><td>%2</td><td>%3</td><td>%4</td>"
                            "<td>%5</td><td class=\"n\">%6</td><td>%7</td><td>%8</td>"
                            "<td class=\"n\">%9</td></tr>\n")
                 .arg(r.value("row").toInt())
                 .arg(esc(r.value("name").toString()), esc(serialText(r)), esc(lineText(r)),
                      esc(networkText(r)))
                 .arg(r.value("bytes").toInteger())
                 .arg(esc(r.value("direction").toString()), esc(r.value("pattern").toString()))
                 .arg(r.value("seed").toInteger());
    }
    h += QStringLiteral("</table>\n");

    // The grid.
    const int labelWidth = 140;
    const int cell = std::clamp(840 / columns, 5, 18);
    const int rowHeight = 16;
    const int gridWidth = labelWidth + columns * cell + 4;
    const int gridHeight = int(rows.size()) * rowHeight + 22;
    h += QStringLiteral("<h2>At a glance</h2>\n<p>One row per converter, one cell per %1. "
                        "<span class=\"key\" style=\"background:#2e8b3e\"></span>passed"
                        "<span class=\"key\" style=\"background:#c62828\"></span>failed"
                        "<span class=\"key\" style=\"background:#e8a33d\"></span>interrupted"
                        "<span class=\"key\" style=\"background:#e4e4e4\"></span>none</p>\n")
             .arg(slices ? QStringLiteral("time slice of %1").arg(duration(sliceSeconds))
                         : QStringLiteral("repetition"));
    h += QStringLiteral("<svg id=\"grid\" data-columns=\"%1\" "
                        "data-unit=\"%2\" width=\"%3\" height=\"%4\" viewBox=\"0 0 %3 %4\">\n")
             .arg(columns)
             .arg(slices ? QStringLiteral("slice") : QStringLiteral("repetition"))
             .arg(gridWidth)
             .arg(gridHeight);
    for (int c = 0; c < columns; c += std::max(1, columns / 10))
        h += QStringLiteral("<text x=\"%1\" y=\"12\" font-size=\"9\">%2</text>")
                 .arg(labelWidth + c * cell)
                 .arg(slices ? duration(c * sliceSeconds) : QString::number(c + 1));
    h += '\n';
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RowSummary &s = rows[i];
        const int y = 18 + int(i) * rowHeight;
        h += QStringLiteral("<g class=\"grid-row\" data-row=\"%1\" data-name=\"%2\" "
                            "data-verdict=\"%3\"><text x=\"0\" y=\"%4\" font-size=\"11\">%5</text>")
                 .arg(s.row())
                 .arg(esc(s.name()), s.verdict() ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
                 .arg(y + 11)
                 .arg(esc(s.name().left(20)));
        const QList<const RepetitionRecord *> reps = byRow.value(s.row());
        for (int c = 0; c < columns; ++c) {
            QString state = QStringLiteral("none");
            QString tip;
            if (!slices) {
                if (c < reps.size()) {
                    const RepetitionRecord &r = *reps[c];
                    state = r.interrupted && r.passed ? QStringLiteral("interrupted")
                            : r.passed                ? QStringLiteral("pass")
                                                      : QStringLiteral("fail");
                    tip = QStringLiteral("%1, repetition %2: %3")
                              .arg(s.name())
                              .arg(r.repetition)
                              .arg(r.passed ? QStringLiteral("passed") : QStringLiteral("FAILED"));
                }
            } else {
                const double from = c * sliceSeconds;
                const double to = (c + 1) * sliceSeconds;
                int pass = 0, fail = 0;
                for (const RepetitionRecord *r : reps) {
                    if (r->endSeconds < from || r->endSeconds >= to)
                        continue;
                    (r->passed ? pass : fail) += 1;
                }
                if (fail)
                    state = QStringLiteral("fail");
                else if (pass)
                    state = QStringLiteral("pass");
                tip = QStringLiteral("%1, %2 to %3: %4 passed, %5 failed")
                          .arg(s.name(), duration(from), duration(to))
                          .arg(pass)
                          .arg(fail);
            }
            h += QStringLiteral("<rect class=\"cell %1\" x=\"%2\" y=\"%3\" width=\"%4\" "
                                "height=\"%5\">%6</rect>")
                     .arg(state)
                     .arg(labelWidth + c * cell)
                     .arg(y)
                     .arg(cell - 1)
                     .arg(rowHeight - 2)
                     .arg(tip.isEmpty() ? QString()
                                        : QStringLiteral("<title>%1</title>").arg(esc(tip)));
        }
        h += QStringLiteral("</g>\n");
    }
    h += QStringLiteral("</svg>\n");

    // Throughput over time, small multiples on one scale.
    const int cw = 300, ch = 90, pad = 18;
    h += QStringLiteral("<h2>Throughput over time</h2>\n<p>Each converter's throughput per "
                        "repetition on one scale (0 to %1 B/s) and one time axis (0 to %2); "
                        "<span class=\"key\" style=\"background:#1f5fbf\"></span>A to B"
                        "<span class=\"key\" style=\"background:#8a4fbf\"></span>B to A, red "
                        "marks on the time axis are failures.</p>\n<div class=\"charts\">\n")
             .arg(fixed(topThroughput, 0), duration(runSeconds));
    const double xScale = (cw - 2 * pad) / std::max(runSeconds, 1e-3);
    const double yScale = (ch - 2 * pad) / topThroughput;
    for (const RowSummary &s : rows) {
        const QList<const RepetitionRecord *> reps = byRow.value(s.row());
        h += QStringLiteral("<div class=\"chart\"><svg "
                            "class=\"throughput\" data-row=\"%1\" width=\"%2\" height=\"%3\" "
                            "viewBox=\"0 0 %2 %3\"><text x=\"2\" y=\"12\" font-size=\"11\">%4"
                            "</text>")
                 .arg(s.row())
                 .arg(cw)
                 .arg(ch)
                 .arg(esc(s.name()));
        h += QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\"/>"
                            "<line class=\"axis\" x1=\"%1\" y1=\"%4\" x2=\"%1\" y2=\"%2\"/>")
                 .arg(pad)
                 .arg(ch - pad)
                 .arg(cw - pad)
                 .arg(pad);
        for (const QString &dir : {QStringLiteral("a-to-b"), QStringLiteral("b-to-a")}) {
            // At most one point per pixel column: the mean of the repetitions that end there.
            QMap<int, QPair<double, int>> points;
            for (const RepetitionRecord *r : reps) {
                if (r->interrupted)
                    continue;
                for (const DirectionRecord &d : r->directions) {
                    if (d.direction != dir)
                        continue;
                    auto &p = points[int(pad + r->endSeconds * xScale)];
                    p.first += d.throughput;
                    p.second += 1;
                }
            }
            if (points.isEmpty())
                continue;
            QStringList xy;
            for (auto it = points.cbegin(); it != points.cend(); ++it)
                xy << QStringLiteral("%1,%2").arg(it.key()).arg(
                    fixed(ch - pad - yScale * it.value().first / it.value().second, 1));
            if (xy.size() == 1)
                xy << QStringLiteral("%1,%2")
                          .arg(points.firstKey() + 2)
                          .arg(xy.first().section(',', 1));
            h += QStringLiteral("<polyline class=\"%1\" points=\"%2\"/>")
                     .arg(dir == QLatin1String("a-to-b") ? "ab" : "ba", xy.join(' '));
        }
        for (const RepetitionRecord *r : reps) {
            if (r->passed)
                continue;
            const int x = int(pad + r->endSeconds * xScale);
            h += QStringLiteral("<line class=\"mark\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\">"
                                "<title>repetition %4 failed</title></line>")
                     .arg(x)
                     .arg(ch - pad - 6)
                     .arg(ch - pad + 6)
                     .arg(r->repetition);
        }
        h += QStringLiteral("</svg></div>\n");
    }
    h += QStringLiteral("</div>\n");

    // The figures.
    h += QStringLiteral("<h2>Per converter</h2>\n<table id=\"figures\"><tr><th>#</th><th>Name</th>"
                        "<th>Verdict</th><th>Repetitions passed / failed</th><th>Direction</th>"
                        "<th>Bytes sent</th><th>Bytes received</th><th>Throughput lowest / mean "
                        "(B/s)</th><th>Line share lowest / mean</th><th>Longest gap</th>"
                        "<th>First failure</th></tr>\n");
    for (const RowSummary &s : rows) {
        const QList<DirectionSummary> &dirs = s.directions();
        const int span = std::max(1, int(dirs.size()));
        QString first = QStringLiteral("none");
        if (!s.cannotRun().isEmpty()) {
            first = QStringLiteral("could not run: ") + esc(s.cannotRun());
        } else if (s.hasFailure()) {
            const DirectionRecord *d = s.firstFailingDirection();
            first = QStringLiteral("repetition %1 at %2")
                        .arg(s.firstFailure().repetition)
                        .arg(esc(clockAt(started, s.firstFailure().startSeconds)));
            if (d && d->firstDifference >= 0)
                first += QStringLiteral(", %1 offset <span class=\"offset\">%2</span>")
                             .arg(directionTitle(d->direction))
                             .arg(d->firstDifference);
        }
        const QString head =
            QStringLiteral("<td rowspan=\"%1\" class=\"n\">%2</td><td rowspan=\"%1\">%3</td>"
                           "<td rowspan=\"%1\"><span class=\"verdict %4\">%4</span></td>"
                           "<td rowspan=\"%1\" class=\"n\">%5 / %6%7</td>")
                .arg(span)
                .arg(s.row())
                .arg(esc(s.name()), s.verdict() ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
                .arg(s.passed())
                .arg(s.failed())
                .arg(s.interrupted() ? QStringLiteral(" (%1 interrupted)").arg(s.interrupted())
                                     : QString());
        const QString tail = QStringLiteral("<td rowspan=\"%1\">%2</td>").arg(span).arg(first);
        if (dirs.isEmpty()) {
            h += QStringLiteral(
                     "<tr data-row=\"%1\">%2<td colspan=\"6\">no repetition</td>%3</tr>\n")
                     .arg(s.row())
                     .arg(head, tail);
            continue;
        }
        for (qsizetype i = 0; i < dirs.size(); ++i) {
            const DirectionSummary &d = dirs[i];
            h += QStringLiteral("<tr data-row=\"%1\">%2<td>%3</td><td class=\"n\">%4</td>"
                                "<td class=\"n\">%5</td><td class=\"n\">%6 / %7</td>"
                                "<td class=\"n\">%8 / %9</td><td class=\"n\">%10 s</td>%11</tr>\n")
                     .arg(s.row())
                     .arg(i == 0 ? head : QString(), directionTitle(d.direction))
                     .arg(d.bytesSent)
                     .arg(d.bytesReceived)
                     .arg(fixed(d.lowestThroughput, 0), fixed(d.meanThroughput(), 0),
                          percent(d.lowestLineShare), percent(d.meanLineShare()),
                          fixed(d.longestGapSeconds, 3), i == 0 ? tail : QString());
        }
    }
    h += QStringLiteral("</table>\n");

    // The failures.
    h += QStringLiteral("<h2>Failures</h2>\n");
    bool anyFailure = false;
    for (const RowSummary &s : rows) {
        QList<const RepetitionRecord *> failed;
        for (const RepetitionRecord *r : byRow.value(s.row())) {
            if (!r->passed)
                failed << r;
        }
        if (failed.isEmpty() && s.cannotRun().isEmpty())
            continue;
        anyFailure = true;
        h += QStringLiteral("<div class=\"failures\" data-row=\"%1\"><h3>%2</h3>\n")
                 .arg(s.row())
                 .arg(esc(s.name()));
        if (!s.cannotRun().isEmpty())
            h += QStringLiteral("<p>Could not run: %1</p>\n").arg(esc(s.cannotRun()));
        if (!failed.isEmpty())
            h += QStringLiteral("<table><tr><th>Repetition</th><th>Time</th><th>Direction</th>"
                                "<th>First difference</th><th>Missing</th><th>Extra</th>"
                                "<th>Changed</th><th>Expected / received</th></tr>\n");
        for (qsizetype i = 0; i < std::min<qsizetype>(failed.size(), kFailuresShown); ++i) {
            const RepetitionRecord &r = *failed[i];
            for (const DirectionRecord &d : r.directions) {
                if (d.passed)
                    continue;
                QString why;
                if (d.timedOut)
                    why += QStringLiteral(" (timed out)");
                if (d.sideLost)
                    why += QStringLiteral(" (a side went away)");
                QString bytes;
                if (d.firstDifference >= 0) {
                    const qint64 mark = d.firstDifference - d.contextOffset;
                    bytes =
                        QStringLiteral("<div class=\"hex\">@%1 %2</div><div class=\"hex\">@%1 "
                                       "%3</div>")
                            .arg(d.contextOffset)
                            .arg(markedHex(d.expectedHex, mark), markedHex(d.receivedHex, mark));
                }
                h += QStringLiteral("<tr class=\"failure\"><td class=\"n\">%1%2</td><td>%3</td>"
                                    "<td>%4%5</td><td class=\"n offset\">%6</td><td class=\"n\">%7"
                                    "</td><td class=\"n\">%8</td><td class=\"n\">%9</td>"
                                    "<td>%10</td></tr>\n")
                         .arg(r.repetition)
                         .arg(r.interrupted ? QStringLiteral(" (interrupted)") : QString(),
                              esc(clockAt(started, r.startSeconds)), directionTitle(d.direction),
                              why,
                              d.firstDifference >= 0 ? QString::number(d.firstDifference)
                                                     : QStringLiteral("none"))
                         .arg(d.missing)
                         .arg(d.extra)
                         .arg(d.changed)
                         .arg(bytes);
            }
        }
        if (!failed.isEmpty())
            h += QStringLiteral("</table>\n");
        if (failed.size() > kFailuresShown)
            h += QStringLiteral("<p>and %1 more failed repetition(s)</p>\n")
                     .arg(failed.size() - kFailuresShown);
        h += QStringLiteral("</div>\n");
    }
    if (!anyFailure)
        h += QStringLiteral("<p>None.</p>\n");
    h += QStringLiteral("</body></html>\n");
    return h;
}

} // namespace kelvo
