#include "cli/converter_link.h"

#include "protocol/broadcast_interfaces.h"
#include "protocol/protocol_error.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace tqv {

namespace {

// What to do when nothing can carry the broadcast, with the cards that could.
QString unreachableHint()
{
    QStringList names;
    for (const InterfaceInfo &nic : chooseBroadcastInterfaces(systemInterfaces()))
        names << nic.name;
    return QStringLiteral("no interface can carry the broadcast; check the cable and the "
                          "interface's state, or name one with --interface (interfaces that "
                          "can: %1)")
        .arg(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
}

} // namespace

QString errorLine(const ProtocolError &e)
{
    // The numbered form is used only when there is a code and the error brings no text of its own.
    if (!e.text().isEmpty() || e.code() == 0)
        return e.message();
    return QStringLiteral("Socket Error # %1: %2").arg(e.code()).arg(e.systemText());
}

ConverterLink::ConverterLink(const NetworkSettings &network, const QStringList &interfaces)
    : m_network(network)
{
    m_sender.setHost(network.destination);
    m_sender.setPort(network.devicePort);
    m_sender.setInterfaces(interfaces);
}

void ConverterLink::listen()
{
    try {
        // A watch in one shell and a set in another both hear the (broadcast) announcements;
        // the window, which never shares, still keeps tqv-config off its port and back.
        m_listener.open(m_network.listenAddress, m_network.toolPort);
    } catch (const ProtocolError &e) {
        if (e.code() == EADDRINUSE)
            throw LinkError(QStringLiteral("port %1 is in use; close TQVEthernetConfig or any "
                                           "other program that uses it")
                                .arg(m_network.toolPort));
        throw LinkError(QStringLiteral("cannot listen on port %1: %2")
                            .arg(m_network.toolPort)
                            .arg(errorLine(e)));
    }
}

AnnouncementSet ConverterLink::discover(int waitMs, const Done &done, const Progress &progress)
{
    AnnouncementSet found;
    QEventLoop loop;
    QTimer ending;
    ending.setSingleShot(true);
    QObject::connect(&ending, &QTimer::timeout, &loop, &QEventLoop::quit);
    ending.start(std::max(0, waitMs));
    m_listener.setHandler([&](const QByteArray &datagram, const QHostAddress &from) {
        const int before = found.size();
        found.add(datagram, from);
        if (found.size() != before && progress)
            progress(found.size());
        if (done && ending.remainingTime() > kConflictGraceMs && done(found))
            ending.start(kConflictGraceMs);
    });
    // The repeats go out within the first half of the wait, so that their answers have time
    // to come; an early end stops them.
    QTimer repeat;
    int sent = 0;
    QObject::connect(&repeat, &QTimer::timeout, &loop, [&] {
        if (ending.remainingTime() <= kConflictGraceMs) {
            repeat.stop();
            return;
        }
        try {
            send(QByteArray(kMagicAnuncio));
        } catch (const LinkError &) {
            // The first request went out; a repeat that cannot is only a repeat less.
        }
        if (++sent >= kRequests)
            repeat.stop();
    });
    send(QByteArray(kMagicAnuncio));
    ++sent;
    repeat.start(std::max(1, waitMs / (2 * (kRequests - 1))));
    runLoop(loop);
    m_listener.setHandler({});
    return found;
}

void ConverterLink::send(const QByteArray &datagram)
{
    try {
        m_sender.send(datagram);
    } catch (const ProtocolError &e) {
        throw LinkError(QStringLiteral("cannot send: %1").arg(errorLine(e)),
                        e.code() == ENETUNREACH ? unreachableHint() : QString());
    }
}

void ConverterLink::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, ms), &loop, &QEventLoop::quit);
    runLoop(loop);
}

void ConverterLink::runLoop(QEventLoop &loop)
{
    // Quitting a loop that is not yet running has no effect, so a wait begun after interrupt()
    // must be refused here or it would last its full time. discover() has already sent its request
    // by then. m_loop holds a single loop, so waits must not be nested.
    if (m_interrupted)
        return;
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
}

void ConverterLink::interrupt()
{
    m_interrupted = true;
    if (m_loop != nullptr)
        m_loop->quit();
}

} // namespace tqv
