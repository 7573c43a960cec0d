#pragma once

#include "protocol/tparametros.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace tqv {

// The wire of the converters: ports, magics and the one table of the 65-byte record that
// both the announcement decoder and the configuration-record encoder walk. Offsets count
// from the first byte of the datagram; 16-bit numbers are low byte first.

inline constexpr quint16 kDevicePort = 49400; // converters listen here (and get broadcasts)
inline constexpr quint16 kToolPort = 49401;   // the tool listens here for announcements

inline constexpr int kRecordSize = 65;  // announcement and configuration record
inline constexpr int kCommandSize = 11; // restart / factory-default command
inline constexpr int kMagicSize = 5;
inline constexpr int kMaxDatagram = 8192; // the listener's receive buffer
// The longest datagram the window takes for an announcement: one record and less than a
// second one. A longer one is not an announcement and takes no slot.
inline constexpr int kMaxAnnouncement = 2 * kRecordSize - 1;

inline constexpr char kMagicAnuncio[] = "TQ-VL";      // discovery request and announcement
inline constexpr char kMagicConfiguracao[] = "TQ-VD"; // configuration record
inline constexpr char kComandoReset[] = "RESET";
inline constexpr char kComandoPadrao[] = "DEFAU";

// How a field's bytes and its text relate.
enum class FieldKind {
    Magic,  // the five letters; not a text field
    Mac,    // 6 bytes <-> "%02X" joined by ':'; pieces trimmed, hexParaInteiro
    Word,   // 2 bytes, low first <-> decimal
    Date,   // 3 bytes <-> "%02d" joined by '/'; first two pieces trimmed, the third not
    Text,   // n bytes <-> the non-zero bytes; encoded from the first byte, zero-padded
    Byte,   // 1 byte <-> decimal
    Ipv4,   // 4 bytes <-> "%d" joined by '.'; pieces trimmed
    Unread, // never decoded; always zero in what we send
};

struct RecordField {
    int offset;
    int size;
    FieldKind kind;
    QByteArray Tparametros::*text; // nullptr for Magic and Unread
    bool trimmed;                  // Word/Byte: trim before converting
};

// In record order, which is also the order in which the encoder converts and therefore the
// order in which the first failing field is found.
inline constexpr RecordField kRecordLayout[] = {
    {0, 5, FieldKind::Magic, nullptr, false},
    {5, 6, FieldKind::Mac, &Tparametros::MACAdd, true},
    {11, 2, FieldKind::Word, &Tparametros::SerialNumber, true},
    {13, 3, FieldKind::Date, &Tparametros::Date, true},
    {16, 10, FieldKind::Text, &Tparametros::HarID, false},
    {26, 2, FieldKind::Word, &Tparametros::FirVer, false},
    {28, 1, FieldKind::Byte, &Tparametros::DHCP, false},
    {29, 4, FieldKind::Ipv4, &Tparametros::LocIPAdd, true},
    {33, 2, FieldKind::Unread, nullptr, false},
    {35, 2, FieldKind::Word, &Tparametros::LocPor, true},
    {37, 4, FieldKind::Ipv4, &Tparametros::GatIPAdd, true},
    {41, 2, FieldKind::Unread, nullptr, false},
    {43, 4, FieldKind::Ipv4, &Tparametros::SubNetMas, true},
    {47, 2, FieldKind::Unread, nullptr, false},
    {49, 1, FieldKind::Byte, &Tparametros::ConTim, true},
    {50, 1, FieldKind::Byte, &Tparametros::OpeMod, false},
    {51, 4, FieldKind::Ipv4, &Tparametros::RemIPAdd, true},
    {55, 2, FieldKind::Unread, nullptr, false},
    {57, 2, FieldKind::Word, &Tparametros::RemPor, true},
    {59, 1, FieldKind::Byte, &Tparametros::SerBauRat, false},
    {60, 1, FieldKind::Byte, &Tparametros::SerPar, false},
    {61, 1, FieldKind::Byte, &Tparametros::SerDatBit, false},
    {62, 1, FieldKind::Byte, &Tparametros::SerIntChaDel, true},
    {63, 2, FieldKind::Unread, nullptr, false},
};

// The MAC address field, also used by the commands (bytes 5-10 there as well).
inline constexpr const RecordField &kMacField = kRecordLayout[1];

// Decodes one field's bytes (record + field.offset) into its text form.
QByteArray decodeField(const RecordField &field, const unsigned char *record);

// Encodes one field's text into record + field.offset; throws ProtocolError (conversion or
// range) and leaves the remaining bytes of the field untouched when it does.
void encodeField(const RecordField &field, const QByteArray &text, unsigned char *record);

// Fills every text field of p from one 65-byte record (the magic is not looked at).
void decodeRecord(const unsigned char *record, Tparametros &p);

// The 65-byte configuration record ("TQ-VD" + p's texts); ProtocolError on the first field
// that does not convert or is out of its range.
QByteArray encodeRecord(const Tparametros &p);

// The 11-byte command: the five letters ("RESET", "DEFAU") + the MAC address text.
// ProtocolError on a bad MAC text or letters that are not five.
QByteArray encodeCommand(QByteArrayView letters, const QByteArray &macText);

} // namespace tqv
