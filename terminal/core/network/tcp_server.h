#pragma once

#include "core/network/network_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace kelvo {

class ReceiveSpace;
class TcpStream;

// A non-blocking TCP server that keeps its open connections in order of arrival and reports
// each one's life as events: getSocket, clientConnect, accept and clientWrite when it arrives,
// clientRead for data, clientDisconnect while it is still in the list, just before it leaves.
// When accept() fails (out of descriptors, most of all) the listening socket is left alone
// until a connection closes or a second has passed, so waiting clients never turn the event
// loop into a busy loop. The failure is reported once per open(): a server that keeps running
// into its limit would otherwise raise one box after another.
// The last descriptors below the limit are never taken for clients: the toolkit needs them to
// paint (a display server hands over shared-memory buffers as descriptors), and so do dialogs
// and files. A client whose descriptor lands in that reserve is kept, but the listening socket
// is left alone, silently, until the reserve is free again.
class TcpServer : public QObject {
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // Listens on every local IPv4 address; does nothing while listening. Throws NetworkError.
    void open(quint16 port);
    // Closes every connection and then the listening socket, without any signal.
    void close();

    bool isListening() const { return m_fd >= 0; }
    // Accepting is held back after a failed accept().
    bool isAcceptPaused() const;
    // The descriptors kept free for the rest of the program: 32, or an eighth of the limit
    // when that is smaller.
    static int reservedDescriptors(int limit);
    quint16 localPort() const;

    // Where every connection reads into (see TcpStream::setReceiveSpace).
    void setReceiveSpace(ReceiveSpace *space) { m_space = space; }
    // Every connection reads only when asked (see TcpStream::setPolled).
    void setPolled(bool polled);
    void readNow();
    qsizetype connectionCount() const { return m_connections.size(); }
    // Throws NetworkError "List index out of bounds (%d)" for an index outside the list.
    TcpStream *connection(qsizetype index) const;
    // The connection's place in the list, or -1 when it is no longer there.
    qsizetype indexOf(const TcpStream *connection) const;

signals:
    void listening();
    void getSocket();
    void clientConnect(TcpStream *connection);
    void accepted(TcpStream *connection);
    void clientWrite(TcpStream *connection);
    // The bytes are valid only while the signal runs.
    void clientRead(TcpStream *connection, QByteArrayView data);
    void clientDisconnect(TcpStream *connection);
    void clientError(TcpStream *connection);
    void failure(const NetworkError &error);

private:
    void acceptPending();
    void pauseAccepting(int err);
    void pauseAccepting();
    void resumeAccepting();
    void adopt(int fd, const QString &peerAddress);
    void removeConnection(TcpStream *connection);

    int m_fd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QTimer *m_resumeTimer;
    // An accept() failure has been reported since open().
    bool m_failureReported = false;
    QList<TcpStream *> m_connections;
    ReceiveSpace *m_space = nullptr;
    bool m_polled = false;
};

} // namespace kelvo
