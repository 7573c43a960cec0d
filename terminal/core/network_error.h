#pragma once

#include "core/terminal_error.h"

#include <QString>

namespace kelvo {

// An error of the network side with the exact text the user is shown. Thrown inside the core;
// the window's error report catches it like every other error of the terminal.
class NetworkError : public TerminalError {
public:
    using TerminalError::TerminalError;
};

// The system's own description of an error number (strerror).
QString systemErrorText(int errnum);
// The system's description of a resolver failure (gai_strerror).
QString lookupErrorText(int gaiCode);

// An error that a socket operation returned: receive, send, connect, name lookup.
QString operationErrorText(int code, const QString &systemText, const QString &api);
// An error flagged on a connection notice, such as a connect that the peer refused.
QString asyncErrorText(int code);
// A datagram send that failed for another reason than its size.
QString datagramErrorText(int code, const QString &systemText);
// The datagram did not fit the network stack.
QString datagramTooBigText();
// The system's own words inside one of the texts above ("Connection refused" from
// "Asynchronous socket error 111", "Address already in use" from "Windows socket error: ...");
// any other text comes back as it is.
QString systemTextOf(const QString &message);

} // namespace kelvo
