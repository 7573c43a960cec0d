#pragma once

// The device terminal's one window: side A over a SerialChannel, side B over a NetworkChannel,
// each side's pane, counter, status text and capture log a TerminalSide of the shared TerminalModel
// (core/terminal_model.h), to which the window binds its controls.
// The window only binds: every slot's body runs in ErrorReport::guarded (ui/error_report.h),
// which shows what it throws in the modal error box. Slots and controls keep the names of the
// .ui (btn9, cbb3, rg1 ...); docs/controls.md says what each one is.

#include "core/capture/capture_log.h"
#include "core/network/network_channel.h"
#include "core/serial/serial_channel.h"
#include "core/terminal_model.h"

#include <QMainWindow>
#include <QTimer>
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
    // "Log to File..." of the side's pane: the log, and the pane's menu item.
    CaptureLog &captureLog(TerminalModel::Side s) { return m_model.side(s).captureLog(); }
    QAction *captureAction(TerminalModel::Side s) const
    {
        return m_logActions[s == TerminalModel::Side::A ? 0 : 1];
    }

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
    void vcm1Close();
    void btn9Click();
    void btn8Click();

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
    void showStatusText(int panel, const QString &text);
    void chooseFile(QFileDialog *dialog, QLineEdit *target);
    void wireNetworkSide();
    void bindSides();
    NetworkChannel::Mode networkMode() const;

    TerminalModel m_model;
    SerialChannel *vcm1 = nullptr;
    SerialChannel::DeviceResolver m_resolver;
    QFileDialog *dlgOpen1 = nullptr;
    QFileDialog *dlgOpen2 = nullptr;
    QLabel *m_panels[2] = {nullptr, nullptr};
    bool m_panelsFixed = false;
    QTimer m_panelPaint; // runs while panel texts are painted late
    QButtonGroup *m_rg1 = nullptr;
    NetworkChannel *m_network = nullptr;
    QAction *m_logActions[2] = {nullptr, nullptr};
};

} // namespace kelvo
