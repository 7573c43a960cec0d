#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kelvo {

class ReceiveSpace;

// One connected TCP socket on the event loop. Whatever is sent is kept until the connection
// has taken it, in order, so a full buffer never loses a byte. Errors carry the system's own
// error number and the operation that met it.
class TcpStream : public QObject {
    Q_OBJECT
public:
    // Takes over fd, a connected socket; peerAddress is the peer's dotted address.
    TcpStream(int fd, const QString &peerAddress, QObject *parent = nullptr);
    ~TcpStream() override;

    // The socket descriptor: fixed for the connection's life and unique among open ones.
    // Kept after close, so the connection can still be named while its end is reported.
    int handle() const { return m_handle; }
    bool isOpen() const { return m_fd >= 0; }
    QString peerAddress() const { return m_peerAddress; }
    qint64 pendingBytes() const { return m_out.size() - m_outOffset; }

    // Queues data behind whatever is still waiting and writes as much as goes at once.
    void send(const QByteArray &data);
    // Closes without any signal; queued bytes are dropped.
    void close();
    // Reads into memory lent by `space` when it has some to lend, into the stream's own buffer
    // otherwise; dataReceived() is the same either way. A full space stops the reading until it
    // has room again. The space must outlive the stream.
    void setReceiveSpace(ReceiveSpace *space) { m_space = space; }
    // Read only when asked (readNow()), not on every arrival: a caller that comes by on a
    // timer of its own takes all that arrived since in one read, without a wake-up for each
    // segment.
    void setPolled(bool polled);
    void readNow();

signals:
    // The bytes live in the stream's receive buffer: valid only while the signal runs.
    void dataReceived(QByteArrayView data);
    // Everything queued has gone out after a send had to wait for the connection.
    void drained();
    void peerClosed();
    void failed(int errnum, const QString &api);

private:
    void readAvailable();
    void writePending();
    // The space is full: reading stops until it has room again.
    void holdUntilRoom();

    int m_fd;
    int m_handle;
    QString m_peerAddress;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier;
    bool m_polled = false;
    QByteArray m_in;
    ReceiveSpace *m_space = nullptr;
    QByteArray m_out;
    qsizetype m_outOffset = 0;
    bool m_reading = false;
    bool m_held = false;
};

} // namespace kelvo
