// Run with QT_QPA_PLATFORM=offscreen (set below when nothing else is asked for).

#include "pane_model.h"
#include "pane_view.h"
#include "terminal_model.h"
#include "untPrincipal.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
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

// Appends `total` bytes in 1 KiB chunks through the model; the view renders and scrolls after
// every chunk (the worst case: the window batches repaints on a timer), and the event loop runs
// every 32 chunks so that layout and painting take their share.
void BM_PaneAppend(benchmark::State &state)
{
    const qsizetype total = state.range(0) * kMiB;
    const bool lines = state.range(1) != 0;
    const QByteArray chunk = chunkOf(lines);
    for (auto _ : state) {
        PaneModel model;
        PaneView view;
        view.resize(473, 245);
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setPixelSize(11);
        view.setFont(mono);
        view.setModel(&model);
        QObject::connect(&view, &PaneView::contentChanged, &view, &PaneView::scrollToEnd);
        view.show();
        QCoreApplication::processEvents();
        for (qsizetype done = 0, i = 0; done < total; done += kChunk, ++i) {
            model.append(chunk);
            view.flush();
            if (i % 32 == 0)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(model.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    // Seconds per MiB (the time per MiB should not grow with the pane's size).
    state.counters["s_per_MiB"] =
        benchmark::Counter(double(total) / kMiB * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CompareIdentical16MiB(benchmark::State &state)
{
    TerminalModel model;
    QByteArray text(16 * kMiB, 'x');
    for (qsizetype i = 0; i < text.size(); i += 61)
        text[i] = '\n';
    model.paneA().append(text);
    model.paneB().append(QByteArray(text.constData(), text.size()));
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
        const QString port = dir.filePath(QStringLiteral("port"));
        const QString peer = dir.filePath(QStringLiteral("peer"));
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
        while (window.model().rxCountA() < total && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Let the last repaint happen too.
        QDeadlineTimer settle(200);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        writer.join();
        state.PauseTiming();
        if (window.model().rxCountA() != total)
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

} // namespace

BENCHMARK(BM_PaneAppend)
    ->ArgsProduct({{1, 16}, {1, 0}})
    ->ArgNames({"MiB", "lines"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CompareIdentical16MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialFloodStall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PaneView::tuneAllocator(); // as the program's main() does
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
