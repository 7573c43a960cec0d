#pragma once

// The converter's side of the UDP protocol: what a converter sends (its announcement) and
// what it takes in (discovery requests, configuration records and the two commands).
// Written on its own, from the byte layout, so that a fault in the configuration tool's
// codec cannot hide behind the same fault here.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

namespace sim {

using MacAddress = std::array<quint8, 6>;
using Ipv4Address = std::array<quint8, 4>;

// What a converter is and never changes: the tool may send these fields back, but a
// converter keeps its own.
struct Identity {
    MacAddress mac{};
    quint16 serialNumber = 0;
    std::array<quint8, 3> date{};
    QByteArray boardCode; // at most 10 characters, no zero bytes
    quint16 firmware = 0;
    bool operator==(const Identity &) const = default;
};

// The eighteen parameters less the identity: what a configuration record changes.
struct Settings {
    quint8 dhcp = 0;
    Ipv4Address localIp{};
    quint16 localPort = 0;
    Ipv4Address gateway{};
    Ipv4Address netmask{};
    quint8 inactivityMinutes = 0; // 0: never
    quint8 mode = 0;              // 0 server, 1 client
    Ipv4Address remoteIp{};
    quint16 remotePort = 0;
    quint8 baudCode = 0;
    quint8 parityCode = 0;
    quint8 dataBitsCode = 0;
    quint8 interCharMs = 0;
    bool operator==(const Settings &) const = default;
};

struct ConverterRecord {
    Identity identity;
    Settings settings;
};

enum class DatagramKind { DiscoveryRequest, Configuration, Restart, FactoryDefault, Unknown };

struct Datagram {
    DatagramKind kind = DatagramKind::Unknown;
    MacAddress mac{};       // the converter named by a record or command
    ConverterRecord record; // Configuration only
    QString reason;         // Unknown only: why it was not understood
};

constexpr int kDiscoveryLength = 5;
constexpr int kRecordLength = 65;
constexpr int kCommandLength = 11;
constexpr int kBoardCodeLength = 10;

QByteArray encodeAnnouncement(const ConverterRecord &record);
// Decodes bytes 5-64 of a record (announcement or configuration) whatever its magic.
ConverterRecord decodeRecordBody(const QByteArray &bytes);
Datagram classifyDatagram(const QByteArray &bytes);

QString formatMac(const MacAddress &mac);
bool parseMac(const QString &text, MacAddress *mac);
QString formatIp(const Ipv4Address &ip);
bool parseIp(const QString &text, Ipv4Address *ip);
// Adds n to the address taken as one big-endian number, wrapping within its width; this is
// how several converters in one process get their own MAC and IP addresses.
MacAddress offsetMac(const MacAddress &mac, quint32 n);
Ipv4Address offsetIp(const Ipv4Address &ip, quint32 n);

QString describeSettings(const Settings &s);

// The serial line a converter's settings give: its rate in bit/s (the codes count up from
// 2400; an unknown code is taken as the highest) and the bits one character takes on the
// wire, start, 8 data bits, parity when there is one, and one stop bit.
qint64 baudRateOf(quint8 baudCode);
int bitsPerCharacter(const Settings &s);

} // namespace sim
