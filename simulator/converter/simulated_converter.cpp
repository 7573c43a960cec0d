#include "converter/simulated_converter.h"

#include "serial/pseudo_terminal.h"

#include <QSet>

namespace sim {

namespace {

// Serial bytes gathered under the inter-character time go out in frames of at most this
// size, like a converter's packet buffer.
constexpr qsizetype kMaxFrame = 1460;
// The converter's buffer from the network to its serial side.
constexpr qsizetype kSerialBuffer = 4096;
// Past this much unsent towards the network the UART stops taking serial bytes, which holds
// the program on the serial side back instead of piling them up.
constexpr qint64 kNetworkBacklog = 64 * 1024;
// How often an Ethernet side that could not come up tries again.
constexpr int kRetryMs = 500;

// The converters of this process whose Ethernet side could not come up.
QSet<SimulatedConverter *> &waitingForAddress()
{
    static QSet<SimulatedConverter *> converters;
    return converters;
}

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
    connect(&m_bridge, &EthernetBridge::readyRead, this,
            [this] { takeFromNetwork(LinePacer::now()); });
    connect(&m_bridge, &EthernetBridge::logLine, this, &SimulatedConverter::logLine);
    // A converter's address is its own: once the device that answered there too has gone,
    // it serves. Here the address is the machine's, so the port is tried again when a
    // sibling lets go of its own, and now and then for anything else that held it.
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &SimulatedConverter::tryEthernetAgain);
    setUpLine();
}

SimulatedConverter::~SimulatedConverter()
{
    waitingForAddress().remove(this);
    LinePacer::shared().forget(this);
}

void SimulatedConverter::attach(SerialWire *wire)
{
    m_wire.reset(wire);
    connect(wire, &SerialWire::arrived, this, &SimulatedConverter::serialArrived);
    connect(wire, &SerialWire::overflow, this, [this](qint64 n) {
        emit logLine(
            QStringLiteral("serial side not read: dropped %1 bytes from the network").arg(n));
    });
}

void SimulatedConverter::plugLoopback()
{
    auto *end = new WireEnd;
    WireEnd::join(end, end, QStringLiteral("a loopback plug"), QString());
    attach(end);
    m_plugged = true;
    setFaults(m_toNetwork.faults());
}

void SimulatedConverter::cable(SimulatedConverter &a, SimulatedConverter &b)
{
    auto *ea = new WireEnd;
    auto *eb = new WireEnd;
    WireEnd::join(ea, eb, QStringLiteral("a cable to converter %1").arg(b.m_index),
                  QStringLiteral("a cable to converter %1").arg(a.m_index));
    a.attach(ea);
    b.attach(eb);
}

bool SimulatedConverter::start(const QString &ptyLink, QString *error)
{
    if (!m_wire) {
        auto *pty = new PseudoTerminal;
        attach(pty);
        m_pty = pty;
        if (!pty->open(error))
            return false;
        if (!ptyLink.isEmpty() && !pty->makeLink(ptyLink, error))
            return false;
    }
    m_wire->watchReceive();
    if (startEthernet(error))
        return true;
    if (!m_timing.sharedAddress)
        return false;
    emit logLine(
        QStringLiteral("Ethernet side down until it has an address of its own: %1").arg(*error));
    error->clear();
    m_retry.start();
    waitingForAddress().insert(this);
    return true;
}

QString SimulatedConverter::ptyPath() const
{
    return m_pty ? m_pty->path() : QString();
}

QString SimulatedConverter::serialText() const
{
    return m_wire ? m_wire->describe() : QString();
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

void SimulatedConverter::tryEthernetAgain()
{
    QString error;
    if (!startEthernet(&error))
        return;
    m_retry.stop();
    waitingForAddress().remove(this);
}

void SimulatedConverter::restart()
{
    m_retry.stop();
    waitingForAddress().remove(this);
    m_packed.clear();
    m_toSerial.clear();
    m_bridge.stop();
    if (m_wire)
        m_wire->discard();
    setUpLine();
    QString error;
    if (!startEthernet(&error)) {
        emit logLine(QStringLiteral("Ethernet side down: %1").arg(error));
        m_retry.start();
        waitingForAddress().insert(this);
    }
    // What this one held before may be what another waits for: each tries once the record
    // in hand is dealt with.
    for (SimulatedConverter *c : std::as_const(waitingForAddress())) {
        if (c != this)
            QMetaObject::invokeMethod(c, &SimulatedConverter::tryEthernetAgain,
                                      Qt::QueuedConnection);
    }
}

void SimulatedConverter::setUpLine()
{
    const qint64 rate = m_timing.lineRate > 0 ? m_timing.lineRate : baudRateOf(m_settings.baudCode);
    const int bits = bitsPerCharacter(m_settings);
    m_txClock.setRate(rate, bits);
    m_rxClock.setRate(rate, bits);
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
    // Through a plug every byte crosses the bridge twice. A bit flipped on both passes would
    // come back whole, and a faulty converter never hides its fault that neatly: the byte
    // faults spoil the way back to the network alone, once per round trip, at the offsets
    // they name. A stall stays on both passes (stalling either stops the round trip alike).
    Faults toSerial = faults;
    if (m_plugged) {
        toSerial.corruptEvery = 0;
        toSerial.dropEvery = 0;
    }
    m_toSerialFaults = FaultyStream(toSerial);
}

// Fills the buffer towards the serial side from the network, as far as it has room.
void SimulatedConverter::takeFromNetwork(qint64 nowNs)
{
    // A fault may swallow a whole read; then read on, or what waits would wait for good.
    for (qsizetype room = kSerialBuffer - m_toSerial.size(); room > 0;
         room = kSerialBuffer - m_toSerial.size()) {
        const QByteArray received = m_bridge.read(room);
        if (received.isEmpty())
            break;
        bool stalled = false;
        m_toSerial.append(m_toSerialFaults.pass(received, &stalled));
        if (stalled)
            emit logLine(QStringLiteral("network to serial: stalled after %1 bytes")
                             .arg(m_toSerialFaults.faults().stallAfter));
    }
    if (!m_txBusy && !m_toSerial.isEmpty()) {
        m_txBusy = true;
        m_txClock.resume(nowNs);
        LinePacer::shared().wake(this);
    }
}

void SimulatedConverter::serialArrived()
{
    if (m_rxBusy)
        return;
    m_rxBusy = true;
    m_rxClock.resume(LinePacer::now());
    LinePacer::shared().wake(this);
}

bool SimulatedConverter::pace(qint64 nowNs)
{
    if (!m_wire)
        return false;
    // Network to serial: what the line has carried since the last slice leaves the buffer,
    // and the buffer takes as much again from the network.
    if (m_txBusy) {
        const qint64 n =
            std::min({m_txClock.allowed(nowNs), qint64(m_toSerial.size()), qint64(m_wire->room())});
        if (n > 0) {
            m_wire->transmit(m_toSerial.left(n));
            m_toSerial.remove(0, n);
            m_txClock.sent(n);
        } else if (m_wire->room() == 0) {
            m_txClock.resume(nowNs); // the far end is full: the line waits, and banks nothing
        }
        if (m_toSerial.isEmpty())
            m_txBusy = false;
        takeFromNetwork(nowNs);
    }
    // Serial to network: the UART takes in what the line has carried.
    if (m_rxBusy) {
        if (m_bridge.backlog() > kNetworkBacklog) {
            m_rxClock.resume(nowNs);
        } else if (const qint64 n = m_rxClock.allowed(nowNs); n > 0) {
            const QByteArray bytes = m_wire->receive(n);
            m_rxClock.sent(bytes.size());
            toNetwork(bytes, nowNs);
            if (bytes.size() < n) {
                m_rxBusy = false;
                m_wire->watchReceive(); // may set m_rxBusy again at once
            }
        }
    }
    // A frame under an inter-character time goes once the line has been quiet that long.
    if (!m_packed.isEmpty() &&
        nowNs - m_lastSerialNs >= qint64(m_settings.interCharMs) * 1000 * 1000)
        flushPacked();
    return m_txBusy || m_rxBusy || !m_packed.isEmpty();
}

void SimulatedConverter::toNetwork(const QByteArray &received, qint64 nowNs)
{
    bool stalled = false;
    const QByteArray bytes = m_toNetwork.pass(received, &stalled);
    if (stalled)
        emit logLine(QStringLiteral("serial to network: stalled after %1 bytes")
                         .arg(m_toNetwork.faults().stallAfter));
    if (bytes.isEmpty())
        return;
    if (m_settings.interCharMs == 0) {
        // One packet for what the line carried in one slice, never one per byte.
        m_bridge.send(bytes);
        return;
    }
    m_packed.append(bytes);
    m_lastSerialNs = nowNs;
    while (m_packed.size() >= kMaxFrame) {
        m_bridge.send(m_packed.left(kMaxFrame));
        m_packed.remove(0, kMaxFrame);
    }
}

void SimulatedConverter::flushPacked()
{
    m_bridge.send(m_packed);
    m_packed.clear();
}

} // namespace sim
