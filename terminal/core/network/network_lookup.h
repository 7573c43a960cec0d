#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace kelvo {

// The IPv4 address of a host: a dotted address is taken as it is, a name goes to the system
// resolver. code is 0 on success, otherwise the resolver's own error code (getaddrinfo).
struct HostLookup {
    int code = 0;
    quint32 address = 0; // network byte order
};

// A dotted IPv4 address, parsed without the resolver; false for anything else.
bool parseDotted(const QString &host, quint32 *address);

HostLookup lookupHost(const QString &host);

// The same lookup without blocking: a name is looked up on a thread of its own, which the program
// never waits for; a dotted address is parsed at once. Called on the application's thread; done
// runs later from its event loop, and not at all when context is gone by then.
void lookupHostAsync(const QString &host, QObject *context, std::function<void(HostLookup)> done);

// The lookup for a caller that needs the address before it can go on (a datagram send): the
// event loop keeps running meanwhile, user input held back, so the program still paints and
// can end while a name server takes its time. nullopt when the application began to quit
// before the answer came.
std::optional<HostLookup> lookupHostWaiting(const QString &host);

} // namespace kelvo
