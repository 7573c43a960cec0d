// Arbitrary datagrams into the announcement decoder, then every slot it filled back out
// through the encoders. The first byte says how many times the datagram arrives (1 to 382, so
// that a cycle can run past the table's 255 slots) and whether the cycle restarts half way;
// the rest is the datagram.
//
// Invariants: the observer's row count always equals qtdEquipamentos, which never exceeds
// 255; a slot filled from an announcement encodes to that announcement's bytes (magic
// "TQ-VD", unread pairs zero, board code's zero bytes squeezed out); a slot never filled
// fails to encode with a ProtocolError and nothing else.

#include "protocol/device_table.h"
#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tqv {

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray expectedRecord(const char *announcement)
{
    QByteArray record(announcement, kRecordSize);
    record.replace(0, kMagicSize, kMagicConfiguracao);
    QByteArray board;
    for (const RecordField &field : kRecordLayout) {
        if (field.kind == FieldKind::Unread)
            record.replace(field.offset, field.size, QByteArray(field.size, '\0'));
        if (field.kind == FieldKind::Text) {
            for (int i = 0; i < field.size; ++i) {
                if (announcement[field.offset + i] != 0)
                    board += announcement[field.offset + i];
            }
            record.replace(field.offset, field.size, board.leftJustified(field.size, '\0'));
        }
    }
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 1 + size_t(kMaxDatagram))
        return 0;
    const int arrivals = 1 + 3 * (data[0] & 0x7F);
    const bool restart = (data[0] & 0x80) != 0;
    const char *datagram = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);

    DeviceTable table;
    int rows = 0;
    QObject::connect(&table, &DeviceTable::rowAppended,
                     [&rows](const QByteArray &, const QByteArray &) { ++rows; });
    QObject::connect(&table, &DeviceTable::cleared, [&rows] { rows = 0; });

    // What each slot should hold, worked out apart from the decoder.
    std::array<const char *, DeviceTable::kSlots + 1> source{};
    int taken = 0;
    int highest = 0;
    for (int a = 0; a < arrivals; ++a) {
        if (restart && a == arrivals / 2) {
            table.limparEquipamentos();
            taken = 0;
        }
        table.decodificarAnuncio(datagram, length);
        // One record per datagram of 65 to 129 bytes; nothing from any other length.
        if (length >= kRecordSize && length < 2 * kRecordSize && taken < DeviceTable::kSlots) {
            ++taken;
            if (std::memcmp(datagram, kMagicAnuncio, kMagicSize) == 0)
                source[size_t(taken)] = datagram;
        }
        highest = std::max(highest, taken);
        check(rows == table.qtdEquipamentos());
        check(table.qtdEquipamentos() == taken);
        check(table.qtdEquipamentos() >= 0 && table.qtdEquipamentos() <= DeviceTable::kSlots);
    }

    // Slots beyond the highest one taken were never touched; one of them is enough.
    const int last = std::min(highest + 1, int(DeviceTable::kSlots));
    for (int slot = 1; slot <= last; ++slot) {
        if (source[size_t(slot)] == nullptr) {
            bool refused = false;
            try {
                table.montarRegistroConfiguracao(slot);
            } catch (const ProtocolError &) {
                refused = true;
            }
            check(refused);
            continue;
        }
        check(table.montarRegistroConfiguracao(slot) == expectedRecord(source[size_t(slot)]));
        const QByteArray command = table.montarComando(kComandoReset, slot);
        check(command == QByteArray(kComandoReset) + QByteArray(source[size_t(slot)] + 5, 6));
    }
    return 0;
}

} // namespace tqv
