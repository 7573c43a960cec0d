#include "core/pane/pane_cursor.h"

#include <QChar>

namespace kelvo {

namespace {

enum class Kind { Blank, Break, Word, Other };

Kind kindOf(char c)
{
    const auto b = uchar(c);
    if (b == ' ' || b == '\t')
        return Kind::Blank;
    if (PaneIndex::isBreak(c))
        return Kind::Break;
    if (b == '_' || QChar(char16_t(b)).isLetterOrNumber())
        return Kind::Word;
    return Kind::Other;
}

// Words of more than a MiB are no words; a scan stops there.
constexpr qsizetype kReach = 1 << 20;

} // namespace

qsizetype PaneCursor::toRow(qint64 row, qsizetype caret, qsizetype rowStart)
{
    if (m_goalColumn < 0)
        m_goalColumn = caret - rowStart;
    row = qBound<qint64>(0, row, m_index.rowCount() - 1);
    const PaneIndex::Row r = m_index.rowAt(m_index.rowStart(row));
    return r.start + qMin(m_goalColumn, r.length);
}

qsizetype PaneCursor::target(Move move, bool extend, qint64 page)
{
    const qsizetype caret = m_editor.caret();
    const qint64 row = m_index.rowOf(caret);
    const qsizetype rowStart = m_index.rowStart(row);
    const bool collapse = !extend && m_editor.hasSelection();
    switch (move) {
    case Move::Up:
        return toRow(row - 1, caret, rowStart);
    case Move::Down:
        return toRow(row + 1, caret, rowStart);
    case Move::PageUp:
        return toRow(row - page, caret, rowStart);
    case Move::PageDown:
        return toRow(row + page, caret, rowStart);
    default:
        break;
    }
    forgetColumn();
    switch (move) {
    case Move::Left:
        return collapse ? m_editor.selectionStart() : m_editor.prevPos(caret);
    case Move::Right:
        return collapse ? m_editor.selectionEnd() : m_editor.nextPos(caret);
    case Move::WordLeft:
        return prevWordStart(caret);
    case Move::WordRight:
        return nextWordStart(caret);
    case Move::RowStart:
        return rowStart;
    case Move::RowEnd: {
        const PaneIndex::Row r = m_index.rowAt(rowStart);
        return r.start + r.length;
    }
    case Move::Start:
        return 0;
    case Move::End:
    default:
        return m_index.indexedSize();
    }
}

qsizetype PaneCursor::nextWordStart(qsizetype pos) const
{
    const PaneModel *model = m_editor.model();
    const qsizetype n = model ? m_index.indexedSize() : 0;
    if (pos >= n)
        return n;
    const Kind kind = kindOf(model->at(pos));
    if (kind == Kind::Break) {
        pos = m_editor.nextPos(pos);
    } else if (kind != Kind::Blank) {
        const qsizetype from = pos;
        while (pos < n && pos - from < kReach && kindOf(model->at(pos)) == kind)
            ++pos;
    }
    const qsizetype from = pos;
    while (pos < n && pos - from < kReach && kindOf(model->at(pos)) == Kind::Blank)
        ++pos;
    return pos;
}

qsizetype PaneCursor::prevWordStart(qsizetype pos) const
{
    const PaneModel *model = m_editor.model();
    pos = qMin(pos, model ? m_index.indexedSize() : 0);
    const qsizetype from = pos;
    while (pos > 0 && from - pos < kReach && kindOf(model->at(pos - 1)) == Kind::Blank)
        --pos;
    if (pos == 0)
        return 0;
    const Kind kind = kindOf(model->at(pos - 1));
    if (kind == Kind::Break)
        return pos == from ? m_editor.prevPos(pos) : pos;
    const qsizetype end = pos;
    while (pos > 0 && end - pos < kReach && kindOf(model->at(pos - 1)) == kind)
        --pos;
    return pos;
}

} // namespace kelvo
