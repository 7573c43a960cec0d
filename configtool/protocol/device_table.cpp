#include "protocol/device_table.h"

#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"

#include <cstring>

namespace tqv {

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
    // A converter sends one record per datagram. Anything longer is noise on the port, and
    // cutting it into records let three datagrams of zeros fill every slot with blank rows.
    if (bytes == nullptr || length < kRecordSize || length > kMaxAnnouncement)
        return;
    // The list has rows for 255 slots only; later announcements of the cycle are lost.
    if (m_qtdEquipamentos >= kSlots)
        return;
    const auto *record = reinterpret_cast<const unsigned char *>(bytes);
    const int n = ++m_qtdEquipamentos;
    Tparametros &slot = m_slots[size_t(n - 1)];
    if (std::memcmp(record, kMagicAnuncio, kMagicSize) == 0)
        decodeRecord(record, slot);
    emit rowAppended(slot.MACAdd, slot.LocIPAdd);
}

QByteArray DeviceTable::montarRegistroConfiguracao(int slot) const
{
    return encodeRecord(parametros(slot));
}

QByteArray DeviceTable::montarComando(QByteArrayView letters, int slot) const
{
    return encodeCommand(letters, parametros(slot).MACAdd);
}

} // namespace tqv
