// The terminal as a process of its own, for what only shows from outside: descriptor limits,
// signals, a resolver that never answers, a network with no route. The test program starts
// itself again as a driver: the real window, run the way the program's main() runs it, steered
// by one-line commands on standard input and telling what happens on standard output. Runs
// that need a network or a resolver of their own get private namespaces (unshare) for the
// driver alone, so nothing leaves this machine's loopback.
#include "core/network/tcp_server.h"
#include "core/pane/pane_memory.h"
#include "e2e/x_server.h"
#include "tests/pty_pair.h"
#include "ui/capture_action.h"
#include "ui/error_report.h"
#include "ui/quit_signals.h"
#include "ui/untPrincipal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringListModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kelvo {

// ---- the driver, in the child ------------------------------------------------------------

namespace driver {

using Side = TerminalModel::Side;

void say(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, size_t(out.size() - done));
        if (n <= 0 && errno != EINTR)
            return;
        done += n > 0 ? n : 0;
    }
}

bool loopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

// A name server on 127.0.0.1 that takes every query and never answers: a bound socket nobody
// reads. resolvConf, pointing at it, replaces /etc/resolv.conf in this mount namespace only.
bool deadResolver(const char *resolvConf)
{
    if (!loopbackUp() || ::mount(resolvConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
}

// Reads commands from standard input and answers on standard output.
class Commands : public QObject {
public:
    Commands(TfrmPrincipal &window, bool realBoxes) : m_window(window)
    {
        auto *in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(in, &QSocketNotifier::activated, this, [this, in] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                in->setEnabled(false);
                return;
            }
            m_pending.append(buffer, n);
            for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0;) {
                const QByteArray line = m_pending.left(end);
                m_pending.remove(0, end + 1);
                run(line);
            }
        });
        // A box waits for "ok", as a real one waits for its button; its loop runs meanwhile.
        // On a real display it is a real box: a window of its own that must be painted.
        ErrorReport::setPresenter(
            [this, realBoxes](QWidget *parent, ErrorReport::Icon icon, const QString &text) {
                QEventLoop loop;
                QMessageBox box(icon == ErrorReport::Icon::Error ? QMessageBox::Critical
                                                                 : QMessageBox::Information,
                                ErrorReport::kApplicationTitle, text, QMessageBox::Ok, parent);
                if (realBoxes)
                    connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
                m_boxes.append(&loop);
                say("box " + QByteArray::number(m_boxes.size()) + ' ' + text.toUtf8());
                if (realBoxes)
                    box.open();
                loop.exec();
                m_boxes.removeOne(&loop);
                say("boxclosed");
            });
        connect(&window.model(), &TerminalModel::statusTextChanged, this,
                [](int panel, const QString &text) {
                    if (panel == 1)
                        say("status1 " + text.toUtf8());
                });
        QStringListModel *clients = window.network().clientList();
        auto count = [clients] { say("clients " + QByteArray::number(clients->rowCount())); };
        connect(clients, &QAbstractItemModel::rowsInserted, this, count);
        connect(clients, &QAbstractItemModel::rowsRemoved, this, count);
        connect(&window.network(), &NetworkChannel::received, this,
                [this] { say("rx " + QByteArray::number(m_window.model().rxCount(Side::B))); });
        connect(&window.model(), &TerminalModel::rxCountChanged, this,
                [](TerminalModel::Side side, qint32 count) {
                    if (side == Side::A && count > 0)
                        say("rxa " + QByteArray::number(count));
                });
    }

private:
    void run(const QByteArray &line)
    {
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = space < 0 ? line : line.left(space);
        const QString arg = space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1));
        if (verb == "set") {
            const QString name = arg.section(' ', 0, 0), text = arg.section(' ', 1);
            m_window.findChild<QLineEdit *>(name)->setText(text);
        } else if (verb == "click") {
            m_window.findChild<QAbstractButton *>(arg)->click();
        } else if (verb == "mode") {
            m_window.rg1Group()->button(arg.toInt())->setChecked(true);
        } else if (verb == "ok") {
            if (!m_boxes.isEmpty())
                m_boxes.last()->quit();
        } else if (verb == "ping") {
            say("pong");
        } else if (verb == "port") {
            say("port " + QByteArray::number(m_window.network().serverPort()));
        } else if (verb == "state") {
            const bool open = !m_window.findChild<QAbstractButton *>("btn4")->isEnabled();
            say(open ? "state open" : "state closed");
        } else if (verb == "serial") {
            say(m_window.serial().isOpen() ? "serial open" : "serial closed");
        } else if (verb == "paneb") {
            say("paneb " + m_window.model().pane(Side::B).bytes().toHex());
        } else if (verb == "panesum") {
            // Size and digest, for a pane too big to send back whole.
            const PaneModel &pane = m_window.model().pane(arg == "A" ? Side::A : Side::B);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            pane.forEachSpan(0, pane.size(), [&hash](QByteArrayView span) { hash.addData(span); });
            say("panesum " + QByteArray::number(pane.size()) + ' ' + hash.result().toHex());
        } else if (verb == "panetail") {
            const PaneModel &pane =
                m_window.model().pane(arg.section(' ', 0, 0) == "A" ? Side::A : Side::B);
            const int n = arg.section(' ', 1).toInt();
            say("panetail " + pane.read(pane.size() - n, n).toHex());
        } else if (verb == "udpport") {
            say("udpport " + QByteArray::number(m_window.network().udpLocalPort()));
        } else if (verb == "listen") {
            auto *server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost, 0);
            say("listening " + QByteArray::number(server->serverPort()));
        } else if (verb == "close") {
            m_window.close();
        } else if (verb == "shot") {
            // Painted now, then read back from the display: a round trip through the server.
            m_window.repaint();
            const QPixmap shot = m_window.screen()->grabWindow(m_window.winId());
            say("shot " + QByteArray::number(shot.width()) + 'x' +
                QByteArray::number(shot.height()));
        } else if (verb == "winid") {
            say("winid " + QByteArray::number(quint64(m_window.winId())));
        } else if (verb == "log" || verb == "loga") {
            // Side B's (or A's) "Log to File...", the dialog answered with a path and a form.
            auto *action = static_cast<CaptureAction *>(
                m_window.captureAction(verb == "loga" ? Side::A : Side::B));
            const QString path = arg.section(' ', 0, 0);
            const auto format = arg.section(' ', 1) == "timestamped"
                                    ? CaptureLog::Format::Timestamped
                                    : CaptureLog::Format::Raw;
            action->setChooser([path, format](QString *p, CaptureLog::Format *f) {
                *p = path;
                *f = format;
                return true;
            });
            action->trigger();
            logState("log", verb == "loga" ? Side::A : Side::B);
        } else if (verb == "logstate") {
            logState("logstate");
        } else if (verb == "hog") {
            // Every descriptor left, taken as some other part of a program might take them.
            for (int fd; (fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;)
                m_hogged.append(fd);
            say("hog " + QByteArray::number(m_hogged.size()));
        } else if (verb == "unhog") {
            for (int fd : std::as_const(m_hogged))
                ::close(fd);
            m_hogged.clear();
            say("unhog");
        }
    }

    void logState(const QByteArray &answer, Side side = Side::B)
    {
        const QAction *action = m_window.captureAction(side);
        say(answer + ' ' + (action->isChecked() ? '1' : '0') + ' ' + action->text().toUtf8());
    }

    TfrmPrincipal &m_window;
    QByteArray m_pending;
    QList<QEventLoop *> m_boxes;
    QList<int> m_hogged;
};

// Options, each with one value: --nofile N (descriptor limit), --com1 PATH (the device of
// "Com1"), --fsize BYTES (file size limit), --lo-up 1, --route "TYPE PREFIX" (ip route add),
// --dead-resolver RESOLV_CONF,
// --real-boxes 1 (error boxes are real windows, not only reported), --tmpfs DIR (a full disk
// of 256 KiB mounted there, in a mount namespace of the driver's own).
int run(int argc, char **argv)
{
    QString com1;
    bool realBoxes = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        const char *value = argv[i + 1];
        bool ok = true;
        if (option == "--nofile") {
            const rlimit limit{rlim_t(std::atoi(value)), rlim_t(std::atoi(value))};
            ok = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        } else if (option == "--fsize") {
            const rlimit limit{rlim_t(std::atoll(value)), rlim_t(std::atoll(value))};
            ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        } else if (option == "--com1") {
            com1 = QString::fromLocal8Bit(value);
        } else if (option == "--tmpfs") {
            ok = ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount("tmpfs", value, "tmpfs", 0, "size=256k") == 0;
        } else if (option == "--real-boxes") {
            realBoxes = true;
        } else if (option == "--lo-up") {
            ok = loopbackUp();
        } else if (option == "--route") {
            ok = QProcess::execute("ip", QStringList{"route", "add"} +
                                             QString::fromLocal8Bit(value).split(' ')) == 0;
        } else if (option == "--dead-resolver") {
            ok = deadResolver(value);
        }
        if (!ok) {
            std::fprintf(stderr, "driver: %s %s failed: %s\n", option.constData(), value,
                         std::strerror(errno));
            return 3;
        }
    }
    std::signal(SIGXFSZ, SIG_IGN); // as main() does it
    PaneMemory::setUp();
    QApplication app(argc, argv);
    // As main() does it: a global pool of two threads that never expire.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    TfrmPrincipal window([com1](int port) { return port == 1 ? com1 : QString(); });
    Commands commands(window, realBoxes);
    // As main() does it.
    window.show();
    QuitOnSignal quitOnSignal(&window);
    say("ready");
    return app.exec();
}

} // namespace driver

// ---- the test, in the parent -------------------------------------------------------------

namespace {

constexpr int Wait = 20000;

// The driver process and everything it said, line by line.
class Driver {
public:
    ~Driver()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the driver, under `unshare` with the given namespace flags when there are any.
    bool start(const QStringList &options, const QStringList &namespaces = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        QStringList args = QStringList{"--driver"} + options;
        QString program = QCoreApplication::applicationFilePath();
        if (!namespaces.isEmpty()) {
            args.prepend(program);
            args = namespaces + QStringList{"--"} + args;
            if (::geteuid() != 0)
                args.prepend("-r");
            program = "unshare";
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(program, args);
        return m_process.waitForStarted(Wait) && !waitFor("ready").isEmpty();
    }

    void send(const QByteArray &command) { m_process.write(command + '\n'); }

    // The first line from index `from` on that starts with prefix, waiting for it; empty when
    // none came in time.
    QByteArray waitFor(const QByteArray &prefix, int timeoutMs = Wait, qsizetype from = 0)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (qsizetype i = from; i < lines.size(); ++i)
                if (lines[i].startsWith(prefix))
                    return lines[i];
            if (t.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return {};
            poll(20);
        }
    }
    // Sends a query and returns the answer's value (what follows the prefix).
    QByteArray ask(const QByteArray &command, const QByteArray &answer)
    {
        const qsizetype from = lines.size();
        send(command);
        const QByteArray line = waitFor(answer + ' ', Wait, from);
        return line.mid(answer.size() + 1);
    }
    // How long the driver takes to answer a question, in milliseconds; -1: no answer.
    qint64 answerTime()
    {
        QElapsedTimer t;
        t.start();
        const qsizetype from = lines.size();
        send("ping");
        return waitFor("pong", Wait, from).isEmpty() ? -1 : t.elapsed();
    }
    // The value of the last line that starts with prefix, or -1.
    int last(const QByteArray &prefix) const
    {
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (lines[i].startsWith(prefix + ' '))
                return lines[i].mid(prefix.size() + 1).toInt();
        return -1;
    }
    QList<QByteArray> linesStarting(const QByteArray &prefix) const
    {
        QList<QByteArray> out;
        for (const QByteArray &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    // Keeps reading for a while.
    void poll(int ms)
    {
        m_process.waitForReadyRead(ms);
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            lines << m_buffer.left(end);
            m_buffer.remove(0, end + 1);
        }
    }
    void pollFor(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            poll(qMax(1, int(ms - t.elapsed())));
    }

    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    QList<QByteArray> lines;

private:
    QProcess m_process;
    QByteArray m_buffer;
};

// The process's open descriptors numbered below limit: those are what the limit counts (one
// inherited with a higher number takes no room).
int openDescriptors(qint64 pid, int limit)
{
    DIR *dir = ::opendir(QByteArray("/proc/" + QByteArray::number(pid) + "/fd").constData());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        bool number = false;
        const int fd = QByteArray(entry->d_name).toInt(&number);
        count += number && fd < limit ? 1 : 0;
    }
    ::closedir(dir);
    return count;
}

// The threads of Qt's global pool in the process. Each holds one descriptor (its event loop's
// wake-up) while it lives; painting starts them when it has work for them, so how many there
// are at a given moment depends on how busy the machine was while the window painted.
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

// User plus system time the process has used, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which sits in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// A loopback client, given up to waitMs to be connected (it may still be on its way after).
int connectTo(quint16 port, int waitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, waitMs);
    return fd;
}

using e2e::XServer;

// Runs a program to its end within timeoutMs; false when it failed or took longer.
bool runWithin(const QString &program, const QStringList &args, const QProcessEnvironment &env,
               int timeoutMs, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool done = p.waitForFinished(timeoutMs);
    if (!done)
        p.kill(), p.waitForFinished(5000);
    if (output)
        *output = p.readAllStandardOutput();
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Whether this machine lets the test make the namespaces; under CI it must.
bool canUnshare(const QStringList &namespaces, QString *why)
{
    QStringList args = namespaces + QStringList{"true"};
    if (::geteuid() != 0)
        args.prepend("-r");
    if (QProcess::execute("unshare", args) == 0)
        return true;
    *why = "cannot run unshare " + args.join(' ') + " (needs root or user namespaces)";
    return false;
}

#define REQUIRE_NAMESPACES(...)                                                                    \
    do {                                                                                           \
        QString why;                                                                               \
        if (!canUnshare(__VA_ARGS__, &why)) {                                                      \
            if (qgetenv("CI") == "true")                                                           \
                QFAIL(qPrintable(why));                                                            \
            QSKIP(qPrintable(why));                                                                \
        }                                                                                          \
    } while (false)

} // namespace

class TerminalProcessTest : public QObject {
    Q_OBJECT
private slots:
    void moreClientsThanDescriptors();
    void acceptFailsOncePerOpen();
    void captureOnFullDisk();
    void captureAtFileSizeLimit();
    void paneThatCannotGrow_data();
    void paneThatCannotGrow();
    void captureKilledMidFlood();
    void connectFailsAtOnce_data();
    void connectFailsAtOnce();
    void hangingLookupHoldsNothing_data();
    void hangingLookupHoldsNothing();
    void signalEndsLikeClose_data();
    void signalEndsLikeClose();
};

void TerminalProcessTest::moreClientsThanDescriptors()
{
    // On a real display, where painting a window needs descriptors of its own (shared-memory
    // buffers come over the display connection as descriptors). The hard limit is low, so the
    // program cannot raise its way out.
    constexpr int Limit = 64, Clients = 90;
    const int reserve = TcpServer::reservedDescriptors(Limit);
    XServer x;
    QVERIFY2(!x.display.isEmpty(), "Xvfb did not start");
    Driver d;
    QVERIFY(
        d.start({"--nofile", QString::number(Limit), "--real-boxes", "1"}, {}, x.environment()));
    d.send("mode 1");
    d.send("set medtport2 0");
    d.send("click btn4");
    const quint16 port = quint16(d.ask("port", "port").toUInt());
    QVERIFY(port != 0);

    std::vector<int> clients;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : clients)
            if (fd >= 0)
                ::close(fd);
    });
    // One after another: a burst would overflow the kernel's queue of half-open connections,
    // whose overflow completes handshakes the server never hears of.
    for (int i = 0; i < Clients; ++i)
        clients.push_back(connectTo(port, 50));

    d.pollFor(1500); // the retry after a second takes nothing from the reserve either
    const int served = d.last("clients");
    QVERIFY2(served > 0 && served < Clients, qPrintable(QString::number(served)));
    // The server stopped where the reserve begins (taking at most the one client that landed
    // in it); the rest waits in the backlog.
    const int open = openDescriptors(d.pid(), Limit);
    QVERIFY2(open <= Limit - reserve + 1, qPrintable(QString::number(open)));
    // What the program holds besides its clients and the pool's threads. The pool may still
    // grow (to its bound of two) while the window paints later on; the checks below count its
    // threads' descriptors apart, so that they wait for the clients' state alone.
    const int pooled = pooledThreads(d.pid());
    QVERIFY2(pooled <= 2, qPrintable(QString::number(pooled)));
    const int others = open - served - pooled;
    // Enough clients leave that those staying and a newcomer all fit in.
    const int leaving = std::max(40, Clients + 1 - served);

    // The loop stays free while the rest wait in the backlog: little processor time, and a
    // question is answered at once.
    const double before = cpuSeconds(d.pid());
    QElapsedTimer t;
    t.start();
    d.pollFor(2000);
    const double share = (cpuSeconds(d.pid()) - before) / (double(t.elapsed()) / 1000.0);
    QVERIFY2(share < 0.30, qPrintable(QString::number(share)));
    const qint64 answer = d.answerTime();
    QVERIFY2(answer >= 0 && answer < 500, qPrintable(QString::number(answer)));
    qInfo("%d clients served, the rest waiting: %.1f%% of a core, answers in %lld ms", served,
          share * 100, answer);

    // A box, if the limit was met anyway, is the accept error alone; it shows and closes.
    const QList<QByteArray> boxes = d.linesStarting("box ");
    QVERIFY(boxes.size() <= 1);
    if (!boxes.isEmpty()) {
        QCOMPARE(boxes.first(), "box 1 Windows socket error: " + QByteArray(std::strerror(EMFILE)) +
                                    " (" + QByteArray::number(EMFILE) + "), on API 'accept'");
        const qsizetype from = d.lines.size();
        d.send("ok");
        QVERIFY(!d.waitFor("boxclosed", 2000, from).isEmpty());
    }

    // The window paints and the display server hears from it: a repaint read back, and the
    // window taken from outside, each within two seconds.
    QElapsedTimer painted;
    painted.start();
    QByteArray shot;
    {
        const qsizetype from = d.lines.size();
        d.send("shot");
        shot = d.waitFor("shot ", 2000, from);
    }
    QVERIFY2(shot == "shot 1008x562", shot.constData());
    const QByteArray winid = d.ask("winid", "winid");
    QByteArray dump;
    QVERIFY(runWithin("xwd", {"-silent", "-id", winid}, x.environment(), 2000, &dump));
    QVERIFY(dump.size() > 1008 * 562);
    qInfo("painted and read back from the display in %lld ms", painted.elapsed());

    // Clients leave: each is let go at once, and those waiting take their places.
    const qsizetype reportsBefore = d.linesStarting("clients ").size();
    for (int i = 0; i < leaving; ++i) {
        ::close(clients[size_t(i)]);
        clients[size_t(i)] = -1;
    }
    const int staying = Clients - leaving;
    auto allServed = [&](int count) {
        QElapsedTimer waited;
        waited.start();
        // One report per client that left, then the count settles on those still there.
        while ((d.linesStarting("clients ").size() - reportsBefore < leaving ||
                d.last("clients") != count) &&
               waited.elapsed() < 40000)
            d.poll(50);
        qInfo("%d clients served after %lld ms", count, waited.elapsed());
        return d.last("clients") == count;
    };
    QVERIFY(allServed(staying));
    const auto withoutPool = [&] {
        return openDescriptors(d.pid(), Limit) - pooledThreads(d.pid());
    };
    QTRY_COMPARE_WITH_TIMEOUT(withoutPool(), others + staying, Wait);
    QVERIFY2(pooledThreads(d.pid()) <= 2, qPrintable(QString::number(pooledThreads(d.pid()))));

    // A newcomer is served, and what it sends lands in pane B.
    const int late = connectTo(port, Wait);
    clients.push_back(late);
    const QByteArray hello = "after the storm";
    QCOMPARE(::send(late, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL),
             ssize_t(hello.size()));
    QVERIFY(allServed(staying + 1));
    QVERIFY(!d.waitFor("rx " + QByteArray::number(hello.size())).isEmpty());
    QCOMPARE(QByteArray::fromHex(d.ask("paneb", "paneb")), hello);

    // "Send file" still opens its file: pane B holds it and the newcomer receives it.
    QTemporaryDir dir;
    QFile file(dir.filePath("reply.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray reply = "the file after the storm\r\n";
    file.write(reply);
    file.close();
    d.send("set edt3 " + file.fileName().toUtf8());
    d.send("click btn10");
    QCOMPARE(QByteArray::fromHex(d.ask("paneb", "paneb")), reply);
    // It goes to the client chosen in the list, whichever that is: all of it, once.
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    while (got.size() < reply.size() && waited.elapsed() < Wait) {
        d.poll(20);
        for (int fd : clients) {
            char buffer[256];
            const ssize_t n = fd >= 0 ? ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
            if (n > 0)
                got.append(buffer, n);
        }
    }
    QCOMPARE(got, reply);
    QCOMPARE(d.linesStarting("box ").size(), boxes.size());
}

void TerminalProcessTest::acceptFailsOncePerOpen()
{
    // Descriptors taken elsewhere in the program leave accept() none at all: one box per Open,
    // however often the server tries again, and accepting goes on once descriptors are free.
    constexpr int Limit = 64, Clients = 5;
    Driver d;
    QVERIFY(d.start({"--nofile", QString::number(Limit)}));
    d.send("mode 1");
    d.send("set medtport2 0");
    const QByteArray box = "box 1 Windows socket error: " + QByteArray(std::strerror(EMFILE)) +
                           " (" + QByteArray::number(EMFILE) + "), on API 'accept'";
    std::vector<int> clients;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : clients)
            ::close(fd);
    });
    for (int round = 1; round <= 2; ++round) {
        d.send("click btn4");
        const quint16 port = quint16(d.ask("port", "port").toUInt());
        QVERIFY(port != 0);
        QVERIFY(d.ask("hog", "hog").toInt() > 0);
        const qsizetype from = d.lines.size();
        for (int i = 0; i < Clients; ++i)
            clients.push_back(connectTo(port, 50));
        QCOMPARE(d.waitFor("box ", Wait, from), box);
        d.pollFor(2500); // two retries find no descriptor either
        QCOMPARE(d.linesStarting("box ").size(), round);
        QCOMPARE(openDescriptors(d.pid(), Limit), Limit);
        d.send("ok");
        d.send("unhog");
        QVERIFY(!d.waitFor("clients " + QByteArray::number(Clients), Wait, from).isEmpty());
        QCOMPARE(d.linesStarting("box ").size(), round);
        d.send("click btn5");
        QCOMPARE(d.ask("state", "state"), QByteArray("closed"));
        for (int fd : clients)
            ::close(fd);
        clients.clear();
    }
}

// Sends all of data from a non-blocking client, reading the driver meanwhile.
bool sendAll(Driver &d, int fd, const QByteArray &data)
{
    qsizetype done = 0;
    QElapsedTimer t;
    t.start();
    while (done < data.size() && t.elapsed() < Wait) {
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += n;
        else
            d.poll(5);
    }
    return done == data.size();
}

void TerminalProcessTest::captureOnFullDisk()
{
    // Side B logs to a disk that fills up: one box, the item unchecked, the channel untouched.
    REQUIRE_NAMESPACES({"-m"});
    QTemporaryDir dir;
    Driver d;
    QVERIFY(d.start({"--tmpfs", dir.path()}, {"-m"}));
    d.send("mode 1");
    d.send("set medtport2 0");
    d.send("click btn4");
    const quint16 port = quint16(d.ask("port", "port").toUInt());
    const int client = connectTo(port, Wait);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    QVERIFY(!d.waitFor("clients 1").isEmpty());
    const QString path = dir.filePath("capture.bin");
    QCOMPARE(d.ask("log " + path.toUtf8() + " raw", "log"),
             QByteArray("1 Log to File: capture.bin"));

    QByteArray stream(1 << 20, 'x');
    QVERIFY(sendAll(d, client, stream));
    QCOMPARE(d.waitFor("box "), "box 1 Cannot write file \"" + path.toUtf8() + "\". " +
                                    QByteArray(std::strerror(ENOSPC)) + '.');
    QCOMPARE(d.ask("logstate", "logstate"), QByteArray("0 Log to File..."));
    d.send("ok");

    const QByteArray more = "the channel goes on";
    QVERIFY(sendAll(d, client, more));
    stream += more;
    QVERIFY(!d.waitFor("rx " + QByteArray::number(stream.size())).isEmpty());
    QVERIFY(QByteArray::fromHex(d.ask("paneb", "paneb")) == stream);
    QCOMPARE(d.ask("state", "state"), QByteArray("open"));
    d.pollFor(300);
    QCOMPARE(d.linesStarting("box ").size(), 1);
}

void TerminalProcessTest::captureAtFileSizeLimit()
{
    // As ulimit -f 1024 sets it: a raw log of a 5 MB flood meets the limit. The program lives
    // on, says so once as it says a full disk, and the log holds the flood's first MiB exactly.
    constexpr qsizetype Limit = 1 << 20;
    QTemporaryDir dir;
    Driver d;
    QVERIFY(d.start({"--fsize", QString::number(Limit)}));
    d.send("mode 1");
    d.send("set medtport2 0");
    d.send("click btn4");
    const quint16 port = quint16(d.ask("port", "port").toUInt());
    const int client = connectTo(port, Wait);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    QVERIFY(!d.waitFor("clients 1").isEmpty());
    const QString path = dir.filePath("flood.bin");
    QCOMPARE(d.ask("log " + path.toUtf8() + " raw", "log"), QByteArray("1 Log to File: flood.bin"));

    QByteArray stream(5000000, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char((i * 7 + i / 251) & 0xFF);
    QVERIFY(sendAll(d, client, stream));
    QCOMPARE(d.waitFor("box "), "box 1 Cannot write file \"" + path.toUtf8() + "\". " +
                                    QByteArray(std::strerror(EFBIG)) + '.');
    QCOMPARE(d.ask("logstate", "logstate"), QByteArray("0 Log to File..."));
    d.send("ok");
    QVERIFY(!d.waitFor("rx " + QByteArray::number(stream.size())).isEmpty());
    QVERIFY(QByteArray::fromHex(d.ask("paneb", "paneb")) == stream);
    QCOMPARE(d.ask("state", "state"), QByteArray("open"));
    QCOMPARE(d.linesStarting("box ").size(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == stream.first(Limit));
}

namespace {
char floodByte(qint64 i)
{
    return char((i * 7 + i / 251) & 0xFF);
}

// The digest of the flood's bytes [from, to), as the driver's "panebsum" gives it.
QByteArray floodDigest(qint64 from, qint64 to)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk;
    for (qint64 at = from; at < to;) {
        chunk.resize(qsizetype(std::min<qint64>(1 << 20, to - at)));
        for (qsizetype k = 0; k < chunk.size(); ++k)
            chunk[k] = floodByte(at + k);
        hash.addData(chunk);
        at += chunk.size();
    }
    return hash.result().toHex();
}

QByteArray fileDigest(const QString &path, qint64 *size)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    *size = file.size();
    return hash.result().toHex();
}

// A client that sends the flood's bytes as fast as the connection takes them, until stopped.
struct Flood {
    Flood(int fd, bool socket, bool datagrams = false)
        : thread([this, fd, socket, datagrams] {
              QByteArray piece(1 << 16, Qt::Uninitialized);
              for (qint64 at = 0; !stop;) {
                  for (qsizetype k = 0; k < piece.size(); ++k)
                      piece[k] = floodByte(at + k);
                  qsizetype done = 0;
                  while (done < piece.size() && !stop) {
                      // A datagram socket sends datagrams of 8 KiB.
                      const size_t size = datagrams
                                              ? std::min<size_t>(8192, size_t(piece.size() - done))
                                              : size_t(piece.size() - done);
                      const ssize_t n =
                          socket ? ::send(fd, piece.constData() + done, size, MSG_NOSIGNAL)
                                 : ::write(fd, piece.constData() + done, size);
                      if (n > 0)
                          done += n, sent += n;
                      else if (errno != EAGAIN && errno != EINTR)
                          return;
                      else
                          QThread::usleep(200);
                  }
                  at += done;
              }
          })
    {
    }
    ~Flood() { end(); }
    void end()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<qint64> sent{0};
    std::thread thread;
};

qint64 virtualSize(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}
} // namespace

void TerminalProcessTest::paneThatCannotGrow_data()
{
    QTest::addColumn<int>("channel");  // 0 TCP server, 1 serial port, 2 UDP
    QTest::addColumn<bool>("display"); // on an X11 display, where painting starts threads
    QTest::newRow("TCP into pane B") << 0 << false;
    QTest::newRow("TCP into pane B, on a display") << 0 << true;
    QTest::newRow("serial port into pane A") << 1 << false;
    QTest::newRow("UDP into pane B") << 2 << false;
}

void TerminalProcessTest::paneThatCannotGrow()
{
    // The program's memory limited to what it uses plus 320 MiB, and a flood into a pane with a
    // raw log: once no piece can be had, reading stops (TCP, or the serial line's buffers, hold
    // the peer back; datagrams wait in the kernel and are lost past its buffer), one box tells
    // how much the pane holds, and every byte taken is in the pane and in the log. The window
    // answers meanwhile; "Clear" lets reading go on.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory does not go with a limit on the address space");
#endif
    QFETCH(int, channel);
    QFETCH(bool, display);
    const bool serial = channel == 1, udp = channel == 2;
    const char side = serial ? 'A' : 'B';
    PtyPair pty;
    QVERIFY(pty.ok());
    QTemporaryDir dir;
    const QString path = dir.filePath("flood.bin");
    std::unique_ptr<XServer> x;
    if (display) {
        x = std::make_unique<XServer>();
        QVERIFY2(!x->display.isEmpty(), "Xvfb did not start");
    }
    Driver d;
    QVERIFY(d.start({"--com1", pty.portPath, "--real-boxes", "1"}, {},
                    x ? x->environment() : QProcessEnvironment::systemEnvironment()));
    int peer = pty.peerFd();
    if (serial) {
        d.send("click btn1");
        QCOMPARE(d.ask("serial", "serial"), QByteArray("open"));
        QCOMPARE(d.ask("loga " + path.toUtf8() + " raw", "log"),
                 QByteArray("1 Log to File: flood.bin"));
    } else {
        d.send(udp ? "mode 2" : "mode 1");
        d.send("set medtipaddress 127.0.0.1");
        d.send("set medtport2 0");
        d.send("click btn4");
        QCOMPARE(d.ask("log " + path.toUtf8() + " raw", "log"),
                 QByteArray("1 Log to File: flood.bin"));
        if (udp) {
            const quint16 port = quint16(d.ask("udpport", "udpport").toUInt());
            QVERIFY(port != 0);
            peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        } else {
            peer = connectTo(quint16(d.ask("port", "port").toUInt()), Wait);
            QVERIFY(!d.waitFor("clients 1").isEmpty());
        }
    }
    const auto closePeer = qScopeGuard([&] {
        if (!serial)
            ::close(peer);
    });
    const qint64 used = virtualSize(d.pid());
    QVERIFY(used > 0);
    const rlimit limit{rlim_t(used + (qint64(320) << 20)), rlim_t(used + (qint64(320) << 20))};
    QCOMPARE(::prlimit(pid_t(d.pid()), RLIMIT_AS, &limit, nullptr), 0);

    Flood flood(peer, !serial, udp);
    const QByteArray full = d.waitFor("box ", 120000);
    const QByteArray head = QByteArray("box 1 Pane ") + side + " is full: it holds ";
    QVERIFY2(full.startsWith(head), full.constData());
    const qint64 held = full.mid(head.size()).split(' ').first().toLongLong();
    QCOMPARE(full, head + QByteArray::number(held) +
                       " bytes and no more memory can be had. Receiving waits until \"Clear\" "
                       "empties it.");
    QVERIFY2(held > (1 << 20), qPrintable(QString::number(held))); // less when the log lags
    d.pollFor(1000);
    const qint64 sentBefore = flood.sent;
    d.pollFor(1000);
    // A stream's peer is held back: nothing more goes out once the buffers on the way are full.
    if (!udp)
        QCOMPARE(flood.sent.load(), sentBefore);
    const qint64 answer = d.answerTime();
    QVERIFY2(answer >= 0 && answer < 500, qPrintable(QString::number(answer)));
    if (display) {
        // The window, its box up, paints and the display hears from it.
        const qsizetype from = d.lines.size();
        d.send("shot");
        QCOMPARE(d.waitFor("shot ", 2000, from), QByteArray("shot 1008x562"));
    }
    const QByteArray sum = d.ask(QByteArray("panesum ") + side, "panesum");
    // Datagrams past the kernel's buffer are lost: the pane and the log then agree with each
    // other rather than with what was sent.
    QCOMPARE(sum.split(' ').first().toLongLong(), held);
    if (!udp)
        QCOMPARE(sum, QByteArray::number(held) + ' ' + floodDigest(0, held));
    qint64 logged = 0;
    QTRY_VERIFY_WITH_TIMEOUT((fileDigest(path, &logged), logged == held), Wait);
    QCOMPARE(QByteArray::number(held) + ' ' + fileDigest(path, &logged), sum);
    QCOMPARE(d.linesStarting("box ").size(), 1);

    // "Clear": reading goes on. TCP takes up from the byte after the last one taken; the serial
    // side's Clear drops what waits in its queues, as it always does.
    d.send("ok");
    const qsizetype cleared = d.lines.size();
    d.send(serial ? "click btn3" : "click btn7");
    QElapsedTimer t;
    t.start();
    while (flood.sent < sentBefore + (8 << 20) && t.elapsed() < 3 * Wait)
        d.poll(20);
    flood.end();
    const qint64 total = flood.sent;
    QVERIFY2(total >= sentBefore + (8 << 20),
             (d.linesStarting("box ").join('|') + " rx " + QByteArray::number(d.last("rx")) +
              " sent " + QByteArray::number(total - sentBefore))
                 .constData());
    if (channel == 0) {
        QVERIFY2(!d.waitFor("rx " + QByteArray::number(total - held), 3 * Wait, cleared).isEmpty(),
                 (d.linesStarting("box ").join('|') + " last rx " +
                  QByteArray::number(d.last("rx")) + " expected " +
                  QByteArray::number(total - held))
                     .constData());
        QCOMPARE(d.ask("panesum B", "panesum"),
                 QByteArray::number(total - held) + ' ' + floodDigest(held, total));
        QTRY_VERIFY_WITH_TIMEOUT((fileDigest(path, &logged), logged == total), Wait);
        QCOMPARE(fileDigest(path, &logged), floodDigest(0, total));
        QCOMPARE(d.ask("state", "state"), QByteArray("open"));
    } else {
        d.pollFor(500);
        const QByteArray marker = "read after Clear";
        if (serial)
            pty.write(marker);
        else
            QCOMPARE(::send(peer, marker.constData(), size_t(marker.size()), 0),
                     ssize_t(marker.size()));
        QTRY_COMPARE_WITH_TIMEOUT(QByteArray::fromHex(d.ask(QByteArray("panetail ") + side + ' ' +
                                                                QByteArray::number(marker.size()),
                                                            "panetail")),
                                  marker, Wait);
    }
    QCOMPARE(d.linesStarting("box ").size(), 1);
    qInfo("pane %c full at %lld bytes; %lld sent in all", side, held, total);
}

void TerminalProcessTest::captureKilledMidFlood()
{
    // A program killed while a flood is logged leaves an exact prefix of what came in, short
    // of at most what arrived in its last 200 ms.
    QTemporaryDir dir;
    const QString path = dir.filePath("flood.bin");
    Driver d;
    QVERIFY(d.start({}));
    d.send("mode 1");
    d.send("set medtport2 0");
    d.send("click btn4");
    const quint16 port = quint16(d.ask("port", "port").toUInt());
    QCOMPARE(d.ask("log " + path.toUtf8() + " raw", "log"), QByteArray("1 Log to File: flood.bin"));
    const int client = connectTo(port, Wait);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    QVERIFY(!d.waitFor("clients 1").isEmpty());

    auto byteAt = [](qint64 i) { return char((i * 7 + i / 251) & 0xFF); };
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        QByteArray piece(1 << 16, Qt::Uninitialized);
        for (qint64 at = 0; !stop;) {
            for (qsizetype k = 0; k < piece.size(); ++k)
                piece[k] = byteAt(at + k);
            qsizetype done = 0;
            while (done < piece.size() && !stop) {
                const ssize_t n = ::send(client, piece.constData() + done,
                                         size_t(piece.size() - done), MSG_NOSIGNAL);
                if (n > 0)
                    done += n;
                else if (errno != EAGAIN && errno != EINTR)
                    return;
                else
                    QThread::usleep(200);
            }
            at += done;
        }
    });
    const auto joinFlood = qScopeGuard([&] {
        stop = true;
        flood.join();
    });
    QElapsedTimer t;
    t.start();
    while (QFileInfo(path).size() < (4 << 20) && t.elapsed() < Wait)
        d.poll(20);
    // What the program had taken in at one moment, and that moment 250 ms before the kill.
    d.poll(5);
    const qint64 taken = d.last("rx");
    QVERIFY(taken > 0);
    d.pollFor(250);
    QCOMPARE(::kill(pid_t(d.pid()), SIGKILL), 0);
    QVERIFY(d.process().waitForFinished(Wait));
    stop = true;

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    qInfo("%lld bytes logged, %lld taken in 250 ms before the kill", qint64(logged.size()), taken);
    QVERIFY2(logged.size() >= taken, qPrintable(QString::number(logged.size())));
    for (qsizetype i = 0; i < logged.size(); ++i)
        if (logged[i] != byteAt(i))
            QFAIL(qPrintable(QString("byte %1 differs").arg(i)));
}

void TerminalProcessTest::connectFailsAtOnce_data()
{
    QTest::addColumn<QString>("route"); // added in the driver's network; empty: none
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("error");
    QTest::newRow("no route") << QString() << "10.1.2.3" << ENETUNREACH;
    QTest::newRow("unreachable route") << "unreachable 10.9.0.0/16"
                                       << "10.9.0.1" << EHOSTUNREACH;
    QTest::newRow("prohibited route") << "prohibit 10.8.0.0/16"
                                      << "10.8.0.1" << EACCES;
}

void TerminalProcessTest::connectFailsAtOnce()
{
    QFETCH(QString, route);
    QFETCH(QString, address);
    QFETCH(int, error);
    REQUIRE_NAMESPACES({"-n"});
    Driver d;
    QStringList options{"--lo-up", "1"};
    if (!route.isEmpty())
        options << "--route" << route;
    QVERIFY(d.start(options, {"-n"}));
    d.send("set medtipaddress " + address.toUtf8());
    d.send("set medtport1 2051");
    d.send("click btn4");
    QCOMPARE(d.waitFor("box "),
             "box 1 Asynchronous socket error " + QByteArray::number(error) + '.');
    d.pollFor(200);
    QCOMPARE(d.linesStarting("status1 "),
             (QList<QByteArray>{"status1 Socket lookup...", "status1 Socket connecting...",
                                "status1 Socket error..."}));
    d.send("ok");
    QCOMPARE(d.ask("state", "state"), QByteArray("closed"));

    // Open works again.
    const QByteArray port = d.ask("listen", "listening");
    d.send("set medtipaddress 127.0.0.1");
    d.send("set medtport1 " + port);
    d.send("click btn4");
    QVERIFY(!d.waitFor("status1 Socket connected...").isEmpty());
    QCOMPARE(d.ask("state", "state"), QByteArray("open"));
    QCOMPARE(d.linesStarting("box ").size(), 1);
}

void TerminalProcessTest::hangingLookupHoldsNothing_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("TCP client Open") << false;
    QTest::newRow("UDP send") << true;
}

void TerminalProcessTest::hangingLookupHoldsNothing()
{
    QFETCH(bool, udp);
    REQUIRE_NAMESPACES({"-m", "-n"});
    QTemporaryDir dir;
    QFile resolv(dir.filePath("resolv.conf"));
    QVERIFY(resolv.open(QIODevice::WriteOnly));
    resolv.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    resolv.close();
    Driver d;
    QVERIFY(d.start({"--dead-resolver", resolv.fileName()}, {"-m", "-n"}));
    const QByteArray port = d.ask("listen", "listening");
    d.send("set medtipaddress converter.invalid-net.example");

    if (udp) {
        // The send waits for its address, but the program goes on answering meanwhile.
        d.send("mode 2");
        d.send("set medtport2 0");
        d.send("click btn4");
        QCOMPARE(d.ask("state", "state"), QByteArray("open"));
        d.send("click btn6");
        d.pollFor(300);
        const qint64 answer = d.answerTime();
        QVERIFY2(answer >= 0 && answer < 500, qPrintable(QString::number(answer)));
    } else {
        // More lookups hang than the machine has cores, each Open giving up the one before.
        for (int i = 0; i <= QThread::idealThreadCount(); ++i)
            d.send("click btn4");
        d.pollFor(300);
        QCOMPARE(d.linesStarting("status1 ").last(), QByteArray("status1 Socket lookup..."));

        // A dotted address does not wait for any of them.
        d.send("set medtipaddress 127.0.0.1");
        d.send("set medtport1 " + port);
        d.send("click btn4");
        QVERIFY(!d.waitFor("status1 Socket connected...", 3000).isEmpty());
    }
    QVERIFY(d.linesStarting("box ").isEmpty());

    // Closing the window ends the program at once, lookups still hanging.
    QElapsedTimer t;
    t.start();
    d.send("close");
    const bool ended = d.process().waitForFinished(1000);
    QVERIFY2(ended, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(d.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(d.process().exitCode(), 0);
    QVERIFY(d.linesStarting("box ").isEmpty());
}

void TerminalProcessTest::signalEndsLikeClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("boxOpen");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM while a box is open") << int(SIGTERM) << true;
}

void TerminalProcessTest::signalEndsLikeClose()
{
    QFETCH(int, signal);
    QFETCH(bool, boxOpen);
    PtyPair pty;
    QVERIFY(pty.ok());
    Driver d;
    QVERIFY(d.start({"--com1", pty.portPath}));
    d.send("click btn1");
    QCOMPARE(d.ask("serial", "serial"), QByteArray("open"));
    // The port's lock, which must not outlive the program.
    const QString lock = "/var/lock/LCK.." + QString(pty.portPath).replace('/', '_');
    QVERIFY(QFile::exists(lock));
    d.send("mode 1");
    d.send("set medtport2 0");
    d.send("click btn4");
    const quint16 port = quint16(d.ask("port", "port").toUInt());
    const int client = connectTo(port, Wait);
    const auto closeClient = qScopeGuard([client] { ::close(client); });
    QVERIFY(!d.waitFor("clients 1").isEmpty());
    if (boxOpen) {
        d.send("click btn11");
        QVERIFY(!d.waitFor("box 1").isEmpty());
    }

    QElapsedTimer t;
    t.start();
    QCOMPARE(::kill(pid_t(d.pid()), signal), 0);
    const bool ended = d.process().waitForFinished(1000);
    QVERIFY2(ended, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(d.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(d.process().exitCode(), 0);
    QVERIFY(!QFile::exists(lock));
    // The server's connection went with the window: the client sees the end of the stream.
    char byte;
    QTRY_COMPARE_WITH_TIMEOUT(::recv(client, &byte, 1, MSG_DONTWAIT), ssize_t(0), Wait);
}

int run(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--driver") == 0)
        return driver::run(argc, argv);
    QCoreApplication app(argc, argv);
    TerminalProcessTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvo

int main(int argc, char *argv[])
{
    return kelvo::run(argc, argv);
}

#include "tst_terminal_process.moc"
