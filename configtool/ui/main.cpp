#include "core/signal_pipe.h"
#include "ui/untBarraProgressao.h"
#include "ui/untConfiguracoes.h"
#include "ui/untPrincipal.h"

#include <QApplication>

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

namespace tqv {

int run(int argc, char *argv[])
{
    // Like every program of the package it answers --version and --help; the window itself
    // takes no arguments, and neither answer needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("TQVEthernetConfig %s\n", PROGRAM_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: TQVEthernetConfig\n"
                    "       TQVEthernetConfig --help | --version\n\n"
                    "Finds TQ-V converters on the local network and changes their settings, in "
                    "a window.\n\nOptions:\n"
                    "  -h, --help\n        show this help\n"
                    "  --version\n        show the version\n");
        return 0;
    }
    raiseDescriptorLimit();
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
