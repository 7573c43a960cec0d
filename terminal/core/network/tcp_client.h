#pragma once

#include "core/network/network_error.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kelvo {

class ReceiveSpace;
class TcpStream;

// A non-blocking TCP client with the life of a classic socket component: Open reports the
// lookup at once, then the connection attempt and its outcome arrive as events. Failures found
// inside open() are thrown after their events; later ones arrive as failure().
class TcpClient : public QObject {
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    // Does nothing while connected. An attempt still under way is abandoned for the new one.
    void open(const QString &host, quint16 port);
    // Ends the connection with disconnected(); an attempt under way is dropped silently.
    void close();
    // Ends whatever there is without any signal.
    void closeSilently();

    bool isConnected() const { return m_stream != nullptr; }
    bool isConnecting() const { return m_attempt != 0; }
    // Nothing happens while not connected.
    void send(const QByteArray &data);
    qint64 pendingBytes() const;
    // Where the connection reads into (see TcpStream::setReceiveSpace).
    void setReceiveSpace(ReceiveSpace *space) { m_space = space; }
    // The connection reads only when asked (see TcpStream::setPolled).
    void setPolled(bool polled);
    void readNow();

signals:
    void lookup();
    void connecting();
    void connected();
    void writable();
    void disconnected();
    // The bytes are valid only while the signal runs.
    void dataReceived(QByteArrayView data);
    // The error event; failure() follows with the message once the socket has been dealt with.
    void errorEvent();
    void failure(const NetworkError &error);

private:
    void startConnect(quint64 attempt, quint32 address);
    void finishConnect();
    void failConnect(int err);
    void abandonAttempt();
    void dropStream();
    void failOperation(int code, const QString &systemText, const QString &api);

    quint16 m_port = 0;
    quint64 m_attempt = 0; // 0: no attempt under way
    quint64 m_nextAttempt = 1;
    int m_connectingFd = -1;
    QSocketNotifier *m_connectNotifier = nullptr;
    TcpStream *m_stream = nullptr;
    ReceiveSpace *m_space = nullptr;
    bool m_polled = false;
};

} // namespace kelvo
