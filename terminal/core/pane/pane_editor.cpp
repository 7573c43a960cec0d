/*
 * Keeps a caret, a selection and one undo step on the bytes of a PaneModel. Edits by the user
 * become a selection first where needed and then pass through apply(), which splices the model,
 * stores the bytes that came out as the undo and puts the caret after the new ones. Edits
 * signalled by the model while m_applying is unset move the caret and drop the undo instead.
 */
#include "core/pane/pane_editor.h"

#include "core/file_loader.h"
#include "core/pane/code_page.h"

#include <QChar>

namespace kelvo {

namespace {
// Takes an unsigned byte, so that 0x80 and above map to Latin-1 code points: 0xE9 counts as a
// letter.
bool isWordByte(uchar b)
{
    return b == '_' || QChar(char16_t(b)).isLetterOrNumber();
}
} // namespace

PaneEditor::PaneEditor(QObject *parent) : QObject(parent) {}

void PaneEditor::setModel(PaneModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &PaneModel::reset, this, &PaneEditor::reset);
        connect(m_model, &PaneModel::edited, this, &PaneEditor::followEditElsewhere);
    }
    reset();
}

void PaneEditor::reset()
{
    m_caret = m_anchor = 0;
    m_undo = Undo{};
}

// With pos 10, removed 5 and added 2, an offset of 20 becomes 17, one of 12 falls back to 10, and
// 10 stays. For a pure insertion, an offset exactly at pos moves behind the new bytes.
void PaneEditor::followEditElsewhere(qsizetype pos, qsizetype removed, qsizetype added)
{
    if (m_applying)
        return;
    auto shift = [&](qsizetype &at) {
        if (at >= pos + removed)
            at += added - removed;
        else if (at > pos)
            at = pos;
    };
    shift(m_caret);
    shift(m_anchor);
    m_undo = Undo{};
    emit editedElsewhere();
}

qsizetype PaneEditor::nextPos(qsizetype pos) const
{
    const qsizetype n = size();
    if (pos >= n)
        return n;
    return pos + (m_model->at(pos) == '\r' && pos + 1 < n && m_model->at(pos + 1) == '\n' ? 2 : 1);
}

qsizetype PaneEditor::prevPos(qsizetype pos) const
{
    if (pos <= 0)
        return 0;
    return pos - (pos >= 2 && m_model->at(pos - 1) == '\n' && m_model->at(pos - 2) == '\r' ? 2 : 1);
}

// Both ends are clamped to the content, then moved off the LF of a CR LF: in "a\r\nb", offset 2
// becomes 1.
void PaneEditor::setSelection(qsizetype anchor, qsizetype caret)
{
    const qsizetype n = size();
    auto settle = [&](qsizetype at) {
        at = qBound<qsizetype>(0, at, n);
        if (at > 0 && at < n && m_model->at(at) == '\n' && m_model->at(at - 1) == '\r')
            --at;
        return at;
    };
    m_anchor = settle(anchor);
    m_caret = settle(caret);
}

std::pair<qsizetype, qsizetype> PaneEditor::wordAt(qsizetype pos) const
{
    const qsizetype n = size();
    if (pos >= n)
        return {n, n};
    if (!isWordByte(uchar(m_model->at(pos))))
        return {pos, nextPos(pos)};
    // Words of more than a MiB are no words; stop looking there.
    constexpr qsizetype kReach = 1 << 20;
    qsizetype from = pos, to = pos + 1;
    while (from > 0 && pos - from < kReach && isWordByte(uchar(m_model->at(from - 1))))
        --from;
    while (to < n && to - pos < kReach && isWordByte(uchar(m_model->at(to))))
        ++to;
    return {from, to};
}

bool PaneEditor::apply(qsizetype pos, qsizetype length, PaneModel::Pieces with, bool typing)
{
    if (!m_model)
        return false;
    // Counted before the pieces are moved into the model.
    const qsizetype added = PaneModel::totalSize(with);
    m_applying = true;
    PaneModel::Pieces removed = m_model->splice(pos, length, std::move(with));
    m_applying = false;
    if (removed.empty() && added == 0)
        return false;
    // Typing "a" at 5 leaves an undo of {5, 1}; "b" at 6 joins it as {5, 2}. Typing over a
    // selection has a nonzero length, so it is stored as not typing and the next character starts
    // a step of its own.
    if (typing && length == 0 && m_undo.valid && m_undo.typing && pos == m_undo.pos + m_undo.length)
        m_undo.length += added;
    else
        m_undo = Undo{true, pos, added, std::move(removed), typing && length == 0};
    m_caret = m_anchor = pos + added;
    return true;
}

bool PaneEditor::replaceSelection(QByteArray bytes, bool typing)
{
    if (bytes.isEmpty() && !hasSelection())
        return false;
    PaneModel::Pieces with;
    if (!bytes.isEmpty())
        with.push_back(std::move(bytes));
    return apply(selectionStart(), selectionEnd() - selectionStart(), std::move(with), typing);
}

// Selects the one character to remove. At the start or end of the pane the selection stays empty
// and the result is false.
bool PaneEditor::erase(bool backward)
{
    if (!hasSelection()) {
        if (backward)
            m_anchor = prevPos(m_caret);
        else
            m_caret = nextPos(m_caret);
    }
    return hasSelection() && replaceSelection({}, false);
}

bool PaneEditor::eraseTo(qsizetype pos)
{
    if (!hasSelection())
        setSelection(m_caret, pos);
    return hasSelection() && replaceSelection({}, false);
}

bool PaneEditor::undo()
{
    if (!m_undo.valid)
        return false;
    // Taken out first, because apply() writes the reverse edit into m_undo; that is what lets a
    // second call redo.
    Undo last = std::move(m_undo);
    return apply(last.pos, last.length, std::move(last.old), false);
}

QByteArray PaneEditor::bytesOf(const QString &text, bool pasted)
{
    const QByteArray bytes = codePageBytes(text);
    return pasted ? toCrLf(bytes) : bytes;
}

} // namespace kelvo
