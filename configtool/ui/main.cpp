#include "core/process_limits.h"
#include "core/signal_pipe.h"
#include "ui/untBarraProgressao.h"
#include "ui/untConfiguracoes.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tqv {

namespace {

// What --help or --version printed, written whole (status 0), or a word why not (status 1).
int printed()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "TQVEthernetConfig: cannot write to standard output: %s\n",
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
        std::printf("TQVEthernetConfig %s\n", PROGRAM_VERSION);
        return printed();
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: TQVEthernetConfig\n"
                    "       TQVEthernetConfig --help | --version\n\n"
                    "Finds TQ-V converters on the local network and changes their settings, in "
                    "a window.\n\nOptions:\n"
                    "  -h, --help\n        show this help\n"
                    "  --version\n        show the version\n");
        return printed();
    }
    ProcessLimits::raiseDescriptorLimit();
    // Short of descriptors the toolkit aborts, short of memory it hangs with a blank box:
    // better a plain word before either.
    if (const QString shortfall = ProcessLimits::windowShortfall(); !shortfall.isEmpty()) {
        std::fprintf(stderr, "TQVEthernetConfig: %s\n", qPrintable(shortfall));
        return 1;
    }
    QApplication app(argc, argv);
    // Qt's raster painter hands its larger fills and blends to the global thread pool, which
    // grows to one thread per core, each holding a descriptor (its wake-up) while it lives:
    // two threads, kept for the program's life, whatever the machine.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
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
    // A logout or Ctrl+C ends the program as its close button does: endpoints closed, exit
    // status 0. Once the window is closed, a second signal has nothing more to do.
    SignalPipe terminationSignals(SignalPipe::Mode::Quit);
    QObject::connect(&terminationSignals, &SignalPipe::arrived, &frmPrincipal, [&frmPrincipal] {
        if (frmPrincipal.isVisible())
            frmPrincipal.close();
    });

    frmPrincipal.show();
    return app.exec();
}

} // namespace tqv

int main(int argc, char *argv[])
{
    return tqv::run(argc, argv);
}
