/*
 * Restarts a test program in a network namespace of its own, then builds a second namespace for
 * the simulated converters and joins the two by running ip and nsenter. A shell blocked on its
 * input keeps the second namespace alive, and its process id is how later commands find it, so
 * addLink, answerForWholeRange and startSimulator need a successful setUp first. Failures come
 * back as false or null with a text in *error. ConverterBench puts these steps in order for tests
 * with one converter.
 */
#include "network_lab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace e2e {

namespace {

// Marks the restarted program. The variable passes through unshare to the new process; without it
// each start would restart itself again.
constexpr char kInsideVariable[] = "TQV_E2E_PRIVATE_NETWORK";

// The link's text identifies the namespace, so two processes share one when their texts are equal.
// A pid of 0 means the calling process, and a failed read gives an empty array. readlink writes no
// terminator, hence the explicit length.
QByteArray netNamespace(qint64 pid)
{
    char buffer[256];
    const QByteArray link =
        pid == 0 ? QByteArray("/proc/self/ns/net") : "/proc/" + QByteArray::number(pid) + "/ns/net";
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// Children die with the test, whatever way it ends.
void dieWithParent(QProcess &p)
{
    // The modifier runs in the child between fork and exec, and the setting survives the exec. As
    // unshare and nsenter exec their command without forking here, the signal also reaches the
    // shell or simulator they turn into.
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace

int enterPrivateNetwork(int argc, char **argv)
{
    if (qgetenv(kInsideVariable) == "1")
        return -1;
    setenv(kInsideVariable, "1", 1);
    const bool root = geteuid() == 0;
    // Tried on `true` first, because a successful execvp replaces this process: if unshare failed
    // after that, nothing here could still choose between skipping and failing. Without root, -r
    // maps the user to root in a new user namespace, which gives the right to make a network
    // namespace.
    const char *probe =
        root ? "unshare -n true >/dev/null 2>&1" : "unshare -r -n true >/dev/null 2>&1";
    if (std::system(probe) == 0) {
        std::vector<char *> args;
        args.push_back(const_cast<char *>("unshare"));
        if (!root)
            args.push_back(const_cast<char *>("-r"));
        args.push_back(const_cast<char *>("-n"));
        args.push_back(const_cast<char *>("--"));
        char self[4096];
        // One byte is kept back for the terminator, which readlink does not write. A failed read
        // leaves an empty path.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        args.push_back(self);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        // Returns only on failure, and control then falls through to the message and exit code
        // below. On success the restarted program keeps this process id, so its exit code is what
        // the caller of the test sees.
        execvp("unshare", args.data());
        perror("exec unshare");
    }
    const bool ci = qgetenv("CI") == "true";
    std::fprintf(stderr,
                 "%s: cannot make a private network namespace (needs root or user "
                 "namespaces)%s\n",
                 argv[0], ci ? "; failing under CI=true" : "; skipping");
    return ci ? 1 : 77;
}

SimulatorProcess::~SimulatorProcess()
{
    // Stopped the way a user stops it, so that it removes its pseudo-terminal links.
    terminate();
    if (!waitForFinished(10000)) {
        kill();
        waitForFinished(5000);
    }
}

// Searches everything logged since the start, not just new text, so a part logged before the call
// is found at once.
bool SimulatorProcess::waitForLog(const QByteArray &part, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        output += readAllStandardOutput();
        if (output.contains(part))
            return true;
        // Checked after the search, so the last words of a simulator that has exited are still
        // looked at.
        if (t.elapsed() > timeoutMs || state() == QProcess::NotRunning)
            return false;
        // Runs the event loop, through which QProcess takes in output and notices the exit; a
        // plain sleep would leave both unseen.
        QTest::qWait(20);
    }
}

// Counts lines, so a line holding part twice counts once. It does not wait: text still on its way
// is missed unless the caller runs the event loop first.
int SimulatorProcess::countLines(const QByteArray &part)
{
    output += readAllStandardOutput();
    int n = 0;
    for (const QByteArray &line : output.split('\n'))
        n += line.contains(part) ? 1 : 0;
    return n;
}

NetworkLab::~NetworkLab()
{
    if (m_holder) {
        m_holder->closeWriteChannel(); // the holder's `read` returns and the namespace goes
        if (!m_holder->waitForFinished(5000))
            m_holder->kill();
        m_holder->waitForFinished(5000);
    }
}

// The command must not be empty, and *error is written only on failure. A program that cannot
// start also ends up here, described by errorString().
bool NetworkLab::runHere(const QStringList &command, QString *error)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = command.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()) +
                 p.errorString();
        return false;
    }
    return true;
}

// Enters only the network namespace, so programs and file paths stay the same. With holder 1234,
// `ip link` becomes `nsenter -t 1234 -n -- ip link`.
bool NetworkLab::runThere(const QStringList &command, QString *error)
{
    return runHere(QStringList{"nsenter", "-t", QString::number(m_holderPid), "-n", "--"} + command,
                   error);
}

bool NetworkLab::setUp(const QStringList &deviceAddresses, QString *error)
{
    // Loopback starts down in a new network namespace.
    if (!runHere({"ip", "link", "set", "lo", "up"}, error))
        return false;
    m_holder = std::make_unique<QProcess>();
    dieWithParent(*m_holder);
    m_holder->start("unshare", {"-n", "--", "sh", "-c", "read _"});
    if (!m_holder->waitForStarted(20000)) {
        *error = "cannot start the converters' namespace: " + m_holder->errorString();
        return false;
    }
    m_holderPid = m_holder->processId();
    QElapsedTimer t;
    t.start();
    // waitForStarted reports only that unshare was executed. Until it has switched, the holder
    // still shows this program's namespace, and moving e2e-dev to it would leave the device here.
    while (netNamespace(m_holderPid) == netNamespace(0) && t.elapsed() < 20000)
        QTest::qWait(20);
    if (netNamespace(m_holderPid) == netNamespace(0)) {
        *error = "the converters' namespace did not appear";
        return false;
    }
    const QString pid = QString::number(m_holderPid);
    // The chain stops at the first failure, so *error describes that step. The order matters:
    // moving an interface to another namespace drops its addresses, so e2e-dev gets them only
    // afterwards, and a route through a device needs the device up.
    return runHere({"ip", "link", "add", "e2e-tool", "type", "veth", "peer", "name", "e2e-dev"},
                   error) &&
           runHere({"ip", "link", "set", "e2e-dev", "netns", pid}, error) &&
           runHere({"ip", "addr", "add", QString(kToolAddress) + "/24", "dev", "e2e-tool"},
                   error) &&
           runHere({"ip", "link", "set", "e2e-tool", "up"}, error) &&
           runHere({"ip", "route", "add", "default", "dev", "e2e-tool"}, error) &&
           runThere({"ip", "link", "set", "lo", "up"}, error) &&
           [&] {
               for (const QString &a : deviceAddresses) {
                   if (!runThere({"ip", "addr", "add", a + "/24", "dev", "e2e-dev"}, error))
                       return false;
               }
               return true;
           }() &&
           runThere({"ip", "link", "set", "e2e-dev", "up"}, error) &&
           runThere({"ip", "route", "add", "default", "dev", "e2e-dev"}, error);
}

// Interface names are limited to 15 characters, and isolated() accepts only those beginning with
// "e2e-" on the tool's side.
bool NetworkLab::addLink(const QString &toolSide, const QString &toolAddress,
                         const QString &deviceSide, const QString &deviceAddress, QString *error)
{
    const QString pid = QString::number(m_holderPid);
    return runHere({"ip", "link", "add", toolSide, "type", "veth", "peer", "name", deviceSide},
                   error) &&
           runHere({"ip", "link", "set", deviceSide, "netns", pid}, error) &&
           runHere({"ip", "addr", "add", toolAddress + "/24", "dev", toolSide}, error) &&
           runHere({"ip", "link", "set", toolSide, "up"}, error) &&
           runThere({"ip", "addr", "add", deviceAddress + "/24", "dev", deviceSide}, error) &&
           runThere({"ip", "link", "set", deviceSide, "up"}, error);
}

bool NetworkLab::answerForWholeRange(QString *error)
{
    // The /24 too: the kernel looks the local and main tables up as one, where the /24 of the
    // converters' own 192.168.0.200/24 would otherwise be the longer match.
    return runThere(
               {"ip", "route", "add", "local", "192.168.0.0/16", "dev", "lo", "table", "local"},
               error) &&
           runThere(
               {"ip", "route", "add", "local", "192.168.0.0/24", "dev", "lo", "table", "local"},
               error) &&
           runThere({"ip", "route", "add", QString(kToolAddress) + "/32", "dev", "e2e-dev", "table",
                     "local"},
                    error);
}

bool NetworkLab::isolated(QString *offender)
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp))
            continue;
        if ((i.flags() & QNetworkInterface::IsLoopBack) || i.name().startsWith("e2e-"))
            continue;
        *offender = i.name();
        return false;
    }
    return true;
}

std::unique_ptr<SimulatorProcess> NetworkLab::startSimulator(const QStringList &args,
                                                             QString *error)
{
    auto p = std::make_unique<SimulatorProcess>();
    dieWithParent(*p);
    // Puts error output into the log as well, where waitForLog finds it and a failed start can
    // quote it.
    p->setProcessChannelMode(QProcess::MergedChannels);
    // The serial lines are paced like a converter's. The tests move megabytes through them,
    // so they run at 4 Mbit/s unless a test gives a baud rate of its own to see the pacing.
    QStringList line;
    if (!args.contains("--baud") && !args.contains("--line-rate"))
        line = QStringList{"--line-rate", "4000000"};
    p->start("nsenter", QStringList{"-t", QString::number(m_holderPid), "-n", "--", SIMULATOR_BIN} +
                            line + args);
    if (!p->waitForLog("ready:")) {
        *error = "the simulator did not start: " + QString::fromLocal8Bit(p->output);
        return nullptr;
    }
    return p;
}

bool ConverterBench::setUp(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    if (!m_lab.setUp({QStringLiteral("192.168.0.200")}, error))
        return false;
    QString offender;
    if (!NetworkLab::isolated(&offender)) {
        *error = QStringLiteral("not isolated: ") + offender;
        return false;
    }
    // Programs started after this inherit the variable. The link it names appears only once
    // startSimulator has run.
    qputenv("KELVO_COM_PORTS", ("1=" + m_dir.filePath("com1")).toLocal8Bit());
    return true;
}

bool ConverterBench::startSimulator(const QStringList &args, QString *error)
{
    // Stops the old simulator before the new one starts. The assignment alone would destroy it
    // only afterwards, with both using the same links and the old one removing them last.
    m_sim.reset();
    m_sim = m_lab.startSimulator(QStringList{"--pty-link", m_dir.filePath("com%n")} + args, error);
    return m_sim != nullptr;
}

} // namespace e2e
