/*
 * Turns the converter's 65-byte records into structs and back, sorts incoming datagrams by kind,
 * and supplies the text, address and serial-line arithmetic for their values. One field table
 * drives both directions: encodeAnnouncement walks it with put, decodeRecordBody with get.
 * classifyDatagram checks magic and exact length before it touches the body, so the helpers that
 * index raw bytes do no checks of their own. No state is kept between calls.
 */
#include "protocol/wire_format.h"

#include <algorithm>
#include <iterator>

#include <QStringList>

namespace sim {

namespace {

// Number is a quint8 or quint16 chosen by the row's size, Bytes a std::array copied in order, Text
// a QByteArray padded with zeros on the wire.
enum class Kind { Number, Bytes, Text };

// One row per field of bytes 5-64; encoding and decoding both walk this table, so no offset
// is written twice. Bytes 33-34, 41-42, 47-48, 55-56 and 63-64 belong to no field and go
// out as zeros.
struct Field {
    int offset;
    int size;
    Kind kind;
    // The pointer loses its type here and put and get cast it back by kind and size alone. A row
    // whose size or kind disagrees with its member still compiles, and then reads or writes the
    // wrong memory.
    void *(*at)(ConverterRecord &);
};

// A lambda without captures converts to a plain function pointer, and it can reach a nested member
// such as identity.mac, which a pointer to member cannot name.
#define FIELD(off, size, kind, member)                                                             \
    Field                                                                                          \
    {                                                                                              \
        off, size, Kind::kind, [](ConverterRecord &r) -> void * { return &r.member; }              \
    }

const Field kFields[] = {
    FIELD(5, 6, Bytes, identity.mac),
    FIELD(11, 2, Number, identity.serialNumber),
    FIELD(13, 3, Bytes, identity.date),
    FIELD(16, kBoardCodeLength, Text, identity.boardCode),
    FIELD(26, 2, Number, identity.firmware),
    FIELD(28, 1, Number, settings.dhcp),
    FIELD(29, 4, Bytes, settings.localIp),
    FIELD(35, 2, Number, settings.localPort),
    FIELD(37, 4, Bytes, settings.gateway),
    FIELD(43, 4, Bytes, settings.netmask),
    FIELD(49, 1, Number, settings.inactivityMinutes),
    FIELD(50, 1, Number, settings.mode),
    FIELD(51, 4, Bytes, settings.remoteIp),
    FIELD(57, 2, Number, settings.remotePort),
    FIELD(59, 1, Number, settings.baudCode),
    FIELD(60, 1, Number, settings.parityCode),
    FIELD(61, 1, Number, settings.dataBitsCode),
    FIELD(62, 1, Number, settings.interCharMs),
};

#undef FIELD

// out must already be kRecordLength long and filled with zeros, because a short Text writes only
// the characters it has.
void put(QByteArray &out, const Field &f, ConverterRecord &r)
{
    auto *dst = reinterpret_cast<quint8 *>(out.data()) + f.offset;
    switch (f.kind) {
    case Kind::Number:
        if (f.size == 1) {
            dst[0] = *static_cast<quint8 *>(f.at(r));
        } else {
            // 0x1234 goes out as 0x34, 0x12.
            const quint16 v = *static_cast<quint16 *>(f.at(r));
            dst[0] = quint8(v & 0xff); // low byte first
            dst[1] = quint8(v >> 8);
        }
        break;
    case Kind::Bytes:
        memcpy(dst, f.at(r), size_t(f.size));
        break;
    case Kind::Text: {
        const QByteArray &text = *static_cast<QByteArray *>(f.at(r));
        // Text beyond the field is cut, so it cannot run into the next one. With "ABC" at offset
        // 16, bytes 16-18 are written and 19-25 keep their zeros.
        memcpy(dst, text.constData(), size_t(qMin<qsizetype>(text.size(), f.size)));
        break;
    }
    }
}

// The reverse of put. It reads up to f.offset + f.size without a check; decodeRecordBody has
// tested the length.
void get(const QByteArray &in, const Field &f, ConverterRecord &r)
{
    const auto *src = reinterpret_cast<const quint8 *>(in.constData()) + f.offset;
    switch (f.kind) {
    case Kind::Number:
        if (f.size == 1)
            *static_cast<quint8 *>(f.at(r)) = src[0];
        else
            *static_cast<quint16 *>(f.at(r)) = quint16(src[0] | (src[1] << 8));
        break;
    case Kind::Bytes:
        memcpy(f.at(r), src, size_t(f.size));
        break;
    case Kind::Text: {
        QByteArray text;
        // Zeros are skipped wherever they stand, not only at the end, so 'A', 0, 'B' reads as
        // "AB".
        for (int i = 0; i < f.size; ++i) {
            if (src[i] != 0)
                text.append(char(src[i]));
        }
        *static_cast<QByteArray *>(f.at(r)) = text;
        break;
    }
    }
}

// Commands carry the MAC at bytes 5-10, the same place as in a record. The caller must have made
// sure of at least 11 bytes.
MacAddress macAt(const QByteArray &bytes)
{
    MacAddress mac{};
    memcpy(mac.data(), bytes.constData() + 5, mac.size());
    return mac;
}

} // namespace

QByteArray encodeAnnouncement(const ConverterRecord &record)
{
    QByteArray out(kRecordLength, '\0');
    memcpy(out.data(), "TQ-VL", 5);
    // The table's accessors take a non-const record, so the fields are read from a copy.
    ConverterRecord copy = record;
    for (const Field &f : kFields)
        put(out, f, copy);
    return out;
}

// Input that is too short gives a default record with no sign of failure; bytes past the 65th are
// ignored.
ConverterRecord decodeRecordBody(const QByteArray &bytes)
{
    ConverterRecord r;
    if (bytes.size() < kRecordLength)
        return r;
    for (const Field &f : kFields)
        get(bytes, f, r);
    return r;
}

// Both magic and exact length must match. A 65-byte "TQ-VL", which is what encodeAnnouncement
// makes, therefore comes back as Unknown with a wrong-length reason. A discovery request names no
// converter and leaves mac at zero.
Datagram classifyDatagram(const QByteArray &bytes)
{
    Datagram d;
    const QByteArray magic = bytes.left(5);
    const qsizetype n = bytes.size();
    if (magic == "TQ-VL" && n == kDiscoveryLength) {
        d.kind = DatagramKind::DiscoveryRequest;
    } else if (magic == "TQ-VD" && n == kRecordLength) {
        d.kind = DatagramKind::Configuration;
        d.record = decodeRecordBody(bytes);
        d.mac = d.record.identity.mac;
    } else if ((magic == "RESET" || magic == "DEFAU") && n == kCommandLength) {
        d.kind = magic == "RESET" ? DatagramKind::Restart : DatagramKind::FactoryDefault;
        d.mac = macAt(bytes);
    } else if (magic == "TQ-VL" || magic == "TQ-VD" || magic == "RESET" || magic == "DEFAU") {
        d.reason = QStringLiteral("\"%1\" with a wrong length").arg(QString::fromLatin1(magic));
    } else {
        // The magic may be arbitrary bytes; percent-encoding keeps the reason printable.
        d.reason = QStringLiteral("unknown magic \"%1\"")
                       .arg(QString::fromLatin1(magic.toPercentEncoding(" -")));
    }
    return d;
}

QString formatMac(const MacAddress &mac)
{
    QStringList parts;
    for (quint8 b : mac)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

// *mac is written only when all six parts are good, so the caller's value survives a failure. Each
// part needs exactly two characters: "02" passes, "2" does not.
bool parseMac(const QString &text, MacAddress *mac)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return false;
    MacAddress out{};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = parts[i].toUInt(&ok, 16);
        if (!ok || parts[i].size() != 2 || v > 0xff)
            return false;
        out[size_t(i)] = quint8(v);
    }
    *mac = out;
    return true;
}

QString formatIp(const Ipv4Address &ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

// Like parseMac, leaves *ip alone on failure. The digit test turns away signs and spaces, and
// leading zeros stay decimal: "010" is 10.
bool parseIp(const QString &text, Ipv4Address *ip)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    Ipv4Address out{};
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (QChar c : p) {
            if (!c.isDigit())
                return false;
        }
        const uint v = p.toUInt();
        if (v > 255)
            return false;
        out[size_t(i)] = quint8(v);
    }
    *ip = out;
    return true;
}

template <size_t N> std::array<quint8, N> offsetBytes(std::array<quint8, N> a, quint32 n)
{
    quint64 carry = n;
    for (size_t i = N; i-- > 0 && carry != 0;) {
        const quint64 sum = a[i] + (carry & 0xff);
        a[i] = quint8(sum & 0xff);
        carry = (carry >> 8) + (sum >> 8);
    }
    return a;
}

MacAddress offsetMac(const MacAddress &mac, quint32 n)
{
    return offsetBytes(mac, n);
}
Ipv4Address offsetIp(const Ipv4Address &ip, quint32 n)
{
    return offsetBytes(ip, n);
}

// Code 2 gives 9600; code 9 is clamped to index 6 and gives 115200.
qint64 baudRateOf(quint8 baudCode)
{
    static constexpr qint64 kRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return kRates[std::min<size_t>(baudCode, std::size(kRates) - 1)];
}

// Any parity code but 0 adds a bit: 10 bits without parity, 11 with it.
int bitsPerCharacter(const Settings &s)
{
    return 1 + 8 + (s.parityCode == 0 ? 0 : 1) + 1;
}

// A mode other than 0 or 1 is shown as its number, so odd settings stay visible in the text.
QString describeSettings(const Settings &s)
{
    return QStringLiteral("ip %1 port %2 gateway %3 mask %4 dhcp %5 mode %6 remote %7:%8 "
                          "time-out %9 min baud code %10 parity code %11 data-bits code %12 "
                          "char delay %13 ms")
        .arg(formatIp(s.localIp))
        .arg(s.localPort)
        .arg(formatIp(s.gateway), formatIp(s.netmask))
        .arg(s.dhcp)
        .arg(s.mode == 0   ? QStringLiteral("server")
             : s.mode == 1 ? QStringLiteral("client")
                           : QString::number(s.mode))
        .arg(formatIp(s.remoteIp))
        .arg(s.remotePort)
        .arg(s.inactivityMinutes)
        .arg(s.baudCode)
        .arg(s.parityCode)
        .arg(s.dataBitsCode)
        .arg(s.interCharMs);
}

} // namespace sim
