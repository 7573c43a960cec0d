#include "core/regular_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {

namespace {

QString notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    const char *kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "another kind of file";
    return QStringLiteral("Not a regular file: %1").arg(QLatin1String(kind));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

int openRegularFile(const QString &path, int flags, mode_t mode, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at first, so that a pipe is named as one rather than by the error a non-blocking
    // open of it gives (no reader: ENXIO).
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = notRegular(st.st_mode);
        errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return -1;
    }
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        *why = systemReason(errno);
        return -1;
    }
    // Whatever took the name's place in the meantime is looked at again, on what was opened.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        *why = systemReason(error);
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = notRegular(st.st_mode);
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

} // namespace kelvo
