#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

namespace sim {

// The converter's Ethernet side: in server mode it listens on its local port and carries
// one client at a time; in client mode it keeps a connection to the remote address and
// port, reconnecting when it drops. An idle connection is closed after the inactivity
// time-out.
class EthernetBridge : public QObject {
    Q_OBJECT
public:
    struct Config {
        int mode = 0; // 0 server, 1 client
        QHostAddress localAddress;
        quint16 localPort = 0;
        // Where to listen when the converter's own address is not one of this machine's.
        QHostAddress fallbackAddress = QHostAddress::AnyIPv4;
        QHostAddress remoteAddress;
        quint16 remotePort = 0;
        int idleMs = 0; // 0: never
        int reconnectMs = 1000;
        // Outside a private network namespace a client may only reach this machine.
        bool loopbackOnly = false;
    };

    explicit EthernetBridge(QObject *parent = nullptr);
    ~EthernetBridge() override;

    // Server mode fails when it cannot listen; client mode never fails here, it keeps trying.
    bool start(const Config &config, QString *error);
    void stop();
    // Sends to the connected peer. In client mode bytes that come while the connection is
    // being made are held and sent once it is up; in server mode with no client they are
    // dropped, as nobody is there to take them.
    void send(const QByteArray &bytes);

    // Up to max bytes that the peer sent. The bridge reads its socket no further ahead than
    // a small buffer, so while the converter takes nothing TCP holds the sender back.
    QByteArray read(qint64 max);
    // Bytes handed to send() that the network has not taken yet.
    qint64 backlog() const;

    bool isConnected() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;

signals:
    // Bytes from the peer wait to be read.
    void readyRead();
    void logLine(const QString &line);
    void connectedChanged(bool connected);

private:
    void acceptClients();
    void adopt(QTcpSocket *socket);
    void readConnection();
    void connectionLost();
    void connectToRemote();
    void idleTimeout();
    void touch();
    QString peerText() const;

    Config m_config;
    bool m_running = false;
    bool m_idleClosed = false;
    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_connection;
    QByteArray m_held;
    QByteArray m_tail; // what came with the peer's close, still for the serial side
    QTimer m_idleTimer;
    QTimer m_reconnectTimer;
};

} // namespace sim
