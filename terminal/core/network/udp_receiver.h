#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace kelvo {

class ReceiveSpace;

// Receives datagrams on a local port, one signal per datagram in arrival order. A datagram
// longer than the 8192-byte receive buffer is dropped without notice.
class UdpReceiver : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype BufferSize = 8192;

    explicit UdpReceiver(QObject *parent = nullptr);
    ~UdpReceiver() override;

    void setDefaultPort(quint16 port) { m_defaultPort = port; }
    quint16 defaultPort() const { return m_defaultPort; }
    // Active binds the port on all local addresses (nothing while active); throws NetworkError.
    void setActive(bool active);
    bool isActive() const { return m_fd >= 0; }
    quint16 localPort() const;
    // Where the datagrams go. While it is full no datagram is read: they wait in the kernel's
    // buffer, and what does not fit there is lost, as UDP loses it. The space must outlive the
    // receiver.
    void setReceiveSpace(ReceiveSpace *space) { m_space = space; }

signals:
    // The bytes are valid only while the signal runs.
    void datagramReceived(QByteArrayView data);

private:
    void readPending();

    quint16 m_defaultPort = 0;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    ReceiveSpace *m_space = nullptr;
    bool m_held = false;
};

} // namespace kelvo
