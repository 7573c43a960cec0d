// Every program of the package as the user starts it, watched from outside: the descriptor
// limit each one runs with.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <fcntl.h>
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

    // The pipe's waiting reader is let go.
    const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (w >= 0)
        ::close(w);
    socat.terminate();
    socat.waitForFinished(5000);
}

} // namespace e2e

QTEST_GUILESS_MAIN(e2e::ProgramsTest)
#include "tst_programs.moc"
