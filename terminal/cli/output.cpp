#include "cli/output.h"

#include "loopback/output_file.h"

namespace kelvo {

bool write(FILE *stream, const QByteArray &bytes)
{
    return writeStream(stream, bytes);
}

bool write(FILE *stream, const QString &text)
{
    return write(stream, text.toLocal8Bit());
}

bool writeOutput(const QByteArray &bytes)
{
    QString why;
    if (writeStream(stdout, bytes, &why))
        return true;
    cannot(QStringLiteral("cannot write to standard output: %1").arg(why));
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
