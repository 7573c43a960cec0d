#pragma once

#include "protocol/record_layout.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QUdpSocket;

namespace tqv {

// The tool's receiving endpoint (the IdUDPServer1 role): bound to bindAddress():defaultPort()
// (0.0.0.0:49401 unless injected; port 0 picks a free one, see boundPort()), broadcast
// permitted, datagrams taken from any address and port.
//
// Datagrams are read by the Qt event loop of the thread that owns the listener (the UI
// thread) and handed to the handler one at a time, in arrival order; a datagram that comes
// while the handler runs waits in the socket buffer. At most kBatch datagrams are handled
// per turn of the event loop, so that a flood on the port never holds timers and input
// back. The handler gets the datagram's bytes:
// an empty datagram has size 0, up to 8192 bytes are delivered, larger ones are dropped
// without a word. Whatever the handler throws is swallowed and the listener goes on.
class UdpListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QByteArray &datagram)>;
    static constexpr int kBatch = 64;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    void setBindAddress(const QHostAddress &address) { m_bindAddress = address; }
    QHostAddress bindAddress() const { return m_bindAddress; }
    void setDefaultPort(quint16 port) { m_defaultPort = port; }
    quint16 defaultPort() const { return m_defaultPort; }
    quint16 boundPort() const; // 0 while closed
    // Shares the port with other listeners that share it (two command-line runs at once);
    // one that does not share it, the window's, still refuses and is refused. Before open().
    void setShared(bool shared) { m_shared = shared; }

    void setOnUDPRead(Handler handler) { m_handler = std::move(handler); }
    // While the handler runs: the address the datagram came from (the window never asks).
    QHostAddress senderAddress() const { return m_sender; }

    bool active() const;
    void setActive(bool active);
    // Throws ProtocolError "Could not bind socket. Address and port are already in use." when
    // the port is taken, "Socket Error # <errno>\n<system text>" for any other refusal.
    void open();
    void close(); // idempotent; no handler runs after it returns

private:
    void readPending();

    QUdpSocket *m_socket = nullptr;
    QHostAddress m_bindAddress{QHostAddress::AnyIPv4};
    quint16 m_defaultPort = kToolPort;
    Handler m_handler;
    QHostAddress m_sender;
    bool m_reading = false;
    bool m_shared = false;
};

} // namespace tqv
