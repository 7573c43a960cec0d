#pragma once

#include "core/pane/pane_editor.h"
#include "core/pane/pane_index.h"

namespace kelvo {

// Where the caret goes for each movement key, over a pane's rows as the index lays them out.
// Vertical moves keep the column they started from, so the caret passing a short row comes back
// to its column on the next long one.
class PaneCursor {
public:
    enum class Move {
        Left, // one character; a CR LF is one
        Right,
        WordLeft,  // to the start of this or the previous word
        WordRight, // to the start of the next word
        Up,        // one row, keeping the column
        Down,
        PageUp, // rows of a page, keeping the column
        PageDown,
        RowStart,
        RowEnd, // before the row's line break
        Start,  // the first byte of the pane
        End,    // after its last byte
    };

    PaneCursor(const PaneIndex &index, const PaneEditor &editor) : m_index(index), m_editor(editor)
    {
    }

    // The offset the caret moves to from where it is. Without `extend`, Left and Right first
    // collapse a selection to its start or its end. `page` is the number of rows of a page.
    qsizetype target(Move move, bool extend, qint64 page = 1);
    // The caret was put somewhere else: the next vertical move starts from its own column.
    void forgetColumn() { m_goalColumn = -1; }

    // The word stops: the start of the next word after `pos` (or the end), and the start of the
    // word before `pos` (or 0). A word is a run of letters, digits and "_", or of other visible
    // characters; blanks between words are passed over, and a line break is a stop of its own.
    qsizetype nextWordStart(qsizetype pos) const;
    qsizetype prevWordStart(qsizetype pos) const;

private:
    qsizetype toRow(qint64 row, qsizetype caret, qsizetype rowStart);

    const PaneIndex &m_index;
    const PaneEditor &m_editor;
    qsizetype m_goalColumn = -1;
};

} // namespace kelvo
