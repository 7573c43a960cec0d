#include "cli/usage_error.h"

#include "loopback/run_texts.h"

namespace kelvo {

using RunTexts::printable;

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
