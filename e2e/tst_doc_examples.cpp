// The shell examples of README.md and docs/*.md, run as a reader would type them, and their
// output compared with what the page shows.
//
// An example is a "$ " line in a fenced block (with its continuation lines: a trailing
// backslash, or a here-document up to its end word); the lines after it, up to the next
// "$ " line or the end of the block, are what it prints (standard output and error as a
// terminal shows them), and a last line "(exit status N)" is its exit status (0 otherwise).
// A page that names a shell started by `scripts/sim-network ... -- bash` in inline code runs
// every example after that, up to the next heading, in that one shell, in order, as the page
// tells the reader to. A line that itself starts `scripts/sim-network` runs alone; an example
// that names no network to run in is listed and not run. Everything runs from a folder laid
// out as a fresh clone after the README's commands: scripts/ and packaging/ of this tree, and
// build/run, the folder `scripts/run` builds, standing for this build.
//
// Figures that differ from run to run (times, rates, sim-network's temporary folder) are
// compared by shape only. Every example runs inside the private networks sim-network makes.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace e2e {

namespace {

struct Example {
    QString file;
    int line = 0;
    QString command;
    QStringList expected;
    int exitCode = 0;
};

struct Session {
    QString file;
    QString shell; // the sim-network command line that starts the shell; empty: alone
    QList<Example> examples;
};

const QRegularExpression kSessionStart(
    QStringLiteral("`(scripts/sim-network build/run/simulator/tqv-simulator[^`]*-- bash)`"));
const QRegularExpression kExitStatus(QStringLiteral("^\\(exit status (\\d+)\\)$"));
const QRegularExpression kHereDocument(QStringLiteral("<<-?'?\"?(\\w+)'?\"?"));

// Every example of one page, grouped into the shells they run in.
QList<Session> parsePage(const QString &path, const QString &name)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    QList<Session> sessions;
    QString shell;
    bool inFence = false;
    Example *current = nullptr;
    const auto sessionFor = [&](const QString &s) -> Session & {
        if (s.isEmpty() || sessions.isEmpty() || sessions.last().shell != s)
            sessions.append(Session{name, s, {}});
        return sessions.last();
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith("```")) {
            inFence = !inFence;
            current = nullptr;
            continue;
        }
        if (!inFence) {
            if (line.startsWith('#'))
                shell.clear();
            const QRegularExpressionMatch m = kSessionStart.match(line);
            if (m.hasMatch())
                shell = m.captured(1);
            continue;
        }
        if (line.startsWith("$ ")) {
            Example e{name, i + 1, line.mid(2), {}, 0};
            // Continuation lines and here-documents belong to the command.
            while (e.command.endsWith('\\') && i + 1 < lines.size())
                e.command += '\n' + lines[++i];
            const QRegularExpressionMatch here = kHereDocument.match(e.command);
            if (here.hasMatch()) {
                while (i + 1 < lines.size()) {
                    e.command += '\n' + lines[++i];
                    if (lines[i] == here.captured(1))
                        break;
                }
            }
            // A line that starts sim-network itself makes a network of its own. An example
            // outside both, which names no network to run in, is not run (and is listed).
            const bool alone = e.command.startsWith("scripts/");
            if (!alone && shell.isEmpty()) {
                qInfo("not run, no network named for it: %s:%d: $ %s", qPrintable(name), i + 1,
                      qPrintable(e.command));
                current = nullptr;
                continue;
            }
            Session &s = sessionFor(alone ? QString() : shell);
            s.examples.append(e);
            current = &s.examples.last();
            continue;
        }
        if (current == nullptr)
            continue;
        const QRegularExpressionMatch status = kExitStatus.match(line);
        if (status.hasMatch())
            current->exitCode = status.captured(1).toInt();
        else
            current->expected << line;
    }
    return sessions;
}

// Lines whose figures change from run to run keep only their shape.
QString shape(QString line)
{
    line.replace(QRegularExpression(QStringLiteral("/tmp/tqv-run\\.\\w+")),
                 QStringLiteral("/tmp/tqv-run.*"));
    static const QRegularExpression varying(
        QStringLiteral("^\\s*(seconds|throughput|first byte after)\\s"));
    if (varying.match(line).hasMatch())
        line.replace(QRegularExpression(QStringLiteral("[0-9]+(\\.[0-9]+)?")), "#");
    // A plan's table and its time: the rates vary, and with them the columns' widths.
    static const QRegularExpression rate(QStringLiteral("[0-9]+ B/s +[0-9]+(\\.[0-9]+)? %"));
    static const QRegularExpression ran(QStringLiteral("^Ran +[0-9]+(\\.[0-9]+)? s$"));
    if (line.contains(rate)) {
        line.replace(rate, QStringLiteral("# B/s # %"));
        line = line.simplified();
    } else if (line.contains(QStringLiteral("/tmp/tqv-run.*/")) ||
               line.startsWith(QStringLiteral("ROW  NAME "))) {
        line = line.simplified(); // the folder's name and the rates set the columns' widths
    }
    if (ran.match(line).hasMatch())
        line = QStringLiteral("Ran # s");
    // JSON Lines: times, rates and shares of the line; every count stays as it is.
    static const QRegularExpression timed(QStringLiteral(
        "\"(seconds|longest_gap_seconds|throughput_\\w+|line_share_\\w+)\":-?[0-9.e+-]+"));
    static const QRegularExpression stamp(QStringLiteral("\"(ended|started)\":\"[^\"]*\""));
    if (line.startsWith('{')) {
        line.replace(timed, QStringLiteral("\"\\1\":#"));
        line.replace(stamp, QStringLiteral("\"\\1\":#"));
    }
    while (line.endsWith(' '))
        line.chop(1);
    return line;
}

QStringList shaped(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines)
        out << shape(l);
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

struct Outcome {
    QStringList lines;
    int exitCode = -1;
};

// Runs one shell's examples; gives each example's output and status, in order.
QList<Outcome> runSession(const Session &s, const QString &clone, QString *failure)
{
    QString script;
    for (int i = 0; i < s.examples.size(); ++i) {
        script +=
            QStringLiteral("printf '\\n@@@ %1\\n'\n{ %2\n} 2>&1\nprintf '\\n@@@ rc %1 %d\\n' $?\n")
                .arg(i)
                .arg(s.examples[i].command);
    }
    const QString scriptPath = clone + "/.examples.sh";
    QFile f(scriptPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *failure = "cannot write " + scriptPath;
        return {};
    }
    f.write(script.toUtf8());
    f.close();

    QProcess p;
    p.setWorkingDirectory(clone);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QString command = s.shell;
    command.chop(4); // "bash"
    p.start("bash", {"-c", command + "bash " + scriptPath});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
    }
    const QString out = QString::fromUtf8(p.readAll());
    QList<Outcome> outcomes(s.examples.size());
    const QRegularExpression marker(QStringLiteral("\\n@@@ (rc )?(\\d+)(?: (\\d+))?\\n"));
    qsizetype at = -1;
    int index = -1;
    for (auto it = marker.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int i = m.captured(2).toInt();
        if (m.captured(1).isEmpty()) {
            at = m.capturedEnd();
            index = i;
        } else if (i == index && at >= 0) {
            outcomes[i].lines = out.mid(at, m.capturedStart() - at).split('\n');
            outcomes[i].exitCode = m.captured(3).toInt();
            at = -1;
        }
    }
    if (outcomes.isEmpty() || outcomes.last().exitCode < 0)
        *failure = "the shell did not run every example:\n" + out;
    return outcomes;
}

Outcome runAlone(const Example &e, const QString &clone)
{
    QProcess p;
    p.setWorkingDirectory(clone);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", {"-c", "{ " + e.command + "\n} 2>&1"});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
    }
    return {QString::fromUtf8(p.readAll()).split('\n'), p.exitCode()};
}

} // namespace

} // namespace e2e

Q_DECLARE_METATYPE(e2e::Session)

namespace e2e {

class TestDocExamples : public QObject {
    Q_OBJECT

    QTemporaryDir m_clone;

private slots:
    void initTestCase()
    {
        QVERIFY(m_clone.isValid());
        const QString source = QStringLiteral(SOURCE_DIR);
        QVERIFY(QFile::link(source + "/scripts", m_clone.filePath("scripts")));
        QVERIFY(QFile::link(source + "/packaging", m_clone.filePath("packaging")));
        QVERIFY(QDir(m_clone.path()).mkpath("build"));
        QVERIFY(QFile::link(QStringLiteral(BUILD_DIR), m_clone.filePath("build/run")));
        QProcess probe;
        probe.start("unshare", {"-n", "true"});
        probe.waitForFinished();
        if (probe.exitCode() != 0) {
            if (qgetenv("CI") == "true")
                QFAIL("no network namespace can be made");
            QSKIP("no network namespace can be made");
        }
    }

    void examples_data()
    {
        QTest::addColumn<Session>("session");
        const QString source = QStringLiteral(SOURCE_DIR);
        QStringList pages{"README.md"};
        for (const QString &doc : QDir(source + "/docs").entryList({"*.md"}, QDir::Files))
            pages << "docs/" + doc;
        int count = 0;
        for (const QString &page : std::as_const(pages)) {
            for (const Session &s : parsePage(source + '/' + page, page)) {
                const QString name = QStringLiteral("%1:%2").arg(page).arg(s.examples[0].line);
                QTest::newRow(qPrintable(name)) << s;
                count += int(s.examples.size());
            }
        }
        // The pages that promise runnable examples still have them.
        QVERIFY2(count >= 10, qPrintable(QString::number(count)));
    }

    void examples()
    {
        QFETCH(Session, session);
        QList<Outcome> outcomes;
        if (session.shell.isEmpty()) {
            for (const Example &e : std::as_const(session.examples))
                outcomes << runAlone(e, m_clone.path());
        } else {
            QString failure;
            outcomes = runSession(session, m_clone.path(), &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        for (int i = 0; i < session.examples.size(); ++i) {
            const Example &e = session.examples[i];
            const QString where =
                QStringLiteral("%1:%2: $ %3\n").arg(e.file).arg(e.line).arg(e.command);
            const QStringList got = shaped(outcomes[i].lines);
            const QStringList want = shaped(e.expected);
            QVERIFY2(got == want, qPrintable(where + "printed:\n" + got.join('\n') +
                                             "\npage shows:\n" + want.join('\n')));
            QVERIFY2(outcomes[i].exitCode == e.exitCode,
                     qPrintable(where + QStringLiteral("exit status %1, page shows %2")
                                            .arg(outcomes[i].exitCode)
                                            .arg(e.exitCode)));
        }
    }
};

} // namespace e2e

QTEST_GUILESS_MAIN(e2e::TestDocExamples)
#include "tst_doc_examples.moc"
