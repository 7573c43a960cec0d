#pragma once

#include <QByteArray>
#include <QList>

namespace tqv {

// Text conversions shared by the codec and the windows. Every failure throws ProtocolError
// with the message the user sees.

// Removes every character of code 32 or less at both ends.
QByteArray trimText(const QByteArray &text);

// Decimal: leading spaces skipped, an optional '+' or '-', one or more digits and nothing
// after them, within the signed 32-bit range. Otherwise "'<text>' is not a valid integer
// value" with the text exactly as given.
qint32 strToIntChecked(const QByteArray &text);

// Hexadecimal: "$" is put in front of the text and the result must be "$" followed by one to
// eight hex digits (either case). Eight digits wrap to the signed 32-bit value ("FFFFFFFF"
// is -1). The error message quotes the text with its "$": "'$' is not a valid integer
// value" for an empty text.
qint32 hexParaInteiro(const QByteArray &text);

// Splits into exactly `pieces` pieces: each of the first pieces-1 is the text before the
// next separator (that much and the separator are consumed); a missing separator yields an
// empty piece and consumes nothing; the last piece is whatever is left.
QList<QByteArray> splitText(const QByteArray &text, char separator, int pieces);

// Throws "'<text>' is out of range (<low> to <high>)" unless low <= value <= high; returns
// value otherwise. `text` is the text that was converted.
qint32 checkRange(qint32 value, const QByteArray &text, qint32 low, qint32 high);

} // namespace tqv
