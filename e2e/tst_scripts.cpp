// Every script in scripts/ (and the bench's own script) answers --help with its usage, and a
// wrong call with the same usage on standard error and exit status 2, before it does anything
// else (no script is run for real here). A script added later is taken in by the same rows.

#include <QDir>
#include <QProcess>
#include <QTest>

namespace e2e {

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// path: the script's path in the source tree, such as scripts/soak.
Run script(const QString &path, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(QStringLiteral(SOURCE_DIR));
    p.start("bash", QStringList{QStringLiteral(SOURCE_DIR "/") + path} + args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class TestScripts : public QObject {
    Q_OBJECT
private slots:
    void usage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("wrongCall");
        const QStringList scripts =
            QDir(QStringLiteral(SOURCE_DIR "/scripts")).entryList(QDir::Files, QDir::Name);
        QVERIFY(scripts.contains("sim-network"));
        for (const QString &name : scripts)
            QTest::newRow(qPrintable(name)) << "scripts/" + name << QStringList{"--no-such-option"};
        // The call the newcomer made first: no arguments at all.
        QTest::newRow("sim-network without arguments") << "scripts/sim-network" << QStringList{};
        QTest::newRow("sim-network without a command")
            << "scripts/sim-network" << QStringList{"/bin/true", "--count", "3"};
        QTest::newRow("check-package with two folders")
            << "scripts/check-package" << QStringList{"build/a", "build/b"};
        QTest::newRow("station-rack") << "bench/station-rack" << QStringList{"--no-such-option"};
        QTest::newRow("station-rack without arguments") << "bench/station-rack" << QStringList{};
        QTest::newRow("station-rack in no build folder")
            << "bench/station-rack" << QStringList{"no/such/build"};
        QTest::newRow("station-rack with a count that is no number")
            << "bench/station-rack" << QStringList{".", "many"};
    }
    void usage()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, wrongCall);
        const QString name = path.section('/', -1);
        const Run help = script(path, {"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains(path), qPrintable(help.out + help.err));
        QVERIFY2(help.err.isEmpty(), qPrintable(help.err));

        const Run wrong = script(path, wrongCall);
        QCOMPARE(wrong.exitCode, 2);
        QVERIFY2(wrong.out.isEmpty(), qPrintable(wrong.out));
        QVERIFY2(wrong.err.startsWith(name + ": "), qPrintable(wrong.err));
        // The usage follows the one line that says what was wrong.
        QVERIFY2(wrong.err.section('\n', 1).contains(help.out.trimmed()), qPrintable(wrong.err));
        QVERIFY2(!wrong.err.contains("unbound variable"), qPrintable(wrong.err));
    }
};

} // namespace e2e

QTEST_APPLESS_MAIN(e2e::TestScripts)
#include "tst_scripts.moc"
