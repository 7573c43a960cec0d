/*
 * Each factory picks a form, windowText() lays out the message for it, and the constructor passes
 * that text to the base class and keeps the parts as fields. The two free functions supply the
 * system's wording. One takes errno values and the other resolver codes, which are separate
 * numberings and must not be swapped.
 */
#include "core/network/network_error.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace kelvo {

QString systemErrorText(int errnum)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(errnum, buffer, sizeof buffer);
    // The QString holds its own converted copy, so the result stays valid after buffer is gone.
    return QString::fromLocal8Bit(text);
}

QString lookupErrorText(int gaiCode)
{
    return QString::fromLocal8Bit(gai_strerror(gaiCode));
}

// The base class is initialised first, so message() can already be read when a Plain error fills
// m_systemText from it.
NetworkError::NetworkError(Form form, int code, const QString &systemText, const QString &api)
    : TerminalError(windowText(form, code, systemText, api)), m_code(code),
      m_systemText(form == Form::Plain ? message() : systemText), m_api(api)
{
}

QString NetworkError::windowText(Form form, int code, const QString &systemText, const QString &api)
{
    switch (form) {
    case Form::Operation:
        return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
            .arg(systemText)
            .arg(code)
            .arg(api);
    case Form::Asynchronous:
        return QStringLiteral("Asynchronous socket error %1").arg(code);
    case Form::Datagram:
        return QStringLiteral("Socket Error # %1\n%2").arg(code).arg(systemText);
    case Form::Plain:
        break;
    }
    return systemText;
}

NetworkError NetworkError::operation(int code, const QString &systemText, const QString &api)
{
    return NetworkError(Form::Operation, code, systemText, api);
}

NetworkError NetworkError::asynchronous(int code)
{
    // The message shows only the number; the system's words are reachable through systemText()
    // alone.
    return NetworkError(Form::Asynchronous, code, systemErrorText(code), QString());
}

NetworkError NetworkError::datagram(int code, const QString &systemText)
{
    return NetworkError(Form::Datagram, code, systemText, QString());
}

NetworkError NetworkError::datagramTooBig()
{
    return NetworkError(Form::Plain, EMSGSIZE, QStringLiteral("Package Size Too Big."), QString());
}

NetworkError NetworkError::plain(const QString &text)
{
    return NetworkError(Form::Plain, 0, text, QString());
}

} // namespace kelvo
