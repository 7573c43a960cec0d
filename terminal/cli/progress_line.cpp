#include "cli/progress_line.h"

namespace kelvo {

QString ProgressLine::describe(const DirectionProgress &p, int repetition, int repeat)
{
    const double rate = p.seconds > 0 ? double(p.received) / p.seconds : 0;
    QString line = QStringLiteral("%1  %2 of %3 bytes  %4 B/s")
                       .arg(directionName(p.direction).leftJustified(6))
                       .arg(p.received)
                       .arg(p.total)
                       .arg(QString::number(rate, 'f', 0));
    if (repeat > 1)
        line += QStringLiteral("  (repetition %1 of %2)").arg(repetition).arg(repeat);
    return line;
}

void ProgressLine::show(const QList<DirectionProgress> &directions, int repetition, int repeat)
{
    if (!m_enabled)
        return;
    QByteArray out;
    if (m_lines > 0)
        out += "\x1b[" + QByteArray::number(m_lines) + "F"; // back to the first line drawn
    for (const DirectionProgress &p : directions)
        out += "\x1b[2K" + describe(p, repetition, repeat).toLocal8Bit() + '\n';
    // Fewer lines than last time: wipe the leftovers.
    for (int i = int(directions.size()); i < m_lines; ++i)
        out += "\x1b[2K\n";
    if (directions.size() < m_lines)
        out += "\x1b[" + QByteArray::number(m_lines - directions.size()) + "F";
    m_lines = int(directions.size());
    fwrite(out.constData(), 1, size_t(out.size()), m_stream);
    fflush(m_stream);
}

void ProgressLine::clear()
{
    if (!m_enabled || m_lines == 0)
        return;
    QByteArray out = "\x1b[" + QByteArray::number(m_lines) + "F";
    for (int i = 0; i < m_lines; ++i)
        out += "\x1b[2K\n";
    out += "\x1b[" + QByteArray::number(m_lines) + "F";
    m_lines = 0;
    fwrite(out.constData(), 1, size_t(out.size()), m_stream);
    fflush(m_stream);
}

} // namespace kelvo
