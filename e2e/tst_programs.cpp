// Every program of the package as the user starts it, watched from outside: the descriptor
// limit each one runs with, and the windows' threads and descriptors on one core and on all.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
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

} // namespace

class ProgramsTest : public QObject {
    Q_OBJECT
private slots:
    void descriptorHeadroom_data();
    void descriptorHeadroom();
    void windowThreadsWhateverTheCores_data();
    void windowThreadsWhateverTheCores();
};

void ProgramsTest::descriptorHeadroom_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    // Those that would send to the network run in a private network of their own.
    QTest::newRow("Kelvodeviceterminal") << TERMINAL_BIN << QStringList{};
    QTest::newRow("TQVEthernetConfig") << "unshare" << QStringList{"-n", "--", CONFIGTOOL_BIN};
    QTest::newRow("tqv-simulator") << "unshare" << QStringList{"-n", "--", SIMULATOR_BIN};
    // Waits at the named pipe for its plan; the limit is raised before anything is read.
    QTest::newRow("tqv-config") << TQV_CONFIG_BIN << QStringList{"apply", "@fifo"};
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
    const QString fifo = dir.filePath("plan.csv");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString pty = dir.filePath("port");
    QProcess socat;
    QTcpServer peer;
    if (args.contains("@pty")) {
        socat.start("socat",
                    {"pty,raw,echo=0,link=" + pty, "pty,raw,echo=0,link=" + dir.filePath("peer")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pty), Wait);
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    }
    args.replaceInStrings("@fifo", fifo);
    args.replaceInStrings("@pty", pty);
    args.replaceInStrings("@port", QString::number(peer.serverPort()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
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

    // The pipe's waiting reader is let go.
    const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (w >= 0)
        ::close(w);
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

} // namespace e2e

QTEST_GUILESS_MAIN(e2e::ProgramsTest)
#include "tst_programs.moc"
