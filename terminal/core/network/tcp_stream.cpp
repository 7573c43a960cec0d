#include "core/network/tcp_stream.h"

#include "core/receive_space.h"

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo {

namespace {
// One read notice reads at most this much, so a peer that sends without pause cannot keep the
// event loop from painting and handling clicks.
constexpr qsizetype ReadSlice = 1024 * 1024;
} // namespace

TcpStream::TcpStream(int fd, const QString &peerAddress, QObject *parent)
    : QObject(parent), m_fd(fd), m_handle(fd), m_peerAddress(peerAddress),
      m_readNotifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(fd, QSocketNotifier::Write, this))
{
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpStream::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        writePending();
        if (isOpen() && pendingBytes() == 0)
            emit drained();
    });
}

TcpStream::~TcpStream()
{
    close();
}

void TcpStream::close()
{
    if (m_fd < 0)
        return;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_outOffset = 0;
}

void TcpStream::send(const QByteArray &data)
{
    if (m_fd < 0 || data.isEmpty())
        return;
    if (pendingBytes() == 0) {
        m_out = data;
        m_outOffset = 0;
    } else {
        m_out.append(data);
    }
    writePending();
}

void TcpStream::writePending()
{
    while (m_fd >= 0 && pendingBytes() > 0) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outOffset,
                                 static_cast<size_t>(pendingBytes()), MSG_NOSIGNAL);
        if (n > 0) {
            m_outOffset += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        const int err = errno;
        close();
        emit failed(err, QStringLiteral("send"));
        return;
    }
    if (m_fd >= 0) {
        m_writeNotifier->setEnabled(false);
        m_out.clear();
        m_outOffset = 0;
    }
}

void TcpStream::holdUntilRoom()
{
    // Nothing is read, so the peer is held back by TCP itself; what it sent waits in the kernel.
    m_readNotifier->setEnabled(false);
    if (m_held)
        return;
    m_held = true;
    m_space->whenRoom(this, [this] {
        m_held = false;
        if (m_fd >= 0 && !m_polled)
            m_readNotifier->setEnabled(true);
    });
}

void TcpStream::setPolled(bool polled)
{
    m_polled = polled;
    if (m_fd >= 0 && !m_held)
        m_readNotifier->setEnabled(!polled);
}

void TcpStream::readNow()
{
    if (m_fd >= 0 && !m_held)
        readAvailable();
}

void TcpStream::readAvailable()
{
    // A handler that runs the event loop must not have the buffer refilled under its feet; the
    // notice comes again once it has returned.
    if (m_reading)
        return;
    QPointer<TcpStream> self(this);
    // Lent memory goes back however this ends, the stream deleted by a handler included.
    struct Lent {
        ReceiveSpace *space = nullptr;
        std::span<char> room;
        ~Lent()
        {
            if (space)
                space->giveBack();
        }
    } lent;
    if (m_space) {
        lent.room = m_space->lend();
        if (!lent.room.empty())
            lent.space = m_space;
        else if (m_space->isFull())
            return holdUntilRoom();
    }
    char *buffer = lent.room.data();
    qsizetype room = qMin<qsizetype>(ReadSlice, qsizetype(lent.room.size()));
    if (!lent.space) {
        // One buffer for the stream's life: fresh memory on every notice would cost page faults.
        if (m_in.isEmpty())
            m_in.resize(ReadSlice);
        buffer = m_in.data();
        room = ReadSlice;
    }
    qsizetype used = 0;
    bool atEnd = false;
    int err = 0;
    while (used < room) {
        const ssize_t n = ::recv(m_fd, buffer + used, size_t(room - used), 0);
        if (n > 0) {
            used += n;
            // Asked for, rather than told: a short read took all there was, and the next
            // visit finds the rest (or the end) without a read that only says "nothing".
            if (m_polled && used < room)
                break;
            continue;
        }
        if (n == 0)
            atEnd = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN && errno != EWOULDBLOCK)
            err = errno;
        break;
    }
    if (used > 0) {
        m_reading = true;
        emit dataReceived(QByteArrayView(buffer, used));
        if (!self)
            return;
        m_reading = false;
    }
    if (m_fd < 0)
        return;
    if (err != 0) {
        close();
        emit failed(err, QStringLiteral("recv"));
    } else if (atEnd) {
        close();
        emit peerClosed();
    }
}

} // namespace kelvo
