#include "ui/untPrincipal.h"
#include "ui_untPrincipal.h"

#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"
#include "ui/error_report.h"
#include "ui/key_value_list.h"
#include "ui/untBarraProgressao.h"
#include "ui/untConfiguracoes.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace tqv {

TfrmPrincipal::TfrmPrincipal(const NetworkSettings &network, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::TfrmPrincipal), Timer1(100), Timer2(2000), Timer3(1000),
      m_cycle(Timer1, Timer2, Timer3, *this)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    m_menuHeight = ui->MainMenu1->sizeHint().height();
    setFixedSize(ClientWidth, ClientHeight + m_menuHeight);

    auto *panel = new QLabel(ui->StatusBar1);
    panel->setFixedWidth(60);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    ui->StatusBar1->addWidget(panel);

    ui->vlstedtrEquipamentos->setTitleCaptions(QStringLiteral("Endereço MAC"),
                                               QStringLiteral("Endereço IP"));

    IdUDPClient1.setHost(network.destination);
    IdUDPClient1.setPort(network.devicePort);
    IdUDPServer1.setBindAddress(network.listenAddress);
    IdUDPServer1.setDefaultPort(network.toolPort);
    IdUDPServer1.setOnUDPRead([this](const QByteArray &datagram) {
        // The listener swallows what a handler throws; the decoder throws nothing anyway.
        IdUDPServer1UDPRead(datagram);
    });

    // The table tells the list about every row, so row k always shows slot k.
    connect(&m_table, &DeviceTable::rowAppended, this,
            [this](const QByteArray &key, const QByteArray &value) {
                ui->vlstedtrEquipamentos->appendRow(QString::fromLatin1(key),
                                                    QString::fromLatin1(value));
            });
    connect(&m_table, &DeviceTable::cleared, ui->vlstedtrEquipamentos, &KeyValueList::clearRows);

    Timer1.onTimer = [this] { Timer1Timer(); };
    Timer2.onTimer = [this] { Timer2Timer(); };
    Timer3.onTimer = [this] { Timer3Timer(); };

    connect(ui->btnAtualizar, &QPushButton::clicked, this, &TfrmPrincipal::btnAtualizarClick);
    connect(ui->Sair1, &QAction::triggered, this, &TfrmPrincipal::Sair1Click);
    connect(ui->vlstedtrEquipamentos, &KeyValueList::selectCell, this,
            &TfrmPrincipal::vlstedtrEquipamentosSelectCell);
    connect(ui->vlstedtrEquipamentos, &KeyValueList::dblClick, this,
            &TfrmPrincipal::vlstedtrEquipamentosDblClick);
}

TfrmPrincipal::~TfrmPrincipal()
{
    IdUDPServer1.close();
    IdUDPClient1.close();
    delete ui;
}

KeyValueList *TfrmPrincipal::deviceList() const
{
    return ui->vlstedtrEquipamentos;
}

QSize TfrmPrincipal::clientSize() const
{
    return {width(), height() - m_menuHeight};
}

void TfrmPrincipal::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && !m_shownBefore) {
        m_shownBefore = true;
        if (const QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
        ErrorReport::guarded([this] { FormShow(); });
    }
    QMainWindow::showEvent(event);
}

void TfrmPrincipal::closeEvent(QCloseEvent *event)
{
    ErrorReport::guarded([this] { FormClose(); });
    // The program ends here; nothing of a running cycle may outlive the window.
    Timer1.setEnabled(false);
    Timer2.setEnabled(false);
    Timer3.setEnabled(false);
    if (m_aguarde)
        m_aguarde->hide();
    if (m_configuracoes)
        m_configuracoes->hide();
    event->accept();
    emit closed();
}

void TfrmPrincipal::FormShow()
{
    if (!IdUDPClient1.active()) {
        IdUDPClient1.setActive(true);
        IdUDPServer1.setActive(true);
    }
    m_cycle.start();
}

void TfrmPrincipal::FormClose()
{
    IdUDPClient1.setActive(false);
    IdUDPServer1.setActive(false);
}

void TfrmPrincipal::btnAtualizarClick()
{
    ErrorReport::guarded([this] {
        // A listener that could not bind at start (the port was taken) is tried again at each
        // refresh, so freeing the port and pressing "Atualizar" is enough. The user has heard
        // about the taken port once; a port still taken is not reported again.
        if (IdUDPClient1.active() && !IdUDPServer1.active()) {
            try {
                IdUDPServer1.setActive(true);
            } catch (const ProtocolError &) {
            }
        }
        m_cycle.start();
    });
}

void TfrmPrincipal::Timer1Timer()
{
    ErrorReport::guarded([this] { m_cycle.stepTick(); });
}

void TfrmPrincipal::Timer2Timer()
{
    ErrorReport::guarded([this] { m_cycle.closeTick(); });
}

void TfrmPrincipal::Timer3Timer()
{
    ErrorReport::guarded([this] { m_cycle.requestTick(); });
}

void TfrmPrincipal::vlstedtrEquipamentosSelectCell(int /*column*/, int row)
{
    ErrorReport::guarded([this, row] { m_table.setEquipamentoSelecionado(row); });
}

void TfrmPrincipal::vlstedtrEquipamentosDblClick()
{
    ErrorReport::guarded([this] {
        // Before any row has been reported no slot is named, and there is nothing to show.
        if (!DeviceTable::validSlot(m_table.equipamentoSelecionado()) || !m_configuracoes)
            return;
        m_configuracoes->showOrRaise();
    });
}

void TfrmPrincipal::Sair1Click()
{
    ErrorReport::guarded([this] { close(); });
}

void TfrmPrincipal::IdUDPServer1UDPRead(const QByteArray &datagram)
{
    // Trouble with one datagram is dropped without a word (the listener swallows it); the
    // decoder itself never fails.
    m_table.decodificarAnuncio(datagram);
}

void TfrmPrincipal::clearDevices()
{
    m_table.limparEquipamentos();
}

void TfrmPrincipal::showWaitDialog()
{
    if (m_aguarde)
        m_aguarde->showOrRaise();
}

void TfrmPrincipal::closeWaitDialog()
{
    if (m_aguarde)
        m_aguarde->hide();
}

void TfrmPrincipal::setBarPosition(int position)
{
    if (m_aguarde)
        m_aguarde->progressBar()->setValue(position);
}

void TfrmPrincipal::sendRequest()
{
    IdUDPClient1.send(QByteArray(kMagicAnuncio, kMagicSize));
}

} // namespace tqv
