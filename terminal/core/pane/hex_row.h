#pragma once

#include <QByteArrayView>
#include <QString>

namespace kelvo {

// Bytes as two lower-case hexadecimal digits each, joined by one space ("00 0f ff"); the byte at
// `mark`, when there is one, in brackets ("00 [0f] ff").
QString hexBytes(QByteArrayView bytes, qsizetype mark = -1);

// One row of a pane's hex dump: the offset of its first byte, up to kBytes bytes in hex and the
// same bytes as characters, control bytes as ".":
//
//   00000000  48 65 6C 6C 6F 0D 0A 00 FF                       Hello...\u00ff
//
// Every byte takes three columns, a blank and two digits; missing bytes of the last row are
// blank, so the characters always start at charsColumn.
namespace HexRow {
constexpr int kBytes = 16;
constexpr int kOffsetDigits = 8;

QString text(qint64 offset, QByteArrayView bytes);

// Where the parts stand in text(): the offset at 0, byte i's digits, the characters.
constexpr int byteColumn(int i)
{
    return kOffsetDigits + 2 + 3 * i;
}
constexpr int kCharsColumn = kOffsetDigits + 1 + 3 * kBytes + 2;

// Painted, a row is the same parts at the same places, except that each blank before the
// characters takes half a cell: 16 bytes then fit within a pane of 66 cells.
constexpr qreal paintedCell(int column)
{
    const int blanks = column <= kOffsetDigits  ? 0
                       : column >= kCharsColumn ? kCharsColumn - kOffsetDigits - 2 * kBytes
                                                : 2 + (column - byteColumn(0)) / 3;
    return column - 0.5 * blanks;
}
} // namespace HexRow

} // namespace kelvo
