#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
class TcpStream;

// A non-blocking TCP server that keeps its open connections in order of arrival and reports
// each one's life as events: getSocket, clientConnect, accept and clientWrite when it arrives,
// clientRead for data, clientDisconnect while it is still in the list, just before it leaves.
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
    quint16 localPort() const;

    qsizetype connectionCount() const { return m_connections.size(); }
    // Throws NetworkError "List index out of bounds (%d)" for an index outside the list.
    TcpStream *connection(qsizetype index) const;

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
    void failure(const QString &message);

private:
    void acceptPending();
    void adopt(int fd, const QString &peerAddress);
    void removeConnection(TcpStream *connection);

    int m_fd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    QList<TcpStream *> m_connections;
};
