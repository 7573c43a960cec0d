#include "protocol/udp_listener.h"

#include "protocol/protocol_error.h"
#include "protocol/socket_error.h"

#include <QUdpSocket>

#include <unistd.h>

namespace tqv {

UdpListener::UdpListener(QObject *parent) : QObject(parent) {}

UdpListener::~UdpListener()
{
    close();
}

bool UdpListener::active() const
{
    return m_socket != nullptr;
}

quint16 UdpListener::boundPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void UdpListener::setActive(bool active)
{
    if (active)
        open();
    else
        close();
}

void UdpListener::open()
{
    if (m_socket != nullptr)
        return;
    // Bound natively: the bind failure must be told apart exactly, and Qt only gives a
    // generic error for it.
    const int fd = openBroadcastSocket(m_bindAddress, m_defaultPort, m_shared);
    auto *socket = new QUdpSocket(this);
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadOnly)) {
        delete socket;
        ::close(fd);
        throw ProtocolError(QStringLiteral("Could not open the listening socket."));
    }
    connect(socket, &QUdpSocket::readyRead, this, &UdpListener::readPending);
    m_socket = socket;
    // Datagrams that came before the connect are announced all the same: the notifier reports
    // a readable socket, not a new datagram. They must never be read outside readyRead: a
    // readyRead that then finds nothing leaves QUdpSocket waiting for a read that never comes,
    // and it announces nothing more (a tool started among others heard a few converters).
}

void UdpListener::close()
{
    if (m_socket == nullptr)
        return;
    QUdpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->close();
    // close() may run inside the handler, i.e. inside the socket's own readyRead.
    socket->deleteLater();
}

void UdpListener::readPending()
{
    // A handler that spins an event loop must not have the next datagram delivered inside
    // it: the outer loop takes it when the handler returns.
    if (m_reading)
        return;
    m_reading = true;
    // A flood on the port must not hold the event loop: one pass takes a batch, and the
    // rest waits for the next pass, after timers and input have had their turn. The socket
    // stays readable, so the next pass comes by itself.
    for (int taken = 0; taken < kBatch && m_socket != nullptr && m_socket->hasPendingDatagrams();
         ++taken) {
        const qint64 size = m_socket->pendingDatagramSize();
        if (size < 0)
            break;
        if (size > kMaxDatagram) {
            char discard;
            m_socket->readDatagram(&discard, 1);
            continue;
        }
        QByteArray datagram(size, Qt::Uninitialized);
        const qint64 got = m_socket->readDatagram(datagram.data(), size, &m_sender);
        if (got < 0)
            continue;
        datagram.truncate(got);
        if (!m_handler)
            continue;
        try {
            m_handler(datagram);
        } catch (...) {
            // A datagram that cannot be handled is dropped; the next one still counts.
        }
    }
    m_reading = false;
}

} // namespace tqv
