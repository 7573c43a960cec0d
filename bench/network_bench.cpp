// How fast side B takes a flood of TCP data into pane B, and how long the event loop is held
// meanwhile. Each run sends 16 MiB (KELVO_FLOOD_MIB to change it) from a peer thread over loopback,
// once into a plain QTcpSocket that discards it and once into the window; the ratio of the two
// times (each from the moment the peer starts writing) and the worst gap between ticks of a 1 ms
// timer are reported as counters, and so is the CPU time the receiving side spent (the process's
// CPU time less the peer thread's own), against the plain socket's. The "ModelOnly" runs detach
// pane B's view, to tell the channel and the pane's bytes apart from the rendering. The "Log" runs
// turn on "Log to File..." for pane B and time, in each iteration, the same flood without a log as
// well: ratio_to_no_log is the median of the iterations' ratios (KELVO_LOG_RUNS iterations, 5 by
// default; KELVO_LOG_DIR names the log's folder).
#include "core/network/network_channel.h"
#include "ui/pane_view.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvo {

namespace {
const qint64 Total = qint64(qEnvironmentVariableIsSet("KELVO_FLOOD_MIB")
                                ? qEnvironmentVariableIntValue("KELVO_FLOOD_MIB")
                                : 16) *
                     1024 * 1024;

// The widest gap between two ticks of a 1 ms timer: how long the event loop was held. The same
// in the thread's own CPU time tells the program's work apart from time the shared machine gave
// to other processes.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        m_lastCpu = cpuMs();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worst = std::max(m_worst, m_clock.restart());
            const double cpu = cpuMs();
            m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_timer.start();
    }
    double worstMs() const { return double(m_worst); }
    double worstCpuMs() const { return m_worstCpu; }

private:
    static double cpuMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
    double m_lastCpu = 0;
    double m_worstCpu = 0;
};

std::atomic<qint64> peerStartNs{0};
std::atomic<qint64> peerCpuNs{0};

qint64 cpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The receiving side's CPU time since construction: the whole process but the peer thread.
class ReceiverCpu {
public:
    ReceiverCpu() { restart(); }
    void restart()
    {
        peerCpuNs = 0;
        m_start = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    }
    double seconds() const
    {
        return double(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - m_start - peerCpuNs.load()) / 1e9;
    }

private:
    qint64 m_start = 0;
};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double secondsSincePeerStart()
{
    return double(nowNs() - peerStartNs.load()) / 1e9;
}

void writeAll(int fd)
{
    peerStartNs = nowNs();
    static const QByteArray block(64 * 1024, 'x');
    qint64 sent = 0;
    while (sent < Total) {
        const ssize_t n =
            ::send(fd, block.constData(), size_t(std::min<qint64>(block.size(), Total - sent)),
                   MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    peerCpuNs = cpuNs(CLOCK_THREAD_CPUTIME_ID);
}

// A peer that connects to port and sends everything; it stays connected until joined.
std::thread connectingPeer(quint16 port, std::atomic<bool> &done)
{
    return std::thread([port, &done] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            writeAll(fd);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
}

// A peer that listens, takes one connection and sends everything to it.
struct ListeningPeer {
    int listener = -1;
    quint16 port = 0;
    std::thread thread;
    ListeningPeer(std::atomic<bool> &done)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof local;
        ::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&local), &len);
        port = ntohs(local.sin_port);
        thread = std::thread([this, &done] {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0)
                writeAll(fd);
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~ListeningPeer()
    {
        thread.join();
        ::close(listener);
    }
};

bool runUntil(const std::function<bool()> &finished)
{
    // processEvents() with a time limit ignores WaitForMoreEvents and returns at once when
    // nothing is pending: a loop of it would spin, add its own CPU to both runs and take a core
    // from the peer. A local loop waits for real; the tick brings it back to look at the limit.
    QEventLoop loop;
    QTimer tick;
    tick.start(50);
    QElapsedTimer limit;
    limit.start();
    while (!finished()) {
        if (limit.elapsed() > 120000)
            return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    double worstStallMs = 0;
    double worstCpuMs = 0;
    double tailSeconds = 0; // from the last byte received to the log's file complete
};

// The plain socket reading and discarding everything.
Run plainSocket(bool asServer)
{
    std::atomic<bool> done{false};
    Run run;
    // The same probe as the window's run, so that both carry the same cost of measuring.
    const StallProbe probe;
    const ReceiverCpu cpu;
    qint64 got = 0;
    auto drain = [&got](QTcpSocket *s) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &got] { got += s->readAll().size(); });
    };
    if (asServer) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [&] { drain(server.nextPendingConnection()); });
        std::thread peer = connectingPeer(server.serverPort(), done);
        runUntil([&] { return got >= Total; });
        run.seconds = secondsSincePeerStart();
        run.cpuSeconds = cpu.seconds();
        done = true;
        peer.join();
        return run;
    }
    ListeningPeer peer(done);
    QTcpSocket socket;
    drain(&socket);
    socket.connectToHost(QHostAddress::LocalHost, peer.port);
    runUntil([&] { return got >= Total; });
    run.seconds = secondsSincePeerStart();
    run.cpuSeconds = cpu.seconds();
    done = true;
    return run;
}

// log: side B's "Log to File..." runs in that form during the flood (none: no log).
enum class Log { None, Raw, Timestamped };

Run intoPaneB(bool asServer, bool withView, Log log = Log::None)
{
    ReceiverCpu cpu;
    TfrmPrincipal window([](int) { return QString(); });
    window.show();
    QCoreApplication::processEvents();
    // The log's folder: KELVO_LOG_DIR (say a tmpfs, to leave the disk out), else the temporary
    // folder.
    QTemporaryDir logDir(qEnvironmentVariable("KELVO_LOG_DIR", QDir::tempPath()) +
                         QStringLiteral("/kelvo-flood-XXXXXX"));
    if (log != Log::None)
        window.captureLog(TerminalModel::Side::B)
            .start(logDir.filePath("flood.log"),
                   log == Log::Raw ? CaptureLog::Format::Raw : CaptureLog::Format::Timestamped);
    if (!withView)
        window.findChild<PaneView *>("mmo2")->setModel(nullptr);
    auto *ui = window.findChild<QPushButton *>("btn4");
    auto *remote = window.findChild<QLineEdit *>("medtipaddress");
    auto *remotePort = window.findChild<QLineEdit *>("medtport1");
    auto *localPort = window.findChild<QLineEdit *>("medtport2");
    std::atomic<bool> done{false};
    Run run;
    auto reached = [&] { return window.model().rxCount(TerminalModel::Side::B) >= Total; };
    if (asServer) {
        window.rg1Group()->button(1)->click();
        localPort->setText("0");
        ui->click();
        StallProbe probe;
        cpu.restart();
        std::thread peer = connectingPeer(window.network().serverPort(), done);
        runUntil(reached);
        run.seconds = secondsSincePeerStart();
        run.cpuSeconds = cpu.seconds();
        run.worstStallMs = probe.worstMs();
        run.worstCpuMs = probe.worstCpuMs();
        done = true;
        peer.join();
    } else {
        ListeningPeer peer(done);
        remote->setText("127.0.0.1");
        remotePort->setText(QString::number(peer.port));
        StallProbe probe;
        cpu.restart();
        ui->click();
        runUntil(reached);
        run.seconds = secondsSincePeerStart();
        run.cpuSeconds = cpu.seconds();
        run.worstStallMs = probe.worstMs();
        run.worstCpuMs = probe.worstCpuMs();
        done = true;
    }
    // The log's last writes are part of its cost.
    window.captureLog(TerminalModel::Side::B).stop();
    if (log != Log::None) {
        const double received = run.seconds;
        run.seconds = secondsSincePeerStart();
        run.tailSeconds = run.seconds - received;
    }
    window.close();
    return run;
}

void sideB(benchmark::State &state, bool asServer, bool withView, Log log = Log::None)
{
    double ratioSum = 0, cpuRatioSum = 0, worst = 0, worstCpu = 0, plainSum = 0;
    // A log's cost is told against the same flood without one, taken in the same iteration, in
    // turns first and second, so that the machine's drift and the warm-up fall on both alike.
    std::vector<double> noLogRatios, tails;
    bool logFirst = false;
    for (auto _ : state) {
        const Run plain = plainSocket(asServer);
        Run run, noLog;
        if (log == Log::None) {
            run = intoPaneB(asServer, withView, log);
        } else {
            // Each flood starts on a quiet disk: the last log's file (deleted by now) is not
            // still being written back, or its deletion settled, in the next flood's time.
            if (logFirst) {
                run = intoPaneB(asServer, withView, log);
                ::sync();
            }
            noLog = intoPaneB(asServer, withView, Log::None);
            if (!logFirst) {
                run = intoPaneB(asServer, withView, log);
                ::sync();
            }
            logFirst = !logFirst;
            noLogRatios.push_back(run.seconds / noLog.seconds);
            tails.push_back(run.tailSeconds);
        }
        plainSum += plain.seconds;
        state.SetIterationTime(run.seconds);
        ratioSum += run.seconds / plain.seconds;
        cpuRatioSum += run.cpuSeconds / plain.cpuSeconds;
        worst = std::max(worst, run.worstStallMs);
        worstCpu = std::max(worstCpu, run.worstCpuMs);
    }
    state.counters["ratio_to_plain"] = ratioSum / double(state.iterations());
    state.counters["cpu_ratio_to_plain"] = cpuRatioSum / double(state.iterations());
    state.counters["worst_stall_ms"] = worst;
    state.counters["worst_cpu_stall_ms"] = worstCpu;
    state.counters["plain_ms"] = 1000 * plainSum / double(state.iterations());
    if (!noLogRatios.empty()) {
        // The median: one flood that the shared machine held up tells nothing of the log.
        std::sort(noLogRatios.begin(), noLogRatios.end());
        const size_t n = noLogRatios.size();
        state.counters["ratio_to_no_log"] = (noLogRatios[(n - 1) / 2] + noLogRatios[n / 2]) / 2;
        state.counters["ratio_to_no_log_max"] = noLogRatios.back();
        std::sort(tails.begin(), tails.end());
        state.counters["log_tail_ms"] = 1000 * (tails[(n - 1) / 2] + tails[n / 2]) / 2;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Total);
}

void BM_TcpServerIntoPaneB(benchmark::State &state)
{
    sideB(state, true, true);
}
void BM_TcpClientIntoPaneB(benchmark::State &state)
{
    sideB(state, false, true);
}
// The same flood with "Log to File..." on pane B: raw bytes, then timestamped text.
void BM_TcpServerIntoPaneB_LogRaw(benchmark::State &state)
{
    sideB(state, true, true, Log::Raw);
}
void BM_TcpServerIntoPaneB_LogTimestamped(benchmark::State &state)
{
    sideB(state, true, true, Log::Timestamped);
}
void BM_TcpServerIntoPaneB_ModelOnly(benchmark::State &state)
{
    sideB(state, true, false);
}
void BM_TcpClientIntoPaneB_ModelOnly(benchmark::State &state)
{
    sideB(state, false, false);
}
} // namespace

// A log's runs, each a flood with the log and one without (KELVO_LOG_RUNS to change it).
const int logRuns = qEnvironmentVariableIsSet("KELVO_LOG_RUNS")
                        ? std::max(1, qEnvironmentVariableIntValue("KELVO_LOG_RUNS"))
                        : 5;

BENCHMARK(BM_TcpServerIntoPaneB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpClientIntoPaneB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpServerIntoPaneB_LogRaw)
    ->UseManualTime()
    ->Iterations(logRuns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpServerIntoPaneB_LogTimestamped)
    ->UseManualTime()
    ->Iterations(logRuns)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpServerIntoPaneB_ModelOnly)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpClientIntoPaneB_ModelOnly)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int run(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}
