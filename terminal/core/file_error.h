#pragma once

#include "core/terminal_error.h"

#include <QString>

namespace kelvo {

// A file the terminal could not open, save or write: what was being done, the file's full path,
// the system's error number (0 where only Qt's words are known) and the reason in words. Its
// message is "Cannot open file "<full path>". <reason>" (save, write alike), built here alone.
class FileError : public TerminalError {
public:
    enum class Action { Open, Save, Write };

    // The reason is the system's text for errorNumber.
    FileError(Action action, const QString &path, int errorNumber);
    FileError(Action action, const QString &path, int errorNumber, const QString &reason);

    Action action() const { return m_action; }
    const QString &path() const { return m_path; }
    int errorNumber() const { return m_errorNumber; }
    const QString &reason() const { return m_reason; }

    static QString messageFor(Action action, const QString &path, const QString &reason);

private:
    Action m_action;
    QString m_path;
    int m_errorNumber;
    QString m_reason;
};

} // namespace kelvo
