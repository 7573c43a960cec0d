#pragma once

#include "ethernet_bridge.h"
#include "fault_injection.h"
#include "pseudo_terminal.h"
#include "wire_format.h"

#include <QObject>
#include <QTimer>

namespace sim {

// Timings that a real converter has in its firmware; tests shorten them.
struct ConverterTiming {
    int minuteMs = 60000; // length of one minute of the inactivity time-out
    int reconnectMs = 1000;
    QHostAddress fallbackAddress = QHostAddress::AnyIPv4;
    bool loopbackOnly = false;
};

// One simulated converter: identity, current and factory settings, a pseudo-terminal as
// its serial port and a TCP bridge as its Ethernet side.
class SimulatedConverter : public QObject {
    Q_OBJECT
public:
    SimulatedConverter(int index, const Identity &identity, const Settings &factory,
                       const ConverterTiming &timing, QObject *parent = nullptr);

    // Opens the serial side (and its link, when one is given) and starts the Ethernet side.
    bool start(const QString &ptyLink, QString *error);

    int index() const { return m_index; }
    const Identity &identity() const { return m_identity; }
    const Settings &settings() const { return m_settings; }
    const Settings &factorySettings() const { return m_factory; }
    QString ptyPath() const { return m_pty.path(); }
    EthernetBridge &bridge() { return m_bridge; }
    QByteArray announcement() const;
    // Spoils the bridge in both directions from now on (tests of loopback checkers).
    void setFaults(const Faults &faults);

    // Each of these drops the connection and brings the Ethernet side up again with the
    // settings then in force; a failure there is logged, the converter stays on the network.
    void applySettings(const Settings &settings);
    void restart();
    void factoryReset();

signals:
    void logLine(const QString &line);

private:
    bool startEthernet(QString *error);
    void fromSerial(const QByteArray &bytes);
    void flushPacked();
    void fromNetwork(const QByteArray &bytes);

    int m_index;
    Identity m_identity;
    Settings m_factory;
    Settings m_settings;
    ConverterTiming m_timing;
    PseudoTerminal m_pty;
    EthernetBridge m_bridge;
    QByteArray m_packed;
    QTimer m_packTimer;
    FaultyStream m_toNetwork;
    FaultyStream m_toSerial;
};

} // namespace sim
