#pragma once

class QComboBox;
class QLineEdit;

namespace kelvo {

// A drop-down box with an edit part chooses by what it shows: once the user types, the item whose
// text is exactly the typed text is chosen, and with any other text (a prefix, another letter
// case, nothing at all) no item is. Left alone, the box would keep the item chosen before, while
// showing text that names another one or none; the window reads the chosen item, so what it
// opened would not be what the box says. Text set by the program is not typing and chooses
// nothing.
void chooseByTypedText(QComboBox *box);

// An edit that takes any length of text: Qt's default cuts what is typed or pasted at 32767
// characters.
void liftLengthLimit(QLineEdit *edit);

} // namespace kelvo
