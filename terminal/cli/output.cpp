#include "cli/output.h"

#include <cerrno>
#include <cstring>

namespace kelvo {

bool write(FILE *stream, const QByteArray &bytes)
{
    const bool whole =
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    return fflush(stream) == 0 && whole;
}

bool write(FILE *stream, const QString &text)
{
    return write(stream, text.toLocal8Bit());
}

bool writeOutput(const QByteArray &bytes)
{
    errno = 0;
    if (write(stdout, bytes))
        return true;
    const int error = errno != 0 ? errno : EIO;
    cannot(QStringLiteral("cannot write to standard output: %1")
               .arg(QString::fromLocal8Bit(strerror(error))));
    return false;
}

int usage(const QString &text)
{
    write(stderr, QStringLiteral("kelvo-loopback: %1 (see --help)\n").arg(text));
    return kCannotRun;
}

int cannot(const QString &text)
{
    write(stderr, QStringLiteral("kelvo-loopback: %1\n").arg(text));
    return kCannotRun;
}

} // namespace kelvo
