#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QUdpSocket;

namespace sim {

class SimulatedConverter;

// The UDP side shared by every converter of the process: one socket on the device port
// takes discovery requests, configuration records and commands, and hands each to the
// converter whose MAC address it names. Announcements go out to the tool's port.
class DiscoveryResponder : public QObject {
    Q_OBJECT
public:
    struct Config {
        QHostAddress bindAddress = QHostAddress::AnyIPv4;
        quint16 listenPort = 49400;
        QHostAddress announceAddress = QHostAddress::Broadcast;
        quint16 announcePort = 49401;
        // Converters in one process would otherwise all answer in the same instant, which
        // real ones never do; a burst of hundreds can overrun the tool's receive buffer.
        // The spacing is within one request's answers: requests that come together are
        // answered side by side, as every converter answers each of them at once.
        int answerIntervalMs = 1;
        // A converter that hears configuration records and keeps its settings, so that
        // whoever sends one can show that they check the result.
        bool ignoreConfiguration = false;
        // Other simulator processes may listen on the same port, each with its own part of a
        // rack too large for one process: every one of them hears a broadcast request.
        bool sharePort = false;
    };

    DiscoveryResponder(const QList<SimulatedConverter *> &converters, const Config &config,
                       QObject *parent = nullptr);

    bool start(QString *error);
    quint16 localPort() const;

signals:
    void logLine(const QString &line);

private:
    void readDatagrams();
    void handle(const QByteArray &bytes, const QString &from);
    void sendNextAnswers();
    void sendAnswer(SimulatedConverter *converter);
    SimulatedConverter *find(const std::array<quint8, 6> &mac) const;

    QList<SimulatedConverter *> m_converters;
    Config m_config;
    QUdpSocket *m_socket = nullptr;
    // One entry per request still being answered: the next converter to answer it.
    QList<qsizetype> m_rounds;
    QTimer m_answerTimer;
};

} // namespace sim
