#pragma once

#include "core/classic_timer.h"
#include "core/discovery_cycle.h"
#include "protocol/device_table.h"
#include "protocol/network_settings.h"
#include "protocol/udp_listener.h"
#include "protocol/udp_sender.h"

#include <QMainWindow>

namespace Ui {
class TfrmPrincipal;
}

namespace tqv {

class KeyValueList;
class TfrmAguarde;
class TfrmConfiguracoes;

// The main window: the device list, "Atualizar", the two UDP endpoints and the discovery
// cycle. It owns the device table; the configuration window works on the same table.
class TfrmPrincipal : public QMainWindow, private DiscoveryCycle::Actions {
    Q_OBJECT

public:
    explicit TfrmPrincipal(const NetworkSettings &network = {}, QWidget *parent = nullptr);
    ~TfrmPrincipal() override;

    // The other two windows, created after this one.
    void setAguarde(TfrmAguarde *aguarde) { m_aguarde = aguarde; }
    void setConfiguracoes(TfrmConfiguracoes *configuracoes) { m_configuracoes = configuracoes; }

    DeviceTable &table() { return m_table; }
    UdpSender &sender() { return IdUDPClient1; }
    UdpListener &listener() { return IdUDPServer1; }
    KeyValueList *deviceList() const;
    // The area below the menu bar, which the wait dialog is centred over.
    QSize clientSize() const;

    static constexpr int ClientWidth = 624;
    static constexpr int ClientHeight = 422;

public slots:
    void FormShow();
    void FormClose();
    void btnAtualizarClick();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void vlstedtrEquipamentosSelectCell(int column, int row);
    void vlstedtrEquipamentosDblClick();
    void Sair1Click();
    void IdUDPServer1UDPRead(const QByteArray &datagram);

signals:
    // The window has closed; the program ends.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // What the discovery cycle does to the windows and the network.
    void clearDevices() override;
    void showWaitDialog() override;
    void closeWaitDialog() override;
    void setBarPosition(int position) override;
    void sendRequest() override;

    Ui::TfrmPrincipal *ui;
    DeviceTable m_table;
    UdpSender IdUDPClient1;
    UdpListener IdUDPServer1;
    ClassicTimer Timer1;
    ClassicTimer Timer2;
    ClassicTimer Timer3;
    DiscoveryCycle m_cycle;
    TfrmAguarde *m_aguarde = nullptr;
    TfrmConfiguracoes *m_configuracoes = nullptr;
    bool m_shownBefore = false;
    int m_menuHeight = 0;
};

} // namespace tqv
