#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <mutex>
#include <thread>

namespace tqv {

// tqv-config's end of the tool port. A rack answers a discovery in one burst, and several
// runs started together each hear every run's bursts; a socket buffer of the default size,
// read between turns of an event loop, drops most of them. So this listener asks for a
// buffer that holds several racks' answers (kReceiveBuffer) and reads on a thread of its own
// as datagrams come; the event loop of the thread that opened it gets them in arrival
// order, in batches. The window keeps its own listener and its buffer.
//
// Datagrams up to kMaxDatagram bytes are delivered; larger ones are dropped without a word.
class AnnouncementListener : public QObject {
public:
    using Handler = std::function<void(const QByteArray &datagram, const QHostAddress &from)>;
    static constexpr int kReceiveBuffer = 4 << 20;
    // What waits for the event loop at most; a flood beyond it is dropped here rather than
    // held in memory.
    static constexpr int kMaxQueued = 1 << 16;

    AnnouncementListener() = default;
    ~AnnouncementListener() override;
    AnnouncementListener(const AnnouncementListener &) = delete;
    AnnouncementListener &operator=(const AnnouncementListener &) = delete;

    // Binds address:port, shared with other command-line runs (the window's port is not
    // shared, so it still refuses and is refused). Throws ProtocolError as the window's
    // listener does: "Could not bind socket. ..." (EADDRINUSE) or the system's refusal.
    void open(const QHostAddress &address, quint16 port);
    bool isOpen() const { return m_fd >= 0; }
    quint16 port() const; // the bound port, 0 while closed
    // The receive buffer the kernel granted, in bytes (it counts its own overhead too).
    int receiveBuffer() const;

    // Runs on the opening thread, inside its event loop. An empty handler drops what comes.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

private:
    struct Datagram {
        QByteArray bytes;
        QHostAddress from;
    };
    void readLoop();
    void deliver();

    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_reader;
    std::mutex m_mutex;
    QList<Datagram> m_queue; // under m_mutex
    bool m_posted = false;   // under m_mutex: a deliver() is on its way
    Handler m_handler;
};

} // namespace tqv
