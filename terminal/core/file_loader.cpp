#include "core/file_loader.h"

#include "core/file_error.h"
#include "core/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kelvo {

QByteArray toCrLf(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 16 + 2);
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r') {
            out.append("\r\n", 2);
            if (i + 1 < n && data[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n", 2);
        } else {
            out.append(c);
        }
    }
    return out;
}

static FileError cannotOpen(const QString &path, const QString &reason, int errorNumber = 0)
{
    return FileError(FileError::Action::Open, path, errorNumber, reason);
}

QByteArray loadFileAsCrLf(const QString &path)
{
    QString why;
    const int fd = openRegularFile(path, O_RDONLY, 0, &why);
    if (fd < 0)
        throw cannotOpen(path, why, errno);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotOpen(path, file.errorString());
    }
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw cannotOpen(path, file.errorString());
    return toCrLf(raw);
}

} // namespace kelvo
