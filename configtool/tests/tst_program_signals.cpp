// The real program, ended by SIGTERM or SIGINT, must go the way its close button goes:
// endpoints closed, exit status 0, within a second. The tool broadcasts, so each run starts
// it under `unshare -n`, in a network namespace of its own that has nothing but a loopback
// that is down: its discovery request cannot leave, and fails with an error box, which one
// row uses to send the signal while that box's modal loop runs.
//
// Where no namespace can be made the test skips, except under CI=true, where it fails.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace tqv {

namespace {

// The way to start a program in a fresh network namespace here, or nothing.
QStringList namespaceLauncher()
{
    const QStringList candidates[] = {{"unshare", "-n"}, {"unshare", "-r", "-n"}};
    for (const QStringList &launcher : candidates) {
        QProcess probe;
        probe.start(launcher.first(), launcher.mid(1) + QStringList{"true"});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return launcher;
    }
    return {};
}

// True once the process holds a UDP socket bound to the port (its namespace's view).
bool boundUdp(qint64 pid, quint16 port)
{
    QFile table(QStringLiteral("/proc/%1/net/udp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields[1].endsWith(local))
            return true;
    }
    return false;
}

} // namespace

class TestProgramSignals : public QObject {
    Q_OBJECT
private slots:
    void endsAsWhenClosed_data();
    void endsAsWhenClosed();
};

void TestProgramSignals::endsAsWhenClosed_data()
{
    QTest::addColumn<int>("signalNumber");
    // How long after the listener is bound the signal comes.
    QTest::addColumn<int>("after");
    QTest::newRow("SIGTERM in the middle of a cycle") << int(SIGTERM) << 300;
    QTest::newRow("SIGINT in the middle of a cycle") << int(SIGINT) << 300;
    // The request at 1000 ms fails in the empty namespace and its error box is then open.
    QTest::newRow("SIGTERM while an error box is open") << int(SIGTERM) << 2000;
    QTest::newRow("SIGINT while an error box is open") << int(SIGINT) << 2000;
}

void TestProgramSignals::endsAsWhenClosed()
{
    QFETCH(int, signalNumber);
    QFETCH(int, after);
    const QStringList launcher = namespaceLauncher();
    if (launcher.isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL("no network namespace can be made (needs root or user namespaces)");
        QSKIP("no network namespace can be made (needs root or user namespaces)");
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    // unshare execs the program in place, so its process id is the program's.
    program.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral(CONFIG_TOOL_BIN)});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    const qint64 pid = program.processId();

    // The listener is bound once the window has been shown.
    QElapsedTimer clock;
    clock.start();
    while (!boundUdp(pid, 49401) && clock.elapsed() < 20000 && program.state() == QProcess::Running)
        QTest::qWait(20);
    QVERIFY2(boundUdp(pid, 49401), program.readAllStandardError().constData());
    QTest::qWait(after);
    QCOMPARE(program.state(), QProcess::Running);

    QElapsedTimer ending;
    ending.start();
    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    const bool finished = program.waitForFinished(5000);
    const qint64 took = ending.elapsed();
    if (!finished) {
        program.kill();
        program.waitForFinished(5000);
    }
    QVERIFY2(finished, "still running 5 s after the signal");
    QVERIFY2(program.exitStatus() == QProcess::NormalExit,
             "killed by the signal instead of closing");
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("took %1 ms").arg(took)));
}

} // namespace tqv

QTEST_GUILESS_MAIN(tqv::TestProgramSignals)
#include "tst_program_signals.moc"
