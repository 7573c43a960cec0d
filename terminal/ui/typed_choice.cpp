#include "ui/typed_choice.h"

#include <QComboBox>
#include <QLineEdit>

#include <limits>

namespace kelvo {

void chooseByTypedText(QComboBox *box)
{
    QLineEdit *edit = box->lineEdit();
    QObject::connect(edit, &QLineEdit::textEdited, box, [box, edit](const QString &text) {
        const int match = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (match == box->currentIndex())
            return;
        // Choosing no item empties the edit part; the user's text and caret stay as they were.
        const int caret = edit->cursorPosition();
        box->setCurrentIndex(match);
        if (edit->text() != text)
            edit->setText(text);
        edit->setCursorPosition(caret);
    });
}

void liftLengthLimit(QLineEdit *edit)
{
    edit->setMaxLength(std::numeric_limits<int>::max());
}

} // namespace kelvo
