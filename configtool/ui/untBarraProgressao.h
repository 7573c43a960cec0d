#pragma once

#include <QWidget>

namespace Ui {
class TfrmAguarde;
}
class QProgressBar;

namespace tqv {

class TfrmPrincipal;

// The wait dialog of a discovery cycle: non-modal, no title-bar buttons, placed over the
// main window every time it goes from hidden to shown.
class TfrmAguarde : public QWidget {
    Q_OBJECT

public:
    explicit TfrmAguarde(TfrmPrincipal *principal);
    ~TfrmAguarde() override;

    QProgressBar *progressBar() const;
    // Shows the dialog, or only brings it to the front when it is already visible.
    void showOrRaise();

public slots:
    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Ui::TfrmAguarde *ui;
    TfrmPrincipal *m_principal;
    bool m_shownBefore = false;
};

} // namespace tqv
