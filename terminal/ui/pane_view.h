#pragma once

#include "core/pane/pane_cursor.h"
#include "core/pane/pane_editor.h"
#include "core/pane/pane_index.h"
#include "core/pane/pane_model.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

class QAction;
class QFileDialog;
class QMenu;

namespace kelvo {

// Shows a PaneModel's bytes and feeds the user's editing back into them. The view keeps no copy of
// the text: each paint reads the rows on screen from the model, found through a PaneIndex, so
// its memory and its paint cost depend on the screen, not on the pane, and every byte from the
// first to the last can be scrolled to.
//
// Rendering: CR LF, a lone CR and a lone LF are each one line break; every other byte takes one
// cell: Latin-1 as itself, control bytes as their Unicode control pictures (NUL as U+2400, a tab
// as U+2409, DEL as U+2421), C1 bytes as private-use glyphs. Lines wrap at the pane's edge, at any
// byte. Appended bytes are indexed and shown on a short timer, at most once every
// kRepaintDelayMs; a backlog is indexed in slices of kSliceBytes so that it never holds up the
// event loop.
//
// Editing works on bytes: the caret and the selection are byte offsets that never split a CR LF.
// Typing inserts each character's byte (codePageBytes: a character outside Latin-1 is "?"), Enter
// inserts CR LF, deleting removes exactly the bytes covered, pasting inserts the clipboard's text
// the same way with its line breaks made CR LF. Keys act as in a memo: Tab and Shift+Tab move the
// focus, Alt+letter types nothing, Ctrl+Left/Right move by word (selecting with Shift), and
// Ctrl+Backspace/Delete delete one. One level of undo, which a second undo takes back.
//
// "Hex View" (context menu) shows the same bytes as a read-only dump (see HexRow).
//
// The work is in three files: pane_view.cpp follows the model, lays out and paints;
// pane_view_input.cpp maps keys and the mouse onto the editor and the cursor;
// pane_view_menu.cpp holds the context menu, the hex view switch and saving.
class PaneView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PaneView(QWidget *parent = nullptr);
    ~PaneView() override;

    void setModel(PaneModel *model);
    // An item the context menu shows after "Hex View" ("Log to File..."); not owned.
    void setLogAction(QAction *action) { m_logAction = action; }
    PaneModel *model() const { return m_model; }

    // Indexes whatever is still pending now instead of on the timer.
    void flush();
    bool hasPending() const;
    // Scrolls to the last row.
    void scrollToEnd();

    static constexpr int kRepaintDelayMs = 30;
    static constexpr qsizetype kSliceBytes = 8 * 1024 * 1024;

    // The caret and the selection, as byte offsets.
    qsizetype caret() const { return m_editor.caret(); }
    qsizetype selectionStart() const { return m_editor.selectionStart(); }
    qsizetype selectionEnd() const { return m_editor.selectionEnd(); }
    bool hasSelection() const { return m_editor.hasSelection(); }
    void setSelection(qsizetype anchor, qsizetype caret);
    void setCaret(qsizetype pos) { setSelection(pos, pos); }
    std::pair<qsizetype, qsizetype> wordAt(qsizetype pos) const { return m_editor.wordAt(pos); }

    void selectAll();
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    void undo();
    bool isUndoAvailable() const { return m_editor.isUndoAvailable(); }
    // Inserts typed or pasted text at the caret, replacing the selection.
    void insertText(const QString &text, bool pasted = false);

    bool isHexView() const { return m_hex; }
    void setHexView(bool on);

    // The context menu, built afresh each time (the caller owns it).
    QMenu *createContextMenu();
    // The save dialog, and saving to a path with the error box on failure.
    void saveAs();
    void saveTo(const QString &path);
    QFileDialog *saveDialog();

    // What is on screen.
    qint64 topRow() const { return m_topRow; }
    qint64 rowCount() const;
    int visibleRows() const;
    int columns() const { return m_index.columns(); }
    void scrollToRow(qint64 row);
    // The text of one row as shown, control pictures included (hex rows in hex view).
    QString rowText(qint64 row) const;
    QStringList visibleLines() const;
    // Where the caret before `offset` is drawn, in viewport coordinates (invalid off screen).
    QRect caretRect(qsizetype offset) const;
    qsizetype offsetAt(QPoint viewportPos) const;
    // Scrolls just enough to bring `offset` on screen.
    void ensureVisible(qsizetype offset);
    const PaneIndex &index() const { return m_index; }

    static QChar glyphFor(uchar b);

signals:
    // The pane's text changed (appended data shown, content replaced, or the user's edit).
    void contentChanged();
    // A double-click with the left button.
    void doubleClicked();

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void onAppended();
    void onReset();
    // Someone else edited the model: show it.
    void showEditElsewhere();
    void flushSlice();
    void changedNow();
    // After the user's edit through the editor (`changed`: it changed the bytes): index it,
    // show it, tell the window.
    void showUserEdit(bool changed);
    void moveCaret(qsizetype pos, bool extend);
    bool handleNavigation(QKeyEvent *e);
    bool handleEditing(QKeyEvent *e);
    qsizetype size() const;
    void relayout();
    void updateScrollBar();
    qint64 maxTopRow() const;
    qint64 hexRowCount() const;
    QByteArray hexRowBytes(qint64 row) const;
    void paintTextRows(QPainter &p);
    void paintHexRows(QPainter &p);
    void caretMoved();

    PaneModel *m_model = nullptr;
    PaneIndex m_index;
    QTimer m_flushTimer;
    QElapsedTimer m_shownClock; // since the last time appended bytes were shown
    bool m_unshown = false;     // indexed bytes wait to be shown
    QAction *m_logAction = nullptr;
    QFileDialog *m_saveDialog = nullptr;
    qint64 m_topRow = 0;
    qint64 m_barScale = 1;
    PaneEditor m_editor;
    PaneCursor m_cursor{m_index, m_editor};
    qreal m_cellWidth = 7;
    int m_lineHeight = 13;
    int m_ascent = 10;
    bool m_hex = false;
    bool m_settingBar = false;
    bool m_dragging = false;
};

} // namespace kelvo
