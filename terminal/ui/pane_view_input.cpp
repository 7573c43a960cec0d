// The user's input on a pane: keys, the mouse and the input method, mapped onto the editor (what
// the bytes become) and the cursor (where the caret goes).
#include "ui/pane_view.h"

#include "ui/pane_mime_data.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>

namespace kelvo {

// ---- caret and selection

void PaneView::setSelection(qsizetype anchor, qsizetype caret)
{
    // Indexes pending bytes first, so that the new offsets and the rows they are looked up in
    // belong to the same state. This can emit contentChanged before the selection changes.
    flush();
    m_editor.setSelection(anchor, caret);
    caretMoved();
}

void PaneView::caretMoved()
{
    viewport()->update();
    // The event is built only while an accessibility client is listening. Its position is an int,
    // so a caret beyond INT_MAX is reported as INT_MAX.
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, int(qMin<qsizetype>(caret(), INT_MAX)));
        QAccessible::updateAccessibility(&event);
    }
}

void PaneView::moveCaret(qsizetype pos, bool extend)
{
    // Extending keeps the anchor and moves only the caret; otherwise both land on pos and the
    // selection is empty. The scrolling then goes by the caret the editor reports, not by pos.
    setSelection(extend ? m_editor.anchor() : pos, pos);
    ensureVisible(caret());
}

// ---- editing (the view flushes first, so that every edit acts on all the bytes there are)

void PaneView::showUserEdit(bool changed)
{
    // An edit that changed no bytes causes no repaint and no contentChanged.
    if (!changed)
        return;
    // The index comes first, because the caret and the scroll bar are worked out from its rows.
    // The cursor's column is dropped because it belongs to the text before the edit.
    m_index.sync();
    m_cursor.forgetColumn();
    caretMoved();
    changedNow();
}

void PaneView::insertText(const QString &text, bool pasted)
{
    const QByteArray bytes = PaneEditor::bytesOf(text, pasted);
    // Text that yields no bytes stops here, so an empty paste does not delete the selection.
    if (m_hex || bytes.isEmpty())
        return;
    flush();
    showUserEdit(m_editor.replaceSelection(bytes, !pasted));
}

void PaneView::selectAll()
{
    setSelection(0, size());
}

void PaneView::copy()
{
    // Without a selection the clipboard keeps what it had.
    if (!hasSelection())
        return;
    // The clipboard takes ownership of the new object.
    QApplication::clipboard()->setMimeData(
        new PaneMimeData(m_model->slice(selectionStart(), selectionEnd() - selectionStart())));
}

void PaneView::deleteSelection()
{
    if (m_hex || !hasSelection())
        return;
    flush();
    showUserEdit(m_editor.replaceSelection({}, false));
}

void PaneView::cut()
{
    if (m_hex)
        return;
    // The copy has to come first, since deleting takes the selection away. In hex view neither
    // happens, though copy on its own still works there.
    copy();
    deleteSelection();
}

void PaneView::paste()
{
    // The clipboard may hold no data or something without text, such as an image; the pane then
    // stays as it is.
    if (const QMimeData *data = QApplication::clipboard()->mimeData(); data && data->hasText())
        insertText(data->text(), true);
}

void PaneView::undo()
{
    if (m_hex)
        return;
    flush();
    showUserEdit(m_editor.undo());
}

// ---- keys

bool PaneView::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride: {
        // Editing keys belong to the pane while it has the focus.
        auto *key = static_cast<QKeyEvent *>(e);
        // Accepting the override makes Qt send the key as an ordinary key press instead of
        // triggering a window shortcut. The last test takes in every key pressed with Shift alone,
        // among them Shift+Delete and Shift+Insert, which handleEditing treats as cut and paste.
        if (key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste ||
            key == QKeySequence::Undo || key == QKeySequence::SelectAll ||
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
            e->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::event(e);
}

bool PaneView::handleNavigation(QKeyEvent *e)
{
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    const bool control = e->modifiers() & Qt::ControlModifier;
    const int page = visibleRows();
    if (m_hex) {
        // Read-only dump: the keys scroll.
        switch (e->key()) {
        case Qt::Key_Up:
            // No bounds are needed in these cases: scrollToRow clamps, so Up on the first row
            // stays there.
            scrollToRow(m_topRow - 1);
            return true;
        case Qt::Key_Down:
            scrollToRow(m_topRow + 1);
            return true;
        case Qt::Key_PageUp:
            scrollToRow(m_topRow - page);
            return true;
        case Qt::Key_PageDown:
            scrollToRow(m_topRow + page);
            return true;
        case Qt::Key_Home:
            scrollToRow(0);
            return true;
        case Qt::Key_End:
            scrollToEnd();
            return true;
        default:
            return false;
        }
    }
    using Move = PaneCursor::Move;
    // Each case below sets this or returns, so it has a value when it reaches target.
    Move move;
    switch (e->key()) {
    case Qt::Key_Left:
        move = control ? Move::WordLeft : Move::Left;
        break;
    case Qt::Key_Right:
        move = control ? Move::WordRight : Move::Right;
        break;
    case Qt::Key_Up:
        move = Move::Up;
        break;
    case Qt::Key_Down:
        move = Move::Down;
        break;
    case Qt::Key_PageUp:
        // The view scrolls a page along with the caret, so the caret can stay at about the same
        // height on screen. With top row 100 and 20 visible rows the new top row is 80; moveCaret
        // scrolls further only if the caret is still outside.
        scrollToRow(m_topRow - page);
        move = Move::PageUp;
        break;
    case Qt::Key_PageDown:
        scrollToRow(m_topRow + page);
        move = Move::PageDown;
        break;
    case Qt::Key_Home:
        move = control ? Move::Start : Move::RowStart;
        break;
    case Qt::Key_End:
        move = control ? Move::End : Move::RowEnd;
        break;
    default:
        return false;
    }
    moveCaret(m_cursor.target(move, extend, page), extend);
    return true;
}

bool PaneView::handleEditing(QKeyEvent *e)
{
    // Keys on the numeric keypad carry an extra modifier, which would make the exact comparisons
    // below fail.
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    // The order matters. The clipboard and undo keys stand before the hex check, so they count as
    // handled in hex view too, while other keys there fall through to navigation. Shift+Delete is
    // taken as cut, and Ctrl+Backspace as a word deletion, before the plain deletion branch, which
    // does not look at modifiers.
    if (e == QKeySequence::SelectAll)
        selectAll();
    else if (e == QKeySequence::Copy || (key == Qt::Key_Insert && mods == Qt::ControlModifier))
        copy();
    else if (e == QKeySequence::Cut || (key == Qt::Key_Delete && mods == Qt::ShiftModifier))
        cut();
    else if (e == QKeySequence::Paste || (key == Qt::Key_Insert && mods == Qt::ShiftModifier))
        paste();
    else if (e == QKeySequence::Undo)
        undo();
    else if (m_hex)
        return false;
    else if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && mods == Qt::ControlModifier)
        showUserEdit(m_editor.eraseTo(key == Qt::Key_Backspace
                                          ? m_cursor.prevWordStart(caret())
                                          : m_cursor.nextWordStart(caret())));
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        showUserEdit(m_editor.erase(key == Qt::Key_Backspace));
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        insertText(QStringLiteral("\r\n"));
    // A tab key moves the focus (the base class does that) and Alt+letter belongs to the window's
    // mnemonics: neither types a character.
    else if (!e->text().isEmpty() && e->text().front().unicode() >= 0x20 &&
             !(mods & (Qt::ControlModifier | Qt::AltModifier)))
        insertText(e->text());
    else
        return false;
    return true;
}

void PaneView::keyPressEvent(QKeyEvent *e)
{
    if (!m_model) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // The user's key must act on every byte there is, so index what is pending first.
    flush();
    // Editing is tried first, and navigation sees only the keys it turned down. A key that neither
    // takes goes to the base class.
    if (handleEditing(e) || handleNavigation(e))
        e->accept();
    else
        QAbstractScrollArea::keyPressEvent(e);
}

void PaneView::inputMethodEvent(QInputMethodEvent *e)
{
    // Only committed text enters the pane; an event that carries just a composition in progress
    // changes nothing.
    if (!e->commitString().isEmpty())
        insertText(e->commitString());
    e->accept();
}

QVariant PaneView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        // Hex view takes no text, so the input method is switched off there.
        return !m_hex;
    case Qt::ImCursorRectangle:
        return caretRect(caret());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- mouse

void PaneView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_model || m_hex) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    // setSelection flushes as well, but by then the offset would already have been worked out from
    // the old rows.
    flush();
    const qsizetype at = offsetAt(e->position().toPoint());
    // A click with Shift extends from the existing anchor; a plain one starts a new selection at
    // the click.
    setSelection((e->modifiers() & Qt::ShiftModifier) ? m_editor.anchor() : at, at);
    m_cursor.forgetColumn();
    m_dragging = true;
}

void PaneView::mouseMoveEvent(QMouseEvent *e)
{
    // Only a left press on the text view sets m_dragging, so moves after any other press select
    // nothing.
    if (!m_dragging || !(e->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = e->position().toPoint();
    // Dragging past the top or the bottom scrolls a row at a time.
    if (pos.y() < 0)
        scrollToRow(m_topRow - 1);
    else if (pos.y() > viewport()->height())
        scrollToRow(m_topRow + 1);
    // Read after the scrolling above, so that the offset fits the new top row. Each move event
    // scrolls one row at most.
    setSelection(m_editor.anchor(), offsetAt(pos));
}

void PaneView::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_dragging && e->button() == Qt::LeftButton)
        e->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(e);
    // The release of any button ends the drag.
    m_dragging = false;
}

void PaneView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    if (m_model && !m_hex) {
        flush();
        // The release after the first click has ended the drag, and none is started here, so
        // moving the mouse with the button still down leaves the word selected.
        const auto [from, to] = wordAt(offsetAt(e->position().toPoint()));
        setSelection(from, to);
    }
    // Sent in hex view and without a model too, where no word is selected.
    emit doubleClicked();
}

void PaneView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // Repaints because the caret is drawn only while the pane has the focus.
    viewport()->update();
}

void PaneView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

} // namespace kelvo
