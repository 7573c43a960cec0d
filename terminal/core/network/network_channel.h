#pragma once

#include "core/network/network_error.h"
#include "core/side_channel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringListModel>
#include <memory>

namespace kelvo {

class ReceiveSpace;
class TcpClient;
class TcpServer;
class TcpStream;
class UdpReceiver;
class UdpSender;

// The network side of the terminal: a TCP client, a TCP server with its list of clients, or a
// UDP peer. The mode is not kept here; the caller passes the one selected at the moment of
// each operation, so a mode change never opens or closes anything by itself.
class NetworkChannel : public SideChannel {
    Q_OBJECT
public:
    enum class Mode { TcpClient = 0, TcpServer = 1, Udp = 2 };

    // Which settings a mode lets the user edit.
    struct Enabling {
        bool remoteHost;
        bool remotePort;
        bool localPort;
        bool clientList;
    };
    static Enabling enablingFor(Mode mode);

    explicit NetworkChannel(QObject *parent = nullptr);
    ~NetworkChannel() override;

    // Opens what the mode needs, with numbers: the TCP client connects to host:remotePort, the
    // server listens on localPort, UDP sends to host:remotePort and receives on localPort (0 takes
    // any free port; a port the mode does not use is ignored). Throws NetworkError when a step
    // fails at once; what fails later arrives as errorOccurred().
    void open(Mode mode, const QString &host, quint16 localPort, quint16 remotePort);
    // The window's Open: the ports as typed. Open and Close swallow every error: a step that
    // fails ends the operation quietly, the controls stay as they are.
    void open(Mode mode, const QString &remoteHost, const QString &remotePort,
              const QString &localPort);
    void close(Mode mode);
    // Closes everything without any signal (the window is going away).
    void closeAll();

    // Sends data as the mode says; target is the client list text that names the connection
    // in server mode (nothing is sent while no client is connected). Throws NetworkError with
    // the text the user is shown.
    void send(Mode mode, const QByteArray &data, const QString &target);
    // Sends to the server's client `index` (0 is the oldest). Throws NetworkError "List index
    // out of bounds (i)" for an index outside the list.
    void sendToClient(int index, const QByteArray &data);

    // The window's list: one entry "address (handle)" per accepted connection, oldest first,
    // kept from clientConnected() and clientLost(): entry i is always connection i of the
    // server. Close empties it (clientListEmptied), closeAll leaves it as it is.
    QStringListModel *clientList() const { return m_clients; }
    int clientCount() const;

    // What the endpoints are bound to, for callers that asked for port 0.
    quint16 serverPort() const;
    quint16 udpLocalPort() const;
    bool isClientConnected() const;
    bool isClientConnecting() const;
    bool isServerListening() const;
    bool isUdpReceiving() const;
    // Bytes of TCP sends still waiting for their connection.
    qint64 pendingBytes() const;
    // TCP connections read into memory lent by `space` (the pane that keeps what they receive),
    // so that received() hands on a view of it; a datagram is read into the receiver's own
    // buffer. The space must outlive the channel's connections.
    void setReceiveSpace(ReceiveSpace *space) override;
    // TCP connections read only when asked (readNow()), all that arrived since in one read,
    // rather than on every segment; datagrams are still read as they come.
    void setPolled(bool polled);
    void readNow();

signals:
    // statusChanged(), received() and sent() come from SideChannel; sent() has the bytes that
    // send() handed to a socket.
    // true: the channel counts as open (Open off, Close on, mode locked); false: closed.
    void openChanged(bool open);
    // The server accepted a client; it is client `index` (always the newest) and named `entry`.
    void clientConnected(int index, const QString &entry);
    // Client `index` left or failed; the clients after it move up by one.
    void clientLost(int index);
    // The oldest client becomes the send target again.
    void firstClientSelected();
    // The client list and whatever text names the target are to be emptied.
    void clientListEmptied();
    // An error that arrived from a socket after the operation that caused it had returned.
    void errorOccurred(const NetworkError &error);

private:
    static QString entryText(const TcpStream *connection);
    void wireClient();
    void wireServer();

    TcpClient *m_client;
    TcpServer *m_server;
    std::unique_ptr<UdpSender> m_udpSender;
    UdpReceiver *m_udpReceiver;
    QStringListModel *m_clients;
};

} // namespace kelvo
