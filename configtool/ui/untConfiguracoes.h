#pragma once

#include <QWidget>

namespace Ui {
class TfrmConfiguracoes;
}

class QComboBox;

namespace tqv {

class DeviceTable;
class UdpSender;
struct Tparametros;

// The configuration window: shows the selected slot on three pages, writes the window back
// into the slot and sends the configuration record, a restart or a factory-default command.
// Every operation reads the selection afresh from the table.
class TfrmConfiguracoes : public QWidget {
    Q_OBJECT

public:
    TfrmConfiguracoes(DeviceTable &table, UdpSender &sender, QWidget *parent = nullptr);
    ~TfrmConfiguracoes() override;

    // Shows the window (filled from the selected slot), or only brings it to the front when
    // it is already visible, contents unchanged.
    void showOrRaise();

    // "1005" shows as "1.0.0.5"; shorter texts show what they have, joined the same way.
    static QString firmwareDisplay(const QByteArray &firVer);
    // Characters 1, 3, 5 and 7 of the shown text, as far as the text reaches.
    static QByteArray firmwareFromDisplay(const QString &shown);

public slots:
    void FormShow();
    void cbbOpeModChange();
    void btnOkClick();
    void btnResetClick();
    void btnDefaultClick();
    void btnCancelarClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyModeRule(int mode);
    void copyIntoSlot(Tparametros &slot) const;
    void sendCommand(const char *letters);

    Ui::TfrmConfiguracoes *ui;
    DeviceTable &m_table;
    UdpSender &m_sender;
    bool m_shownBefore = false;
};

} // namespace tqv
