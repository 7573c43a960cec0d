#include "cli/converter_link.h"

#include "protocol/protocol_error.h"
#include "protocol/socket_error.h"

#include <QEventLoop>
#include <QTimer>

namespace tqv {

namespace {

// The network layer's messages may span two lines ("Socket Error # 101\n..."); ours are one.
QString oneLine(const QString &message)
{
    return QString(message).replace('\n', QStringLiteral(": "));
}

} // namespace

ConverterLink::ConverterLink(const NetworkSettings &network, const QStringList &interfaces)
    : m_network(network)
{
    m_sender.setHost(network.destination);
    m_sender.setPort(network.devicePort);
    m_sender.setInterfaces(interfaces);
    m_listener.setBindAddress(network.listenAddress);
    m_listener.setDefaultPort(network.toolPort);
}

void ConverterLink::listen()
{
    try {
        m_listener.open();
    } catch (const ProtocolError &e) {
        if (e.message() == QLatin1String(kAddressInUseMessage))
            throw LinkError(QStringLiteral("port %1 is in use; close TQVEthernetConfig or any "
                                           "other program that uses it")
                                .arg(m_network.toolPort));
        throw LinkError(QStringLiteral("cannot listen on port %1: %2")
                            .arg(m_network.toolPort)
                            .arg(oneLine(e.message())));
    }
}

AnnouncementSet ConverterLink::discover(int waitMs, const Done &done, const Progress &progress)
{
    AnnouncementSet found;
    QEventLoop loop;
    m_listener.setOnUDPRead([&](const QByteArray &datagram) {
        const int before = found.size();
        found.add(datagram, m_listener.senderAddress());
        if (found.size() != before && progress)
            progress(found.size());
        if (done && done(found))
            loop.quit();
    });
    send(QByteArray(kMagicAnuncio));
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    loop.exec();
    m_listener.setOnUDPRead({});
    return found;
}

void ConverterLink::send(const QByteArray &datagram)
{
    try {
        m_sender.send(datagram);
    } catch (const ProtocolError &e) {
        throw LinkError(QStringLiteral("cannot send: %1").arg(oneLine(e.message())));
    }
}

void ConverterLink::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tqv
