/*
 * Converts and splits texts held as bytes, with strict rules and no dependence on locale. The two
 * converters check every character, collect the digits in a wider or unsigned value, and narrow to
 * qint32 only at the end. Bad text leaves through one throwing helper. checkRange is meant to run
 * after a converter, since it takes the converted value along with the text to quote.
 */
#include "protocol/conversions.h"

#include "protocol/protocol_error.h"

#include <limits>

namespace tqv {

namespace {

[[noreturn]] void notAnInteger(const QByteArray &text)
{
    throw ProtocolError(
        QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(text)));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray trimText(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The cast matters where char is signed: a Latin-1 letter such as 0xE9 would otherwise compare
    // as negative and be trimmed like a space.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.mid(begin, end - begin);
}

qint32 strToIntChecked(const QByteArray &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n)
        notAnInteger(text);
    // Accumulate as a negative number so that -2147483648 fits.
    qint64 value = 0;
    for (; i < n; ++i) {
        if (!isDigit(text[i]))
            notAnInteger(text);
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value far from qint64 overflow, however long the text
        // is. 2147483648 passes here and is settled below: with '-' it fits, without it the text
        // is refused.
        if (value > qint64(1) << 31)
            notAnInteger(text);
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        notAnInteger(text);
    return static_cast<qint32>(value);
}

qint32 hexParaInteiro(const QByteArray &text)
{
    const QByteArray withDollar = '$' + text;
    // Eight digits fill the 32 bits of value exactly, so this limit keeps the shift below from
    // dropping leading digits.
    if (text.isEmpty() || text.size() > 8)
        notAnInteger(withDollar);
    quint32 value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0)
            notAnInteger(withDollar);
        value = (value << 4) | quint32(digit);
    }
    return static_cast<qint32>(value);
}

QList<QByteArray> splitText(const QByteArray &text, char separator, int pieces)
{
    QList<QByteArray> result;
    QByteArray rest = text;
    // "1/2" in three pieces gives "1", an empty piece and "2": the leftover goes to the last
    // piece. Surplus separators stay in it too, so "1/2/3/4" ends with "3/4".
    for (int i = 0; i + 1 < pieces; ++i) {
        const qsizetype at = rest.indexOf(separator);
        if (at < 0) {
            result.append(QByteArray());
            continue;
        }
        result.append(rest.left(at));
        rest.remove(0, at + 1);
    }
    if (pieces > 0)
        result.append(rest);
    return result;
}

qint32 checkRange(qint32 value, const QByteArray &text, qint32 low, qint32 high)
{
    if (value < low || value > high) {
        // One arg() call: a "%2" typed into the text must stay text.
        throw ProtocolError(
            QStringLiteral("'%1' is out of range (%2 to %3)")
                .arg(QString::fromLatin1(text), QString::number(low), QString::number(high)));
    }
    return value;
}

} // namespace tqv
