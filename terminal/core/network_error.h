#pragma once

#include <QString>
#include <stdexcept>

// An error of the network side with the exact text the user is shown. Thrown inside the core;
// the window's error report catches it like any other exception.
class NetworkError : public std::runtime_error {
public:
    explicit NetworkError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The system's own description of an error number (strerror).
QString systemErrorText(int errnum);
// The system's description of a resolver failure (gai_strerror; errno for EAI_SYSTEM).
QString lookupErrorText(int gaiCode);

// An error that a socket operation returned: receive, send, connect, name lookup.
QString operationErrorText(int code, const QString &systemText, const QString &api);
// An error flagged on a connection notice, such as a connect that the peer refused.
QString asyncErrorText(int code);
// A datagram send that failed for another reason than its size.
QString datagramErrorText(int code, const QString &systemText);
// The datagram did not fit the network stack.
QString datagramTooBigText();
