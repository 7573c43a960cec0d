#include "cli/redrawn_lines.h"

namespace kelvo {

namespace {

QByteArray up(int lines)
{
    return "\x1b[" + QByteArray::number(lines) + "F";
}

} // namespace

void RedrawnLines::draw(const QStringList &lines)
{
    if (!m_enabled)
        return;
    QByteArray out;
    if (m_drawn > 0)
        out += up(m_drawn); // back to the first line drawn
    for (const QString &line : lines)
        out += "\x1b[2K" + line.toLocal8Bit() + '\n';
    // Fewer lines than last time: wipe the leftovers.
    for (qsizetype i = lines.size(); i < m_drawn; ++i)
        out += "\x1b[2K\n";
    if (lines.size() < m_drawn)
        out += up(m_drawn - int(lines.size()));
    m_drawn = int(lines.size());
    write(out);
}

void RedrawnLines::clear()
{
    if (!m_enabled || m_drawn == 0)
        return;
    QByteArray out = up(m_drawn);
    for (int i = 0; i < m_drawn; ++i)
        out += "\x1b[2K\n";
    out += up(m_drawn);
    m_drawn = 0;
    write(out);
}

void RedrawnLines::write(const QByteArray &out)
{
    fwrite(out.constData(), 1, size_t(out.size()), m_stream);
    fflush(m_stream);
}

} // namespace kelvo
