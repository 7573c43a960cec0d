#include "cli/station_command.h"

#include "cli/command_line.h"
#include "cli/output.h"
#include "cli/station_options.h"
#include "cli/station_progress.h"
#include "core/signal_pipe.h"
#include "loopback/output_file.h"
#include "station/html_report.h"
#include "station/input_file.h"
#include "station/plan.h"
#include "station/run.h"
#include "station/text_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvo {

namespace {

constexpr int kProgressMs = 250;

bool writeReport(const QString &file, const StationLog &log, QString *why)
{
    return writeWholeFile(file, HtmlReport::render(log).toUtf8(), why);
}

// One run's record, or several stations' gathered into one report: each station is named by
// its file's name without ".jsonl", which is what a share of the PCs' files shows.
int reportFrom(const StationOptions &o)
{
    QList<std::pair<StationFile, StationLog>> runs;
    for (const QString &path : o.reportFrom) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return cannot(QStringLiteral("cannot read %1: %2").arg(path, in.errorString()));
        if (const QString problem = inputFileProblem(in, kMaxRecordFileBytes); !problem.isEmpty())
            return cannot(QStringLiteral("cannot read %1: %2").arg(path, problem));
        StationLog log = StationLog::read(in);
        if (!log.hasStart())
            return cannot(
                QStringLiteral("%1 holds no run of kelvo-loopback (no run_start line)").arg(path));
        if (log.cutShort())
            write(stderr, QStringLiteral("kelvo-loopback: %1 was cut short; the report shows "
                                         "the %2 repetition(s) it holds\n")
                              .arg(path, QString::number(log.repetitions().size())));
        runs.append({StationFile{QFileInfo(path).completeBaseName(), path}, std::move(log)});
    }
    QString why;
    const StationLog log =
        runs.size() == 1 ? std::move(runs.first().second) : StationLog::gather(runs, &why);
    if (!why.isEmpty())
        return cannot(why);
    if (!writeReport(o.reportFile, log, &why))
        return cannot(QStringLiteral("cannot write %1: %2").arg(o.reportFile, why));
    return 0;
}

void terminalSize(int *height, int *width)
{
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) {
        *height = ws.ws_row;
        *width = ws.ws_col;
    }
}

} // namespace

bool StationCommand::wanted(const QStringList &arguments)
{
    return StationOptions::wanted(arguments);
}

int StationCommand::run(const QStringList &arguments)
{
    const StationParse parsed = parseStationOptions(arguments);
    if (!parsed.ok)
        return usage(parsed.error);
    const StationOptions &o = parsed.options;
    if (!o.reportFrom.isEmpty())
        return reportFrom(o);

    // The command line, read once: a single run's options, or where every row of a plan
    // starts. The seed of the run is its seed, given or new; each row takes the run's plus its
    // number.
    const LoopbackParse single =
        o.planFile.isEmpty() ? parseLoopbackOptions(o.rest) : readCommandLine(o.rest);
    if (single.outcome == LoopbackParse::Help)
        return usage(QStringLiteral("--help goes alone"));
    if (single.outcome != LoopbackParse::Run)
        return usage(single.text);
    quint64 seed = single.options.seedGiven ? single.options.seed
                                            : QRandomGenerator::system()->bounded(1000000000u);
    QList<PlanRow> rows;
    if (o.planFile.isEmpty()) {
        // The command line is the one converter.
        PlanRow row;
        row.number = 1;
        row.name = QStringLiteral("1");
        row.options = single.options;
        seed = row.options.seed;
        rows << row;
    } else {
        const InputFile file = readInputFile(o.planFile, QStringLiteral("the plan"));
        if (!file.ok())
            return usage(file.error);
        const StationPlan plan = StationPlan::read(o.planFile, file.content, o.rest, seed);
        if (!plan.ok())
            return usage(plan.error());
        rows = plan.rows();
    }
    if (!o.reportFile.isEmpty()) {
        // Found out now, not after eight hours.
        QFile probe(o.reportFile);
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return cannot(
                QStringLiteral("cannot write %1: %2").arg(o.reportFile, probe.errorString()));
        probe.close();
        if (!existed)
            probe.remove();
    }

    StationSettings settings = o.settings;
    settings.planFile = o.planFile.isEmpty() ? QString() : QFileInfo(o.planFile).fileName();
    settings.seed = seed;
    settings.version = QStringLiteral(KELVO_VERSION);
    const bool lines = o.format == StationOptions::Format::JsonLines;
    // Standard output that takes no more ends the run: nobody would read the rest.
    bool outputLost = false;
    StationRun *running = nullptr;
    StationRun run(
        rows, settings,
        [lines, &outputLost, &running](const QJsonObject &line) {
            if (!lines || outputLost)
                return;
            if (!writeOutput(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n')) {
                outputLost = true;
                QMetaObject::invokeMethod(running, &StationRun::interrupt, Qt::QueuedConnection);
            }
        },
        o.format == StationOptions::Format::Json);
    running = &run;

    const bool quiet = rows.first().options.quiet;
    StationProgress progress(stderr, !quiet && isatty(STDERR_FILENO));
    QTimer progressTimer;
    QObject::connect(&progressTimer, &QTimer::timeout, [&] {
        int height = 0, width = 0;
        terminalSize(&height, &width);
        progress.show(run.progress(), height, width);
    });
    if (progress.enabled())
        progressTimer.start(kProgressMs);

    SignalPipe interrupts(SignalPipe::Mode::Interrupt);
    QObject::connect(&interrupts, &SignalPipe::arrived, &run, &StationRun::interrupt);

    QObject::connect(&run, &StationRun::finished, qApp, &QCoreApplication::quit);
    run.start();
    QCoreApplication::exec();
    progressTimer.stop();
    progress.clear();

    if (o.format == StationOptions::Format::Json)
        outputLost = !writeOutput(QJsonDocument(run.json()).toJson());
    else if (o.format == StationOptions::Format::Text)
        outputLost = !writeOutput(StationReport::text(run.log()).toLocal8Bit());
    int status = run.passed() && !outputLost ? 0 : 1;
    if (!o.reportFile.isEmpty()) {
        QString why;
        if (!writeReport(o.reportFile, run.log(), &why)) {
            cannot(QStringLiteral("cannot write %1: %2").arg(o.reportFile, why));
            status = std::max(status, 1);
        }
    }
    return status;
}

} // namespace kelvo
