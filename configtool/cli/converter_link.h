#pragma once

#include "cli/announcement_listener.h"
#include "cli/announcement_set.h"
#include "protocol/network_settings.h"
#include "protocol/udp_sender.h"

#include <QStringList>

class QEventLoop;

namespace tqv {

#include <functional>

// tqv-config's side of the network: the window's two endpoints (the same sender, with its
// one-copy-per-network rule, and the same listener on the tool port), used in turn by one
// command. Waiting runs the event loop so that announcements keep coming in.
class ConverterLink {
public:
    explicit ConverterLink(const NetworkSettings &network, const QStringList &interfaces = {});

    // Opens the listener. Throws LinkError: "port 49401 is in use; close TQVEthernetConfig or
    // any other program that uses it" when another program holds the tool port.
    void listen();

    // Broadcasts a discovery request and gathers announcements for waitMs milliseconds, or
    // until `done` says the answers so far are enough (and a moment more, for a second
    // device answering for the same MAC). The request goes out kRequests times within the
    // wait, since on a busy segment a request or an answer is lost now and then; repeated
    // answers make no second converter. `progress` hears the count as it grows.
    using Done = std::function<bool(const AnnouncementSet &)>;
    using Progress = std::function<void(int found)>;
    static constexpr int kRequests = 3;
    static constexpr int kConflictGraceMs = 150;
    AnnouncementSet discover(int waitMs, const Done &done = {}, const Progress &progress = {});

    // Sends one record or command. Throws LinkError with the network layer's message.
    void send(const QByteArray &datagram);

    // Lets time pass (a converter restarting its Ethernet side).
    void pause(int ms);

    // Ends the wait under way (discover or pause) at once, and every later one before it
    // starts: a command that is told to stop (watch on SIGINT).
    void interrupt();
    bool interrupted() const { return m_interrupted; }

private:
    void runLoop(QEventLoop &loop);

    QEventLoop *m_loop = nullptr;
    bool m_interrupted = false;
    NetworkSettings m_network;
    UdpSender m_sender;
    AnnouncementListener m_listener;
};

// A failure of the operation (exit status 1), as one line for standard error, and where
// there is one, a second line that says what to do about it.
class LinkError : public std::runtime_error {
public:
    explicit LinkError(const QString &message, const QString &hint = {})
        : std::runtime_error(message.toUtf8().toStdString()), m_hint(hint)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    QString hint() const { return m_hint; }

private:
    QString m_hint;
};

class ProtocolError;
// A protocol error on one line, from its fields: its own text, or "Socket Error # 101:
// Network is unreachable".
QString errorLine(const ProtocolError &e);

} // namespace tqv
