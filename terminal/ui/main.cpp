#include "core/pane/pane_memory.h"
#include "core/serial/port_resolver.h"
#include "core/process_limits.h"
#include "ui/quit_signals.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QScreen>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvo {

namespace {

// What --help or --version printed, written whole (status 0), or a word why not (status 1).
int printed()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "Kelvodeviceterminal: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return 1;
}

} // namespace

int run(int argc, char *argv[])
{
    ProcessLimits::ignoreFileSizeSignal();
    // Like every program of the package it answers --version and --help; the window itself
    // takes no arguments, and neither answer needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Kelvodeviceterminal %s\n", PROGRAM_VERSION);
        return printed();
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: Kelvodeviceterminal\n"
                    "       Kelvodeviceterminal --help | --version\n\n"
                    "A two-sided test terminal, serial port and network, in a window.\n\n"
                    "Options:\n"
                    "  -h, --help\n        show this help\n"
                    "  --version\n        show the version\n");
        return printed();
    }
    ProcessLimits::raiseDescriptorLimit();
    if (const QString shortfall = ProcessLimits::windowShortfall(); !shortfall.isEmpty()) {
        std::fprintf(stderr, "Kelvodeviceterminal: %s\n", qPrintable(shortfall));
        return 1;
    }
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
