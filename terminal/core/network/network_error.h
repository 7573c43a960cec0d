#pragma once

#include "core/terminal_error.h"

#include <QString>

namespace kelvo {

// An error of the network side. It keeps what happened as fields (the error number, the call
// that failed, the system's own words) and builds the exact text the user is shown from them
// once, here; callers that are no window (kelvo-loopback) read the fields instead of the text.
// Thrown inside the core; the window's error report catches it like every other error of the
// terminal.
class NetworkError : public TerminalError {
public:
    // A socket operation that failed: receive, send, connect, name lookup.
    // "Windows socket error: <systemText> (<code>), on API '<api>'"
    static NetworkError operation(int code, const QString &systemText, const QString &api);
    // An error flagged on a connection notice, such as a connect that the peer refused.
    // "Asynchronous socket error <code>"; the system's words are those of the error number.
    static NetworkError asynchronous(int code);
    // A datagram socket that failed for another reason than a datagram's size.
    // "Socket Error # <code>\n<systemText>"
    static NetworkError datagram(int code, const QString &systemText);
    // The datagram did not fit the network stack: "Package Size Too Big.".
    static NetworkError datagramTooBig();
    // An error of the terminal's own with no system call behind it (a port that is no number,
    // a client index outside the list); the text is all there is.
    static NetworkError plain(const QString &text);

    // The error number (errno, or the resolver's code for a lookup); 0 for a plain error.
    int code() const noexcept { return m_code; }
    // The call that failed ("bind", "recv", "ASync Lookup"); empty where the text names none.
    const QString &api() const noexcept { return m_api; }
    // The system's own description of the error ("Connection refused"); for an error that has
    // none of its own (a plain one, the datagram size) the whole text.
    const QString &systemText() const noexcept { return m_systemText; }

private:
    enum class Form { Operation, Asynchronous, Datagram, Plain };
    NetworkError(Form form, int code, const QString &systemText, const QString &api);
    static QString windowText(Form form, int code, const QString &systemText, const QString &api);

    int m_code;
    QString m_systemText;
    QString m_api;
};

// The system's own description of an error number (strerror).
QString systemErrorText(int errnum);
// The system's description of a resolver failure (gai_strerror).
QString lookupErrorText(int gaiCode);

} // namespace kelvo
