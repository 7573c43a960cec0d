/*
 * Carries bytes between one TCP peer and a serial side that calls send() and read(), either
 * waiting for the peer or dialling it. m_connection is the one current socket, perhaps still
 * connecting; it is cleared before a socket is released, so that late signals cannot act on the
 * next one. Both modes share readConnection(), connectionLost() and the idle timer. m_held keeps
 * outgoing bytes until a client connection is up, and m_tail keeps incoming bytes that outlived
 * their socket. Everything runs from the event loop, without blocking calls.
 */
#include "network/ethernet_bridge.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace sim {

namespace {
constexpr qsizetype kMaxHeld = 4 * 1024 * 1024;
// How far ahead of the serial side the bridge reads its socket; the kernel's own buffers
// come on top, then the sender waits.
constexpr qint64 kReadAhead = 16 * 1024;
} // namespace

EthernetBridge::EthernetBridge(QObject *parent) : QObject(parent)
{
    // Single shot, because touch() restarts it with each transfer and it should fire once after
    // the last one.
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &EthernetBridge::idleTimeout);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &EthernetBridge::connectToRemote);
}

EthernetBridge::~EthernetBridge()
{
    stop();
}

bool EthernetBridge::start(const Config &config, QString *error)
{
    // Lets start() be called on a running bridge: the old server gives up its port, and bytes held
    // for the former peer are not sent to the new one.
    stop();
    m_config = config;
    m_running = true;
    if (config.mode != 0) {
        // Any mode other than server behaves as a client, the converter's other choice.
        connectToRemote();
        return true;
    }
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &EthernetBridge::acceptClients);
    if (m_server->listen(config.localAddress, config.localPort)) {
        emit logLine(QStringLiteral("TCP server listening on %1:%2")
                         .arg(m_server->serverAddress().toString())
                         .arg(m_server->serverPort()));
        return true;
    }
    // The fallback is tried only when this machine lacks the configured address. Other errors,
    // such as a port in use, are reported and not worked around.
    if (m_server->serverError() == QAbstractSocket::SocketAddressNotAvailableError &&
        m_server->listen(config.fallbackAddress, config.localPort)) {
        emit logLine(QStringLiteral("%1 is not an address of this machine; TCP server listening "
                                    "on %2:%3 instead")
                         .arg(config.localAddress.toString(), m_server->serverAddress().toString())
                         .arg(m_server->serverPort()));
        return true;
    }
    const QString where =
        QStringLiteral("%1:%2")
            .arg(m_server->serverError() == QAbstractSocket::SocketAddressNotAvailableError
                     ? config.localAddress.toString()
                     : config.fallbackAddress.toString())
            .arg(config.localPort);
    if (m_server->serverError() == QAbstractSocket::AddressInUseError)
        *error = QStringLiteral("cannot listen on TCP %1: the port is already in use").arg(where);
    else
        *error = QStringLiteral("cannot listen on TCP %1: %2").arg(where, m_server->errorString());
    const QString copy = *error;
    stop();
    *error = copy;
    return false;
}

// Can be called at any time, also twice. m_running goes false first, so nothing that follows can
// arrange a reconnect.
void EthernetBridge::stop()
{
    m_running = false;
    m_idleTimer.stop();
    m_reconnectTimer.stop();
    m_held.clear();
    m_tail.clear();
    m_idleClosed = false;
    if (m_connection) {
        QTcpSocket *c = m_connection;
        m_connection = nullptr;
        // Detached before abort(), which would otherwise emit disconnected and run
        // connectionLost(). Deletion is deferred because stop() may be running inside one of this
        // socket's own signals.
        c->disconnect(this);
        c->abort();
        c->deleteLater();
        emit connectedChanged(false);
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void EthernetBridge::send(const QByteArray &bytes)
{
    if (!m_running || bytes.isEmpty())
        return;
    if (m_connection && m_connection->state() == QAbstractSocket::ConnectedState) {
        m_connection->write(bytes);
        touch();
        return;
    }
    if (m_config.mode == 0)
        return;
    // A chunk is held whole or dropped whole: with 4 bytes of room left, 5 bytes are dropped and a
    // later 4 still fit.
    if (m_held.size() + bytes.size() <= kMaxHeld)
        m_held.append(bytes);
    if (m_idleClosed) {
        // The idle close ended the last connection on purpose; new serial data is the
        // reason to connect again.
        m_idleClosed = false;
        // If the old socket is still closing, this returns at once; the cleared flag then makes
        // connectionLost() start the reconnect timer instead.
        connectToRemote();
    }
}

QByteArray EthernetBridge::read(qint64 max)
{
    // The tail is older than anything in a socket, so it goes first. With 10 bytes in the tail and
    // max 16, at most 6 more come from the connection.
    QByteArray out = m_tail.left(max);
    m_tail.remove(0, out.size());
    if (out.size() < max && m_connection &&
        m_connection->state() == QAbstractSocket::ConnectedState) {
        const QByteArray more = m_connection->read(max - out.size());
        if (!more.isEmpty()) {
            out.append(more);
            touch();
        }
    }
    return out;
}

// In server mode m_held stays empty, so without a client this is 0.
qint64 EthernetBridge::backlog() const
{
    if (m_connection && m_connection->state() == QAbstractSocket::ConnectedState)
        return m_connection->bytesToWrite();
    return m_held.size();
}

bool EthernetBridge::isConnected() const
{
    return m_connection && m_connection->state() == QAbstractSocket::ConnectedState;
}

quint16 EthernetBridge::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

QHostAddress EthernetBridge::serverAddress() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

void EthernetBridge::acceptClients()
{
    // One signal may stand for several waiting clients, so the queue is emptied. The first is
    // adopted if the line is free and the others are refused.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connection) {
            // One serial line, one peer: a second client would interleave with the first.
            emit logLine(QStringLiteral("refused a second client from %1:%2 (busy with %3)")
                             .arg(socket->peerAddress().toString())
                             .arg(socket->peerPort())
                             .arg(peerText()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        adopt(socket);
        emit logLine(QStringLiteral("client %1 connected").arg(peerText()));
    }
}

void EthernetBridge::adopt(QTcpSocket *socket)
{
    m_connection = socket;
    m_idleClosed = false;
    // The socket was born as a child of the server and would be deleted with it; from here on the
    // bridge owns it.
    socket->setParent(this);
    socket->setReadBufferSize(kReadAhead);
    connect(socket, &QTcpSocket::readyRead, this, &EthernetBridge::readConnection);
    connect(socket, &QTcpSocket::disconnected, this, &EthernetBridge::connectionLost);
    touch();
    emit connectedChanged(true);
}

// Takes no bytes itself. They stay in the limited socket buffer until the serial side calls
// read(), and that is what slows the sender down.
void EthernetBridge::readConnection()
{
    if (m_connection && m_connection->bytesAvailable() > 0)
        emit readyRead();
}

void EthernetBridge::connectionLost()
{
    QTcpSocket *c = m_connection;
    if (!c)
        return;
    // Whatever arrived together with the close still belongs to the serial side.
    m_tail.append(c->readAll());
    // Cleared before the signals below, so their receivers already see the bridge as disconnected,
    // while read() still hands out the tail.
    m_connection = nullptr;
    c->disconnect(this);
    c->deleteLater();
    m_idleTimer.stop();
    emit connectedChanged(false);
    if (!m_tail.isEmpty())
        emit readyRead();
    if (m_idleClosed) {
        emit logLine(QStringLiteral("closed the idle connection"));
        return;
    }
    emit logLine(QStringLiteral("connection closed by the peer"));
    // Tested after the signals above, as a receiver may have called stop(). A server needs no
    // timer, since it is still listening.
    if (m_running && m_config.mode != 0)
        m_reconnectTimer.start(m_config.reconnectMs);
}

// Called by start(), by the reconnect timer and by send() after an idle close. An existing socket,
// even one still connecting, makes it do nothing, so attempts never overlap.
void EthernetBridge::connectToRemote()
{
    if (!m_running || m_connection)
        return;
    // No timer is started here, so a refused address is not tried again until start() brings a new
    // configuration.
    if (m_config.loopbackOnly && !m_config.remoteAddress.isLoopback()) {
        emit logLine(QStringLiteral("not connecting to %1: outside a private network namespace "
                                    "only loopback addresses are allowed")
                         .arg(m_config.remoteAddress.toString()));
        return;
    }
    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadAhead);
    m_connection = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket != m_connection)
            return;
        socket->setProperty("established", true);
        m_idleClosed = false;
        // Connected only now, so that a failed attempt is handled by the error handler alone and
        // never reaches connectionLost().
        connect(socket, &QTcpSocket::readyRead, this, &EthernetBridge::readConnection);
        connect(socket, &QTcpSocket::disconnected, this, &EthernetBridge::connectionLost);
        emit logLine(QStringLiteral("connected to %1").arg(peerText()));
        touch();
        emit connectedChanged(true);
        if (!m_held.isEmpty()) {
            socket->write(m_held);
            m_held.clear();
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        // Only failures to connect are handled here; a drop after connecting is
        // connectionLost's.
        if (socket != m_connection || socket->property("established").toBool())
            return;
        // Makes room for the next attempt, as connectToRemote() does nothing while a socket is
        // set. m_held is left alone, so waiting bytes survive failed attempts.
        m_connection = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
        if (m_running)
            m_reconnectTimer.start(m_config.reconnectMs);
    });
    socket->connectToHost(m_config.remoteAddress, m_config.remotePort);
}

void EthernetBridge::idleTimeout()
{
    if (!m_connection)
        return;
    // Set before closing, because disconnected can be emitted within the next call and
    // connectionLost() reads the flag to tell this close from the peer's.
    m_idleClosed = true;
    m_connection->disconnectFromHost();
}

// Starting a running timer sets it back. With idleMs 5000 and traffic at 0 and 4000 ms, the close
// comes at 9000 ms.
void EthernetBridge::touch()
{
    if (m_config.idleMs > 0)
        m_idleTimer.start(m_config.idleMs);
}

QString EthernetBridge::peerText() const
{
    if (!m_connection)
        return QString();
    return QStringLiteral("%1:%2")
        .arg(m_connection->peerAddress().toString())
        .arg(m_connection->peerPort());
}

} // namespace sim
