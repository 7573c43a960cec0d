#include "core/network/tcp_server.h"

#include "core/network/ipv4_socket.h"
#include "core/network/network_error.h"
#include "core/network/tcp_stream.h"

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo {

namespace {
constexpr int Backlog = 5;
// How long a failed accept() keeps the listening socket unwatched when no connection closes.
constexpr int AcceptRetryMs = 1000;
constexpr int MostReserved = 32;

// The lowest descriptor number that belongs to the reserve.
int reserveStart()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    const int n = int(limit.rlim_cur);
    return n - TcpServer::reservedDescriptors(n);
}

// Whether the next descriptor the process would get lies in the reserve (or there is none).
bool reserveReached(int anyFd)
{
    const int probe = ::fcntl(anyFd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0)
        return true;
    ::close(probe);
    return probe >= reserveStart();
}
} // namespace

int TcpServer::reservedDescriptors(int limit)
{
    return std::min(MostReserved, std::max(0, limit / 8));
}

TcpServer::TcpServer(QObject *parent) : QObject(parent), m_resumeTimer(new QTimer(this))
{
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(AcceptRetryMs);
    connect(m_resumeTimer, &QTimer::timeout, this, &TcpServer::resumeAccepting);
}

TcpServer::~TcpServer()
{
    close();
}

void TcpServer::open(quint16 port)
{
    if (isListening())
        return;
    // Lets a server that was just closed listen again at once; a port that another socket
    // listens on is still refused.
    const BoundSocket bound = bindAnyIpv4(SOCK_STREAM, port, true);
    if (bound.fd < 0)
        throw NetworkError::operation(bound.error, systemErrorText(bound.error),
                                      QString::fromLatin1(bound.call));
    const int fd = bound.fd;
    m_fd = fd;
    emit listening();
    if (::listen(fd, Backlog) < 0) {
        const int err = errno;
        ::close(fd);
        m_fd = -1;
        throw NetworkError::operation(err, systemErrorText(err), QStringLiteral("listen"));
    }
    m_failureReported = false;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &TcpServer::acceptPending);
}

bool TcpServer::isAcceptPaused() const
{
    return m_resumeTimer->isActive();
}

quint16 TcpServer::localPort() const
{
    return boundPort(m_fd);
}

void TcpServer::close()
{
    const QList<TcpStream *> connections = m_connections;
    m_connections.clear();
    for (TcpStream *c : connections) {
        c->close();
        c->deleteLater();
    }
    m_resumeTimer->stop();
    releaseSocket(m_acceptNotifier, m_fd);
}

TcpStream *TcpServer::connection(qsizetype index) const
{
    if (index < 0 || index >= m_connections.size())
        throw NetworkError::plain(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_connections.at(index);
}

qsizetype TcpServer::indexOf(const TcpStream *connection) const
{
    return m_connections.indexOf(const_cast<TcpStream *>(connection));
}

void TcpServer::acceptPending()
{
    const int listener = m_fd;
    while (m_fd == listener && listener >= 0 && !isAcceptPaused()) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                pauseAccepting(err);
            return;
        }
        // Taken from the reserve: this client stays, the next ones wait in the backlog.
        if (fd >= reserveStart())
            pauseAccepting();
        // The address is the one accept() returned, kept for the connection's whole life: a
        // client that resets before it is listed or removed must still find its own entry.
        adopt(fd, QHostAddress(ntohl(peer.sin_addr.s_addr)).toString());
    }
}

void TcpServer::pauseAccepting()
{
    // The notifier is level-triggered: left on, a backlog that cannot be taken (no descriptor
    // left) would wake the loop without end. A closing connection frees a descriptor and
    // resumes at once; the timer covers descriptors freed anywhere else.
    if (m_acceptNotifier)
        m_acceptNotifier->setEnabled(false);
    m_resumeTimer->start();
}

void TcpServer::pauseAccepting(int err)
{
    pauseAccepting();
    if (m_failureReported)
        return;
    m_failureReported = true;
    emit failure(NetworkError::operation(err, systemErrorText(err), QStringLiteral("accept")));
}

void TcpServer::resumeAccepting()
{
    m_resumeTimer->stop();
    if (!m_acceptNotifier || m_fd < 0)
        return;
    // Accepting now would only take the reserve, or fail: wait for another second.
    if (reserveReached(m_fd)) {
        m_resumeTimer->start();
        return;
    }
    m_acceptNotifier->setEnabled(true);
}

void TcpServer::adopt(int fd, const QString &peerAddress)
{
    emit getSocket();
    auto *stream = new TcpStream(fd, peerAddress, this);
    m_connections.append(stream);
    stream->setReceiveSpace(m_space);
    stream->setPolled(m_polled);
    QPointer<TcpStream> guard(stream);
    connect(stream, &TcpStream::dataReceived, this,
            [this, stream](QByteArrayView data) { emit clientRead(stream, data); });
    connect(stream, &TcpStream::drained, this, [this, stream] { emit clientWrite(stream); });
    connect(stream, &TcpStream::peerClosed, this, [this, stream] {
        emit clientDisconnect(stream);
        removeConnection(stream);
    });
    connect(stream, &TcpStream::failed, this, [this, stream](int err, const QString &api) {
        emit clientError(stream);
        emit clientDisconnect(stream);
        removeConnection(stream);
        emit failure(NetworkError::operation(err, systemErrorText(err), api));
    });
    // A handler may close the server while these run (a modal box runs the event loop).
    emit clientConnect(stream);
    if (!guard || !m_connections.contains(stream))
        return;
    emit accepted(stream);
    if (!guard || !m_connections.contains(stream))
        return;
    emit clientWrite(stream);
}

void TcpServer::removeConnection(TcpStream *connection)
{
    if (!m_connections.removeOne(connection))
        return;
    connection->close();
    connection->deleteLater();
    if (isAcceptPaused())
        resumeAccepting();
}

void TcpServer::setPolled(bool polled)
{
    m_polled = polled;
    for (TcpStream *c : std::as_const(m_connections))
        c->setPolled(polled);
}

void TcpServer::readNow()
{
    // A read may end a connection, which leaves the list.
    const QList<TcpStream *> connections = m_connections;
    for (TcpStream *c : connections) {
        if (m_connections.contains(c))
            c->readNow();
    }
}

} // namespace kelvo
