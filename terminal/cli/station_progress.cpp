#include "cli/station_progress.h"

#include <algorithm>

namespace kelvo {

QString StationProgress::describe(const RowProgress &row, int nameWidth)
{
    QString line = row.name.leftJustified(nameWidth) + QStringLiteral("  ");
    if (!row.cannotRun.isEmpty())
        return line + QStringLiteral("could not run: ") + row.cannotRun;
    line += QStringLiteral("%1 passed, %2 failed").arg(row.passed).arg(row.failed);
    if (row.done)
        return line + QStringLiteral("  done");
    if (row.directions.isEmpty())
        return line + (row.repetition ? QStringLiteral("  between repetitions")
                                      : QStringLiteral("  connecting"));
    line += QStringLiteral("  rep %1").arg(row.repetition);
    for (const DirectionProgress &p : row.directions) {
        const double rate = p.seconds > 0 ? double(p.received) / p.seconds : 0;
        line += QStringLiteral("  %1 %2% %3 B/s")
                    .arg(directionName(p.direction))
                    .arg(p.total ? 100 * p.received / p.total : 0)
                    .arg(QString::number(rate, 'f', 0));
    }
    return line;
}

QStringList StationProgress::lines(const QList<RowProgress> &rows, int height)
{
    // A line is kept free for the cursor, so nothing scrolls away.
    if (height > 0 && rows.size() + 1 > height) {
        int running = 0, done = 0, passed = 0, failed = 0, converters = 0;
        QStringList failing;
        for (const RowProgress &r : rows) {
            converters += r.converters;
            (r.done ? done : running) += 1;
            passed += r.passed;
            failed += r.failed;
            if (r.failed || !r.cannotRun.isEmpty())
                failing << r.name;
        }
        // Running and done count tests, a cabled pair being one test of two converters.
        const QString count =
            converters == rows.size()
                ? QStringLiteral("%1 converters").arg(converters)
                : QStringLiteral("%1 converters in %2 tests")
                      .arg(QString::number(converters), QString::number(rows.size()));
        QString line = QStringLiteral("%1: %2 running, %3 done; %4 repetitions passed, %5 failed")
                           .arg(count)
                           .arg(running)
                           .arg(done)
                           .arg(passed)
                           .arg(failed);
        if (!failing.isEmpty())
            line += QStringLiteral(" (failing: %1)").arg(failing.join(", "));
        return {line};
    }
    int width = 0;
    for (const RowProgress &r : rows)
        width = std::max(width, int(r.name.size()));
    QStringList out;
    for (const RowProgress &r : rows)
        out << describe(r, width);
    return out;
}

void StationProgress::show(const QList<RowProgress> &rows, int height, int width)
{
    if (!m_lines.enabled())
        return;
    QStringList now = lines(rows, height);
    if (width > 1) {
        for (QString &line : now)
            line.truncate(width - 1);
    }
    m_lines.draw(now);
}

} // namespace kelvo
