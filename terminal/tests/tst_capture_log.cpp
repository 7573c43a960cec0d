// The capture log without a window: the two forms, appending, the writer's timing and a write
// that fails.
#include "core/capture/capture_log.h"
#include "core/capture/timestamped_text.h"
#include "core/pane/pane_model.h"
#include "core/terminal_error.h"
#include "tests/capture_log_text.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvo {

class CaptureLogTest : public QObject {
    Q_OBJECT
private slots:
    void timestampedLines_data();
    void timestampedLines();
    void escapesEveryByteAnywhere();
    void rawIsExactAndAppends();
    void timestampedParsesBack_data();
    void timestampedParsesBack();
    void sharedPiecesOutliveTheirPane_data();
    void sharedPiecesOutliveTheirPane();
    void writtenWithinTheTick_data();
    void writtenWithinTheTick();
    void writerGivesWay();
    void failedWriteStopsOnce_data();
    void failedWriteStopsOnce();
    void unopenableFile_data();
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
    QCOMPARE(TimestampedText::lines(at.toMSecsSinceEpoch(), '<', data), expected);
}

void CaptureLogTest::escapesEveryByteAnywhere()
{
    // Every byte value at every place of a line of plain text, against the form written out one
    // byte at a time: long plain runs are taken eight bytes at a time, and a byte that needs
    // escaping must be seen wherever it falls in such a word.
    const QByteArray prefix = "[1970-01-01 00:00:00.000] < ";
    const auto expected = [&prefix](QByteArrayView data) {
        QByteArray out = prefix;
        for (qsizetype i = 0; i < data.size(); ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            if (b >= 0x20 && b < 0x7F && b != '\\')
                out += char(b);
            else
                out += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
            if (b == '\n')
                out += i + 1 < data.size() ? "\n" + prefix : "\n";
        }
        if (!out.endsWith('\n'))
            out += '\n';
        return out;
    };
    const qint64 epochHere = QDateTime(QDate(1970, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    const QByteArray text = "The quick brown fox jumps over the lazy dog.";
    for (int b = 0; b < 256; ++b) {
        for (qsizetype at = 0; at < text.size(); ++at) {
            QByteArray data = text;
            data[at] = char(b);
            const QByteArray got = TimestampedText::lines(epochHere, '<', data);
            if (got != expected(data))
                QFAIL(qPrintable(QStringLiteral("byte %1 at %2: %3")
                                     .arg(b)
                                     .arg(at)
                                     .arg(QString::fromLatin1(got))));
        }
    }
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

void CaptureLogTest::timestampedParsesBack_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<int>("largestChunk");
    QTest::newRow("random bytes") << randomBytes(200000, 11) << randomBytes(300000, 12) << 5000;
    // Long lines of text, in chunks big enough that whole runs are written from where they are
    // and the writer's gathering fills up many times in one round.
    QByteArray lines;
    for (int i = 0; lines.size() < (3 << 20); ++i)
        lines += QByteArray(100 + (i * 7919) % 5000, char('a' + i % 26)) + (i % 3 ? "\r\n" : "\n");
    QTest::newRow("text lines") << lines.left(1 << 20) << lines << 70000;
}

void CaptureLogTest::timestampedParsesBack()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, in);
    QFETCH(int, largestChunk);
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.txt");
    CaptureLog log;
    log.start(path, CaptureLog::Format::Timestamped);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QRandomGenerator g(5);
    for (qsizetype o = 0, i = 0; o < out.size() || i < in.size();) {
        const qsizetype n = g.bounded(1, largestChunk);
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

void CaptureLogTest::sharedPiecesOutliveTheirPane_data()
{
    QTest::addColumn<bool>("timestamped");
    QTest::newRow("raw") << false;
    QTest::newRow("timestamped") << true;
}

void CaptureLogTest::sharedPiecesOutliveTheirPane()
{
    // Bytes read into the pane reach the writer as the pane's own pieces. Cleared right after
    // each hand-over, and the memory taken again for other bytes at once, the pane must not take
    // them from under the writer: the file still holds every byte handed over, in order.
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.bin");
    QFETCH(bool, timestamped);
    PaneModel pane;
    CaptureLog log;
    log.setPane(&pane);
    log.start(path, timestamped ? CaptureLog::Format::Timestamped : CaptureLog::Format::Raw);
    QByteArray stream;
    for (int round = 0; round < 40; ++round) {
        // Whole pieces, then a piece read in thirds: the last third leaves it full.
        for (const qsizetype part : {PaneModel::kPieceSize, PaneModel::kPieceSize / 3}) {
            for (int read = 0; read < 3; ++read) {
                const std::span<char> room = pane.lend();
                const qsizetype n = qMin<qsizetype>(part, qsizetype(room.size()));
                std::memset(room.data(), 'a' + (round * 6 + read) % 26, std::size_t(n));
                pane.append(QByteArrayView(room.data(), n));
                log.received(QByteArrayView(room.data(), n));
                stream += QByteArrayView(room.data(), n);
                pane.giveBack();
            }
            pane.clear();
        }
    }
    log.stop();
    const QByteArray written = readFile(path);
    if (!timestamped) {
        QVERIFY(written == stream);
        return;
    }
    bool ok = false;
    QVERIFY(capturedBytes(parseCaptureLog(written, &ok), '<') == stream);
    QVERIFY(ok);
}

void CaptureLogTest::writtenWithinTheTick_data()
{
    QTest::addColumn<bool>("busy"); // every core kept busy at the window's priority meanwhile
    QTest::newRow("idle machine") << false;
    // The writer stands below the window's thread; it must not starve for it.
    QTest::newRow("every core busy") << true;
}

void CaptureLogTest::writtenWithinTheTick()
{
    // A run that is killed loses no more than what came in the last moments: bytes handed
    // over reach the file without a stop and without more traffic.
    QFETCH(bool, busy);
    std::atomic<bool> spin{busy};
    std::vector<std::thread> spinners;
    for (int i = 0; busy && i < QThread::idealThreadCount() + 1; ++i)
        spinners.emplace_back([&spin] {
            while (spin.load(std::memory_order_relaxed)) {
            }
        });
    const auto stopSpinning = qScopeGuard([&] {
        spin = false;
        for (std::thread &t : spinners)
            t.join();
    });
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

void CaptureLogTest::writerGivesWay()
{
    // The writer runs below the thread that started the log, so a flood's own work comes first.
    auto niceOf = [](int tid) {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
        return errno == 0 ? nice : -100;
    };
    const int mine = niceOf(::gettid());
    QVERIFY(mine != -100);
    QTemporaryDir dir;
    CaptureLog log;
    log.start(dir.filePath("capture.bin"), CaptureLog::Format::Raw);
    int writer = 0;
    QElapsedTimer t;
    t.start();
    while (writer == 0 && t.elapsed() < 2000) {
        for (const QFileInfo &task :
             QDir("/proc/self/task").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(task.filePath() + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "capture-log")
                writer = task.fileName().toInt();
        }
        QThread::msleep(5);
    }
    QVERIFY2(writer != 0, "no thread named capture-log");
    QTRY_COMPARE(niceOf(writer), std::min(mine + 10, 19));
    QCOMPARE(niceOf(::gettid()), mine);
}

void CaptureLogTest::failedWriteStopsOnce_data()
{
    QTest::addColumn<int>("error");
    // A disk that fills up, and a file that meets the size limit (its signal ignored, as every
    // program of ours does): each write fails, the log says so once and keeps what it wrote.
    QTest::newRow("full disk") << ENOSPC;
    QTest::newRow("file size limit") << EFBIG;
}

void CaptureLogTest::failedWriteStopsOnce()
{
    QFETCH(int, error);
    constexpr qsizetype Limit = 1 << 20;
    QTemporaryDir dir;
    rlimit sizeLimit{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
        std::signal(SIGXFSZ, SIG_DFL);
        ::umount2(dir.path().toLocal8Bit().constData(), MNT_DETACH);
    });
    if (error == ENOSPC) {
        // A small disk of its own, mounted in a mount namespace this test process enters.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0) {
            const QByteArray why = "cannot mount a small disk: " + QByteArray(strerror(errno));
            if (qgetenv("CI") == "true")
                QFAIL(why.constData());
            QSKIP(why.constData());
        }
    } else {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lower{rlim_t(Limit), sizeLimit.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &lower) == 0);
    }
    const QString path = dir.filePath("capture.bin");
    const QByteArray stream = randomBytes(5000000, 11);
    CaptureLog log;
    QSignalSpy failed(&log, &CaptureLog::failed);
    log.start(path, CaptureLog::Format::Raw);
    for (qsizetype at = 0; at < stream.size(); at += 100000)
        log.received(QByteArrayView(stream).sliced(at, 100000));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
    QCOMPARE(failed.first().first().toString(),
             "Cannot write file \"" + path + "\". " + QString::fromLocal8Bit(strerror(error)));
    QVERIFY(!log.isActive());
    log.received("after the failure");
    QTest::qWait(300);
    QCOMPARE(failed.size(), 1);
    // What reached the file is the stream's beginning, exactly; the size limit is met to the byte.
    const QByteArray written = readFile(path);
    QVERIFY(!written.isEmpty());
    QVERIFY(stream.startsWith(written));
    if (error == EFBIG)
        QCOMPARE(written.size(), Limit);
}

void CaptureLogTest::unopenableFile_data()
{
    QTest::addColumn<QString>("path"); // "fifo": a named pipe made for the test; "dir": a folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("directory") << "dir" << QString::fromLocal8Bit(strerror(EISDIR));
    // Opening a pipe for writing waits for a reader; the window would hang in it.
    QTest::newRow("named pipe") << "fifo"
                                << "Not a regular file: a named pipe";
    QTest::newRow("device that takes everything") << "/dev/null"
                                                  << "Not a regular file: a character device";
    QTest::newRow("device that is always full") << "/dev/full"
                                                << "Not a regular file: a character device";
    QTest::newRow("in a folder that is not there")
        << "missing/capture.bin" << QString::fromLocal8Bit(strerror(ENOENT));
}

void CaptureLogTest::unopenableFile()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    if (path == "dir") {
        path = dir.path();
    } else if (path == "fifo") {
        path = dir.filePath("pipe");
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (!path.startsWith('/')) {
        path = dir.filePath(path);
    }
    CaptureLog log;
    QElapsedTimer t;
    t.start();
    try {
        log.start(path, CaptureLog::Format::Raw);
        QFAIL("the log was opened");
    } catch (const TerminalError &e) {
        QCOMPARE(e.message(), "Cannot write file \"" + path + "\". " + reason);
    }
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(!log.isActive());
}

} // namespace kelvo

QTEST_GUILESS_MAIN(kelvo::CaptureLogTest)
#include "tst_capture_log.moc"
