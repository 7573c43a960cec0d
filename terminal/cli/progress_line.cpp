#include "cli/progress_line.h"

namespace kelvo {

QString ProgressLine::describe(const DirectionProgress &p, int repetition, int repeat)
{
    const double rate = p.seconds > 0 ? double(p.received) / p.seconds : 0;
    QString line =
        QStringLiteral("%1  %2 of %3 bytes  %4 B/s")
            .arg(directionName(p.direction).leftJustified(6), QString::number(p.received),
                 QString::number(p.total), QString::number(rate, 'f', 0));
    if (repeat > 1)
        line += QStringLiteral("  (repetition %1 of %2)").arg(repetition).arg(repeat);
    return line;
}

void ProgressLine::show(const QList<DirectionProgress> &directions, int repetition, int repeat)
{
    if (!m_lines.enabled())
        return;
    QStringList lines;
    for (const DirectionProgress &p : directions)
        lines << describe(p, repetition, repeat);
    m_lines.draw(lines);
}

} // namespace kelvo
