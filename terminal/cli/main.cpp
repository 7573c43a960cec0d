// kelvo-loopback: the terminal's loopback test without a window, for production lines and
// unattended runs. Only wiring here; the test, the comparison and the report are classes of
// their own.

#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/station_command.h"
#include "core/process_limits.h"
#include "core/signal_pipe.h"
#include "loopback/loopback_report.h"
#include "loopback/loopback_test.h"
#include "loopback/output_file.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace kelvo {

namespace {

constexpr int kProgressMs = 200;

} // namespace

int run(int argc, char *argv[])
{
    ProcessLimits::ignoreFileSizeSignal();
    ProcessLimits::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvo-loopback"));
    // A plan, a duration, JSON Lines or a report make it a test station; otherwise it is one
    // loopback test.
    if (StationCommand::wanted(app.arguments()))
        return StationCommand::run(app.arguments());

    const LoopbackParse parsed = parseLoopbackOptions(app.arguments());
    if (parsed.outcome == LoopbackParse::Help)
        return writeOutput(parsed.text.toLocal8Bit()) ? 0 : 1;
    if (parsed.outcome == LoopbackParse::Error)
        return usage(parsed.text);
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
        status = cannot(reason);
        app.quit();
    });
    SignalPipe interrupts(SignalPipe::Mode::Interrupt);
    QObject::connect(&interrupts, &SignalPipe::arrived, &test, &LoopbackTest::interrupt);
    QObject::connect(&test, &LoopbackTest::finished, [&] {
        progress.clear();
        const LoopbackReport report{options, test.device(), test.results()};
        const bool written = writeOutput(options.format == LoopbackOptions::Format::Json
                                             ? QJsonDocument(report.json()).toJson()
                                             : report.text().toLocal8Bit());
        status = written && report.passed() ? 0 : 1;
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
