#include "core/pane_memory.h"
#include "core/port_resolver.h"
#include "ui/quit_signals.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QScreen>

namespace kelvo {

int run(int argc, char *argv[])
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

} // namespace kelvo

int main(int argc, char *argv[])
{
    return kelvo::run(argc, argv);
}
