#pragma once

#include <QString>

#include <stdexcept>

namespace tqv {

// What tqv-config says before it sends anything: a bad command, option, setting, value, MAC
// address or CSV line. The message is one line for standard error; the exit status is 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &message) : std::runtime_error(message.toUtf8().toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};

// A value as an error quotes it: 'value', at most kQuotedLength characters of it (a cell of
// a hostile CSV file can be megabytes long) and then "...".
inline constexpr int kQuotedLength = 40;
inline QString quoted(const QString &value)
{
    if (value.size() <= kQuotedLength)
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    return QLatin1Char('\'') + value.left(kQuotedLength) + QStringLiteral("'...");
}

// Exit statuses of tqv-config.
enum ExitStatus { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

} // namespace tqv
