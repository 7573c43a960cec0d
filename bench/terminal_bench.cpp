// Run with QT_QPA_PLATFORM=offscreen (set below when nothing else is asked for).

#include "core/capture/capture_log.h"
#include "core/pane/pane_memory.h"
#include "core/pane/pane_model.h"
#include "core/terminal_model.h"
#include "ui/pane_view.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace kelvo {

namespace {

constexpr qsizetype kChunk = 1024;
constexpr qsizetype kMiB = 1024 * 1024;

QByteArray chunkOf(bool lines)
{
    QByteArray chunk;
    chunk.reserve(kChunk);
    int n = 0;
    while (chunk.size() < kChunk) {
        if (lines && chunk.size() % 64 == 62)
            chunk.append("\r\n");
        else
            chunk.append(char('a' + (n++ % 26)));
    }
    chunk.truncate(kChunk);
    return chunk;
}

// 64 KiB of numbered lines, `first` being the number of the first one.
QByteArray numberedLines(qint64 &next)
{
    QByteArray block;
    block.reserve(64 * 1024 + 64);
    while (block.size() < 64 * 1024 - 32)
        block += QByteArray::number(next++).rightJustified(10, '0') + " the quick brown fox\r\n";
    return block;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

struct ShownPane {
    PaneModel model;
    PaneView view;
    ShownPane()
    {
        view.resize(473, 245);
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setPixelSize(11);
        view.setFont(mono);
        view.setModel(&model);
        // As the window does: every change of the text scrolls to the end.
        QObject::connect(&view, &PaneView::contentChanged, &view, &PaneView::scrollToEnd);
        view.show();
        QCoreApplication::processEvents();
    }
    void fill(qsizetype total)
    {
        qint64 next = 0;
        while (model.size() < total) {
            const QByteArray block = numberedLines(next);
            model.append(block.first(qMin(block.size(), total - model.size())));
        }
        view.flush();
        QCoreApplication::processEvents();
    }
};

// Appends `MiB` in 64 KiB chunks of numbered lines to a model with its view shown, the event loop
// running after every chunk, so the view indexes and repaints on its timer as in the program.
// Reports the time per MiB over the whole run and over its last 16 MiB, and the memory the pane
// holds beyond its bytes.
void BM_PaneAppend(benchmark::State &state)
{
    const qsizetype total = state.range(0) * kMiB;
    // Made beforehand, so that the time is the pane's alone.
    std::vector<QByteArray> blocks;
    for (qint64 n = 0; blocks.size() < 64;)
        blocks.push_back(numberedLines(n));
    for (auto _ : state) {
        const qint64 before = residentBytes();
        auto pane = std::make_unique<ShownPane>();
        QElapsedTimer clock;
        clock.start();
        qint64 lastWindowStart = 0;
        qint64 next = 0;
        while (pane->model.size() < total) {
            if (lastWindowStart == 0 && pane->model.size() >= total - 16 * kMiB)
                lastWindowStart = clock.nsecsElapsed();
            const QByteArray &block = blocks[std::size_t(next++ % blocks.size())];
            pane->model.append(block.first(qMin(block.size(), total - pane->model.size())));
            QCoreApplication::processEvents();
        }
        pane->view.flush();
        QCoreApplication::processEvents();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["ms_per_MiB"] = seconds * 1000 / double(state.range(0));
        state.counters["ms_per_MiB_last16"] =
            double(clock.nsecsElapsed() - lastWindowStart) / 1e6 / 16.0;
        const double extra = double(residentBytes() - before - total);
        state.counters["extra_MiB"] = extra / kMiB;
        state.counters["extra_allowed_MiB"] = (double(total) * 0.01 + 16.0 * kMiB) / kMiB;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

// At 1 GiB: scroll to the start, the middle and the end and paint one screen, each timed alone.
void BM_JumpAndPaint1GiB(benchmark::State &state)
{
    ShownPane pane;
    pane.fill(1024 * kMiB);
    const qint64 rows = pane.view.rowCount();
    for (auto _ : state) {
        for (const auto &[name, row] :
             {std::pair{"start_ms", qint64(0)}, std::pair{"middle_ms", rows / 2},
              std::pair{"end_ms", rows}}) {
            QElapsedTimer clock;
            clock.start();
            pane.view.scrollToRow(row);
            pane.view.viewport()->repaint();
            state.counters[name] = double(clock.nsecsElapsed()) / 1e6;
        }
        // The same through the keys a user presses.
        QElapsedTimer clock;
        clock.start();
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
        QApplication::sendEvent(&pane.view, &home);
        pane.view.viewport()->repaint();
        state.counters["ctrl_home_ms"] = double(clock.nsecsElapsed()) / 1e6;
        if (!pane.view.visibleLines().constFirst().startsWith(QLatin1String("0000000000")))
            state.SkipWithError("the first line is not shown");
    }
}

// Select All + Copy of 64 MiB, and apart from it the time until the clipboard's text is there
// for whoever pastes it (the copy holds the bytes and makes the text only on request).
void BM_SelectAllCopy64MiB(benchmark::State &state)
{
    ShownPane pane;
    pane.fill(64 * kMiB);
    for (auto _ : state) {
        pane.view.selectAll();
        pane.view.copy();
        state.PauseTiming();
        QElapsedTimer clock;
        clock.start();
        if (QApplication::clipboard()->text().size() != 64 * kMiB)
            state.SkipWithError("the clipboard does not hold the pane");
        state.counters["text_on_request_ms"] = double(clock.nsecsElapsed()) / 1e6;
        QApplication::clipboard()->clear();
        state.ResumeTiming();
    }
}

void BM_Compare1GiB(benchmark::State &state)
{
    TerminalModel model;
    qint64 a = 0, b = 0;
    while (model.pane(TerminalModel::Side::A).size() < 1024 * kMiB) {
        model.pane(TerminalModel::Side::A).append(numberedLines(a));
        model.pane(TerminalModel::Side::B).append(numberedLines(b));
    }
    for (auto _ : state) {
        const bool same = model.panesIdentical();
        benchmark::DoNotOptimize(same);
        if (!same)
            state.SkipWithError("panes differ");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * model.pane(TerminalModel::Side::A).size());
}

void BM_CompareIdentical16MiB(benchmark::State &state)
{
    TerminalModel model;
    QByteArray text(16 * kMiB, 'x');
    for (qsizetype i = 0; i < text.size(); i += 61)
        text[i] = '\n';
    model.pane(TerminalModel::Side::A).append(text);
    model.pane(TerminalModel::Side::B).append(QByteArray(text.constData(), text.size()));
    for (auto _ : state) {
        const bool same = model.panesIdentical();
        benchmark::DoNotOptimize(same);
        if (!same)
            state.SkipWithError("panes differ");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

// 16 MiB written as fast as the pseudo-terminal takes them into the port of a real window; a
// 10 ms timer records how late it ever fires.
void BM_SerialFloodStall(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // Named for this process, like the test suites' pairs: runs may overlap.
        const QString name = QStringLiteral("pty-%1").arg(QCoreApplication::applicationPid());
        const QString port = dir.filePath(name + QStringLiteral("-port"));
        const QString peer = dir.filePath(name + QStringLiteral("-peer"));
        QProcess socat;
        socat.setStandardErrorFile(QProcess::nullDevice());
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + port,
                                              QStringLiteral("pty,raw,echo=0,link=") + peer});
        QDeadlineTimer ready(10000);
        while (!ready.hasExpired() && !(QFileInfo::exists(port) && QFileInfo::exists(peer)))
            QThread::msleep(10);
        const int fd = ::open(QFile::encodeName(peer).constData(), O_RDWR | O_NOCTTY);
        TfrmPrincipal window([port](int n) { return n == 1 ? port : QString(); });
        window.show();
        QCoreApplication::processEvents();
        window.findChild<QPushButton *>(QStringLiteral("btn1"))->click();
        if (fd < 0 || !window.serial().isOpen()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        const QByteArray chunk = chunkOf(true);
        const qsizetype total = 16 * kMiB;
        state.ResumeTiming();

        std::thread writer([&] {
            for (qsizetype done = 0; done < total; done += kChunk) {
                qsizetype off = 0;
                while (off < kChunk) {
                    const ssize_t n = ::write(fd, chunk.constData() + off, size_t(kChunk - off));
                    if (n > 0)
                        off += n;
                }
            }
        });
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 worst = 0;
        // The same measured in the main thread's own CPU time: what the program itself spends
        // between two ticks, without the time the system gave to other processes.
        auto cpuMs = [] {
            timespec ts{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
        };
        double lastCpu = cpuMs();
        double worstCpu = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = qMax(worst, now - last - 10);
            last = now;
            const double cpu = cpuMs();
            worstCpu = qMax(worstCpu, cpu - lastCpu);
            lastCpu = cpu;
        });
        tick.start();
        QDeadlineTimer limit(300000);
        while (window.model().rxCount(TerminalModel::Side::A) < total && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Let the last repaint happen too.
        QDeadlineTimer settle(200);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        writer.join();
        state.PauseTiming();
        if (window.model().rxCount(TerminalModel::Side::A) != total)
            state.SkipWithError("not all bytes arrived");
        state.counters["worst_stall_ms"] = double(worst);
        state.counters["worst_cpu_between_ticks_ms"] = worstCpu;
        state.counters["MiB_per_s"] = double(total) / kMiB / (double(clock.elapsed()) / 1000.0);
        ::close(fd);
        socat.terminate();
        socat.waitForFinished(5000);
        state.ResumeTiming();
    }
}

double cpuMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// CPU time of this process's threads named `name`, from the scheduler's own count.
double namedThreadsCpuMs(const QByteArray &name)
{
    double ms = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name &&
            stat.open(QIODevice::ReadOnly))
            ms += stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return ms;
}

// The capture log's writer alone: 256 MiB of plain text read into a pane in 1 MiB reads and
// handed to the log as they come, then the log stopped. The time runs until the last byte is in
// the file; writer_cpu_ms is the CPU time of the log's thread, window_cpu_ms that of the thread
// handing over (the hand-over only; filling the pane's memory is left out). The file goes to
// KELVO_LOG_DIR, else the temporary folder.
void BM_CaptureLogWriter(benchmark::State &state)
{
    const bool timestamped = state.range(0) != 0;
    constexpr qsizetype total = 256 * kMiB;
    double writerCpu = 0, windowCpu = 0;
    for (auto _ : state) {
        QTemporaryDir dir(qEnvironmentVariable("KELVO_LOG_DIR", QDir::tempPath()) +
                          QStringLiteral("/kelvo-log-XXXXXX"));
        PaneModel pane;
        CaptureLog log;
        log.setPane(&pane);
        log.start(dir.filePath(QStringLiteral("capture.log")),
                  timestamped ? CaptureLog::Format::Timestamped : CaptureLog::Format::Raw);
        QElapsedTimer clock;
        clock.start();
        double handing = 0;
        while (pane.size() < total) {
            const std::span<char> room = pane.lend();
            std::memset(room.data(), 'x', room.size());
            const double t1 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            const QByteArrayView read(room.data(), qsizetype(room.size()));
            pane.append(read);
            log.received(read);
            pane.giveBack();
            handing += cpuMs(CLOCK_THREAD_CPUTIME_ID) - t1;
        }
        // The thread is gone after stop(): what it spent on the last round is what the process
        // spent meanwhile beyond this thread.
        const double writer = namedThreadsCpuMs("capture-log");
        const double main = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        const double process = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        log.stop();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        writerCpu += writer + (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process) -
                     (cpuMs(CLOCK_THREAD_CPUTIME_ID) - main);
        windowCpu += handing;
        state.PauseTiming();
        pane.clear();
        state.ResumeTiming();
    }
    state.counters["writer_cpu_ms"] = writerCpu / double(state.iterations());
    state.counters["window_cpu_ms"] = windowCpu / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

} // namespace

BENCHMARK(BM_CaptureLogWriter)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("timestamped")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_PaneAppend)
    ->Arg(16)
    ->Arg(1024)
    ->ArgName("MiB")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_JumpAndPaint1GiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SelectAllCopy64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Compare1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompareIdentical16MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialFloodStall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int run(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PaneMemory::setUp(); // as the program's main() does
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}
