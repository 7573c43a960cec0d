#include "device_table.h"

#include "protocol_error.h"
#include "record_layout.h"

#include <cstring>

namespace {

void requireSlot(int slot)
{
    if (!DeviceTable::validSlot(slot)) {
        throw ProtocolError(QStringLiteral("Device slot %1 does not exist (1 to %2)")
                                .arg(QString::number(slot), QString::number(DeviceTable::kSlots)));
    }
}

} // namespace

DeviceTable::DeviceTable(QObject *parent) : QObject(parent) {}

Tparametros &DeviceTable::parametros(int slot)
{
    requireSlot(slot);
    return m_slots[size_t(slot - 1)];
}

const Tparametros &DeviceTable::parametros(int slot) const
{
    requireSlot(slot);
    return m_slots[size_t(slot - 1)];
}

void DeviceTable::limparEquipamentos()
{
    m_qtdEquipamentos = 0;
    emit cleared();
}

void DeviceTable::decodificarAnuncio(const char *bytes, int length)
{
    if (bytes == nullptr || length < kRecordSize)
        return;
    const int records = length / kRecordSize;
    for (int r = 0; r < records; ++r) {
        // The list has rows for 255 slots only; later announcements of the cycle are lost.
        if (m_qtdEquipamentos >= kSlots)
            return;
        const auto *record = reinterpret_cast<const unsigned char *>(bytes) + r * kRecordSize;
        const int n = ++m_qtdEquipamentos;
        Tparametros &slot = m_slots[size_t(n - 1)];
        if (std::memcmp(record, kMagicAnuncio, kMagicSize) == 0) {
            for (const RecordField &field : kRecordLayout) {
                if (field.text != nullptr)
                    slot.*field.text = decodeField(field, record);
            }
        }
        emit rowAppended(slot.MACAdd, slot.LocIPAdd);
    }
}

QByteArray DeviceTable::montarRegistroConfiguracao(int slot) const
{
    const Tparametros &p = parametros(slot);
    unsigned char record[kRecordSize] = {};
    std::memcpy(record, kMagicConfiguracao, kMagicSize);
    for (const RecordField &field : kRecordLayout) {
        if (field.text != nullptr)
            encodeField(field, p.*field.text, record);
    }
    return QByteArray(reinterpret_cast<const char *>(record), kRecordSize);
}

QByteArray DeviceTable::montarComando(QByteArrayView letters, int slot) const
{
    const Tparametros &p = parametros(slot);
    if (letters.size() != kMagicSize) {
        throw ProtocolError(QStringLiteral("A command word has %1 letters, not %2")
                                .arg(QString::number(kMagicSize), QString::number(letters.size())));
    }
    unsigned char command[kCommandSize] = {};
    std::memcpy(command, letters.data(), kMagicSize);
    // The MAC address sits at the same offset as in the record.
    encodeField(kMacField, p.MACAdd, command);
    return QByteArray(reinterpret_cast<const char *>(command), kCommandSize);
}
