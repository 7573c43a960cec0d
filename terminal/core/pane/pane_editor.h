#pragma once

#include "core/pane/pane_model.h"

#include <QObject>

#include <utility>

namespace kelvo {

// Editing on a pane's bytes, without a widget: the caret and the selection as byte offsets (never
// between the CR and the LF of one break), the edits the user makes, and one level of undo.
//
// The editor follows its model: when the content is replaced as a whole it forgets caret,
// selection and undo; when someone else edits it, the caret stays on the same bytes where it can,
// the undo (which no longer fits) is dropped, and editedElsewhere() tells the view.
class PaneEditor : public QObject {
    Q_OBJECT
public:
    explicit PaneEditor(QObject *parent = nullptr);

    void setModel(PaneModel *model);
    PaneModel *model() const { return m_model; }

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
    // Removes the selection or, without one, the bytes between the caret and `pos`.
    bool eraseTo(qsizetype pos);
    // Undoes the last edit; a second undo takes the first one back.
    bool undo();
    bool isUndoAvailable() const { return m_undo.valid; }

    // The bytes of typed or pasted text (see codePageBytes: a character outside Latin-1 is "?");
    // pasted text has its line breaks made CR LF.
    static QByteArray bytesOf(const QString &text, bool pasted);

signals:
    // The model was edited by someone other than this editor; caret and selection have followed.
    void editedElsewhere();

private:
    void reset();
    void followEditElsewhere(qsizetype pos, qsizetype removed, qsizetype added);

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
