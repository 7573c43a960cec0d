#include "core/pane/hex_row.h"

#include <QByteArray>

namespace kelvo {

QString hexBytes(QByteArrayView bytes, qsizetype mark)
{
    QString text = QString::fromLatin1(bytes.toByteArray().toHex(' '));
    if (mark >= 0 && mark < bytes.size()) {
        text.insert(3 * mark + 2, u']');
        text.insert(3 * mark, u'[');
    }
    return text;
}

QString HexRow::text(qint64 offset, QByteArrayView bytes)
{
    bytes = bytes.first(qMin<qsizetype>(bytes.size(), kBytes));
    QString row = QStringLiteral("%1  ").arg(offset, kOffsetDigits, 16, QLatin1Char('0'));
    row += hexBytes(bytes);
    row = row.toUpper().leftJustified(kCharsColumn, u' ');
    for (const char c : bytes) {
        const auto b = uchar(c);
        row += b < 0x20 || (b >= 0x7f && b < 0xa0) ? QChar(u'.') : QChar(char16_t(b));
    }
    return row;
}

} // namespace kelvo
