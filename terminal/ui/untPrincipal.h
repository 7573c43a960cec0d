#pragma once

// The device terminal's one window.
//
// For the network side (side B), which lives in this same class:
//  - model(): the shared TerminalModel (terminal/core/terminal_model.h):
//      model().receive(TerminalModel::Side::B, bytes)   count into rxCountB, panel 1 shows
//                                                     "Socket receive bytes: " + rxCountB, append
//                                                     to pane B (also for empty data: status only)
//      model().setStatusText(1, text)                 any socket status text of panel 1
//      model().prepareFileSend(Side::B, [this] { return m_ui->edt3->text(); })
//                                                     false: empty name, stop; throws
//                                                     TerminalError when the file cannot be read;
//                                                     on true send model().paneB().bytes()
//      model().paneB() / paneA(): PaneModel with bytes(), size(), append(), clear()
//      model().rxCountA(), rxCountB(), setRxCount(side, v)
//      TerminalModel::composeMessage(m_ui->edt4->text(), m_ui->chk1->isChecked(),
//                                    m_ui->chk4->isChecked())   the "Send string" bytes
//  - ErrorReport::guarded(this, [&] { ... }) (error_report.h): every slot's body; it shows what
//    the body throws (TerminalError or std::exception) in the modal error box with the full-stop
//    rule. ErrorReport::report(this, message) shows a message directly.
//  - m_ui: every control of the .ui by its name (rg1 with radio buttons rbtcpclient, rbtcpserver,
//    rbudp; medtipaddress, medtport1, medtport2, cbbclientconnected, lblipaddress, lblport1,
//    lblport2, lblclientconnected, btn4, btn5, edt4, chk1, chk4, btn6, edt3, btn10, mmo2 ...).
//    rg1Group() gives the three radio buttons as one QButtonGroup with ids 0, 1, 2.
//  - "Clear" of side B (btn7Click), "Load file" of side B (Button3Click) and both compare buttons
//    are wired here already; btn4, btn5, btn6, btn10 and rg1 are left for the network side.

#include "core/network_channel.h"
#include "core/serial_channel.h"
#include "core/terminal_model.h"

#include <QMainWindow>
#include <memory>

namespace Ui {
class TfrmPrincipal;
}
class QButtonGroup;
class QFileDialog;
class QLabel;
class QLineEdit;

namespace kelvo {

class TfrmPrincipal : public QMainWindow {
    Q_OBJECT
public:
    // The resolver names the device for a port number; tests pass pseudo-terminals here.
    explicit TfrmPrincipal(SerialChannel::DeviceResolver resolver, QWidget *parent = nullptr);
    ~TfrmPrincipal() override;

    TerminalModel &model() { return m_model; }
    SerialChannel &serial() { return *vcm1; }
    QLabel *statusPanel(int panel) const { return m_panels[panel & 1]; }
    QButtonGroup *rg1Group() const { return m_rg1; }
    QFileDialog *fileDialog(TerminalModel::Side s) const;
    NetworkChannel &network() { return *m_network; }

public slots:
    void FormCreate();
    void btn3Click();
    void mmo1DblClick();
    void btn7Click();
    void mmo1Change();
    void mmo2Change();
    void btn11Click();
    void Button2Click();
    void Button3Click();

    void btn1Click();
    void btn2Click();
    void vcm1Open();
    void vcm1Close();
    void btn9Click();
    void btn8Click();
    void vcm1RxChar(qint64 count);

    // Side B, the network channel.
    void rg1Click();
    void btn4Click();
    void btn5Click();
    void btn6Click();
    void btn10Click();

protected:
    void closeEvent(QCloseEvent *event) override;

    std::unique_ptr<Ui::TfrmPrincipal> m_ui;

private:
    void applyFonts();
    void fillSettingsBoxes();
    void updatePortToolTip();
    void chooseFile(QFileDialog *dialog, QLineEdit *target);
    void wireNetworkSide();
    NetworkChannel::Mode networkMode() const;

    TerminalModel m_model;
    SerialChannel *vcm1 = nullptr;
    SerialChannel::DeviceResolver m_resolver;
    QFileDialog *dlgOpen1 = nullptr;
    QFileDialog *dlgOpen2 = nullptr;
    QLabel *m_panels[2] = {nullptr, nullptr};
    QButtonGroup *m_rg1 = nullptr;
    NetworkChannel *m_network = nullptr;
};

} // namespace kelvo
