#include "core/network/tcp_client.h"

#include "core/network/ipv4_socket.h"
#include "core/network/network_error.h"
#include "core/network/network_lookup.h"
#include "core/network/tcp_stream.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo {

TcpClient::TcpClient(QObject *parent) : QObject(parent) {}

TcpClient::~TcpClient()
{
    closeSilently();
}

void TcpClient::open(const QString &host, quint16 port)
{
    if (isConnected())
        return;
    abandonAttempt();
    m_port = port;
    const quint64 attempt = m_nextAttempt++;
    m_attempt = attempt;
    emit lookup();
    if (m_attempt != attempt)
        return;
    if (host.isEmpty()) {
        // Nothing to look up: the resolver's own verdict on the empty name is the error.
        const HostLookup none = lookupHost(host);
        m_attempt = 0;
        emit errorEvent();
        emit disconnected();
        throw NetworkError::operation(none.code, lookupErrorText(none.code),
                                      QStringLiteral("ASync Lookup"));
    }
    lookupHostAsync(host, this, [this, attempt](HostLookup result) {
        if (m_attempt != attempt)
            return;
        if (result.code != 0) {
            m_attempt = 0;
            failOperation(result.code, lookupErrorText(result.code),
                          QStringLiteral("ASync Lookup"));
            return;
        }
        startConnect(attempt, result.address);
    });
}

void TcpClient::startConnect(quint64 attempt, quint32 address)
{
    emit connecting();
    if (m_attempt != attempt)
        return;
    m_connectingFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_connectingFd < 0) {
        // No socket, no connection: nothing was ever connected that could be reported as
        // disconnected, the same outcome as a connect() refused at once.
        failConnect(errno);
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(m_port);
    peer.sin_addr.s_addr = address;
    if (::connect(m_connectingFd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0) {
        finishConnect();
        return;
    }
    if (errno != EINPROGRESS) {
        // No route, a refusal known at once: the same outcome as a refusal that comes later.
        failConnect(errno);
        return;
    }
    m_connectNotifier = new QSocketNotifier(m_connectingFd, QSocketNotifier::Write, this);
    connect(m_connectNotifier, &QSocketNotifier::activated, this, [this] {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(m_connectingFd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err == 0)
            finishConnect();
        else
            failConnect(err);
    });
}

void TcpClient::failConnect(int err)
{
    // The attempt ends; no connection was ever made, so there is nothing to report as
    // disconnected.
    abandonAttempt();
    emit errorEvent();
    emit failure(NetworkError::asynchronous(err));
}

void TcpClient::finishConnect()
{
    const int fd = m_connectingFd;
    m_connectingFd = -1;
    if (m_connectNotifier) {
        m_connectNotifier->setEnabled(false);
        m_connectNotifier->deleteLater();
        m_connectNotifier = nullptr;
    }
    m_attempt = 0;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    m_stream = new TcpStream(fd, QHostAddress(ntohl(peer.sin_addr.s_addr)).toString(), this);
    TcpStream *stream = m_stream;
    stream->setReceiveSpace(m_space);
    stream->setPolled(m_polled);
    connect(stream, &TcpStream::dataReceived, this, &TcpClient::dataReceived);
    connect(stream, &TcpStream::drained, this, &TcpClient::writable);
    connect(stream, &TcpStream::peerClosed, this, [this] {
        dropStream();
        emit disconnected();
    });
    connect(stream, &TcpStream::failed, this,
            [this](int err, const QString &api) { failOperation(err, systemErrorText(err), api); });
    emit connected();
    if (m_stream == stream)
        emit writable();
}

void TcpClient::abandonAttempt()
{
    m_attempt = 0;
    releaseSocket(m_connectNotifier, m_connectingFd);
}

void TcpClient::dropStream()
{
    if (!m_stream)
        return;
    m_stream->close();
    // The stream may be inside one of its own signals right now.
    m_stream->deleteLater();
    m_stream = nullptr;
}

void TcpClient::failOperation(int code, const QString &systemText, const QString &api)
{
    // The error event first, then the socket is closed, which the owner sees as an end of the
    // connection, and only then the error itself.
    emit errorEvent();
    dropStream();
    emit disconnected();
    emit failure(NetworkError::operation(code, systemText, api));
}

void TcpClient::close()
{
    abandonAttempt();
    if (!m_stream)
        return;
    dropStream();
    emit disconnected();
}

void TcpClient::closeSilently()
{
    abandonAttempt();
    dropStream();
}

void TcpClient::send(const QByteArray &data)
{
    if (m_stream)
        m_stream->send(data);
}

qint64 TcpClient::pendingBytes() const
{
    return m_stream ? m_stream->pendingBytes() : 0;
}

void TcpClient::setPolled(bool polled)
{
    m_polled = polled;
    if (m_stream)
        m_stream->setPolled(polled);
}

void TcpClient::readNow()
{
    if (m_stream)
        m_stream->readNow();
}

} // namespace kelvo
