/*
 * Edits a line edit through a MaskedText core: keys, pastes and deletions change the core first,
 * and display() then copies its text to the widget and places the cursor. Input that would write
 * to QLineEdit directly is turned off or rerouted, because such a change would leave the core out
 * of step with the screen. Under a plain mask the base class does the editing instead, and the
 * core does not see those keystrokes.
 */
#include "ui/mask_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace tqv {

MaskEdit::MaskEdit(QWidget *parent) : QLineEdit(parent)
{
    // Drops, drags and input-method text would reach QLineEdit without passing typeText(), so all
    // three are turned off.
    setAcceptDrops(false);
    setDragEnabled(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void MaskEdit::setEditMask(const QString &mask)
{
    // The text comes from the widget, not the old core: while the mask is plain, typed characters
    // reach only the widget and would be lost here otherwise.
    const QString old = text();
    m_core = MaskedText(mask);
    setText(old);
}

void MaskEdit::setText(const QString &text)
{
    m_core.setText(text);
    QLineEdit::setText(m_core.text());
    setCursorPosition(0);
    // A field refilled while another control or window has the focus is entered afresh.
    if (!hasFocus())
        m_focusText = m_core.text();
}

void MaskEdit::display(int cursor)
{
    QLineEdit::setText(m_core.text());
    setCursorPosition(cursor);
}

void MaskEdit::focusInEvent(QFocusEvent *event)
{
    // Coming back from another window or from the context menu is not entering the field:
    // Escape still brings back what it held before the user began to edit it.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        m_focusText = text();
    QLineEdit::focusInEvent(event);
}

// All or nothing: the characters are tried on the core one by one, and display() runs only if none
// is refused. If "12x" is pasted and x is refused, the copy taken at the start brings back the
// core, including any selection blanked on the way, and the widget has not changed.
void MaskEdit::typeText(const QString &chars)
{
    const MaskedText before = m_core;
    int cursor = cursorPosition();
    if (hasSelectedText()) {
        cursor = selectionStart();
        m_core.blank(cursor, cursor + selectedText().size());
    }
    for (const QChar c : chars) {
        const int next = m_core.type(cursor, c);
        if (next < 0) {
            m_core = before;
            QApplication::beep();
            return;
        }
        cursor = next;
    }
    display(cursor);
}

void MaskEdit::paste(QClipboard::Mode mode)
{
    // Outer white space, such as the newline of a copied line, would otherwise be typed too and
    // could make the whole paste fail.
    typeText(QApplication::clipboard()->text(mode).trimmed());
}

void MaskEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // The line edit's own middle-button paste of the X selection would insert past the mask;
    // it goes through the typing rules at the clicked position instead.
    if (event->button() == Qt::MiddleButton && !m_core.isPlain()) {
        if (!isReadOnly() && QApplication::clipboard()->supportsSelection()) {
            deselect();
            setCursorPosition(cursorPositionAt(event->position().toPoint()));
            paste(QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void MaskEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_core.isPlain() || isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        setText(m_focusText);
        setCursorPosition(0);
        event->accept();
        return;
    }
    // These only move the cursor, select or copy. A sequence that edits does not belong here,
    // since the base class would change the text without the core.
    static const QKeySequence::StandardKey passThrough[] = {
        QKeySequence::MoveToNextChar,     QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,     QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToStartOfLine,  QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfBlock, QKeySequence::MoveToEndOfBlock,
        QKeySequence::SelectNextChar,     QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,     QKeySequence::SelectPreviousWord,
        QKeySequence::SelectStartOfLine,  QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock, QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectAll,          QKeySequence::Copy,
    };
    for (const auto key : passThrough) {
        if (event->matches(key)) {
            QLineEdit::keyPressEvent(event);
            return;
        }
    }
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        if (hasSelectedText()) {
            QApplication::clipboard()->setText(selectedText());
            // Read before display() clears the selection: three characters selected from position
            // 4 give blank(4, 7) and a cursor back at 4.
            const int from = selectionStart();
            m_core.blank(from, from + selectedText().size());
            display(from);
        }
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (hasSelectedText()) {
            const int from = selectionStart();
            m_core.blank(from, from + selectedText().size());
            display(from);
        } else if (event->key() == Qt::Key_Backspace) {
            display(m_core.erasePrevious(cursorPosition()));
        } else {
            const int at = cursorPosition();
            m_core.blank(at, at + 1);
            display(at);
        }
        return;
    }
    const QString typed = event->text();
    // Enter and Tab carry control characters as text, so isPrint() lets them fall through to
    // ignore(); shortcuts are held back by their modifiers.
    if (!typed.isEmpty() && typed.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        typeText(typed);
        return;
    }
    // Enter, Tab, function keys and shortcuts belong to someone else.
    event->ignore();
}

void MaskEdit::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_core.isPlain()) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    // The standard menu edits the text behind the mask's back; offer only what keeps it.
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("&Copy"), this, &QLineEdit::copy);
    copy->setEnabled(hasSelectedText());
    // The lambda calls this class's paste(); QLineEdit's own would insert past the mask.
    QAction *pasteAction = menu.addAction(tr("&Paste"), this, [this] { paste(); });
    pasteAction->setEnabled(isEnabled() && !isReadOnly() &&
                            !QApplication::clipboard()->text().isEmpty());
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, &QLineEdit::selectAll);
    menu.exec(event->globalPos());
}

} // namespace tqv
