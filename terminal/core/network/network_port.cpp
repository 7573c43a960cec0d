/*
 * Scans the text once, past blanks, sign and base prefix, then builds the number digit by digit
 * and gives up at the first character that does not fit, a trailing blank included.
 */
#include "core/network/network_port.h"

namespace kelvo {

std::optional<quint16> portFromText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).unicode() <= 32)
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' &&
               (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    // Blank text ends here, and so does a sign or prefix without digits, such as "-" or "0x".
    if (i == n)
        return std::nullopt;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0 || digit >= base)
            return std::nullopt;
        // "$1F" gives 1, then 1 * 16 + 15 = 31; "65536" reaches 6553, then 65536, and is refused.
        value = value * base + digit;
        // Past the port range nothing can bring it back; stop before it could overflow.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    // "-0" still counts as port 0.
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<quint16>(value);
}

} // namespace kelvo
