// Both windows on a Wayland desktop: a headless compositor of the test's own (its own runtime
// directory and socket), each program in a private network with the platform forced to
// wayland. What the programs ask of the compositor is read from the Wayland library's own
// trace (WAYLAND_DEBUG) on their standard error: each toplevel's size limits, title, parent,
// and when it is made and destroyed. The terminal runs as the test program started again as a
// driver, the window as main() builds it, so that text can be typed into its panes: a headless
// compositor has no keyboard to type with.
#include "ui/pane_view.h"
#include "ui/quit_signals.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace e2e {

using kelvo::PaneView;
using kelvo::QuitOnSignal;
using kelvo::TfrmPrincipal;

namespace {

constexpr int Wait = 20000;

// ---- the terminal driver, in the child ----------------------------------------------------

void say(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, out.constData(), size_t(out.size()));
}

int runTerminal(int argc, char **argv)
{
    QApplication app(argc, argv);
    TfrmPrincipal window([](int) { return QString(); });
    window.show();
    QuitOnSignal quitOnSignal(&window);
    auto *in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(in, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            in->setEnabled(false);
            return;
        }
        const QByteArray command = QByteArray(buffer, n).trimmed();
        if (command == "state") {
            say("state " + QByteArray::number(window.width()) + 'x' +
                QByteArray::number(window.height()) + ' ' +
                (window.windowHandle() && window.windowHandle()->isExposed() ? "exposed"
                                                                             : "hidden"));
        } else if (command == "type") {
            QTest::keyClicks(window.findChild<PaneView *>("mmo1"), "typed into A");
            QTest::keyClicks(window.findChild<PaneView *>("mmo2"), "typed into B");
            say("panes " + window.model().pane(kelvo::TerminalModel::Side::A).bytes().toHex() +
                ' ' + window.model().pane(kelvo::TerminalModel::Side::B).bytes().toHex());
        }
    });
    say("ready " + QGuiApplication::platformName().toUtf8());
    return app.exec();
}

// ---- the test, in the parent --------------------------------------------------------------

// A headless compositor with a runtime directory and socket of its own.
class Compositor {
public:
    Compositor()
    {
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.remove("WAYLAND_DISPLAY");
        env.remove("DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_runtime.filePath("weston.log"));
        m_process.setStandardErrorFile(m_runtime.filePath("weston.log"), QIODevice::Append);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start("weston",
                        {"--backend=headless-backend.so", "--use-pixman", "--socket=" + m_socket,
                         "--width=1280", "--height=1024", "--no-config", "--idle-time=0"});
        m_process.waitForStarted(Wait);
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(m_runtime.filePath(m_socket)) && t.elapsed() < Wait &&
               m_process.state() != QProcess::NotRunning)
            QThread::msleep(20);
    }
    ~Compositor()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool running() const
    {
        return m_process.state() == QProcess::Running &&
               QFile::exists(m_runtime.filePath(m_socket));
    }
    QString log() const
    {
        QFile f(m_runtime.filePath("weston.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    // A Wayland client of this compositor, traced.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("WAYLAND_DISPLAY", m_socket);
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("WAYLAND_DEBUG", "1");
        env.remove("DISPLAY");
        return env;
    }

private:
    QTemporaryDir m_runtime;
    QString m_socket = QStringLiteral("wayland-test-%1").arg(QCoreApplication::applicationPid());
    QProcess m_process;
};

// One toplevel window as the client's trace tells it.
struct Toplevel {
    QString id;
    QString title;
    QString parent;
    QSize minSize, maxSize;
    double created = -1, destroyed = -1; // ms on the trace's clock
    bool acked = false;                  // its surface took a configure: it is mapped
};

QList<Toplevel> toplevels(const QByteArray &trace)
{
    static const QRegularExpression stamp(R"(^\[\s*(\d+\.\d+)\])");
    static const QRegularExpression create(
        R"(-> (xdg_surface@\d+)\.get_toplevel\(new id (xdg_toplevel@\d+)\))");
    static const QRegularExpression call(R"(-> (xdg_toplevel@\d+)\.(\w+)\((.*)\))");
    static const QRegularExpression ack(R"(-> (xdg_surface@\d+)\.ack_configure)");
    QList<Toplevel> out;
    QHash<QString, QString> surfaceOf; // xdg_surface -> toplevel
    for (const QByteArray &raw : trace.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const double at = stamp.match(line).captured(1).toDouble();
        if (const auto m = create.match(line); m.hasMatch()) {
            Toplevel t;
            t.id = m.captured(2);
            t.created = at;
            surfaceOf[m.captured(1)] = t.id;
            out << t;
            continue;
        }
        if (const auto m = ack.match(line); m.hasMatch()) {
            for (Toplevel &t : out)
                if (t.id == surfaceOf.value(m.captured(1)) && t.destroyed < 0)
                    t.acked = true;
            continue;
        }
        const auto m = call.match(line);
        if (!m.hasMatch())
            continue;
        for (Toplevel &t : out) {
            if (t.id != m.captured(1) || t.destroyed >= 0)
                continue;
            const QString name = m.captured(2), args = m.captured(3);
            const QStringList numbers = args.split(", ");
            if (name == "set_title")
                t.title = args.mid(1, args.size() - 2);
            else if (name == "set_parent")
                t.parent = args;
            else if (name == "set_min_size")
                t.minSize = QSize(numbers.value(0).toInt(), numbers.value(1).toInt());
            else if (name == "set_max_size")
                t.maxSize = QSize(numbers.value(0).toInt(), numbers.value(1).toInt());
            else if (name == "destroy")
                t.destroyed = at;
        }
    }
    return out;
}

// A program under unshare -n, with a cabled card inside so a broadcast has somewhere to go.
void startInPrivateNetwork(QProcess &p, const QString &program, const QStringList &args,
                           const QProcessEnvironment &env)
{
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QStringList unshare{"-n",
                        "--",
                        "sh",
                        "-c",
                        "ip link set lo up && ip link add v0 type veth peer name v1 && "
                        "ip link set v0 up && ip link set v1 up && "
                        "ip addr add 10.9.0.1/24 dev v0 && exec \"$0\" \"$@\"",
                        program};
    if (::geteuid() != 0)
        unshare.prepend("-r");
    p.start("unshare", unshare + args);
}

// SIGTERM, then the program's own end: true when it ended normally with status 0.
bool endsCleanlyOnSigterm(QProcess &p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool canUnshare(QString *why)
{
    QStringList args{"-n", "true"};
    if (::geteuid() != 0)
        args.prepend("-r");
    if (QProcess::execute("unshare", args) == 0)
        return true;
    *why = "cannot run unshare " + args.join(' ') + " (needs root or user namespaces)";
    return false;
}

} // namespace

class WaylandTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void configurationTool();
    void terminal();

private:
    std::unique_ptr<Compositor> m_compositor;
};

void WaylandTest::init()
{
    QString why;
    const bool haveWeston = !QStandardPaths::findExecutable("weston").isEmpty();
    if (!haveWeston || !canUnshare(&why)) {
        if (!haveWeston)
            why = "weston is not installed (scripts/deps installs it)";
        if (qgetenv("CI") == "true")
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    m_compositor = std::make_unique<Compositor>();
    QVERIFY2(m_compositor->running(), qPrintable(m_compositor->log()));
}

void WaylandTest::configurationTool()
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    startInPrivateNetwork(p, CONFIGTOOL_BIN, {}, m_compositor->clientEnvironment());
    QVERIFY(p.waitForStarted(Wait));
    QByteArray trace;
    // The wait dialog comes and goes within the first seconds.
    QElapsedTimer t;
    t.start();
    auto dialogGone = [&] {
        for (const Toplevel &w : toplevels(trace))
            if (w.title == "Aguarde..." && w.destroyed >= 0)
                return true;
        return false;
    };
    while (!dialogGone() && t.elapsed() < Wait && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        trace += p.readAllStandardError();
    }
    QTest::qWait(500);
    trace += p.readAllStandardError();
    const QList<Toplevel> windows = toplevels(trace);
    QCOMPARE(windows.size(), 2); // no error box
    const Toplevel &main = windows[0], &dialog = windows[1];
    QVERIFY2(main.title.startsWith("TQ-V Ethernet Config"), qPrintable(main.title));
    QCOMPARE(main.minSize, QSize(624, 440)); // the client area and the menu bar
    QCOMPARE(main.maxSize, main.minSize);
    QVERIFY(main.acked);
    QVERIFY(main.destroyed < 0);
    QCOMPARE(dialog.title, "Aguarde...");
    QCOMPARE(dialog.parent, main.id);
    QCOMPARE(dialog.minSize, QSize(292, 66));
    QCOMPARE(dialog.maxSize, dialog.minSize);
    QVERIFY(dialog.acked);
    // Shown 100 ms into the cycle and closed at 3100 ms.
    const double shown = dialog.destroyed - dialog.created;
    qInfo("wait dialog made %.0f ms after the main window, shown for %.0f ms",
          dialog.created - main.created, shown);
    QVERIFY2(shown > 2800 && shown < 3600, qPrintable(QString::number(shown)));
    QVERIFY(dialog.created - main.created < 1500);

    QVERIFY(endsCleanlyOnSigterm(p));
}

void WaylandTest::terminal()
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    startInPrivateNetwork(p, QCoreApplication::applicationFilePath(), {"--terminal-driver"},
                          m_compositor->clientEnvironment());
    QVERIFY(p.waitForStarted(Wait));
    QByteArray out, trace;
    auto answer = [&](const QByteArray &command, const QByteArray &prefix) {
        if (!command.isEmpty())
            p.write(command + '\n');
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < Wait && p.state() == QProcess::Running) {
            for (const QByteArray &line : out.split('\n'))
                if (line.startsWith(prefix + ' '))
                    return line.mid(prefix.size() + 1);
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            trace += p.readAllStandardError();
        }
        return QByteArray();
    };
    QCOMPARE(answer({}, "ready"), QByteArray("wayland"));
    QByteArray state;
    QElapsedTimer t;
    t.start();
    do {
        out.clear();
        state = answer("state", "state");
    } while (state != "1008x562 exposed" && t.elapsed() < Wait);
    QCOMPARE(state, QByteArray("1008x562 exposed"));
    const QList<Toplevel> windows = toplevels(trace);
    QCOMPARE(windows.size(), 1);
    QVERIFY2(windows[0].title.startsWith("Kelvo Devive Terminal"), qPrintable(windows[0].title));
    QCOMPARE(windows[0].minSize, QSize(1008, 562));
    QCOMPARE(windows[0].maxSize, QSize(1008, 562));
    QVERIFY(windows[0].acked);

    out.clear();
    QCOMPARE(answer("type", "panes"),
             QByteArray("typed into A").toHex() + ' ' + QByteArray("typed into B").toHex());
    QVERIFY(endsCleanlyOnSigterm(p));
}

} // namespace e2e

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--terminal-driver") == 0)
        return e2e::runTerminal(argc, argv);
    QCoreApplication app(argc, argv);
    e2e::WaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
