#include "station/input_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kelvo {

namespace {

QString sizeText(qint64 bytes)
{
    if (bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

QString inputFileProblem(const QFile &file, qint64 maxBytes)
{
    // The open descriptor is asked, not the name: what was opened is what gets read.
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (st.st_size > maxBytes)
        return QStringLiteral("larger than %1").arg(sizeText(maxBytes));
    return QString();
}

InputFile readInputFile(const QString &path, const QString &what, qint64 maxBytes)
{
    InputFile in;
    const auto fail = [&](const QString &why) {
        in.error = QStringLiteral("cannot read %1 %2: %3").arg(what, path, why);
        in.content.clear();
        return in;
    };
    // Asked by name first, so that a pipe is refused before an open that would wait for a
    // writer.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (const QString problem = inputFileProblem(file, maxBytes); !problem.isEmpty())
        return fail(problem);
    // A file that grows while it is read stops at the bound all the same.
    in.content = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (in.content.size() > maxBytes)
        return fail(QStringLiteral("larger than %1").arg(sizeText(maxBytes)));
    return in;
}

} // namespace kelvo
