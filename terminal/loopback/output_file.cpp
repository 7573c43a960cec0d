#include "loopback/output_file.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kelvo {

namespace {

bool writeAll(QFileDevice &file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 n = file.write(bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return file.flush();
}

} // namespace

bool writeWholeFile(const QString &path, QByteArrayView bytes, QString *why)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *why = QStringLiteral("Is a directory");
        return false;
    }
    if (info.exists() && !info.isFile()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, bytes)) {
            *why = file.errorString();
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered, so that a failing write reports the system's reason rather than a later
    // flush's. A disk that takes the bytes but cannot keep them says so at fsync, which
    // commit() would not report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    if (!writeAll(file, bytes)) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

bool writeStream(FILE *stream, QByteArrayView bytes, QString *why)
{
    const size_t n = size_t(bytes.size());
    errno = 0;
    const bool ok = std::fwrite(bytes.data(), 1, n, stream) == n && std::fflush(stream) == 0;
    if (!ok && why)
        *why = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
    return ok;
}

} // namespace kelvo
