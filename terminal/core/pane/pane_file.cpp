#include "core/pane/pane_file.h"

#include "core/file_error.h"
#include "core/pane/pane_model.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

namespace kelvo {

namespace {

FileError cannotSave(const QString &path, const QString &reason, int errorNumber = 0)
{
    return FileError(FileError::Action::Save, path, errorNumber, reason);
}

// Writes every span; returns false when a write fails. A short write is followed by another, so
// that the failure comes with the system's reason for it.
bool writeAll(QFileDevice &file, const PaneModel &pane)
{
    bool ok = true;
    pane.forEachSpan(0, pane.size(), [&](QByteArrayView span) {
        while (ok && !span.isEmpty()) {
            const qint64 n = file.write(span.data(), span.size());
            ok = n > 0;
            if (ok)
                span = span.sliced(n);
        }
    });
    return ok && file.flush();
}

} // namespace

void savePaneBytes(const PaneModel &pane, const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        throw cannotSave(path, QStringLiteral("Is a directory"), EISDIR);
    if (info.exists() && !info.isFile()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, pane))
            throw cannotSave(path, file.errorString());
        return;
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered, so a failing write reports the system's reason rather than a later flush's.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw cannotSave(path, file.errorString());
    if (!writeAll(file, pane)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw cannotSave(path, reason);
    }
    if (!file.commit())
        throw cannotSave(path, file.errorString());
}

} // namespace kelvo
