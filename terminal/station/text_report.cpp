#include "station/text_report.h"

#include <QJsonArray>

#include <algorithm>

namespace kelvo {

namespace {

QString networkOf(const QJsonObject &row)
{
    const QJsonObject n = row.value("network").toObject();
    const QString mode = n.value("mode").toString();
    if (mode == QLatin1String("tcp-server"))
        return QStringLiteral("tcp-server:%1").arg(n.value("local_port").toInt());
    return QStringLiteral("%1:%2:%3")
        .arg(mode, n.value("host").toString())
        .arg(n.value("port").toInt());
}

// "Com2 (/dev/pts/7)": a port by number is shown with the device it resolved to.
QString serialOf(const QJsonObject &row)
{
    const QJsonObject serial = row.value("serial").toObject();
    const QString port = serial.value("port").toString();
    const QString device = serial.value("device").toString();
    return device.isEmpty() || device == port ? port : QStringLiteral("%1 (%2)").arg(port, device);
}

QString directionCell(const DirectionSummary &d)
{
    return QStringLiteral("%1 %2 B %3 B/s %4 %")
        .arg(d.failed ? QStringLiteral("FAIL") : QStringLiteral("PASS"))
        .arg(d.bytesReceived)
        .arg(QString::number(d.meanThroughput(), 'f', 0))
        .arg(QString::number(100 * d.meanLineShare(), 'f', 1));
}

QString firstDifference(const RowSummary &s)
{
    if (!s.cannotRun().isEmpty())
        return QStringLiteral("could not run: ") + s.cannotRun();
    if (!s.hasFailure())
        return s.repetitions() ? QStringLiteral("none") : QStringLiteral("no repetition");
    const RepetitionRecord &r = s.firstFailure();
    const DirectionRecord *d = s.firstFailingDirection();
    QString text = QStringLiteral("rep %1").arg(r.repetition);
    if (!d)
        return text + (r.stopped.isEmpty() ? QString() : ": " + r.stopped);
    text += ' ' + d->direction;
    if (d->firstDifference >= 0)
        text += QStringLiteral(" at offset %1").arg(d->firstDifference);
    text += QStringLiteral(": %1 missing, %2 extra, %3 changed")
                .arg(d->missing)
                .arg(d->extra)
                .arg(d->changed);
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
    const QJsonObject &start = log.start();
    QMap<int, QJsonObject> plan;
    for (const QJsonValue &v : start.value("rows").toArray())
        plan.insert(v.toObject().value("row").toInt(), v.toObject());
    const QList<RowSummary> rows = log.summaries();

    QList<QStringList> table;
    table << QStringList{"ROW",  "NAME",   "SERIAL", "NETWORK",
                         "REPS", "A TO B", "B TO A", "FIRST DIFFERENCE"};
    int passed = 0;
    for (const RowSummary &s : rows) {
        const QJsonObject p = plan.value(s.row());
        QString ab = QStringLiteral("-");
        QString ba = QStringLiteral("-");
        for (const DirectionSummary &d : s.directions())
            (d.direction == QLatin1String("a-to-b") ? ab : ba) = directionCell(d);
        table << QStringList{QString::number(s.row()),
                             s.name(),
                             serialOf(p),
                             networkOf(p),
                             QStringLiteral("%1/%2").arg(s.passed()).arg(s.repetitions()),
                             ab,
                             ba,
                             firstDifference(s)};
        passed += s.verdict() ? 1 : 0;
    }
    QList<int> width(table.first().size(), 0);
    for (const QStringList &row : table) {
        for (qsizetype c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], int(row[c].size()));
    }

    const QString planFile = start.value("plan").toString();
    QString out =
        QStringLiteral("Plan    %1, %2 converter(s), seed %3%4\n")
            .arg(planFile.isEmpty() ? QStringLiteral("the command line") : planFile)
            .arg(rows.size())
            .arg(start.value("seed").toInteger())
            .arg(planFile.isEmpty() ? QString() : QStringLiteral(" (converter n: seed + n)"));
    const double seconds = log.end().value("seconds").toDouble();
    out += QStringLiteral("Ran     %1 s%2\n\n")
               .arg(QString::number(seconds, 'f', 1))
               .arg(log.end().value("interrupted").toBool()
                        ? QStringLiteral(", interrupted: the repetitions under way were judged "
                                         "on what had arrived")
                        : QString());
    for (const QStringList &row : table) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(width[c] + 2) : row[c];
        out += line + '\n';
    }
    out += QStringLiteral("\n%1 of %2 converters passed\n").arg(passed).arg(rows.size());
    return out;
}

} // namespace kelvo
