#pragma once

#include "protocol/tparametros.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <array>

namespace tqv {

// The device table of the configuration tool: 255 slots of Tparametros (numbered 1 to 255),
// the slot counter qtdEquipamentos and the selection equipamentoSelecionado, with the codec
// between announcements/records/commands and the slots' texts.
//
// The device list follows one rule: row k shows slot k and qtdEquipamentos is the number of
// rows. The table keeps its side of it by telling its observer (the main window) about every
// appended row (rowAppended, key = slot's MACAdd, value = slot's LocIPAdd) and every emptying
// (cleared). Signals are emitted synchronously and carry no exceptions; the encoders throw
// ProtocolError and emit nothing.
//
// Use from the UI thread only (the listener delivers datagrams there).
class DeviceTable : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlots = 255;

    explicit DeviceTable(QObject *parent = nullptr);

    // Slot 1..255; throws ProtocolError for any other number.
    Tparametros &parametros(int slot);
    const Tparametros &parametros(int slot) const;
    static bool validSlot(int slot) { return slot >= 1 && slot <= kSlots; }

    int qtdEquipamentos() const { return m_qtdEquipamentos; }
    int equipamentoSelecionado() const { return m_equipamentoSelecionado; }
    void setEquipamentoSelecionado(int row) { m_equipamentoSelecionado = row; }

    // Starts a discovery cycle: qtdEquipamentos := 0 and cleared() is emitted. Slots keep
    // their texts; equipamentoSelecionado is left alone.
    void limparEquipamentos();

    // One received datagram. One of 65 to kMaxAnnouncement bytes holds one announcement
    // (bytes after the 65th are not read): it takes the next slot and appends a row; one whose
    // first bytes are "TQ-VL" overwrites the slot's texts, any other leaves them. Shorter or
    // longer datagrams: nothing. Announcements beyond slot 255 in one cycle: ignored (no slot,
    // no row). Never fails.
    void decodificarAnuncio(const char *bytes, int length);
    void decodificarAnuncio(const QByteArray &datagram)
    {
        decodificarAnuncio(datagram.constData(), int(datagram.size()));
    }

    // The 65-byte configuration record ("TQ-VD" + the slot's texts), or ProtocolError on the
    // first field that does not convert or is out of its range, or on a slot outside 1..255.
    QByteArray montarRegistroConfiguracao(int slot) const;

    // The 11-byte command: the five letters ("RESET", "DEFAU") + the slot's MAC address.
    // ProtocolError on a bad MAC text, a slot outside 1..255, or letters that are not five.
    QByteArray montarComando(QByteArrayView letters, int slot) const;

signals:
    void rowAppended(const QByteArray &key, const QByteArray &value);
    void cleared();

private:
    std::array<Tparametros, kSlots> m_slots{}; // slot n lives at index n - 1
    int m_qtdEquipamentos = 0;
    int m_equipamentoSelecionado = 0;
};

} // namespace tqv
