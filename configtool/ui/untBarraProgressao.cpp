#include "ui/untBarraProgressao.h"
#include "ui_untBarraProgressao.h"

#include "ui/error_report.h"
#include "ui/untPrincipal.h"

#include <QScreen>
#include <QShowEvent>

namespace tqv {

TfrmAguarde::TfrmAguarde(TfrmPrincipal *principal)
    : QWidget(principal, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(new Ui::TfrmAguarde), m_principal(principal)
{
    ui->setupUi(this);
    setFixedSize(292, 66);
}

TfrmAguarde::~TfrmAguarde()
{
    delete ui;
}

QProgressBar *TfrmAguarde::progressBar() const
{
    return ui->ProgressBar1;
}

void TfrmAguarde::showOrRaise()
{
    if (isVisible())
        raise();
    else
        show();
}

void TfrmAguarde::FormShow()
{
    // Integer division truncates toward zero, as the placement has always done.
    const QSize client = m_principal->clientSize();
    const QPoint frame = m_principal->frameGeometry().topLeft();
    move(frame.x() + (client.width() - width()) / 2, frame.y() + (client.height() - height()) / 2);
}

void TfrmAguarde::showEvent(QShowEvent *event)
{
    if (!event->spontaneous()) {
        ErrorReport::guarded([this] { FormShow(); });
        // The very first appearance is centred on the screen, over the placement above.
        if (!m_shownBefore) {
            m_shownBefore = true;
            if (const QScreen *s = screen())
                move(s->availableGeometry().center() - rect().center());
        }
    }
    QWidget::showEvent(event);
}

} // namespace tqv
