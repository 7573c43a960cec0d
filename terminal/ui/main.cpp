#include "core/pane/pane_memory.h"
#include "core/serial/port_resolver.h"
#include "ui/quit_signals.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QScreen>
#include <QThreadPool>

#include <csignal>
#include <cstdio>
#include <cstring>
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
    // Like every program of the package it answers --version and --help; the window itself
    // takes no arguments, and neither answer needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Kelvodeviceterminal %s\n", PROGRAM_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: Kelvodeviceterminal\n"
                    "       Kelvodeviceterminal --help | --version\n\n"
                    "A two-sided test terminal, serial port and network, in a window.\n\n"
                    "Options:\n"
                    "  -h, --help\n        show this help\n"
                    "  --version\n        show the version\n");
        return 0;
    }
    std::signal(SIGXFSZ, SIG_IGN); // a log past the file size limit fails with EFBIG, reported
    raiseDescriptorLimit();
    PaneMemory::setUp();
    QApplication app(argc, argv);
    // Qt's raster painter hands its larger fills and blends to the global thread pool, which
    // grows to one thread per core, each holding a descriptor (its wake-up) while it lives:
    // two threads, kept for the program's life, whatever the machine.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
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
