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

// Exit statuses of tqv-config.
enum ExitStatus { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

} // namespace tqv
