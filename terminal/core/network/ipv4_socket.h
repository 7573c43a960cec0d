#pragma once

#include <QtGlobal>

class QSocketNotifier;

namespace kelvo {

// A non-blocking IPv4 socket bound to every local address, or why it could not be made.
struct BoundSocket {
    int fd = -1;
    int error = 0;              // errno of the call that failed
    const char *call = nullptr; // "socket" or "bind"
};

// Both the TCP server and the UDP receiver listen on all local addresses; they only differ in
// the socket type and in whether a port that was just released may be taken again at once.
BoundSocket bindAnyIpv4(int type, quint16 port, bool reuseAddress);

// The local port a socket is bound to, 0 when there is none or it cannot be read.
quint16 boundPort(int fd);

// Stops watching a socket and closes it. The notifier goes later, since this may run inside its
// own activation; either part may already be gone. Both are reset.
void releaseSocket(QSocketNotifier *&notifier, int &fd);

} // namespace kelvo
