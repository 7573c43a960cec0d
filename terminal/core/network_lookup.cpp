#include "network_lookup.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netdb.h>

HostLookup lookupHost(const QString &host)
{
    HostLookup result;
    const QByteArray name = host.toLocal8Bit();
    in_addr dotted{};
    if (!name.isEmpty() && inet_pton(AF_INET, name.constData(), &dotted) == 1) {
        result.address = dotted.s_addr;
        return result;
    }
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
} // namespace

void lookupHostAsync(const QString &host, QObject *context, std::function<void(HostLookup)> done)
{
    auto job = std::make_shared<LookupJob>();
    job->host = host;
    job->context = context;
    job->done = std::move(done);
    QThreadPool::globalInstance()->start([job] {
        job->result = lookupHost(job->host);
        // A lookup that outlives the program has nobody left to tell.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [job] {
                if (job->context)
                    job->done(job->result);
            },
            Qt::QueuedConnection);
    });
}
