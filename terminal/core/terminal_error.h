#pragma once

#include <QString>
#include <exception>

namespace kelvo {

// The one kind of error the terminal's cores throw. Its message is the exact text the user sees;
// the window's error report adds the closing full stop, so messages here carry none of their own
// unless the text itself ends in one.
class TerminalError : public std::exception {
public:
    explicit TerminalError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace kelvo
