#pragma once

#include <QString>

namespace tqv {

// The editing rules of a masked field, kept apart from any widget. A mask is a pattern
// followed by ";1;" and the blank character, e.g. "999.999.999.999;1; ": "9" takes a digit,
// "A" a letter or digit, anything else is a separator that stays in the text. The text always
// has the pattern's full width; an empty position holds the blank.
class MaskedText {
public:
    MaskedText() = default;
    explicit MaskedText(const QString &mask);

    // An empty pattern makes a plain field: any text, no rules.
    bool isPlain() const { return m_pattern.isEmpty(); }
    QString mask() const { return m_mask; }
    int width() const { return int(m_pattern.size()); }

    QString text() const { return m_text; }
    // Splits at the separators, writes each piece into its group from the left and pads it
    // with blanks or cuts it; groups the text lacks stay blank.
    void setText(const QString &text);

    bool isSeparator(int pos) const;
    bool accepts(int pos, QChar c) const;

    // Types one character at a cursor position (0..width). Returns the new cursor position,
    // or -1 when the character is refused (nothing changes then).
    int type(int cursor, QChar c);
    // Blanks the editable positions in [from, to).
    void blank(int from, int to);
    // Backspace: blanks the editable position before the cursor; returns the new cursor.
    int erasePrevious(int cursor);

    // First editable position at or after pos, or width() when none is left.
    int nextEditable(int pos) const;

private:
    QString m_mask;
    QString m_pattern;
    QChar m_blank = QLatin1Char(' ');
    QString m_text;
};

} // namespace tqv
