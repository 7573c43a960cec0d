#pragma once

#include "core/masked_text.h"

#include <QClipboard>
#include <QLineEdit>

namespace tqv {

// A line edit that follows MaskedText's rules instead of QLineEdit's own input mask:
// overwrite typing, separators skipped, a group's separator jumps to the next group,
// refused keys beep, and Escape brings back the text the field had when it took the focus.
class MaskEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)

public:
    explicit MaskEdit(QWidget *parent = nullptr);

    QString editMask() const { return m_core.mask(); }
    void setEditMask(const QString &mask);

    // Hides QLineEdit::setText on purpose: every text goes through the mask.
    void setText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void typeText(const QString &chars);
    void display(int cursor);
    void paste(QClipboard::Mode mode = QClipboard::Clipboard);

    MaskedText m_core;
    QString m_focusText;
};

} // namespace tqv
