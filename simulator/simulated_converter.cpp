#include "simulated_converter.h"

namespace sim {

namespace {

// Serial bytes gathered under the inter-character time go out in frames of at most this
// size, like a converter's packet buffer.
constexpr qsizetype kMaxFrame = 1460;

QHostAddress toHost(const Ipv4Address &ip)
{
    return QHostAddress(quint32(ip[0]) << 24 | quint32(ip[1]) << 16 | quint32(ip[2]) << 8 |
                        quint32(ip[3]));
}

} // namespace

SimulatedConverter::SimulatedConverter(int index, const Identity &identity, const Settings &factory,
                                       const ConverterTiming &timing, QObject *parent)
    : QObject(parent), m_index(index), m_identity(identity), m_factory(factory),
      m_settings(factory), m_timing(timing)
{
    m_packTimer.setSingleShot(true);
    connect(&m_packTimer, &QTimer::timeout, this, &SimulatedConverter::flushPacked);
    connect(&m_pty, &PseudoTerminal::received, this, &SimulatedConverter::fromSerial);
    connect(&m_pty, &PseudoTerminal::overflow, this, [this](qint64 n) {
        emit logLine(
            QStringLiteral("serial side not read: dropped %1 bytes from the network").arg(n));
    });
    connect(&m_bridge, &EthernetBridge::received, this, &SimulatedConverter::fromNetwork);
    connect(&m_bridge, &EthernetBridge::logLine, this, &SimulatedConverter::logLine);
}

bool SimulatedConverter::start(const QString &ptyLink, QString *error)
{
    if (!m_pty.open(error))
        return false;
    if (!ptyLink.isEmpty() && !m_pty.makeLink(ptyLink, error))
        return false;
    return startEthernet(error);
}

QByteArray SimulatedConverter::announcement() const
{
    return encodeAnnouncement(ConverterRecord{m_identity, m_settings});
}

void SimulatedConverter::applySettings(const Settings &settings)
{
    m_settings = settings;
    restart();
}

void SimulatedConverter::factoryReset()
{
    m_settings = m_factory;
    restart();
}

void SimulatedConverter::restart()
{
    m_packTimer.stop();
    m_packed.clear();
    m_bridge.stop();
    m_pty.discard();
    QString error;
    if (!startEthernet(&error))
        emit logLine(QStringLiteral("Ethernet side down: %1").arg(error));
}

bool SimulatedConverter::startEthernet(QString *error)
{
    EthernetBridge::Config c;
    c.mode = m_settings.mode;
    c.localAddress = toHost(m_settings.localIp);
    c.localPort = m_settings.localPort;
    c.fallbackAddress = m_timing.fallbackAddress;
    c.remoteAddress = toHost(m_settings.remoteIp);
    c.remotePort = m_settings.remotePort;
    c.idleMs = m_settings.inactivityMinutes * m_timing.minuteMs;
    c.reconnectMs = m_timing.reconnectMs;
    c.loopbackOnly = m_timing.loopbackOnly;
    return m_bridge.start(c, error);
}

void SimulatedConverter::setFaults(const Faults &faults)
{
    m_toNetwork = FaultyStream(faults);
    m_toSerial = FaultyStream(faults);
}

void SimulatedConverter::fromNetwork(const QByteArray &received)
{
    bool stalled = false;
    m_pty.write(m_toSerial.pass(received, &stalled));
    if (stalled)
        emit logLine(QStringLiteral("network to serial: stalled after %1 bytes")
                         .arg(m_toSerial.faults().stallAfter));
}

void SimulatedConverter::fromSerial(const QByteArray &received)
{
    bool stalled = false;
    const QByteArray bytes = m_toNetwork.pass(received, &stalled);
    if (stalled)
        emit logLine(QStringLiteral("serial to network: stalled after %1 bytes")
                         .arg(m_toNetwork.faults().stallAfter));
    if (bytes.isEmpty())
        return;
    if (m_settings.interCharMs == 0) {
        m_bridge.send(bytes);
        return;
    }
    // A frame ends when the serial line has been quiet for the inter-character time.
    m_packed.append(bytes);
    while (m_packed.size() >= kMaxFrame) {
        m_bridge.send(m_packed.left(kMaxFrame));
        m_packed.remove(0, kMaxFrame);
    }
    m_packTimer.start(m_settings.interCharMs);
}

void SimulatedConverter::flushPacked()
{
    m_bridge.send(m_packed);
    m_packed.clear();
}

} // namespace sim
