#pragma once

#include "converter/fault_injection.h"
#include "network/ethernet_bridge.h"
#include "protocol/wire_format.h"
#include "serial/line_pacer.h"
#include "serial/serial_wire.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace sim {

class PseudoTerminal;

// Timings that a real converter has in its firmware; tests shorten them.
struct ConverterTiming {
    int minuteMs = 60000; // length of one minute of the inactivity time-out
    int reconnectMs = 1000;
    QHostAddress fallbackAddress = QHostAddress::AnyIPv4;
    bool loopbackOnly = false;
    // The serial line's rate in bit/s, instead of the one its baud code gives; 0: the code's.
    // Tests that move megabytes through a converter use it.
    qint64 lineRate = 0;
    // Converters that start at one address (a factory batch): a TCP port that a sibling
    // already holds leaves this one without an Ethernet side until it gets an address of its
    // own (or the sibling moves away), instead of failing the start.
    bool sharedAddress = false;
};

// One simulated converter: identity, current and factory settings, a serial port and a TCP
// bridge as its Ethernet side. Its UART carries bytes at the line's rate both ways and holds
// a small buffer: while the buffer towards the serial side is full the bridge reads no more,
// so a fast TCP sender waits instead of losing bytes.
class SimulatedConverter : public QObject, private PacedLine {
    Q_OBJECT
public:
    SimulatedConverter(int index, const Identity &identity, const Settings &factory,
                       const ConverterTiming &timing, QObject *parent = nullptr);
    ~SimulatedConverter() override;

    // Instead of a pseudo-terminal: a loopback plug on the serial port, or a null-modem cable
    // between two converters' ports. Before start(). With a plug, the byte faults spoil the
    // serial-to-network pass only (see setFaults()).
    void plugLoopback();
    static void cable(SimulatedConverter &a, SimulatedConverter &b);

    // Opens the serial side (a pseudo-terminal and its link, when one is given, unless a plug
    // or cable was fitted) and starts the Ethernet side.
    bool start(const QString &ptyLink, QString *error);

    int index() const { return m_index; }
    const Identity &identity() const { return m_identity; }
    const Settings &settings() const { return m_settings; }
    const Settings &factorySettings() const { return m_factory; }
    // The pseudo-terminal's device, or empty with a plug or cable.
    QString ptyPath() const;
    // What the serial port is joined to, for the log.
    QString serialText() const;
    EthernetBridge &bridge() { return m_bridge; }
    QByteArray announcement() const;
    // Spoils the bridge in both directions from now on (tests of loopback checkers); with a
    // plug, corrupting and dropping spoil the way back to the network only.
    void setFaults(const Faults &faults);

    // Each of these drops the connection and brings the Ethernet side up again with the
    // settings then in force; a failure there is logged, the converter stays on the network
    // and tries again until it is up (a sibling that held its address has moved on).
    void applySettings(const Settings &settings);
    void restart();
    void factoryReset();

signals:
    void logLine(const QString &line);

private:
    bool startEthernet(QString *error);
    void tryEthernetAgain();
    void setUpLine();
    void attach(SerialWire *wire);
    bool pace(qint64 nowNs) override;
    void takeFromNetwork(qint64 nowNs);
    void serialArrived();
    void toNetwork(const QByteArray &bytes, qint64 nowNs);
    void flushPacked();

    int m_index;
    Identity m_identity;
    Settings m_factory;
    Settings m_settings;
    ConverterTiming m_timing;
    std::unique_ptr<SerialWire> m_wire;
    PseudoTerminal *m_pty = nullptr; // m_wire, when it is one
    EthernetBridge m_bridge;
    QTimer m_retry; // while the Ethernet side is down
    // Network to serial: the converter's buffer and its side of the line.
    QByteArray m_toSerial;
    LineClock m_txClock;
    bool m_txBusy = false;
    // Serial to network: the line, and the frame being packed.
    LineClock m_rxClock;
    bool m_rxBusy = false;
    QByteArray m_packed;
    qint64 m_lastSerialNs = 0;
    FaultyStream m_toNetwork;
    FaultyStream m_toSerialFaults;
    bool m_plugged = false;
};

} // namespace sim
