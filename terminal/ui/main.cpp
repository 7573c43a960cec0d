#include "core/pane_memory.h"
#include "core/port_resolver.h"
#include "ui/quit_signals.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QScreen>
#include <sys/resource.h>

namespace {

// Nothing here uses select(), so the soft descriptor limit can go up to the hard one: room
// for connections, files and the display's buffers that a low default would refuse.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

namespace kelvo {

int run(int argc, char *argv[])
{
    raiseDescriptorLimit();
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
