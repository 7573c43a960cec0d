#include "core/network_error.h"

#include <QRegularExpression>

#include <cstring>
#include <netdb.h>

namespace kelvo {

QString systemErrorText(int errnum)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(errnum, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

QString lookupErrorText(int gaiCode)
{
    return QString::fromLocal8Bit(gai_strerror(gaiCode));
}

QString operationErrorText(int code, const QString &systemText, const QString &api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(systemText)
        .arg(code)
        .arg(api);
}

QString asyncErrorText(int code)
{
    return QStringLiteral("Asynchronous socket error %1").arg(code);
}

QString datagramErrorText(int code, const QString &systemText)
{
    return QStringLiteral("Socket Error # %1\n%2").arg(code).arg(systemText);
}

QString datagramTooBigText()
{
    return QStringLiteral("Package Size Too Big.");
}

QString systemTextOf(const QString &message)
{
    static const QRegularExpression async(QStringLiteral("^Asynchronous socket error (-?\\d+)$"));
    static const QRegularExpression operation(
        QStringLiteral("^Windows socket error: (.*) \\(-?\\d+\\), on API '[^']*'$"));
    static const QRegularExpression datagram(QStringLiteral("^Socket Error # -?\\d+\n(.*)$"));
    if (const auto m = async.match(message); m.hasMatch())
        return systemErrorText(m.captured(1).toInt());
    if (const auto m = operation.match(message); m.hasMatch())
        return m.captured(1);
    if (const auto m = datagram.match(message); m.hasMatch())
        return m.captured(1);
    return message;
}

} // namespace kelvo
