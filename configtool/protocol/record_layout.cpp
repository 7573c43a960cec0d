/*
 * Converts between wire records and the texts of Tparametros, one field at a time. decodeRecord
 * and encodeRecord walk the same layout table, so offsets and sizes are stated once, while
 * decodeField and encodeField choose the conversion by the field's kind. Decoding takes whatever
 * the bytes hold; encoding goes through the strict conversions and throws at the first bad text.
 * Records and commands are built in a local buffer, so a failed encoding hands the caller nothing
 * partial.
 */
#include "protocol/record_layout.h"

#include "protocol/conversions.h"
#include "protocol/protocol_error.h"

#include <cstring>

namespace tqv {

namespace {

// Used while decoding the three grouped kinds, so the default branch stands for Ipv4.
constexpr char separatorOf(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Mac:
        return ':';
    case FieldKind::Date:
        return '/';
    default:
        return '.';
    }
}

// Appends one group of an address or date to a small text buffer (no allocation per group:
// a burst of announcements decodes thousands of them).
int putGroup(char *out, FieldKind kind, unsigned char byte)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    if (kind == FieldKind::Mac) {
        out[0] = hexDigits[byte >> 4];
        out[1] = hexDigits[byte & 0x0F];
        return 2;
    }
    const int minDigits = kind == FieldKind::Date ? 2 : 1;
    // A date group has at least two digits, an address group no padding: byte 7 gives "07" in a
    // date and "7" in an IPv4 address. A date byte of 100 or more still takes three digits.
    const int digits = byte >= 100 ? 3 : (byte >= 10 || minDigits == 2) ? 2 : 1;
    for (int i = digits - 1, v = byte; i >= 0; --i, v /= 10)
        out[i] = char('0' + v % 10);
    return digits;
}

// Converts one number text for a field of `bytes` bytes, refusing what does not fit it.
qint32 convertNumber(const QByteArray &text, bool trimmed, int bytes)
{
    const QByteArray given = trimmed ? trimText(text) : text;
    const qint32 value = strToIntChecked(given);
    // This check makes the callers' narrowing casts lossless: 256 for a one-byte field is refused,
    // not stored as 0.
    return checkRange(value, given, 0, bytes == 1 ? 0xFF : 0xFFFF);
}

qint32 convertMacPiece(const QByteArray &piece)
{
    const QByteArray given = trimText(piece);
    const qint32 value = hexParaInteiro(given);
    // Up to eight hex digits convert, so the low bound matters too: "FFFFFFFF" arrives as -1. The
    // '$' is added again so that the message quotes the piece as hexParaInteiro does, for example
    // '$1FF'.
    return checkRange(value, '$' + given, 0, 0xFF);
}

} // namespace

QByteArray decodeField(const RecordField &field, const unsigned char *record)
{
    const unsigned char *bytes = record + field.offset;
    switch (field.kind) {
    case FieldKind::Mac:
    case FieldKind::Date:
    case FieldKind::Ipv4: {
        // The longest case is a MAC address, six groups of two digits and five colons: 17 of the
        // 24 characters.
        char text[4 * 6]; // up to six groups of at most three characters and a separator
        Q_ASSERT(field.size <= 6);
        int n = 0;
        for (int i = 0; i < field.size; ++i) {
            if (i > 0)
                text[n++] = separatorOf(field.kind);
            n += putGroup(text + n, field.kind, bytes[i]);
        }
        return QByteArray(text, n);
    }
    case FieldKind::Word:
        // Bytes F8 C0 give 248 + 192 * 256 = 49400.
        return QByteArray::number(unsigned(bytes[0]) | unsigned(bytes[1]) << 8);
    case FieldKind::Byte:
        return QByteArray::number(bytes[0]);
    case FieldKind::Text: {
        QByteArray text;
        for (int i = 0; i < field.size; ++i) {
            // Zero bytes are skipped wherever they stand, so characters after an embedded zero are
            // kept and move up.
            if (bytes[i] != 0)
                text += char(bytes[i]);
        }
        return text;
    }
    case FieldKind::Magic:
        return QByteArray(reinterpret_cast<const char *>(bytes), field.size);
    case FieldKind::Unread:
        break;
    }
    return QByteArray();
}

void encodeField(const RecordField &field, const QByteArray &text, unsigned char *record)
{
    unsigned char *bytes = record + field.offset;
    switch (field.kind) {
    case FieldKind::Mac: {
        // splitText returns exactly field.size pieces, so the index below stays valid; a missing
        // group arrives empty and the conversion refuses it.
        const QList<QByteArray> pieces = splitText(text, ':', field.size);
        for (int i = 0; i < field.size; ++i)
            bytes[i] = static_cast<unsigned char>(convertMacPiece(pieces[i]));
        return;
    }
    case FieldKind::Date: {
        // The year is converted as typed: only the day and month are trimmed.
        const QList<QByteArray> pieces = splitText(text, '/', field.size);
        // strToIntChecked still skips spaces before the year, but a space after it makes the text
        // invalid.
        for (int i = 0; i < field.size; ++i)
            bytes[i] = static_cast<unsigned char>(convertNumber(pieces[i], i + 1 < field.size, 1));
        return;
    }
    case FieldKind::Ipv4: {
        const QList<QByteArray> pieces = splitText(text, '.', field.size);
        for (int i = 0; i < field.size; ++i)
            bytes[i] = static_cast<unsigned char>(convertNumber(pieces[i], true, 1));
        return;
    }
    case FieldKind::Word: {
        const qint32 value = convertNumber(text, field.trimmed, 2);
        bytes[0] = static_cast<unsigned char>(value & 0xFF);
        bytes[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
        return;
    }
    case FieldKind::Byte:
        bytes[0] = static_cast<unsigned char>(convertNumber(text, field.trimmed, 1));
        return;
    case FieldKind::Text: {
        // A longer board code is cut to the field; nothing is written past it.
        const qsizetype n = qMin<qsizetype>(text.size(), field.size);
        for (qsizetype i = 0; i < field.size; ++i)
            bytes[i] = i < n ? static_cast<unsigned char>(text[i]) : 0;
        return;
    }
    case FieldKind::Magic:
    case FieldKind::Unread:
        return;
    }
}

void decodeRecord(const unsigned char *record, Tparametros &p)
{
    for (const RecordField &field : kRecordLayout) {
        if (field.text != nullptr)
            p.*field.text = decodeField(field, record);
    }
}

QByteArray encodeRecord(const Tparametros &p)
{
    // Zeroed first because encodeField writes nothing for Unread fields, which must go out as
    // zero.
    unsigned char record[kRecordSize] = {};
    // The magic is copied by hand, since its table entry has no text and the loop passes over it.
    std::memcpy(record, kMagicConfiguracao, kMagicSize);
    for (const RecordField &field : kRecordLayout) {
        if (field.text != nullptr)
            encodeField(field, p.*field.text, record);
    }
    return QByteArray(reinterpret_cast<const char *>(record), kRecordSize);
}

QByteArray encodeCommand(QByteArrayView letters, const QByteArray &macText)
{
    // Checked before the memcpy, which would read past the end of a shorter word.
    if (letters.size() != kMagicSize) {
        throw ProtocolError(QStringLiteral("A command word has %1 letters, not %2")
                                .arg(QString::number(kMagicSize), QString::number(letters.size())));
    }
    // Five letters and the six MAC bytes at offset 5 fill the 11 bytes exactly.
    unsigned char command[kCommandSize] = {};
    std::memcpy(command, letters.data(), kMagicSize);
    // The MAC address sits at the same offset as in the record.
    encodeField(kMacField, macText, command);
    return QByteArray(reinterpret_cast<const char *>(command), kCommandSize);
}

} // namespace tqv
