#pragma once

#include <QObject>
#include <QString>
#include <functional>

// The IPv4 address of a host: a dotted address is taken as it is, a name goes to the system
// resolver. code is 0 on success, otherwise the resolver's own error code (getaddrinfo).
struct HostLookup {
    int code = 0;
    quint32 address = 0; // network byte order
};

HostLookup lookupHost(const QString &host);

// The same lookup on a worker thread; done runs on the thread of context, and not at all
// when context is gone by then.
void lookupHostAsync(const QString &host, QObject *context, std::function<void(HostLookup)> done);
