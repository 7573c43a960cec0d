/*
 * Moves one device slot between the table and the window's fields, and sends the result over UDP.
 * Showing the window runs FormShow, which fills the fields from the selected slot; OK copies them
 * back with copyIntoSlot, builds a record from that slot and sends it, while the reset and default
 * buttons send a command instead. The button handlers run inside ErrorReport::guarded, and closing
 * comes last, so a step that throws leaves the window open.
 */
#include "ui/untConfiguracoes.h"
#include "ui_untConfiguracoes.h"

#include "protocol/conversions.h"
#include "protocol/device_table.h"
#include "protocol/record_layout.h"
#include "protocol/udp_sender.h"
#include "ui/error_report.h"

#include <QScreen>
#include <QShowEvent>

namespace tqv {

namespace {

// Slot texts are bytes, one per character; Latin-1 shows each byte as one character.
QString shown(const QByteArray &text)
{
    return QString::fromLatin1(text);
}

// Undoes shown(): a byte such as 0xE7 becomes one character there and the same byte here.
// Characters outside Latin-1 do not survive.
QByteArray bytes(const QString &text)
{
    return text.toLatin1();
}

// A choice list with no item selected leaves the slot's text as it was: the converter then
// keeps its own setting instead of being sent 255.
void copyPosition(const QComboBox *list, QByteArray &field)
{
    if (list->currentIndex() >= 0)
        field = QByteArray::number(list->currentIndex());
}

} // namespace

// The table and the sender are held by reference and must outlive the window.
TfrmConfiguracoes::TfrmConfiguracoes(DeviceTable &table, UdpSender &sender, QWidget *parent)
    : QWidget(parent), ui(new Ui::TfrmConfiguracoes), m_table(table), m_sender(sender)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(464, 442);

    // The change handler runs for the user's choice only, never for the fill.
    connect(ui->cbbOpeMod, &QComboBox::activated, this, &TfrmConfiguracoes::cbbOpeModChange);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmConfiguracoes::btnOkClick);
    connect(ui->btnReset, &QPushButton::clicked, this, &TfrmConfiguracoes::btnResetClick);
    connect(ui->btnDefault, &QPushButton::clicked, this, &TfrmConfiguracoes::btnDefaultClick);
    connect(ui->btnCancelar, &QPushButton::clicked, this, &TfrmConfiguracoes::btnCancelarClick);
}

TfrmConfiguracoes::~TfrmConfiguracoes()
{
    delete ui;
}

void TfrmConfiguracoes::showOrRaise()
{
    if (isVisible()) {
        raise();
        activateWindow();
    } else {
        show();
    }
}

QString TfrmConfiguracoes::firmwareDisplay(const QByteArray &firVer)
{
    QString text;
    for (int i = 0; i < 4 && i < firVer.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('.');
        text += QLatin1Char(firVer.at(i));
    }
    return text;
}

QByteArray TfrmConfiguracoes::firmwareFromDisplay(const QString &shownText)
{
    QByteArray firVer;
    for (int i = 0; i < 7 && i < shownText.size(); i += 2)
        firVer += bytes(shownText.mid(i, 1));
    return firVer;
}

void TfrmConfiguracoes::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; filling again then would wipe out the user's edits.
    if (!event->spontaneous()) {
        if (!m_shownBefore) {
            m_shownBefore = true;
            if (const QScreen *s = screen())
                move(s->availableGeometry().center() - rect().center());
        }
        // A failing step stops the fill where it is; the window is shown all the same.
        ErrorReport::guarded([this] { FormShow(); });
    }
    QWidget::showEvent(event);
}

void TfrmConfiguracoes::FormShow()
{
    const Tparametros &s = m_table.parametros(m_table.equipamentoSelecionado());
    ui->pgc1->setCurrentIndex(0);
    ui->medtMACAdd->setText(shown(s.MACAdd));
    ui->medtSerialNumber->setText(shown(s.SerialNumber));
    ui->medtDate->setText(shown(s.Date));
    ui->medtHarID->setText(shown(s.HarID));
    ui->medtFirVer->setText(firmwareDisplay(s.FirVer));
    // A number outside the list leaves no item selected, and copyPosition() then keeps the slot's
    // text on OK.
    ui->cbbDHCP->setCurrentIndex(strToIntChecked(s.DHCP));
    ui->medtLocIPAdd->setText(shown(s.LocIPAdd));
    ui->medtLocPor->setText(shown(s.LocPor));
    ui->medtGatIPAdd->setText(shown(s.GatIPAdd));
    ui->medtSubNetMas->setText(shown(s.SubNetMas));
    ui->medtConTim->setText(shown(s.ConTim));
    ui->cbbOpeMod->setCurrentIndex(strToIntChecked(s.OpeMod));
    ui->medtRemIPAdd->setText(shown(s.RemIPAdd));
    ui->medtRemPor->setText(shown(s.RemPor));
    ui->cbbSerBauRat->setCurrentIndex(strToIntChecked(s.SerBauRat));
    ui->cbbSerPar->setCurrentIndex(strToIntChecked(s.SerPar));
    ui->cbbSerDatBit->setCurrentIndex(strToIntChecked(s.SerDatBit));
    ui->medtSerIntChaDel->setText(shown(s.SerIntChaDel));
    // setCurrentIndex() does not emit activated(), so the fill has to apply the mode rule itself.
    applyModeRule(strToIntChecked(s.OpeMod));
}

// Mode 1 enables the remote address and port, mode 0 disables them, and another value, such as -1
// for no choice, changes nothing. Disabled fields keep their text, and copyIntoSlot() still stores
// it.
void TfrmConfiguracoes::applyModeRule(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    const bool client = mode == 1;
    ui->lblRemIPAdd->setEnabled(client);
    ui->medtRemIPAdd->setEnabled(client);
    ui->lblRemPor->setEnabled(client);
    ui->medtRemPor->setEnabled(client);
}

void TfrmConfiguracoes::cbbOpeModChange()
{
    ErrorReport::guarded([this] { applyModeRule(ui->cbbOpeMod->currentIndex()); });
}

void TfrmConfiguracoes::copyIntoSlot(Tparametros &s) const
{
    s.MACAdd = bytes(ui->medtMACAdd->text());
    s.SerialNumber = trimText(bytes(ui->medtSerialNumber->text()));
    s.Date = bytes(ui->medtDate->text());
    s.HarID = bytes(ui->medtHarID->text());
    s.FirVer = firmwareFromDisplay(ui->medtFirVer->text());
    copyPosition(ui->cbbDHCP, s.DHCP);
    s.LocIPAdd = bytes(ui->medtLocIPAdd->text());
    s.LocPor = trimText(bytes(ui->medtLocPor->text()));
    s.GatIPAdd = bytes(ui->medtGatIPAdd->text());
    s.SubNetMas = bytes(ui->medtSubNetMas->text());
    s.ConTim = trimText(bytes(ui->medtConTim->text()));
    copyPosition(ui->cbbOpeMod, s.OpeMod);
    s.RemIPAdd = bytes(ui->medtRemIPAdd->text());
    s.RemPor = trimText(bytes(ui->medtRemPor->text()));
    copyPosition(ui->cbbSerBauRat, s.SerBauRat);
    copyPosition(ui->cbbSerPar, s.SerPar);
    copyPosition(ui->cbbSerDatBit, s.SerDatBit);
    s.SerIntChaDel = trimText(bytes(ui->medtSerIntChaDel->text()));
}

void TfrmConfiguracoes::btnOkClick()
{
    ErrorReport::guarded([this] {
        const int slot = m_table.equipamentoSelecionado();
        // The slot is updated first because the record is built from it. If building or sending
        // throws, the slot keeps the new values.
        copyIntoSlot(m_table.parametros(slot));
        const QByteArray record = m_table.montarRegistroConfiguracao(slot);
        m_sender.sendBuffer(record.constData(), int(record.size()));
        close();
    });
}

// Only the MAC address goes from the window to the slot, other edits stay behind; it is stored
// first because montarComando() is given just the letters and the slot number. The letters must
// cover kMagicSize bytes, as no terminator is looked for.
void TfrmConfiguracoes::sendCommand(const char *letters)
{
    const int slot = m_table.equipamentoSelecionado();
    m_table.parametros(slot).MACAdd = bytes(ui->medtMACAdd->text());
    const QByteArray command = m_table.montarComando(QByteArrayView(letters, kMagicSize), slot);
    m_sender.sendBuffer(command.constData(), int(command.size()));
    close();
}

void TfrmConfiguracoes::btnResetClick()
{
    ErrorReport::guarded([this] { sendCommand(kComandoReset); });
}

void TfrmConfiguracoes::btnDefaultClick()
{
    ErrorReport::guarded([this] { sendCommand(kComandoPadrao); });
}

// Nothing is copied to the slot, so the next show fills the fields from it and the edits are gone.
void TfrmConfiguracoes::btnCancelarClick()
{
    ErrorReport::guarded([this] { close(); });
}

} // namespace tqv
