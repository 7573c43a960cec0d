// Every program of the package as the user starts it, watched from outside: the descriptor
// limit each one runs with, the windows' threads and descriptors on one core and on all, the
// windows under limits that leave the toolkit no room, and every program writing past the
// file-size limit.

#include "x_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr int Wait = 20000;
constexpr rlim_t SoftLimit = 64, HardLimit = 4096;

// The soft and hard descriptor limits of a running process; {-1, -1} when it is gone.
QPair<qint64, qint64> descriptorLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {-1, -1};
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max open files"))
            continue;
        const QList<QByteArray> f = line.mid(14).simplified().split(' ');
        return {f.value(0).toLongLong(), f.value(1).toLongLong()};
    }
    return {-1, -1};
}

// The open descriptors of a running process, and the threads of Qt's global pool in it.
int openDescriptors(qint64 pid)
{
    return int(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}
int pooledThreads(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    int count = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + '/' + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)")
            ++count;
    }
    return count;
}

// A program started with a low soft limit under a higher hard one, ended when the test is.
class Program {
public:
    Program(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setChildProcessModifier([] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            rlimit hard{};
            ::getrlimit(RLIMIT_NOFILE, &hard);
            const rlimit low{SoftLimit, std::min(hard.rlim_max, HardLimit)};
            ::setrlimit(RLIMIT_NOFILE, &low);
        });
        m_process.start(program, args);
    }
    ~Program()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

using e2e::XServer;

// Resource limits a child is started under, soft and hard alike.
struct Limits {
    int resource = -1; // RLIMIT_*; -1 for none
    rlim_t value = 0;
};

void startLimited(QProcess &p, const QString &program, const QStringList &args, Limits limits)
{
    p.setChildProcessModifier([limits] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (limits.resource >= 0) {
            const rlimit l{limits.value, limits.value};
            ::setrlimit(static_cast<__rlimit_resource_t>(limits.resource), &l);
        }
    });
    p.start(program, args);
}

void stop(QProcess &p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

class ProgramsTest : public QObject {
    Q_OBJECT
private slots:
    void descriptorHeadroom_data();
    void descriptorHeadroom();
    void windowThreadsWhateverTheCores_data();
    void windowThreadsWhateverTheCores();
    void windowRoom_data();
    void windowRoom();
    void writesPastTheFileSizeLimit_data();
    void writesPastTheFileSizeLimit();
};

void ProgramsTest::descriptorHeadroom_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // Those that would send to the network run in a private network of their own.
    QTest::newRow("Kelvodeviceterminal") << TERMINAL_BIN << QStringList{};
    QTest::newRow("TQVEthernetConfig") << "unshare" << QStringList{"-n", "--", CONFIGTOOL_BIN};
    QTest::newRow("tqv-simulator") << "unshare" << QStringList{"-n", "--", SIMULATOR_BIN};
    // Watches until it is stopped, its requests aimed at loopback (a plan file on a named
    // pipe is refused at once, so it no longer waits there).
    QTest::newRow("tqv-config") << TQV_CONFIG_BIN << QStringList{"watch", "--interval", "1000"};
    // Sends its pattern to a peer that never answers, and waits.
    QTest::newRow("kelvo-loopback")
        << LOOPBACK_BIN
        << QStringList{"--serial", "@pty", "--tcp-client", "127.0.0.1:@port", "--quiet"};
}

void ProgramsTest::descriptorHeadroom()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    if (::geteuid() != 0 && program == "unshare")
        args.prepend("-r");
    QTemporaryDir dir;
    const QString pty = dir.filePath("port");
    QProcess socat;
    QTcpServer peer;
    if (args.contains("@pty")) {
        socat.start("socat",
                    {"pty,raw,echo=0,link=" + pty, "pty,raw,echo=0,link=" + dir.filePath("peer")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pty), Wait);
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    }
    args.replaceInStrings("@pty", pty);
    args.replaceInStrings("@port", QString::number(peer.serverPort()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (program == TQV_CONFIG_BIN) {
        QUdpSocket free; // a port nobody listens on, given back at once
        QVERIFY(free.bind(QHostAddress::LocalHost, 0));
        env.insert("TQV_CONFIG_DESTINATION", "127.0.0.1");
        env.insert("TQV_CONFIG_DEVICE_PORT", QString::number(free.localPort()));
        env.insert("TQV_CONFIG_LISTEN_ADDRESS", "127.0.0.1");
        env.insert("TQV_CONFIG_TOOL_PORT", "0");
    }
    Program p(program, args, env);
    QVERIFY(p.process().waitForStarted(Wait));
    const qint64 pid = p.process().processId();
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    const qint64 hard = qint64(std::min(own.rlim_max, HardLimit));
    // Under unshare the program replaces it in the same process once it has started.
    QTRY_VERIFY_WITH_TIMEOUT(descriptorLimits(pid) == qMakePair(hard, hard) ||
                                 p.process().state() == QProcess::NotRunning,
                             Wait);
    QCOMPARE(descriptorLimits(pid), qMakePair(hard, hard));

    socat.terminate();
    socat.waitForFinished(5000);
}

void ProgramsTest::windowThreadsWhateverTheCores_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("Kelvodeviceterminal") << QStringList{TERMINAL_BIN};
    QTest::newRow("TQVEthernetConfig") << QStringList{"unshare", "-n", "--", CONFIGTOOL_BIN};
}

void ProgramsTest::windowThreadsWhateverTheCores()
{
    // The window's painting hands work to Qt's global pool, whose size follows the cores the
    // program may use unless the program sets it: the same window, shown on one core and on
    // all of this machine's, holds the same threads and descriptors.
    QFETCH(QStringList, command);
    if (::geteuid() != 0 && command.first() == "unshare")
        command.insert(1, "-r");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    QVERIFY(::sched_getaffinity(0, sizeof allowed, &allowed) == 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    if (CPU_COUNT(&allowed) < 2)
        QSKIP("one core only: nothing to compare");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    struct Shown {
        int pooled = -1, descriptors = -1;
    };
    const auto show = [&](const QStringList &cores) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        const QStringList args = cores + command;
        p.start(args.first(), args.mid(1));
        Shown shown;
        if (!p.waitForStarted(Wait))
            return shown;
        // Painting the window is what starts the pool: once it has, a moment for the rest.
        QElapsedTimer t;
        t.start();
        while (pooledThreads(p.processId()) == 0 && p.state() == QProcess::Running &&
               t.elapsed() < Wait)
            QTest::qWait(50);
        QTest::qWait(1500);
        if (p.state() == QProcess::Running)
            shown = {pooledThreads(p.processId()), openDescriptors(p.processId())};
        p.kill();
        p.waitForFinished(5000);
        return shown;
    };
    const Shown one = show({"taskset", "-c", QString::number(first)});
    const Shown all = show({});
    qInfo("one core: %d pooled threads, %d descriptors; %d cores: %d, %d", one.pooled,
          one.descriptors, CPU_COUNT(&allowed), all.pooled, all.descriptors);
    QVERIFY(one.pooled > 0 && one.pooled <= 2);
    QCOMPARE(all.pooled, one.pooled);
    QCOMPARE(all.descriptors, one.descriptors);
}

void ProgramsTest::windowRoom_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("resource");
    QTest::addColumn<qulonglong>("value");
    // Empty: the window starts and keeps running; otherwise the start of the one line that
    // the program says before it ends with status 1.
    QTest::addColumn<QString>("refusal");
    const qulonglong MiB = 1 << 20;
    const QString fewDescriptors = "too few file descriptors for the window: ";
    const QString littleMemory = "too little memory for the window: ";
    // Without the check glib aborts ("Creating pipes for GWakeup") or a thread of the toolkit
    // is not started and the window hangs with a blank box; which one depends on the limit.
    for (const QString program : {"TQVEthernetConfig", "Kelvodeviceterminal"}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(program + ", " + name)) << program;
        };
        row("16 descriptors") << "offscreen" << int(RLIMIT_NOFILE) << 16ull
                              << program + ": " + fewDescriptors;
        row("10 descriptors") << "offscreen" << int(RLIMIT_NOFILE) << 10ull
                              << program + ": " + fewDescriptors;
        row("16 descriptors, on a display")
            << "xcb" << int(RLIMIT_NOFILE) << 16ull << program + ": " + fewDescriptors;
        row("100 MiB") << "offscreen" << int(RLIMIT_AS) << 100 * MiB
                       << program + ": " + littleMemory;
        row("400 MiB, on a display")
            << "xcb" << int(RLIMIT_AS) << 400 * MiB << program + ": " + littleMemory;
        row("256 descriptors, on a display") << "xcb" << int(RLIMIT_NOFILE) << 256ull << QString();
        row("2 GiB, on a display") << "xcb" << int(RLIMIT_AS) << 2048 * MiB << QString();
    }
}

void ProgramsTest::windowRoom()
{
    QFETCH(QString, program);
    QFETCH(QString, platform);
    QFETCH(int, resource);
    QFETCH(qulonglong, value);
    QFETCH(QString, refusal);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platform);
    std::unique_ptr<XServer> x;
    if (platform == "xcb") {
        x = std::make_unique<XServer>();
        QVERIFY2(!x->display.isEmpty(), "Xvfb did not start");
        env.insert("DISPLAY", x->display);
    }
    // The configuration tool broadcasts: it runs in a network of its own.
    QString bin = TERMINAL_BIN;
    QStringList args;
    if (program == "TQVEthernetConfig") {
        bin = "unshare";
        args = QStringList{"-n", "--", CONFIGTOOL_BIN};
        if (::geteuid() != 0)
            args.prepend("-r");
    }
    QProcess p;
    p.setProcessEnvironment(env);
    startLimited(p, bin, args, {resource, rlim_t(value)});
    const auto end = qScopeGuard([&p] { stop(p); });
    QVERIFY(p.waitForStarted(Wait));

    if (refusal.isEmpty()) {
        QVERIFY2(!p.waitForFinished(3000), p.readAllStandardError().constData());
        return;
    }
    QVERIFY2(p.waitForFinished(10000), "still running: the toolkit hangs");
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(err));
    QCOMPARE(p.exitCode(), 1);
    // One line and nothing else: no window was built, so the toolkit had nothing to say.
    QVERIFY2(err.startsWith(refusal), qPrintable(err));
    QCOMPARE(err.count('\n'), 1);
    QVERIFY(err.endsWith('\n'));
}

void ProgramsTest::writesPastTheFileSizeLimit_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // Whether the program takes a failed write of its standard output for a failure (exit 1
    // and a message); the others are only asked to survive it.
    QTest::addColumn<bool>("reportsFailure");
    QTest::newRow("TQVEthernetConfig") << CONFIGTOOL_BIN << QStringList{"--help"} << true;
    QTest::newRow("Kelvodeviceterminal") << TERMINAL_BIN << QStringList{"--help"} << true;
    QTest::newRow("tqv-config") << TQV_CONFIG_BIN << QStringList{"--help"} << true;
    QTest::newRow("kelvo-loopback") << LOOPBACK_BIN << QStringList{"--help"} << true;
    QTest::newRow("tqv-simulator") << SIMULATOR_BIN << QStringList{"--help"} << true;
}

void ProgramsTest::writesPastTheFileSizeLimit()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, reportsFailure);
    // Every help text is longer than this, so the write crosses the limit.
    constexpr rlim_t Limit = 64;
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    QProcess p;
    p.setStandardOutputFile(path);
    startLimited(p, program, args, {int(RLIMIT_FSIZE), Limit});
    const auto end = qScopeGuard([&p] { stop(p); });
    QVERIFY(p.waitForFinished(Wait));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // SIGXFSZ, if not ignored, ends the program here with status 153 and no word.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("killed (a shell shows status 153): ") + err));
    QCOMPARE(QFileInfo(path).size(), qint64(Limit));
    if (reportsFailure) {
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.contains("File too large"), qPrintable(err));
        QCOMPARE(err.count('\n'), 1);
    }
}

} // namespace e2e

QTEST_GUILESS_MAIN(e2e::ProgramsTest)
#include "tst_programs.moc"
