#include "core/masked_text.h"

#include <QStringList>

namespace tqv {

namespace {

bool isDigitSlot(QChar p)
{
    return p == QLatin1Char('9') || p == QLatin1Char('0') || p == QLatin1Char('#');
}

bool isAlnumSlot(QChar p)
{
    return p == QLatin1Char('A') || p == QLatin1Char('a');
}

bool isLetterSlot(QChar p)
{
    return p == QLatin1Char('L') || p == QLatin1Char('l');
}

bool isSlot(QChar p)
{
    return isDigitSlot(p) || isAlnumSlot(p) || isLetterSlot(p);
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

} // namespace

MaskedText::MaskedText(const QString &mask) : m_mask(mask)
{
    // "pattern;1; ": the middle flag (keep separators in the text) is the only form we use;
    // the last character stands for a blank position.
    const QStringList parts = mask.split(QLatin1Char(';'));
    m_pattern = parts.value(0);
    if (parts.size() >= 3 && !parts.at(2).isEmpty())
        m_blank = parts.at(2).at(0);
    setText(QString());
}

bool MaskedText::isSeparator(int pos) const
{
    return pos >= 0 && pos < width() && !isSlot(m_pattern.at(pos));
}

bool MaskedText::accepts(int pos, QChar c) const
{
    if (pos < 0 || pos >= width())
        return false;
    const QChar p = m_pattern.at(pos);
    if (isDigitSlot(p))
        return isAsciiDigit(c);
    if (isAlnumSlot(p))
        return isAsciiDigit(c) || isAsciiLetter(c);
    if (isLetterSlot(p))
        return isAsciiLetter(c);
    return false;
}

void MaskedText::setText(const QString &text)
{
    if (isPlain()) {
        m_text = text;
        return;
    }
    QString result(width(), m_blank);
    QString rest = text;
    bool restLeft = true;
    int pos = 0;
    while (pos < width()) {
        // One group: the run of slots up to the next separator (or the end).
        int end = pos;
        while (end < width() && !isSeparator(end))
            ++end;
        QString piece;
        if (end < width()) {
            const QChar separator = m_pattern.at(end);
            const qsizetype at = restLeft ? rest.indexOf(separator) : -1;
            if (at >= 0) {
                piece = rest.left(at);
                rest = rest.mid(at + 1);
            } else if (restLeft) {
                piece = rest;
                restLeft = false;
            }
        } else if (restLeft) {
            piece = rest;
            restLeft = false;
        }
        for (int i = 0; i < end - pos && i < piece.size(); ++i)
            result[pos + i] = piece.at(i);
        if (end < width())
            result[end] = m_pattern.at(end);
        pos = end + 1;
    }
    m_text = result;
}

int MaskedText::nextEditable(int pos) const
{
    while (pos < width() && isSeparator(pos))
        ++pos;
    return pos;
}

int MaskedText::type(int cursor, QChar c)
{
    if (isPlain())
        return -1;
    // The separator that ends the current group jumps to the start of the next group.
    int sep = cursor;
    while (sep < width() && !isSeparator(sep))
        ++sep;
    if (sep < width() && c == m_pattern.at(sep))
        return nextEditable(sep + 1);

    const int pos = nextEditable(cursor);
    if (pos >= width() || !accepts(pos, c))
        return -1;
    m_text[pos] = c;
    // The cursor stays in front of a separator that follows, so that typing that separator
    // next still means "end of this group" and does not skip a whole group.
    return pos + 1;
}

void MaskedText::blank(int from, int to)
{
    for (int i = qMax(0, from); i < qMin(to, width()); ++i) {
        if (!isSeparator(i))
            m_text[i] = m_blank;
    }
}

int MaskedText::erasePrevious(int cursor)
{
    int pos = qMin(cursor, width()) - 1;
    while (pos >= 0 && isSeparator(pos))
        --pos;
    if (pos < 0)
        return 0;
    m_text[pos] = m_blank;
    return pos;
}

} // namespace tqv
