#pragma once

#include "core/pane_model.h"

#include <utility>

namespace kelvo {

// Editing on a pane's bytes, without a widget: the caret and the selection as byte offsets (never
// between the CR and the LF of one break), the edits the user makes, and one level of undo.
class PaneEditor {
public:
    void setModel(PaneModel *model);
    // Forgets caret, selection and undo (the content was replaced as a whole).
    void reset();
    // Someone else's edit of the model: keeps the caret on the same bytes where it can and drops
    // the undo, which no longer fits.
    void onEdited(qsizetype pos, qsizetype removed, qsizetype added);
    // True while an edit of this editor is being applied to the model.
    bool isApplying() const { return m_applying; }

    qsizetype caret() const { return m_caret; }
    qsizetype anchor() const { return m_anchor; }
    qsizetype selectionStart() const { return qMin(m_anchor, m_caret); }
    qsizetype selectionEnd() const { return qMax(m_anchor, m_caret); }
    bool hasSelection() const { return m_anchor != m_caret; }
    void setSelection(qsizetype anchor, qsizetype caret);

    // The offset one character after / before `pos`: a CR LF is one character.
    qsizetype nextPos(qsizetype pos) const;
    qsizetype prevPos(qsizetype pos) const;
    // Start and end of the word around `pos` (a run of letters, digits and "_"), or the one
    // character there when it is none.
    std::pair<qsizetype, qsizetype> wordAt(qsizetype pos) const;

    // The selection becomes `bytes`; the caret goes after them. A typed insertion right after the
    // previous typed one joins its undo step, so a run of typing is undone at once.
    bool replaceSelection(QByteArray bytes, bool typing);
    // Removes the selection or, without one, the character before (backward) or after the caret.
    bool erase(bool backward);
    // Undoes the last edit; a second undo takes the first one back.
    bool undo();
    bool isUndoAvailable() const { return m_undo.valid; }

    // Latin-1 bytes of typed or pasted text: characters outside Latin-1 are left out, and pasted
    // text has its line breaks made CR LF.
    static QByteArray bytesOf(const QString &text, bool pasted);

private:
    struct Undo {
        bool valid = false;
        qsizetype pos = 0;
        qsizetype length = 0;  // bytes now standing where the old ones were
        PaneModel::Pieces old; // the bytes they replaced
        bool typing = false;
    };
    bool apply(qsizetype pos, qsizetype length, PaneModel::Pieces with, bool typing);
    qsizetype size() const { return m_model ? m_model->size() : 0; }

    PaneModel *m_model = nullptr;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    Undo m_undo;
    bool m_applying = false;
};

} // namespace kelvo
