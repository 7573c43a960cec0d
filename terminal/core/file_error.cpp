#include "core/file_error.h"

#include "core/name_table.h"

#include <QFileInfo>
#include <cstring>

namespace kelvo {

namespace {
constexpr NameTable kActions{std::array<Name<FileError::Action>, 3>{{
    {FileError::Action::Open, "open"},
    {FileError::Action::Save, "save"},
    {FileError::Action::Write, "write"},
}}};

QString systemText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}
} // namespace

FileError::FileError(Action action, const QString &path, int errorNumber)
    : FileError(action, path, errorNumber, systemText(errorNumber))
{
}

FileError::FileError(Action action, const QString &path, int errorNumber, const QString &reason)
    : TerminalError(messageFor(action, path, reason)), m_action(action),
      m_path(QFileInfo(path).absoluteFilePath()), m_errorNumber(errorNumber), m_reason(reason)
{
}

QString FileError::messageFor(Action action, const QString &path, const QString &reason)
{
    // One arg() for all three, so that a "%1" inside a path or a reason stays as it is.
    return QStringLiteral("Cannot %1 file \"%2\". %3")
        .arg(kActions.word(action), QFileInfo(path).absoluteFilePath(), reason);
}

} // namespace kelvo
