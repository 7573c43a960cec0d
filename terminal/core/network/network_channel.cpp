#include "core/network/network_channel.h"

#include "core/network/network_error.h"
#include "core/network/network_port.h"
#include "core/network/tcp_client.h"
#include "core/network/tcp_server.h"
#include "core/network/tcp_stream.h"
#include "core/network/udp_receiver.h"
#include "core/network/udp_sender.h"

#include <QStringListModel>

namespace kelvo {

namespace {
quint16 portOrThrow(const QString &text)
{
    const std::optional<quint16> port = portFromText(text);
    if (!port)
        throw NetworkError::plain(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return *port;
}
} // namespace

NetworkChannel::Enabling NetworkChannel::enablingFor(Mode mode)
{
    switch (mode) {
    case Mode::TcpClient:
        return {true, true, false, false};
    case Mode::TcpServer:
        return {false, false, true, true};
    case Mode::Udp:
        break;
    }
    return {true, true, true, false};
}

NetworkChannel::NetworkChannel(QObject *parent)
    : SideChannel(parent), m_client(new TcpClient(this)), m_server(new TcpServer(this)),
      m_udpSender(std::make_unique<UdpSender>()), m_udpReceiver(new UdpReceiver(this)),
      m_clients(new QStringListModel(this))
{
    // The list follows the typed signals, so it is told of a client at the same point as any
    // other listener and always before firstClientSelected().
    connect(this, &NetworkChannel::clientConnected, m_clients,
            [this](int index, const QString &entry) {
                m_clients->insertRows(index, 1);
                m_clients->setData(m_clients->index(index), entry);
            });
    connect(this, &NetworkChannel::clientLost, m_clients,
            [this](int index) { m_clients->removeRows(index, 1); });
    wireClient();
    wireServer();
    connect(m_udpReceiver, &UdpReceiver::datagramReceived, this, &NetworkChannel::received);
}

NetworkChannel::~NetworkChannel()
{
    closeAll();
}

void NetworkChannel::setReceiveSpace(ReceiveSpace *space)
{
    m_client->setReceiveSpace(space);
    m_server->setReceiveSpace(space);
    m_udpReceiver->setReceiveSpace(space);
}

void NetworkChannel::setPolled(bool polled)
{
    m_client->setPolled(polled);
    m_server->setPolled(polled);
}

void NetworkChannel::readNow()
{
    m_client->readNow();
    m_server->readNow();
}

void NetworkChannel::wireClient()
{
    auto status = [this](const char *text) {
        return [this, text] { emit statusChanged(QString::fromLatin1(text)); };
    };
    connect(m_client, &TcpClient::lookup, this, status("Socket lookup..."));
    connect(m_client, &TcpClient::connecting, this, status("Socket connecting..."));
    connect(m_client, &TcpClient::connected, this, [this] {
        emit statusChanged(QStringLiteral("Socket connected..."));
        emit openChanged(true);
    });
    connect(m_client, &TcpClient::writable, this, status("Socket write..."));
    connect(m_client, &TcpClient::disconnected, this, [this] {
        emit statusChanged(QStringLiteral("Socket disconnected..."));
        emit openChanged(false);
    });
    connect(m_client, &TcpClient::errorEvent, this, status("Socket error..."));
    connect(m_client, &TcpClient::dataReceived, this, &NetworkChannel::received);
    connect(m_client, &TcpClient::failure, this, &NetworkChannel::errorOccurred);
}

void NetworkChannel::wireServer()
{
    auto status = [this](const char *text) {
        return [this, text] { emit statusChanged(QString::fromLatin1(text)); };
    };
    connect(m_server, &TcpServer::listening, this, status("Listen..."));
    connect(m_server, &TcpServer::getSocket, this, status("GetSocket..."));
    connect(m_server, &TcpServer::clientConnect, this, [this](TcpStream *connection) {
        emit statusChanged(QStringLiteral("ClientConnect..."));
        emit clientConnected(int(m_server->indexOf(connection)), entryText(connection));
        emit firstClientSelected();
    });
    connect(m_server, &TcpServer::accepted, this, status("Accept..."));
    connect(m_server, &TcpServer::clientWrite, this, status("ClientWrite..."));
    connect(m_server, &TcpServer::clientDisconnect, this, [this](TcpStream *connection) {
        emit statusChanged(QStringLiteral("ClientDisconnect..."));
        // Still in the server's list while this runs.
        const qsizetype index = m_server->indexOf(connection);
        if (index >= 0)
            emit clientLost(int(index));
    });
    connect(m_server, &TcpServer::clientError, this, status("ClientError..."));
    connect(m_server, &TcpServer::clientRead, this,
            [this](TcpStream *, QByteArrayView data) { emit received(data); });
    connect(m_server, &TcpServer::failure, this, &NetworkChannel::errorOccurred);
}

QString NetworkChannel::entryText(const TcpStream *connection)
{
    return QStringLiteral("%1 (%2)")
        .arg(connection->peerAddress())
        .arg(static_cast<quint32>(connection->handle()));
}

void NetworkChannel::open(Mode mode, const QString &host, quint16 localPort, quint16 remotePort)
{
    switch (mode) {
    case Mode::TcpClient:
        // The controls change only once the connection is made.
        m_client->open(host, remotePort);
        break;
    case Mode::TcpServer:
        m_server->open(localPort);
        emit openChanged(true);
        break;
    case Mode::Udp:
        m_udpSender->setHost(host);
        m_udpSender->setPort(remotePort);
        m_udpSender->setActive(true);
        m_udpReceiver->setDefaultPort(localPort);
        m_udpReceiver->setActive(true);
        emit openChanged(true);
        break;
    }
}

void NetworkChannel::open(Mode mode, const QString &remoteHost, const QString &remotePort,
                          const QString &localPort)
{
    try {
        // Only the ports the mode uses must be numbers. In UDP mode the destination is taken
        // field by field up to the first one refused, and a later Send goes there.
        if (mode == Mode::Udp)
            m_udpSender->setHost(remoteHost);
        const quint16 remote = mode == Mode::TcpServer ? 0 : portOrThrow(remotePort);
        if (mode == Mode::Udp)
            m_udpSender->setPort(remote);
        const quint16 local = mode == Mode::TcpClient ? 0 : portOrThrow(localPort);
        open(mode, remoteHost, local, remote);
    } catch (const NetworkError &) {
        // Open has no error of its own to show.
    }
}

void NetworkChannel::close(Mode mode)
{
    try {
        switch (mode) {
        case Mode::TcpClient:
            m_client->close();
            break;
        case Mode::TcpServer:
            m_server->close();
            break;
        case Mode::Udp:
            m_udpSender->setActive(false);
            m_udpReceiver->setActive(false);
            break;
        }
        emit openChanged(false);
    } catch (const NetworkError &) {
    }
    m_clients->setStringList({});
    emit clientListEmptied();
}

void NetworkChannel::closeAll()
{
    m_client->closeSilently();
    m_server->close();
    m_udpSender->setActive(false);
    m_udpReceiver->setActive(false);
}

void NetworkChannel::send(Mode mode, const QByteArray &data, const QString &target)
{
    switch (mode) {
    case Mode::TcpClient:
        if (!m_client->isConnected())
            return;
        m_client->send(data);
        break;
    case Mode::TcpServer:
        if (m_clients->rowCount() == 0)
            return;
        sendToClient(int(m_clients->stringList().indexOf(target)), data);
        break;
    case Mode::Udp:
        m_udpSender->send(data);
        break;
    }
    emit sent(data);
}

void NetworkChannel::sendToClient(int index, const QByteArray &data)
{
    m_server->connection(index)->send(data);
}

int NetworkChannel::clientCount() const
{
    return m_clients->rowCount();
}

quint16 NetworkChannel::serverPort() const
{
    return m_server->localPort();
}

quint16 NetworkChannel::udpLocalPort() const
{
    return m_udpReceiver->localPort();
}

bool NetworkChannel::isClientConnected() const
{
    return m_client->isConnected();
}

bool NetworkChannel::isClientConnecting() const
{
    return m_client->isConnecting();
}

bool NetworkChannel::isServerListening() const
{
    return m_server->isListening();
}

bool NetworkChannel::isUdpReceiving() const
{
    return m_udpReceiver->isActive();
}

qint64 NetworkChannel::pendingBytes() const
{
    qint64 total = m_client->pendingBytes();
    for (qsizetype i = 0; i < m_server->connectionCount(); ++i)
        total += m_server->connection(i)->pendingBytes();
    return total;
}

} // namespace kelvo
