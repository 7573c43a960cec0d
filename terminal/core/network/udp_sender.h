#pragma once

#include <QByteArray>
#include <QString>

namespace kelvo {

// Sends each text as one datagram to a destination that outlives deactivation, from a port
// the system picks. It starts with no destination at all.
class UdpSender {
public:
    UdpSender() = default;
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;

    void setHost(const QString &host) { m_host = host; }
    void setPort(quint16 port) { m_port = port; }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Active makes the socket, inactive closes it. Throws NetworkError.
    void setActive(bool active);
    bool isActive() const { return m_fd >= 0; }

    // One datagram, also an empty one; makes the socket when there is none. A host name is
    // looked up here and now, the event loop running meanwhile without user input; when the
    // program quits during that wait nothing is sent. Throws NetworkError with the text the user
    // is shown.
    void send(const QByteArray &data);

private:
    void makeSocket();

    QString m_host;
    quint16 m_port = 0;
    int m_fd = -1;
};

} // namespace kelvo
