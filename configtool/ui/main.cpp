#include "untBarraProgressao.h"
#include "untConfiguracoes.h"
#include "untPrincipal.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The title captions every error box, so it comes before any window.
    QApplication::setApplicationName(QStringLiteral("TQ-V Ethernet Config"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The forms were drawn for an 8-point sans serif of 11 pixels.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);

    TfrmPrincipal frmPrincipal;
    TfrmAguarde frmAguarde(&frmPrincipal);
    TfrmConfiguracoes frmConfiguracoes(frmPrincipal.table(), frmPrincipal.sender());
    frmPrincipal.setAguarde(&frmAguarde);
    frmPrincipal.setConfiguracoes(&frmConfiguracoes);
    QObject::connect(&frmPrincipal, &TfrmPrincipal::closed, &app, &QApplication::quit,
                     Qt::QueuedConnection);

    frmPrincipal.show();
    return app.exec();
}
