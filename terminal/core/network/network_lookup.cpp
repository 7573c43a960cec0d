#include "core/network/network_lookup.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <system_error>
#include <thread>

namespace kelvo {

bool parseDotted(const QString &host, quint32 *address)
{
    const QByteArray text = host.toLocal8Bit();
    in_addr dotted{};
    if (text.isEmpty() || inet_pton(AF_INET, text.constData(), &dotted) != 1)
        return false;
    *address = dotted.s_addr;
    return true;
}

HostLookup lookupHost(const QString &host)
{
    HostLookup result;
    if (parseDotted(host, &result.address))
        return result;
    const QByteArray name = host.toLocal8Bit();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    result.code = getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (result.code == 0) {
        result.address = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(list);
    }
    return result;
}

namespace {
struct LookupJob {
    QString host;
    QPointer<QObject> context; // only looked at on the context's thread
    std::function<void(HostLookup)> done;
    HostLookup result;
};

// Finished lookups come back to the program's thread through one relay object. A lookup may
// hang for minutes on a name server that never answers; the program must not wait for it when
// it ends, so lookups run on detached threads, and one that finishes after the relay has gone
// (the application is ending) has nobody left to tell. The mutex outlives every static.
std::mutex &relayMutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}
QObject *g_relay = nullptr; // guarded by relayMutex()

class LookupRelay : public QObject {
public:
    using QObject::QObject;
    ~LookupRelay() override
    {
        const std::lock_guard lock(relayMutex());
        g_relay = nullptr;
    }
};

// On the thread that starts lookups, while the application exists.
void ensureRelay()
{
    const std::lock_guard lock(relayMutex());
    if (!g_relay && QCoreApplication::instance())
        g_relay = new LookupRelay(QCoreApplication::instance());
}

void deliver(const std::shared_ptr<LookupJob> &job)
{
    const std::lock_guard lock(relayMutex());
    if (!g_relay)
        return;
    QMetaObject::invokeMethod(
        g_relay,
        [job] {
            if (job->context)
                job->done(job->result);
        },
        Qt::QueuedConnection);
}
} // namespace

void lookupHostAsync(const QString &host, QObject *context, std::function<void(HostLookup)> done)
{
    ensureRelay();
    auto job = std::make_shared<LookupJob>();
    job->host = host;
    job->context = context;
    job->done = std::move(done);
    // A dotted address needs no resolver, so it never waits behind a name that hangs.
    if (parseDotted(host, &job->result.address)) {
        deliver(job);
        return;
    }
    try {
        std::thread([job] {
            job->result = lookupHost(job->host);
            deliver(job);
        }).detach();
    } catch (const std::system_error &) {
        job->result.code = EAI_AGAIN; // no thread to be had: a temporary failure of the lookup
        deliver(job);
    }
}

std::optional<HostLookup> lookupHostWaiting(const QString &host)
{
    HostLookup result;
    if (parseDotted(host, &result.address))
        return result;
    QEventLoop loop;
    lookupHostAsync(host, &loop, [&](HostLookup found) {
        result = found;
        loop.exit(1);
    });
    // Quitting the application ends every running loop, this one with another code.
    if (loop.exec(QEventLoop::ExcludeUserInputEvents) != 1)
        return std::nullopt;
    return result;
}

} // namespace kelvo
