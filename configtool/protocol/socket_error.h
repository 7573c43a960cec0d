#pragma once

#include <QHostAddress>

namespace tqv {

// Native socket helpers shared by the two endpoints. Qt's socket errors carry no system
// error number, and the messages the user sees name it, so the system calls that can fail
// in a way the user must hear about are made here, on descriptors that QUdpSocket then owns.

// What opening a port that another socket holds fails with (code EADDRINUSE, api "bind").
inline constexpr char kAddressInUseText[] =
    "Could not bind socket. Address and port are already in use.";

// A ProtocolError for the refused call: "Socket Error # <errno>" + line break + the system's
// description.
[[noreturn]] void throwSocketError(int error, const char *api);

// A new IPv4 datagram socket with broadcast permitted, bound to address:port without address
// sharing, or with `shared`, shared with other sockets that ask for sharing too (never with
// one that does not). Throws ProtocolError: "Could not bind socket. Address and port are
// already in use." for EADDRINUSE, the socket error text otherwise. Returns the descriptor.
int openBroadcastSocket(const QHostAddress &address, quint16 port, bool shared = false);

} // namespace tqv
