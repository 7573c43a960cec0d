#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <vector>

class PaneModel;

// Shows a PaneModel's bytes and feeds the user's typing back into them.
//
// Rendering: CR LF, a lone CR and a lone LF are each a line break; a tab is a tab; other control
// bytes appear as their Unicode control pictures (NUL as U+2400 ...), C1 bytes as private-use
// glyphs, everything else as Latin-1. Appended bytes are rendered incrementally on a short timer,
// so a flood of data costs the document only the new bytes and repaints at most every 30 ms.
//
// Very long lines are cut every few rows of the pane's width with soft breaks (document characters
// that stand for no byte): a paragraph of megabytes would otherwise be re-laid out on every append.
//
// Typing: a character goes in as its Latin-1 byte ("?" outside Latin-1), Enter as CR LF; deleting
// removes the bytes the deleted characters stand for.
class PaneView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PaneView(QWidget *parent = nullptr);

    void setModel(PaneModel *model);
    PaneModel *model() const { return m_model; }

    // Renders whatever is still pending now instead of on the timer.
    void flush();
    bool hasPending() const;
    // Scrolls to the last line and its right end, and keeps following the end while the
    // document is laid out.
    void scrollToEnd();

    // Call once at start. A pane's document keeps its text in one buffer that doubles as it
    // grows; glibc moves such a buffer by remapping pages when it was mapped on its own, but once
    // a big buffer has been freed (a pane cleared after a flood) it raises its mapping threshold
    // and the next doubling copies tens of megabytes in one go, stalling the window. A fixed
    // threshold keeps every large buffer mapped.
    static void tuneAllocator();

    // The byte offset that document position `docPos` stands for.
    qsizetype byteAt(qsizetype docPos) const;

    static constexpr int kRepaintDelayMs = 30;
    static constexpr int kRowsPerSoftBreak = 4;
    // Bytes rendered per timer turn: a backlog is shown in slices so the event loop keeps running.
    static constexpr qsizetype kSliceBytes = 16 * 1024;

signals:
    // The shown text changed (appended data rendered, content replaced, or the user's edit).
    void contentChanged();
    void doubleClicked();

protected:
    bool event(QEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    struct Mark {
        qsizetype docPos; // document position of the character
        int delta;        // bytes minus characters: +1 for a CR LF break, -1 for a soft break
    };

    void onAppended(qsizetype from);
    void flushSlice();
    void renderUpTo(qsizetype end);
    void onReset();
    void onModelEdited();
    void onContentsChange(int pos, int removed, int added);
    void rebuildCumulative(std::size_t fromIndex);
    int rowWidth() const;
    QString render(qsizetype from, qsizetype to);

    PaneModel *m_model = nullptr;
    QTimer m_flushTimer;
    qsizetype m_rendered = 0; // bytes of the model shown in the document
    qsizetype m_docChars = 0; // characters in the document, without the final implicit separator
    std::vector<Mark> m_marks;
    std::vector<qsizetype> m_cumulative; // running sum of delta up to and including each mark
    int m_rowLength = 0;                 // characters since the last break in the last block
    bool m_lastWasCr = false;            // the last rendered byte is a CR shown as a break
    bool m_applying = false;             // the document is being changed by us, not by the user
    bool m_selfEdit = false;             // the model is being changed by us
    bool m_followEnd = false;
};
