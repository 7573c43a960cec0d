// The capture log without a window: the two forms, appending, the writer's timing and a write
// that fails.
#include "core/capture_log.h"
#include "core/terminal_error.h"
#include "tests/capture_log_text.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace kelvo {

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(g.bounded(256));
    return out;
}

} // namespace

class CaptureLogTest : public QObject {
    Q_OBJECT
private slots:
    void timestampedLines_data();
    void timestampedLines();
    void rawIsExactAndAppends();
    void timestampedParsesBack();
    void writtenWithinTheTick();
    void failedWriteStopsOnce();
    void unopenableFile();
};

void CaptureLogTest::timestampedLines_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("lines"); // with T for the prefix
    QTest::newRow("plain text") << QByteArray("hello") << QByteArray("T hello\n");
    QTest::newRow("CR LF ends a line")
        << QByteArray("ab\r\ncd") << QByteArray("T ab\\x0D\\x0A\nT cd\n");
    QTest::newRow("lone LFs") << QByteArray("\n\n") << QByteArray("T \\x0A\nT \\x0A\n");
    QTest::newRow("backslash and high bytes")
        << QByteArray("a\\x\xff\x00z", 6) << QByteArray("T a\\x5Cx\\xFF\\x00z\n");
    QTest::newRow("CR alone stays in its line")
        << QByteArray("1\r2\n") << QByteArray("T 1\\x0D2\\x0A\n");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void CaptureLogTest::timestampedLines()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, lines);
    const QDateTime at(QDate(2026, 12, 16), QTime(11, 22, 33, 456));
    QByteArray expected = lines;
    expected.replace("T ", "[2026-12-16 11:22:33.456] < ");
    QCOMPARE(CaptureLog::timestampedLines(at.toMSecsSinceEpoch(), '<', data), expected);
}

void CaptureLogTest::rawIsExactAndAppends()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.bin");
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("earlier run\n");
    existing.close();

    const QByteArray stream = randomBytes(3 << 20, 7);
    CaptureLog log;
    QSignalSpy active(&log, &CaptureLog::activeChanged);
    log.start(path, CaptureLog::Format::Raw);
    QVERIFY(log.isActive());
    QCOMPARE(log.path(), QFileInfo(path).absoluteFilePath());
    // Chunks of every size, with sends among them that the raw form leaves out.
    QRandomGenerator g(3);
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype n = std::min<qsizetype>(g.bounded(1, 70000), stream.size() - at);
        log.received(QByteArrayView(stream).sliced(at, n));
        log.sent("not in a raw log");
        at += n;
    }
    log.stop();
    QVERIFY(!log.isActive());
    QCOMPARE(active.size(), 2);
    QVERIFY(readFile(path) == "earlier run\n" + stream);
}

void CaptureLogTest::timestampedParsesBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.txt");
    const QByteArray out = randomBytes(200000, 11), in = randomBytes(300000, 12);
    QList<CapturedChunk> expected;
    CaptureLog log;
    log.start(path, CaptureLog::Format::Timestamped);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QRandomGenerator g(5);
    for (qsizetype o = 0, i = 0; o < out.size() || i < in.size();) {
        const qsizetype n = g.bounded(1, 5000);
        if (g.bounded(2) == 0 && o < out.size()) {
            log.sent(QByteArrayView(out).sliced(o, std::min(n, out.size() - o)));
            o += n;
        } else if (i < in.size()) {
            log.received(QByteArrayView(in).sliced(i, std::min(n, in.size() - i)));
            i += n;
        }
    }
    log.stop();
    const QByteArray text = readFile(path);
    bool ok = false;
    const QList<CapturedChunk> chunks = parseCaptureLog(text, &ok);
    QVERIFY(ok);
    QVERIFY(capturedBytes(chunks, '>') == out);
    QVERIFY(capturedBytes(chunks, '<') == in);
    // Local time of the arrival, to the millisecond.
    const QDateTime first = QDateTime::fromString(QString::fromLatin1(text.mid(1, 23)),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QVERIFY(first.isValid());
    QVERIFY(qAbs(first.toMSecsSinceEpoch() - before) < 5000);
}

void CaptureLogTest::writtenWithinTheTick()
{
    // A run that is killed loses no more than what came in the last moments: bytes handed
    // over reach the file without a stop and without more traffic.
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.bin");
    CaptureLog log;
    log.start(path, CaptureLog::Format::Raw);
    for (int round = 0; round < 5; ++round) {
        const QByteArray chunk = randomBytes(1000, quint32(round));
        const qsizetype before = readFile(path).size();
        QElapsedTimer t;
        t.start();
        log.received(chunk);
        while (readFile(path).size() < before + chunk.size() && t.elapsed() < 2000)
            QThread::msleep(5);
        QVERIFY2(t.elapsed() <= 200, qPrintable(QString::number(t.elapsed())));
        QVERIFY(readFile(path).endsWith(chunk));
    }
}

void CaptureLogTest::failedWriteStopsOnce()
{
    // /dev/full takes the open and refuses every write, as a full disk does.
    CaptureLog log;
    QSignalSpy failed(&log, &CaptureLog::failed);
    log.start("/dev/full", CaptureLog::Format::Raw);
    for (int i = 0; i < 50; ++i)
        log.received(randomBytes(100000, quint32(i)));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
    QCOMPARE(failed.first().first().toString(),
             "Cannot write file \"/dev/full\". " + QString::fromLocal8Bit(strerror(ENOSPC)));
    QVERIFY(!log.isActive());
    log.received("after the failure");
    QTest::qWait(300);
    QCOMPARE(failed.size(), 1);
}

void CaptureLogTest::unopenableFile()
{
    QTemporaryDir dir;
    CaptureLog log;
    try {
        log.start(dir.path(), CaptureLog::Format::Raw);
        QFAIL("a directory was opened as a log");
    } catch (const TerminalError &e) {
        QCOMPARE(e.message(), "Cannot write file \"" + dir.path() + "\". " +
                                  QString::fromLocal8Bit(strerror(EISDIR)));
    }
    QVERIFY(!log.isActive());
}

} // namespace kelvo

QTEST_GUILESS_MAIN(kelvo::CaptureLogTest)
#include "tst_capture_log.moc"
