/*
 * Takes datagrams from one UDP socket, classifies each and either has all converters announce
 * themselves or passes a command to the one converter with the matching MAC address. Announcements
 * go to the configured address, not back to the sender. To spread them out, m_rounds keeps a
 * position for each discovery request in progress, and one timer moves all positions forward
 * together. start() must succeed before anything is received or sent.
 */
#include "protocol/discovery_responder.h"

#include "converter/simulated_converter.h"
#include "protocol/wire_format.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace sim {

// The list is copied but the converters are not owned: they must outlive the responder, and the
// list does not change afterwards, so positions in it stay valid.
DiscoveryResponder::DiscoveryResponder(const QList<SimulatedConverter *> &converters,
                                       const Config &config, QObject *parent)
    : QObject(parent), m_converters(converters), m_config(config)
{
    m_answerTimer.setTimerType(Qt::PreciseTimer);
    m_answerTimer.setInterval(config.answerIntervalMs);
    connect(&m_answerTimer, &QTimer::timeout, this, &DiscoveryResponder::sendNextAnswers);
}

// Call it once, before the event loop runs. The error text is written only when false is returned.
bool DiscoveryResponder::start(QString *error)
{
    m_socket = new QUdpSocket(this);
    // No address sharing unless asked for: a second simulator on the same port must be told,
    // not silently split the requests with the first.
    const auto share = m_config.sharePort ? QAbstractSocket::ShareAddress
                                          : QAbstractSocket::DontShareAddress;
    if (!m_socket->bind(m_config.bindAddress, m_config.listenPort, share)) {
        const QString where =
            QStringLiteral("%1:%2").arg(m_config.bindAddress.toString()).arg(m_config.listenPort);
        if (m_socket->error() == QAbstractSocket::AddressInUseError)
            *error = QStringLiteral("cannot listen on UDP %1: the port is already in use "
                                    "(another simulator, or a program on the device port?)")
                         .arg(where);
        else
            *error =
                QStringLiteral("cannot listen on UDP %1: %2").arg(where, m_socket->errorString());
        return false;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryResponder::readDatagrams);
    return true;
}

quint16 DiscoveryResponder::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

void DiscoveryResponder::readDatagrams()
{
    // Reads until nothing is left, since one readyRead may stand for several datagrams and is not
    // repeated while some still wait.
    while (m_socket->hasPendingDatagrams()) {
        // No UDP payload reaches 65536 bytes, so nothing is cut off.
        const QNetworkDatagram d = m_socket->receiveDatagram(65536);
        if (!d.isValid())
            continue;
        // A socket bound to IPv6 as well reports IPv4 senders as mapped addresses; the conversion
        // logs them in the plain dotted form.
        handle(d.data(), QStringLiteral("%1:%2")
                             .arg(QHostAddress(d.senderAddress().toIPv4Address()).toString())
                             .arg(d.senderPort()));
    }
}

void DiscoveryResponder::handle(const QByteArray &bytes, const QString &from)
{
    const Datagram d = classifyDatagram(bytes);
    const QString mac = formatMac(d.mac);
    SimulatedConverter *target = nullptr;
    // Past this block, target is set for the three kinds that name a converter. The switch relies
    // on that and uses it without a test; the other two kinds leave it null and do not touch it.
    if (d.kind != DatagramKind::DiscoveryRequest && d.kind != DatagramKind::Unknown) {
        target = find(d.mac);
        if (!target) {
            emit logLine(QStringLiteral("%1 for %2 from %3: not one of ours, ignored")
                             .arg(d.kind == DatagramKind::Configuration ? "configuration record"
                                  : d.kind == DatagramKind::Restart     ? "restart command"
                                                                        : "factory-default command",
                                  mac, from));
            return;
        }
    }
    const QString who =
        target ? QStringLiteral("converter %1 (%2)").arg(target->index()).arg(mac) : QString();
    switch (d.kind) {
    case DatagramKind::DiscoveryRequest:
        emit logLine(QStringLiteral("discovery request from %1: %2 announcement(s) to %3:%4")
                         .arg(from)
                         .arg(m_converters.size())
                         .arg(m_config.announceAddress.toString())
                         .arg(m_config.announcePort));
        // With no interval the whole list is answered in one burst, and neither m_rounds nor the
        // timer is used.
        if (m_config.answerIntervalMs <= 0) {
            for (SimulatedConverter *c : m_converters)
                sendAnswer(c);
            break;
        }
        // The first converter answers at once, the others one interval apart, whatever
        // other requests are being answered meanwhile.
        if (!m_converters.isEmpty()) {
            sendAnswer(m_converters.first());
            // The 1 is the list index of the second converter. With three converters and an
            // interval of 1 ms, the answers go out at about 0, 1 and 2 ms.
            if (m_converters.size() > 1)
                m_rounds << 1;
        }
        // A running timer is left alone: restarting it with each request would delay the rounds
        // already under way, and a steady stream of requests could hold them up for good.
        if (!m_rounds.isEmpty() && !m_answerTimer.isActive())
            m_answerTimer.start();
        break;
    case DatagramKind::Configuration:
        // Tested after the lookup, so the log still names the converter that kept its settings.
        if (m_config.ignoreConfiguration) {
            emit logLine(QStringLiteral("configuration record for %1 from %2: ignored "
                                        "(--ignore-config)")
                             .arg(who, from));
            break;
        }
        // Logged before the settings are applied, so that this line comes ahead of what the
        // converter itself logs about the change.
        emit logLine(QStringLiteral("configuration record for %1 from %2: %3")
                         .arg(who, from, describeSettings(d.record.settings)));
        target->applySettings(d.record.settings);
        break;
    case DatagramKind::Restart:
        emit logLine(QStringLiteral("restart command for %1 from %2").arg(who, from));
        target->restart();
        break;
    case DatagramKind::FactoryDefault:
        emit logLine(QStringLiteral("factory-default command for %1 from %2: %3")
                         .arg(who, from, describeSettings(target->factorySettings())));
        target->factoryReset();
        break;
    case DatagramKind::Unknown:
        emit logLine(QStringLiteral("%1-byte datagram from %2 ignored: %3")
                         .arg(bytes.size())
                         .arg(from, d.reason));
        break;
    }
}

// Each tick sends one answer per round. With three converters and positions 2 and 1, the third and
// second answer, the positions become 3 and 2, and the finished round is removed, leaving 2.
void DiscoveryResponder::sendNextAnswers()
{
    for (qsizetype &next : m_rounds)
        sendAnswer(m_converters[next++]);
    // Removal waits until the loop is over, because it would invalidate the references the loop
    // runs on. Later positions stay below the list size, as the indexing above needs.
    m_rounds.removeIf([this](qsizetype next) { return next >= m_converters.size(); });
    if (m_rounds.isEmpty())
        m_answerTimer.stop();
}

void DiscoveryResponder::sendAnswer(SimulatedConverter *converter)
{
    // Asked for at the moment of sending, so a converter late in the round is announced as it is
    // then, not as it was when the request came.
    const QByteArray a = converter->announcement();
    const qint64 n = m_socket->writeDatagram(a, m_config.announceAddress, m_config.announcePort);
    // A failed send returns -1 and is only logged. There is no second try, and the round goes on
    // with the next converter.
    if (n != a.size())
        emit logLine(QStringLiteral("converter %1: announcement not sent: %2")
                         .arg(converter->index())
                         .arg(m_socket->errorString()));
}

// Compares the addresses in list order, so the first match wins. Null means that the address
// belongs to no converter of this process, which is normal when several simulators share a
// network.
SimulatedConverter *DiscoveryResponder::find(const std::array<quint8, 6> &mac) const
{
    for (SimulatedConverter *c : m_converters) {
        if (c->identity().mac == mac)
            return c;
    }
    return nullptr;
}

} // namespace sim
