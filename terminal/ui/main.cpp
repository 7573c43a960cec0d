#include "pane_memory.h"
#include "port_resolver.h"
#include "quit_signals.h"
#include "untPrincipal.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char *argv[])
{
    PaneMemory::setUp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvodeviceterminal"));
    TfrmPrincipal frmPrincipal(&ComPorts::systemDevice);
    if (const QScreen *screen = frmPrincipal.screen())
        frmPrincipal.move(screen->availableGeometry().center() - frmPrincipal.rect().center());
    frmPrincipal.show();
    QuitOnSignal quitOnSignal(&frmPrincipal);
    return app.exec();
}
