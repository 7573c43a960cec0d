#pragma once

#include "protocol/record_layout.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

class QUdpSocket;

namespace tqv {

// The tool's sending endpoint (the IdUDPClient1 role): a UDP socket with broadcast permitted
// that sends every datagram to host():port(), 255.255.255.255:49400 unless injected.
//
// For the limited broadcast address one copy goes out of each broadcast domain the machine is
// on (chooseBroadcastInterfaces: one interface per IPv4 subnet, one for a card without IPv4,
// none for a bridge's or bond's member ports), so converters behind every network card hear it, and hear it once. With no such
// interface the datagram is handed to the system as it stands. The send fails only when no
// copy was taken. Any other destination (tests inject 127.0.0.1) gets one plain datagram.
//
// Errors (ProtocolError): "Package Size Too Big.", "Not all bytes sent.",
// "Socket Error # <errno>\n<system text>"; sending while closed opens the socket first.
class UdpSender : public QObject {
    Q_OBJECT
public:
    explicit UdpSender(QObject *parent = nullptr);
    ~UdpSender() override;

    void setHost(const QHostAddress &host) { m_host = host; }
    QHostAddress host() const { return m_host; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    // Narrows the limited broadcast to the named interfaces (empty: every one the rule takes).
    // When none of them can carry it, the send fails with the network-unreachable error.
    void setInterfaces(const QStringList &names) { m_interfaces = names; }

    bool active() const;
    void setActive(bool active);
    void open();  // throws ProtocolError when the system refuses a socket
    void close(); // idempotent

    // Sends the text's bytes, without terminator, as one datagram (one per interface for the
    // limited broadcast address). Returns when the datagram has been handed to the system.
    void send(const QByteArray &text);
    void sendBuffer(const char *buffer, int length);

private:
    void sendCopy(const char *buffer, int length, int interfaceIndex);

    QUdpSocket *m_socket = nullptr;
    QHostAddress m_host{QHostAddress::Broadcast};
    quint16 m_port = kDevicePort;
    QStringList m_interfaces;
};

} // namespace tqv
