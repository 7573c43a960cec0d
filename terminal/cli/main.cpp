// kelvo-loopback: the terminal's loopback test without a window, for production lines and
// unattended runs. Only wiring here; the test, the comparison and the report are classes of
// their own.

#include "cli/command_line.h"
#include "cli/progress_line.h"
#include "cli/station_command.h"
#include "core/process_limits.h"
#include "core/signal_pipe.h"
#include "loopback/loopback_report.h"
#include "loopback/loopback_test.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace kelvo {

namespace {

constexpr int kCannotRun = 2;
constexpr int kProgressMs = 200;

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

} // namespace

int run(int argc, char *argv[])
{
    ProcessLimits::ignoreFileSizeSignal();
    ProcessLimits::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-loopback"));
    // A plan, a duration, JSON Lines or a report make it a test station; otherwise it is the
    // single run it always was.
    if (StationCommand::wanted(app.arguments()))
        return StationCommand::run(app.arguments());

    const LoopbackParse parsed = parseLoopbackOptions(app.arguments());
    if (parsed.outcome == LoopbackParse::Help) {
        write(stdout, parsed.text);
        return 0;
    }
    if (parsed.outcome == LoopbackParse::Error) {
        write(stderr, QStringLiteral("kelvo-loopback: %1 (see --help)\n").arg(parsed.text));
        return kCannotRun;
    }
    const LoopbackOptions &options = parsed.options;

    LoopbackTest test(options);
    ProgressLine progress(stderr, !options.quiet && isatty(STDERR_FILENO));
    QTimer progressTimer;
    QObject::connect(&progressTimer, &QTimer::timeout,
                     [&] { progress.show(test.progress(), test.repetition(), options.repeat); });
    if (progress.enabled())
        progressTimer.start(kProgressMs);

    int status = kCannotRun;
    QObject::connect(&test, &LoopbackTest::cannotRun, [&](const QString &reason) {
        progress.clear();
        write(stderr, QStringLiteral("kelvo-loopback: %1\n").arg(reason));
        status = kCannotRun;
        app.quit();
    });
    SignalPipe interrupts(SignalPipe::Mode::Interrupt);
    QObject::connect(&interrupts, &SignalPipe::arrived, &test, &LoopbackTest::interrupt);
    QObject::connect(&test, &LoopbackTest::finished, [&] {
        progress.clear();
        const LoopbackReport report{options, test.device(), test.results()};
        if (options.format == LoopbackOptions::Format::Json)
            write(stdout, QString::fromUtf8(QJsonDocument(report.json()).toJson()));
        else
            write(stdout, report.text());
        status = report.passed() ? 0 : 1;
        app.quit();
    });
    test.start();
    app.exec();
    return status;
}

} // namespace kelvo

int main(int argc, char *argv[])
{
    return kelvo::run(argc, argv);
}
