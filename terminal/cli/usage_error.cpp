#include "cli/usage_error.h"

namespace kelvo {

namespace {

// A value as a line can show it: a control character (a NUL from a plan cell) as \xNN.
QString printable(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString UsageError::message() const
{
    // One arg() with every part, so that a '%1' inside a name or a value stays as it is.
    QString text;
    switch (kind) {
    case Kind::InvalidValue:
        text = QStringLiteral("invalid value '%1' for --%2: %3")
                   .arg(printable(value), option, expected);
        break;
    case Kind::UnknownOption:
        text = QStringLiteral("unknown option '%1'").arg(option);
        break;
    case Kind::MissingValue:
        text = QStringLiteral("missing value after '%1'").arg(option);
        break;
    case Kind::Other:
        text = expected;
        break;
    }
    return where.isEmpty() ? text : QStringLiteral("%1: %2").arg(where, text);
}

} // namespace kelvo
