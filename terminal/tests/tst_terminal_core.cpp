#include "core/file_error.h"
#include "core/file_loader.h"
#include "core/network/network_channel.h"
#include "core/pane/pane_index.h"
#include "core/serial/port_resolver.h"
#include "core/serial/serial_channel.h"
#include "core/serial/serial_line.h"
#include "core/signal_pipe.h"
#include "core/terminal_error.h"
#include "core/terminal_model.h"
#include "tests/capture_log_text.h"
#include "tests/plain_rows.h"
#include "tests/test_file.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {

using Side = TerminalModel::Side;
using PortMap = QMap<int, QString>;

namespace {
// An edit the way the editor makes one: the new bytes as pieces of at most a piece's size.
void splice(PaneModel &pane, qsizetype pos, qsizetype len, QByteArrayView with)
{
    // Stays empty when there is nothing to insert, which makes the call a pure deletion of len
    // bytes.
    PaneModel::Pieces pieces;
    // Cuts at multiples of kPieceSize and leaves the remainder in the last piece: two and a half
    // pieces of input become two full ones and a half one. Each piece is a copy, so the caller's
    // buffer may go away afterwards.
    for (qsizetype at = 0; at < with.size(); at += PaneModel::kPieceSize)
        pieces.emplace_back(
            with.sliced(at, qMin(PaneModel::kPieceSize, with.size() - at)).toByteArray());
    pane.splice(pos, len, std::move(pieces));
}
} // namespace

class TerminalCoreTest : public QObject {
    Q_OBJECT
private slots:
    void lineBreaks_data();
    void lineBreaks();
    void loadErrors();
    void loadRefusesWhatIsNoFile_data();
    void loadRefusesWhatIsNoFile();
    void errorsCarryTheirFields();
    void counterTable();
    void fileSendPreparation_data();
    void fileSendPreparation();
    void fileSendPreparationStops();
    void clearSideAFailingDiscard();
    void paneAcrossPieces();
    void paneLendsItsFreeSpace_data();
    void paneLendsItsFreeSpace();
    void paneSharesFilledPieces();
    void signalPipeModes();
    void connectionsReadIntoThePane_data();
    void connectionsReadIntoThePane();
    void serialSideReadsIntoItsPane();
    void paneIndexMatchesAPlainCount_data();
    void paneIndexMatchesAPlainCount();
    void paneIndexMarks_data();
    void paneIndexMarks();
    void paneIndexLookupsWalkFewLines();
    void comparison_data();
    void comparison();
    void portNumbers_data();
    void portNumbers();
    void deviceScan();
    void lineReadBack_data();
    void lineReadBack();

private:
    // Lives as long as the test object, so files written by one test are still there for later
    // ones; use a new name where that would matter. The directory is removed with the object.
    QTemporaryDir m_dir;
    // The result is the path of the written file, ready to be handed to the loader.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        return writeTestFile(m_dir, name, content);
    }
};

void TerminalCoreTest::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("loaded");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("lone LF") << QByteArray("a\nb\nc") << QByteArray("a\r\nb\r\nc");
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR LF kept") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    // Only CR followed by LF counts as one break. In the order LF CR each byte is a break of its
    // own, so both become a CR LF.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb");
    // The first CR has no LF behind it and is completed; the second already forms a pair with the
    // LF and is kept. Three bytes become four.
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << QByteArray("\r\n\r\n");
    // The explicit length is needed because the first byte is NUL, which would otherwise end the
    // literal at once.
    QTest::newRow("other bytes kept")
        << QByteArray("\0\t\xff\x1a", 4) << QByteArray("\0\t\xff\x1a", 4);
}

// Checks each row twice, once on the conversion alone and once through a file on disk, so that
// reading the file may not alter a byte either.
void TerminalCoreTest::lineBreaks()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, loaded);
    QCOMPARE(toCrLf(raw), loaded);
    QCOMPARE(loadFileAsCrLf(writeFile(QStringLiteral("lb.txt"), raw)), loaded);
}

void TerminalCoreTest::loadErrors()
{
    const QString missing = m_dir.filePath(QStringLiteral("no-such.txt"));
    try {
        loadFileAsCrLf(missing);
        // QFAIL records the failure and returns from the test, so reaching this line means that
        // the load did not throw.
        QFAIL("no error for a missing file");
    } catch (const TerminalError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing));
    }
    // A relative name is reported with its full path.
    const QString cwd = QDir::currentPath();
    // The current directory belongs to the whole process. It is put back on both ways out below,
    // before any check can leave the function, or later tests would run in the temporary
    // directory.
    QDir::setCurrent(m_dir.path());
    try {
        loadFileAsCrLf(QStringLiteral("rel-missing.txt"));
        QDir::setCurrent(cwd);
        QFAIL("no error for a missing relative file");
    } catch (const TerminalError &e) {
        QDir::setCurrent(cwd);
        QCOMPARE(e.message(),
                 QStringLiteral("Cannot open file \"%1\". No such file or directory")
                     .arg(QDir(m_dir.path()).absoluteFilePath(QStringLiteral("rel-missing.txt"))));
    }
    try {
        loadFileAsCrLf(m_dir.path());
        QFAIL("no error for a directory");
    } catch (const TerminalError &e) {
        // Only the start of the message is fixed here; the reason that follows it is left open for
        // a directory and printed if the check fails.
        QVERIFY2(
            e.message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(m_dir.path())),
            qPrintable(e.message()));
    }
}

void TerminalCoreTest::loadRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("path"); // "fifo": a named pipe made for the test
    QTest::addColumn<QString>("reason");
    // A pipe nobody writes to would hang in open and read; /dev/zero never ends.
    QTest::newRow("named pipe") << "fifo"
                                << "Not a regular file: a named pipe";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "Not a regular file: a character device";
    QTest::newRow("empty device") << "/dev/null"
                                  << "Not a regular file: a character device";
}

void TerminalCoreTest::loadRefusesWhatIsNoFile()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    if (path == "fifo") {
        path = m_dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    }
    QElapsedTimer t;
    t.start();
    try {
        loadFileAsCrLf(path);
        QFAIL("no error");
    } catch (const TerminalError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
    }
    QVERIFY(t.elapsed() < 1000);
    if (path.startsWith(m_dir.path()))
        QFile::remove(path);
}

void TerminalCoreTest::errorsCarryTheirFields()
{
    // A file error keeps what was done, the full path and the number beside the one message; a
    // "%1" inside a name stays as it is.
    const QString dir = m_dir.filePath(QStringLiteral("odd%1name"));
    QVERIFY(QDir().mkpath(dir));
    try {
        loadFileAsCrLf(dir);
        QFAIL("no error for a directory");
    } catch (const FileError &e) {
        QCOMPARE(e.action(), FileError::Action::Open);
        QCOMPARE(e.path(), dir);
        QCOMPARE(e.errorNumber(), EISDIR);
        QCOMPARE(e.message(), QStringLiteral("Cannot open file \"%1\". Is a directory").arg(dir));
    }
    const FileError write(FileError::Action::Write, dir + QStringLiteral("/log"), ENOSPC);
    QCOMPARE(write.message(),
             "Cannot write file \"" + dir + "/log\". " + QString::fromLocal8Bit(strerror(ENOSPC)));

    // A line no serial port can carry is refused with the setting it comes from.
    using Setting = SerialRefusal::Setting;
    const std::optional<SerialRefusal> four =
        SerialChannel::refusal({.databits = Databits::db4, .stopbits = Stopbits::sb15});
    QVERIFY(four.has_value());
    QCOMPARE(four->setting, Setting::DataBits);
    QCOMPARE(four->message(), QStringLiteral("a serial line cannot carry 4 data bits"));
    const std::optional<SerialRefusal> stop =
        SerialChannel::refusal({.databits = Databits::db7, .stopbits = Stopbits::sb15});
    QVERIFY(stop.has_value());
    QCOMPARE(stop->setting, Setting::StopBits);
    QCOMPARE(stop->message(), QStringLiteral("1.5 stop bits need 5 data bits"));
    QVERIFY(!SerialChannel::refusal({.databits = Databits::db5, .stopbits = Stopbits::sb15}));

    // The name tables: a command line offers values in their own order, without the one that is
    // only taken to be refused; the window keeps its order.
    QCOMPARE(SerialNames::kParities.words(), (QStringList{"none", "odd", "even", "mark", "space"}));
    QCOMPARE(SerialNames::kDataBits.words(), (QStringList{"5", "6", "7", "8"}));
    QCOMPARE(SerialNames::bitsPerCharacter(
                 {.databits = Databits::db5, .stopbits = Stopbits::sb15, .parity = Parity::paMark}),
             8.5);
}

void TerminalCoreTest::counterTable()
{
    TerminalModel m;
    m.receive(Side::A, "abc");
    m.receive(Side::A, "de");
    m.receive(Side::B, "xyz1");
    QCOMPARE(m.rxCount(Side::A), 5);
    QCOMPARE(m.rxCount(Side::B), 4);
    QCOMPARE(m.statusText(0), QStringLiteral("Receive bytes: 5"));
    QCOMPARE(m.statusText(1), QStringLiteral("Socket receive bytes: 4"));
    QCOMPARE(m.pane(Side::A).bytes(), QByteArray("abcde"));
    QCOMPARE(m.pane(Side::B).bytes(), QByteArray("xyz1"));

    // Empty data rewrites the status only.
    m.setStatusText(1, QStringLiteral("Socket write..."));
    m.receive(Side::B, QByteArrayView());
    QCOMPARE(m.rxCount(Side::B), 4);
    QCOMPARE(m.statusText(1), QStringLiteral("Socket receive bytes: 4"));

    // Emptying a pane by itself leaves its counter; the next receive continues from it.
    m.pane(Side::A).clear();
    m.receive(Side::A, "f");
    QCOMPARE(m.statusText(0), QStringLiteral("Receive bytes: 6"));
    QCOMPARE(m.pane(Side::A).bytes(), QByteArray("f"));

    int discards = 0;
    m.clearSideA([&] { ++discards; });
    QCOMPARE(discards, 1);
    QCOMPARE(m.rxCount(Side::A), 0);
    QCOMPARE(m.rxCount(Side::B), 4);
    QVERIFY(m.pane(Side::A).isEmpty());
    QCOMPARE(m.statusText(0), QString());
    QCOMPARE(m.statusText(1), QStringLiteral("Socket receive bytes: 4"));

    m.receive(Side::A, "gh");
    m.clearSideB();
    QCOMPARE(m.rxCount(Side::B), 0);
    QCOMPARE(m.rxCount(Side::A), 2);
    QVERIFY(m.pane(Side::B).isEmpty());
    QCOMPARE(m.statusText(1), QString());
    QCOMPARE(m.statusText(0), QStringLiteral("Receive bytes: 2"));

    // The counter is a 32-bit signed integer and wraps like one.
    m.setRxCount(Side::B, 2147483647);
    m.receive(Side::B, "a");
    QCOMPARE(m.rxCount(Side::B), qint32(-2147483647 - 1));
}

void TerminalCoreTest::fileSendPreparation_data()
{
    QTest::addColumn<bool>("sideA");
    QTest::newRow("side A") << true;
    QTest::newRow("side B") << false;
}

void TerminalCoreTest::fileSendPreparation()
{
    QFETCH(bool, sideA);
    const Side s = sideA ? Side::A : Side::B;
    const Side o = TerminalModel::other(s);
    TerminalModel m;
    m.receive(s, "own");
    m.receive(o, "other side");
    const QString otherStatus = m.statusText(TerminalModel::panelOf(o));
    const QString path = writeFile(QStringLiteral("three.txt"), "one\ntwo\nthree");

    // What arrives during the pause lands in the emptied panes; the loaded file then replaces the
    // sending side's, and the other side's stays but is no longer counted.
    QStringList order;
    auto pause = [&] {
        QVERIFY(m.pane(Side::A).isEmpty() && m.pane(Side::B).isEmpty());
        order << QStringLiteral("pause");
        m.receive(s, "late own");
        m.receive(o, "late");
    };
    int reads = 0;
    QVERIFY(m.prepareFileSend(
        s,
        [&] {
            ++reads;
            return path;
        },
        pause));
    QCOMPARE(reads, 2);
    QCOMPARE(order, QStringList{QStringLiteral("pause")});
    QCOMPARE(m.pane(s).bytes(), QByteArray("one\r\ntwo\r\nthree"));
    QCOMPARE(m.pane(o).bytes(), QByteArray("late"));
    QCOMPARE(m.statusText(TerminalModel::panelOf(s)), QStringLiteral("Transmit bytes = 15"));
    QCOMPARE(m.rxCount(o), 0);
    QCOMPARE(m.rxCount(s), 3 + 8);
    QCOMPARE(m.statusText(TerminalModel::panelOf(o)), TerminalModel::receiveStatusText(o, 10 + 4));
    Q_UNUSED(otherStatus);
}

void TerminalCoreTest::fileSendPreparationStops()
{
    TerminalModel m;
    m.receive(Side::A, "keep");
    m.receive(Side::B, "keep too");
    bool paused = false;
    QVERIFY(!m.prepareFileSend(
        Side::A, [] { return QString(); }, [&] { paused = true; }));
    QVERIFY(!paused);
    QCOMPARE(m.pane(Side::A).bytes(), QByteArray("keep"));
    QCOMPARE(m.pane(Side::B).bytes(), QByteArray("keep too"));

    const QString missing = m_dir.filePath(QStringLiteral("gone.txt"));
    try {
        m.prepareFileSend(
            Side::B, [&] { return missing; }, [] {});
        QFAIL("no error");
    } catch (const TerminalError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing));
    }
    QVERIFY(m.pane(Side::A).isEmpty());
    QVERIFY(m.pane(Side::B).isEmpty());
    QCOMPARE(m.rxCount(Side::A), 4);
    QCOMPARE(m.rxCount(Side::B), 8);
    QCOMPARE(m.statusText(0), QStringLiteral("Receive bytes: 4"));
    QCOMPARE(m.statusText(1), QStringLiteral("Socket receive bytes: 8"));
}

void TerminalCoreTest::clearSideAFailingDiscard()
{
    TerminalModel m;
    m.receive(Side::A, "abc");
    QVERIFY_THROWS_EXCEPTION(TerminalError,
                             m.clearSideA([] { throw TerminalError(QStringLiteral("boom")); }));
    QVERIFY(m.pane(Side::A).isEmpty());
    QCOMPARE(m.rxCount(Side::A), 0);
    QCOMPARE(m.statusText(0), QStringLiteral("Receive bytes: 3"));
}

void TerminalCoreTest::paneAcrossPieces()
{
    // Appends cross the internal piece boundaries; what comes back is exactly what went in.
    PaneModel pane;
    QByteArray reference;
    QSignalSpy appended(&pane, &PaneModel::appended);
    // Runs until two and a half pieces are filled. The letter changes with each chunk, so a chunk
    // lost or out of place shows up in the comparison.
    for (int i = 0; reference.size() < 5 * PaneModel::kPieceSize / 2; ++i) {
        QByteArray chunk(7777, char('a' + i % 26));
        // A NUL at the head of each chunk would cut the data short wherever it was treated as a C
        // string.
        chunk[0] = '\0';
        pane.append(chunk);
        reference += chunk;
    }
    QCOMPARE(pane.size(), reference.size());
    QCOMPARE(pane.bytes(), reference);
    // The first argument of appended is the offset at which the new bytes start, which is the size
    // before the append.
    QCOMPARE(appended.last().at(0).value<qsizetype>(), reference.size() - 7777);
    QByteArray spans;
    // From 100 bytes before the first boundary to 50 past the second, so the range takes in the
    // end of one piece, a whole one and the start of a third.
    const qsizetype from = PaneModel::kPieceSize - 100, to = 2 * PaneModel::kPieceSize + 50;
    pane.forEachSpan(from, to, [&](QByteArrayView v) { spans.append(v); });
    QCOMPARE(spans, reference.mid(from, to - from));

    // The same bytes cut differently are still the same bytes.
    PaneModel whole;
    whole.setBytes(reference);
    QVERIFY(pane.sameBytes(whole));
    // Swaps the last byte only, so the sizes stay equal and the difference is found by content
    // alone.
    splice(whole, whole.size() - 1, 1, "!");
    QVERIFY(!pane.sameBytes(whole));

    // An edit across a boundary, one at the very end, and deleting everything.
    splice(pane, PaneModel::kPieceSize - 3, 10, "XY");
    reference.replace(PaneModel::kPieceSize - 3, 10, "XY");
    QCOMPARE(pane.bytes(), reference);
    splice(pane, pane.size(), 0, "end");
    reference += "end";
    QCOMPARE(pane.bytes(), reference);
    pane.append("more");
    reference += "more";
    QCOMPARE(pane.bytes(), reference);
    splice(pane, 0, pane.size(), {});
    QVERIFY(pane.isEmpty());
    QCOMPARE(pane.bytes(), QByteArray());
    // A pane emptied by an edit must still accept appends.
    pane.append("again");
    QCOMPARE(pane.bytes(), QByteArray("again"));

    // A paste bigger than a piece (one piece, as the editor hands it over) is cut like a load, so
    // that the view never has to scan a piece of any size; the pane of small pieces takes it the
    // same way.
    for (const qsizetype pieceSize : {PaneModel::kPieceSize, qsizetype(64)}) {
        // The second argument sets the piece size of this pane. With 64 the paste has 5 * 64 / 2 +
        // 3 = 163 bytes, which cannot fit in two pieces.
        PaneModel pasted(nullptr, pieceSize);
        pasted.append("again");
        QByteArray paste(5 * pieceSize / 2 + 3, Qt::Uninitialized);
        for (qsizetype i = 0; i < paste.size(); ++i)
            paste[i] = char(i * 31);
        // Replaces the second "a" of "again", at offset 2, with three pieces at once: two of a
        // single byte around the oversized one.
        pasted.splice(2, 1, {QByteArray("<"), paste, QByteArray(">")});
        QCOMPARE(pasted.bytes(), "ag<" + paste + ">in");
        QVERIFY(pasted.pieceCount() >= 3);
        for (qsizetype i = 0; i < pasted.pieceCount(); ++i)
            QVERIFY2(
                pasted.piece(i).size() <= pieceSize,
                qPrintable(QString("piece %1 of %2 bytes").arg(i).arg(pasted.piece(i).size())));
    }
}

void TerminalCoreTest::paneLendsItsFreeSpace_data()
{
    // What happens to the pane between a read into its lent memory and the append of that view.
    QTest::addColumn<QString>("between");
    QTest::newRow("nothing") << "";
    QTest::newRow("another append") << "append";
    QTest::newRow("cleared") << "clear";
    QTest::newRow("loaded") << "load";
    QTest::newRow("edited") << "edit";
    QTest::newRow("snapshot taken") << "slice";
}

// Walks through the reading protocol: lend gives writable memory, the reader fills it, append
// takes a view of what was filled, and giveBack ends the loan. Whatever happens to the pane in
// between, the bytes read must come out right at its end.
void TerminalCoreTest::paneLendsItsFreeSpace()
{
    QFETCH(QString, between);
    PaneModel pane;
    QByteArray reference;
    QSignalSpy appended(&pane, &PaneModel::appended);
    // Lent first as a fresh piece, then as the free end of the last one.
    for (int round = 0; round < 3; ++round) {
        const std::span<char> room = pane.lend();
        QVERIFY(room.size() >= 64 * 1024);
        QVERIFY(pane.lend().empty()); // one read at a time
        // The round number and a length that grows by one, 3009, 3010 and 3011 bytes, make each
        // payload different from the others.
        const QByteArray payload =
            "payload " + QByteArray::number(round) + QByteArray(3000 + round, char('a' + round));
        std::memcpy(room.data(), payload.constData(), std::size_t(payload.size()));
        PaneModel::Pieces snapshot;
        if (between == "append") {
            pane.append("other");
            reference += "other";
        } else if (between == "clear") {
            pane.clear();
            reference.clear();
        } else if (between == "load") {
            pane.setBytes("loaded");
            reference = "loaded";
        } else if (between == "edit" && !reference.isEmpty()) {
            pane.splice(0, 1, {QByteArray("E")});
            reference[0] = 'E';
        } else if (between == "slice") {
            snapshot = pane.slice(0, pane.size());
        }
        // Taken after the change in between, because that change may have moved the end of the
        // pane, and the append has to start at the new end.
        const qsizetype from = pane.size();
        pane.append(QByteArrayView(room.data(), payload.size()));
        pane.giveBack();
        reference += payload;
        QCOMPARE(pane.bytes(), reference);
        QCOMPARE(appended.last().at(0).value<qsizetype>(), from);
        if (between.isEmpty()) {
            // Taken where it was read.
            const QByteArrayView last = pane.piece(pane.pieceCount() - 1);
            // Compares addresses, not contents: if the payload ends where the last piece ends and
            // starts at the lent memory, it was not copied.
            QCOMPARE(last.data() + last.size() - payload.size(), room.data());
        }
        if (between == "slice") {
            QByteArray kept;
            for (const QByteArray &p : snapshot)
                kept += p;
            // The snapshot was taken before the payload was appended, so it must hold the older
            // bytes only, even where both use the same piece.
            QCOMPARE(kept, reference.chopped(payload.size()));
        }
    }
}

void TerminalCoreTest::paneSharesFilledPieces()
{
    // A reader on another thread may keep a piece the pane no longer fills, never the one it
    // is still reading into: sharing that would make the next read land in fresh memory.
    PaneModel pane;
    // One complete read, cut to the room that was lent, so a request for a whole piece returns
    // only what was left. The result is a view into the pane's memory, which the address checks
    // below rely on.
    const auto read = [&pane](qsizetype n, char c) {
        const std::span<char> room = pane.lend();
        n = qMin(n, qsizetype(room.size()));
        std::memset(room.data(), c, std::size_t(n));
        pane.append(QByteArrayView(room.data(), n));
        pane.giveBack();
        return QByteArrayView(room.data(), n);
    };
    const QByteArrayView first = read(1000, 'a');
    QVERIFY(pane.sharedPiece(first).isNull());
    QVERIFY(pane.sharedPiece(QByteArray(10, 'a')).isNull()); // not the pane's memory
    // Asks for a full piece after 1000 bytes are already in, and so gets kPieceSize - 1000 and
    // fills the piece exactly. From then on it can be shared.
    const QByteArrayView rest = read(PaneModel::kPieceSize, 'b');
    QCOMPARE(first.size() + rest.size(), PaneModel::kPieceSize);
    const QByteArray shared = pane.sharedPiece(rest);
    QVERIFY(!shared.isNull());
    // The share covers the whole piece, not just the view asked for: the view of the second read
    // starts 1000 bytes into it.
    QCOMPARE(shared.constData() + first.size(), rest.data());

    // The next read is taken where it was read, and an edit and a clear leave the share alone.
    const QByteArrayView next = read(5000, 'c');
    const QByteArrayView last = pane.piece(pane.pieceCount() - 1);
    QCOMPARE(last.data() + last.size() - next.size(), next.data());
    // Changes bytes inside the shared piece and then drops it from the pane. The reader's copy
    // must show neither.
    pane.splice(10, 20, {QByteArray("edit")});
    pane.clear();
    QCOMPARE(shared, QByteArray(first.size(), 'a') + QByteArray(rest.size(), 'b'));
}

void TerminalCoreTest::connectionsReadIntoThePane_data()
{
    QTest::addColumn<bool>("asServer");
    QTest::newRow("TCP server") << true;
    QTest::newRow("TCP client") << false;
}

void TerminalCoreTest::connectionsReadIntoThePane()
{
    // A connection that reads into the pane keeping its bytes: every view it hands on is memory
    // the pane lent, and the pane takes it without a copy.
    QFETCH(bool, asServer);
    using Mode = NetworkChannel::Mode;
    // Declared before the channel, and therefore destroyed after it: the channel holds a pointer
    // to this pane as its receive space.
    PaneModel pane;
    NetworkChannel channel;
    channel.setReceiveSpace(&pane);
    qsizetype views = 0, inPlace = 0;
    QObject::connect(&channel, &NetworkChannel::received, &pane, [&](QByteArrayView data) {
        ++views;
        pane.append(data);
        const QByteArrayView last = pane.piece(pane.pieceCount() - 1);
        // The view counts as taken in place when it ends exactly where the pane's last piece ends.
        // This has to be looked at during the signal, before the next read adds more bytes.
        inPlace += last.data() + last.size() - data.size() == data.data() ? 1 : 0;
    });
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> owned;
    QTcpSocket *peer = nullptr;
    if (asServer) {
        // Port 0 lets the system pick a free one, which is read back through serverPort, so the
        // test does not clash with a port already in use.
        channel.open(Mode::TcpServer, "", "", "0");
        QVERIFY(channel.isServerListening());
        owned = std::make_unique<QTcpSocket>();
        owned->connectToHost(QHostAddress::LocalHost, channel.serverPort());
        QVERIFY(owned->waitForConnected(5000));
        peer = owned.get();
    } else {
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        channel.open(Mode::TcpClient, "127.0.0.1", QString::number(listener.serverPort()), "");
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 5000);
        // This socket belongs to the listener, whereas in the server case the test owns its peer
        // itself. The plain pointer serves both.
        peer = listener.nextPendingConnection();
    }
    QByteArray sent;
    for (int i = 0; sent.size() < 3 * PaneModel::kPieceSize; ++i) {
        // The running number in front and the growing length make every chunk unlike the others,
        // so bytes lost, repeated or swapped are noticed.
        const QByteArray chunk = QByteArray::number(i).rightJustified(10, '0') +
                                 QByteArray(20000 + i, char('a' + i % 26));
        sent += chunk;
        peer->write(chunk);
    }
    // Both ends live in this thread, so sending and receiving go on only while this wait runs the
    // event loop.
    QTRY_COMPARE_WITH_TIMEOUT(pane.size(), sent.size(), 20000);
    QCOMPARE(pane.bytes(), sent);
    // More than one view must have arrived, or the equality that follows would also hold when
    // nothing had been received.
    QVERIFY(views > 1);
    QCOMPARE(inPlace, views);
    channel.closeAll();
}

void TerminalCoreTest::serialSideReadsIntoItsPane()
{
    // Side A over a pseudo-terminal as the window has it: what arrives is read into the pane's
    // own memory, counted, stated and kept in that order, and the log takes it after the pane;
    // what is written follows in the log. The channel's own texts reach the side.
    // The pseudo-terminal is made here rather than by socat: a fork would keep the thread
    // sanitizer from letting the log start its writer.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(master >= 0);
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    // Everything readable on the master now and within timeoutMs, running the event loop.
    const auto readMaster = [master](qsizetype count, int timeoutMs) {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        char buf[4096];
        while (out.size() < count && !deadline.hasExpired()) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return out;
    };
    TerminalSide side(TerminalSide::Which::A);
    SerialChannel channel;
    side.attach(channel);
    qsizetype views = 0, inPlace = 0, counted = 0;
    QObject::connect(&channel, &SerialChannel::received, &side, [&](QByteArrayView data) {
        ++views;
        const QByteArrayView last = side.pane().piece(side.pane().pieceCount() - 1);
        inPlace += last.data() + last.size() - data.size() == data.data() ? 1 : 0;
        counted += side.rxCount() == qint32(side.pane().size()) ? 1 : 0;
    });
    channel.setDevicePath(device);
    channel.setSettings({.baudrate = 115200});
    QVERIFY2(channel.open(), qPrintable(channel.openError()));
    QCOMPARE(side.statusText(), QStringLiteral("Serial port opened..."));
    const QString logPath = m_dir.filePath(QStringLiteral("side-a.log"));
    side.captureLog().start(logPath, CaptureLog::Format::Timestamped);

    const QByteArray in = randomBytes(3 * PaneModel::kPieceSize / 2, 27);
    qsizetype written = 0;
    for (QDeadlineTimer deadline(20000); written < in.size() && !deadline.hasExpired();) {
        const ssize_t n = ::write(master, in.constData() + written, size_t(in.size() - written));
        if (n > 0)
            written += n;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCOMPARE(written, in.size());
    QTRY_COMPARE_WITH_TIMEOUT(side.pane().size(), in.size(), 20000);
    QCOMPARE(side.pane().bytes(), in);
    QCOMPARE(side.statusText(), QStringLiteral("Receive bytes: %1").arg(in.size()));
    QVERIFY(views > 1);
    QCOMPARE(inPlace, views);
    QCOMPARE(counted, views);

    channel.write("ping\r\n");
    QCOMPARE(readMaster(6, 10000), QByteArray("ping\r\n"));
    channel.close();
    QCOMPARE(side.statusText(), QStringLiteral("Serial port closed..."));
    side.captureLog().stop();
    bool ok = false;
    const QList<CapturedChunk> chunks = parseCaptureLog(readFile(logPath), &ok);
    QVERIFY(ok);
    QByteArray received, sent;
    for (const CapturedChunk &c : chunks) {
        QVERIFY2(c.direction == '<' || sent.isEmpty(), "a received chunk after the send");
        (c.direction == '<' ? received : sent) += c.bytes;
    }
    QCOMPARE(received, in);
    QCOMPARE(sent, QByteArray("ping\r\n"));
}

void TerminalCoreTest::paneIndexMatchesAPlainCount_data()
{
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("breaks"); // line breaks per 100 bytes, half CR, half LF
    QTest::newRow("narrow") << 7 << 1 << 6;
    QTest::newRow("pane width") << 66 << 2 << 6;
    QTest::newRow("one column") << 1 << 3 << 6;
    // Hundreds of thousands of lines a piece, so marks by the thousand.
    QTest::newRow("short lines") << 66 << 4 << 60;
    // Lines of about 50 bytes over rows of 3: the rows between two marks are many.
    QTest::newRow("lines over many rows") << 3 << 5 << 2;
}

void TerminalCoreTest::paneIndexMatchesAPlainCount()
{
    // Random text with every kind of break, lines longer than a row and a CR LF cut between two
    // pieces, appended in chunks, then edited across piece boundaries: the index kept up to date
    // along the way must agree with a plain count over the bytes.
    QFETCH(int, cols);
    QFETCH(int, seed);
    QFETCH(int, breaks);
    QRandomGenerator rng{quint32(seed)};
    PaneModel pane;
    PaneIndex index;
    index.setModel(&pane);
    index.setColumns(cols);
    QByteArray reference;
    while (reference.size() < 5 * PaneModel::kPieceSize / 2) {
        QByteArray chunk(rng.bounded(1, 5000), 'x');
        for (char &c : chunk) {
            const int r = rng.bounded(100);
            c = r < breaks / 2   ? '\r'
                : r < breaks     ? '\n'
                : r < breaks + 2 ? '\0'
                                 : char('a' + r % 26);
        }
        if (reference.size() < PaneModel::kPieceSize &&
            reference.size() + chunk.size() >= PaneModel::kPieceSize)
            chunk = QByteArray(PaneModel::kPieceSize - 1 - reference.size(), 'y') + "\r";
        pane.append(chunk);
        reference += chunk;
        index.sync(rng.bounded(1, 20000));
    }
    pane.append("\nafter the split");
    reference += "\nafter the split";
    const std::pair<qsizetype, QByteArray> edits[] = {{PaneModel::kPieceSize - 5, "\r\n\r"},
                                                      {10, QByteArray(3000, 'e')},
                                                      {reference.size() / 2, "\n"}};
    auto check = [&] {
        index.sync();
        QCOMPARE(pane.bytes(), reference);
        const std::vector<qsizetype> starts = plainRowStarts(reference, cols);
        QCOMPARE(index.rowCount(), qint64(starts.size()));
        const auto rows = qint64(starts.size());
        for (qint64 k = 0; k < qMin<qint64>(rows, 150); ++k) {
            const qint64 row = k < 50 ? k : rng.bounded(rows);
            QCOMPARE(index.rowStart(row), starts[std::size_t(row)]);
            QCOMPARE(index.rowOf(starts[std::size_t(row)]), row);
            const PaneIndex::Row r = index.rowAt(starts[std::size_t(row)]);
            if (std::size_t(row) + 1 < starts.size())
                QCOMPARE(r.next, starts[std::size_t(row) + 1]);
        }
        // Around the split CR LF, every offset.
        for (qsizetype at = PaneModel::kPieceSize - 20;
             at < qMin(reference.size(), PaneModel::kPieceSize + 20); ++at) {
            auto it = std::upper_bound(starts.begin(), starts.end(), at);
            qint64 expected = qint64(it - starts.begin()) - 1;
            const bool endOfLine =
                at == reference.size() || reference[at] == '\r' || reference[at] == '\n';
            if (endOfLine && expected > 0 && at == starts[std::size_t(expected)] &&
                reference[at - 1] != '\r' && reference[at - 1] != '\n')
                --expected; // a caret after a full row stays on it
            if (reference[at] == '\n' && reference[at - 1] == '\r')
                continue;
            QCOMPARE(index.rowOf(at), expected);
        }
    };
    check();
    for (const auto &[pos, with] : edits) {
        splice(pane, pos, 7, with);
        reference.replace(pos, 7, with);
        check();
    }
    // A piece that no longer follows a CR, and deleting all.
    splice(pane, PaneModel::kPieceSize - 3, 1, "");
    reference.remove(PaneModel::kPieceSize - 3, 1);
    check();
    // Small pieces in a row, as edits made while a send held the pane leave them, then one of
    // them deleted whole: the pieces on both sides of it join, and the index must hear of every
    // piece that changed.
    const qsizetype at = reference.size() / 3;
    pane.splice(at, 0, {"ab\n", "cd\r", "\nef", "gh\n", "ij"});
    reference.insert(at, "ab\ncd\r\nefgh\nij");
    check();
    pane.splice(at + 3, 3, {});
    reference.remove(at + 3, 3);
    check();
    splice(pane, 0, pane.size(), "");
    reference.clear();
    check();
}

void TerminalCoreTest::paneIndexMarks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<qsizetype>("slice"); // bytes indexed per sync()
    // Small pieces hold a few thousand lines each, so that every row and every offset can be
    // checked while lookups still cross many marks and pieces.
    QTest::newRow("empty lines") << QByteArray(40000, '\n') << 80 << 7 << qsizetype(1000);
    // With "xy" first, every inner line starts after a CR LF, a slice of 772 stops between the
    // CR and the LF before the line that gets the second mark (at 773), and the pieces of 16384
    // bytes part the CR LF at their first boundary.
    QTest::newRow("CR LF lines cut before marks")
        << "xy" + QByteArray("a\r\n").repeated(16000) << 80 << 1 << qsizetype(772);
    QRandomGenerator rng(9);
    QByteArray wrapping, exact;
    const char *ends[] = {"\r\n", "\n", "\r"};
    while (wrapping.size() < 60000)
        wrapping += QByteArray(rng.bounded(30), 'w') + ends[rng.bounded(3)];
    QTest::newRow("lines over many rows") << wrapping << 4 << 3 << qsizetype(4097);
    // Lines of exactly one or two rows (and after the change, of two or four): no empty row
    // after them. Lone CRs among them.
    while (exact.size() < 50000)
        exact += QByteArray(8 * rng.bounded(1, 3), 'e') + ends[rng.bounded(3)];
    QTest::newRow("lines that fill their rows") << exact << 8 << 4 << qsizetype(3000);
}

void TerminalCoreTest::paneIndexMarks()
{
    // An index that lags behind and catches up in slices, then a width change and edits inside
    // pieces: every row's start and every offset's row agree with a plain count throughout.
    QFETCH(QByteArray, bytes);
    QFETCH(int, cols);
    QFETCH(int, newCols);
    QFETCH(qsizetype, slice);
    PaneModel pane(nullptr, 16384);
    PaneIndex index;
    index.setModel(&pane);
    index.setColumns(cols);
    pane.append(bytes);
    QByteArray reference = bytes;
    // Every row and every offset when `whole`; else every row of the last 600 (where a lagging
    // index stopped and resumed) and a spread of the others.
    auto check = [&](bool whole) {
        const QByteArray indexed = reference.left(index.indexedSize());
        const std::vector<qsizetype> starts = plainRowStarts(indexed, index.columns());
        const auto rows = qint64(starts.size());
        QCOMPARE(index.rowCount(), rows);
        for (qint64 row = 0; row < rows; row += whole || row + 600 >= rows ? 1 : 17) {
            QCOMPARE(index.rowStart(row), starts[std::size_t(row)]);
            QCOMPARE(index.rowOf(starts[std::size_t(row)]), row);
        }
        QCOMPARE(index.rowStart(rows), starts.back());
        if (!whole)
            return;
        for (qsizetype at = 0; at <= indexed.size(); ++at) {
            if (at > 0 && at < indexed.size() && indexed[at] == '\n' && indexed[at - 1] == '\r') {
                // The LF of a CR LF goes with its CR.
                QCOMPARE(index.rowOf(at), index.rowOf(at - 1));
                continue;
            }
            const auto it = std::upper_bound(starts.begin(), starts.end(), at);
            QCOMPARE(index.rowOf(at), qint64(it - starts.begin()) - 1);
        }
    };
    for (int slices = 0; !index.sync(slice); ++slices) {
        QVERIFY(index.indexedSize() < pane.size());
        if (slices % 4 == 1)
            check(false);
    }
    check(true);
    index.setColumns(newCols);
    check(true);
    // An edit inside the second piece, one that joins two lines at a piece's start, and one that
    // cuts a CR LF near the end.
    const std::pair<qsizetype, QByteArray> edits[] = {
        {20000, "\r\n\n\r" + QByteArray(300, 'z') + "\n"}, {16384, ""}, {reference.size() - 2, ""}};
    for (const auto &[pos, with] : edits) {
        splice(pane, pos, 1, with);
        reference.replace(pos, 1, with);
        QCOMPARE(pane.bytes(), reference);
        index.sync();
        check(&with == &edits[std::size(edits) - 1].second);
    }
}

void TerminalCoreTest::paneIndexLookupsWalkFewLines()
{
    // Eight pieces of 1 MiB: four of empty lines, then lines of "a\r\n" (the boundary at 5 MiB
    // falls after an "a", the one at 6 MiB between a CR and its LF). Every line takes one row, so
    // the answers follow from the layout. Walking a piece's lines from its start took half a
    // million steps a lookup on average, 70 s for these 20000; from the mark before the row it
    // takes at most 256, tens of milliseconds for all of them.
    constexpr qsizetype kEmpty = 4 * PaneModel::kPieceSize;
    constexpr qsizetype kLines = 4 * PaneModel::kPieceSize / 3;
    PaneModel pane;
    pane.append(QByteArray(kEmpty, '\n'));
    pane.append(QByteArray("a\r\n").repeated(kLines));
    QCOMPARE(pane.pieceCount(), 8);
    PaneIndex index;
    index.setModel(&pane);
    index.setColumns(80);
    QVERIFY(index.sync());
    QCOMPARE(index.rowCount(), kEmpty + kLines + 1);
    auto startOf = [&](qint64 row) { return row < kEmpty ? row : kEmpty + 3 * (row - kEmpty); };
    auto rowAt = [&](qsizetype at) { return at < kEmpty ? at : kEmpty + (at - kEmpty) / 3; };
    QRandomGenerator rng(11);
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < 10000; ++k) {
        const qint64 row = rng.bounded(index.rowCount());
        QCOMPARE(index.rowStart(row), startOf(row));
        const qsizetype at = rng.bounded(pane.size() + 1);
        QCOMPARE(index.rowOf(at), rowAt(at));
    }
    const qint64 ms = timer.elapsed();
    qInfo("20000 lookups: %lld ms", ms);
    // Loose on purpose: only the walk over whole pieces comes near it.
    QVERIFY2(ms < 20000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

void TerminalCoreTest::comparison_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("identical");
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("letter case") << QByteArray("Hello") << QByteArray("hello") << false;
    QTest::newRow("final line break") << QByteArray("abc\r\n") << QByteArray("abc") << false;
    // Both arrays need their length given, or they would end at the NUL and compare as equal.
    QTest::newRow("NUL byte") << QByteArray("a\0b", 3) << QByteArray("a\0c", 3) << false;
    QTest::newRow("NUL vs end") << QByteArray("a\0", 2) << QByteArray("a") << false;
    QTest::newRow("blanks not trimmed") << QByteArray(" x") << QByteArray("x") << false;
    // Every 77th byte is overwritten with a value that runs through all 256, NUL and the break
    // characters included.
    QByteArray big(1 << 20, 'q');
    for (int i = 0; i < big.size(); i += 77)
        big[i] = char(i % 256);
    // Built from pointer and size to get a deep copy. A plain copy would share its memory with the
    // first array.
    QTest::newRow("identical 1 MB") << big << QByteArray(big.constData(), big.size()) << true;
    QByteArray bigOff = big;
    // Writing detaches this array from big, which stays as it was. The sizes are equal and the
    // single difference is at the very end, so the comparison has to go all the way.
    bigOff[bigOff.size() - 1] = 'Z';
    QTest::newRow("1 MB, last byte") << big << bigOff << false;
}

void TerminalCoreTest::comparison()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, identical);
    TerminalModel m;
    m.pane(Side::A).append(a);
    m.pane(Side::B).append(b);
    QCOMPARE(m.panesIdentical(), identical);
    QCOMPARE(
        TerminalModel::comparisonText(m.panesIdentical()),
        identical
            ? QStringLiteral("Successfully, received and transmited string/files identicals...")
            : QStringLiteral("Error, received and transmited string/files differents..."));
}

void TerminalCoreTest::portNumbers_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("reservations");
    QTest::addColumn<PortMap>("expected");
    const QStringList devs = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0"};
    QTest::newRow("plain order") << devs << QString()
                                 << QMap<int, QString>{{1, "/dev/ttyS0"},
                                                       {2, "/dev/ttyS1"},
                                                       {3, "/dev/ttyUSB0"},
                                                       {4, "/dev/ttyACM0"}};
    // Ports 2 and 4 are fixed first, and the remaining devices take the free numbers in order:
    // ttyS0 gets 1, ttyS1 gets 3 and ttyACM0 gets 5. ttyUSB0 is already reserved and is not listed
    // twice, and a reserved path need not be among the devices.
    QTest::newRow("reserved first, others fill gaps")
        << devs << QStringLiteral("2=/dev/ttyUSB0;4=/tmp/ttyV0")
        << QMap<int, QString>{{1, "/dev/ttyS0"},
                              {2, "/dev/ttyUSB0"},
                              {3, "/dev/ttyS1"},
                              {4, "/tmp/ttyV0"},
                              {5, "/dev/ttyACM0"}};
    // Skipped are a port that is no number, ports outside 1 to 256, an entry without path or
    // without port, one without an equals sign and an empty one. Of two valid entries for port 3
    // the first wins.
    QTest::newRow("malformed entries ignored")
        << QStringList{"/dev/ttyS0"} << QStringLiteral("x=/a;0=/b;257=/c;3=;=/d;junk;;3=/e;3=/f")
        << QMap<int, QString>{{1, "/dev/ttyS0"}, {3, "/e"}};
    QTest::newRow("no devices") << QStringList{} << QString() << QMap<int, QString>{};
    QStringList many;
    // With port 256 reserved, 255 numbers are left, which go to ttyS0 up to ttyS254. The last 45
    // of the 300 devices get none.
    for (int i = 0; i < 300; ++i)
        many << QStringLiteral("/dev/ttyS%1").arg(i);
    QMap<int, QString> capped;
    for (int k = 1; k <= 256; ++k)
        capped.insert(k,
                      k == 256 ? QStringLiteral("/r") : QStringLiteral("/dev/ttyS%1").arg(k - 1));
    QTest::newRow("capped at 256") << many << QStringLiteral("256=/r") << capped;
}

void TerminalCoreTest::portNumbers()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, reservations);
    // The alias is needed here: the comma in QMap<int, QString> would split the macro's argument
    // in two.
    QFETCH(PortMap, expected);
    QCOMPARE(ComPorts::assign(devices, reservations), expected);
}

void TerminalCoreTest::deviceScan()
{
    // A fake /dev: each family counts up from 0 and stops at the first gap.
    const QString dev = m_dir.filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(dev));
    // ttyS3 is left out because ttyS2 is missing, and ttyUSB1 because its family has no 0. ttyAMA0
    // is not reported either. Ordinary empty files are enough to stand for devices.
    for (const char *n : {"ttyS0", "ttyS1", "ttyS3", "ttyUSB1", "ttyACM0", "ttyACM1", "ttyAMA0"})
        writeFile(QStringLiteral("dev/") + QLatin1String(n), {});
    QCOMPARE(ComPorts::scanDevices(dev),
             (QStringList{dev + "/ttyS0", dev + "/ttyS1", dev + "/ttyACM0", dev + "/ttyACM1"}));
    // The two numbers just outside the range of 1 to 256 give an empty path.
    QCOMPARE(ComPorts::systemDevice(0), QString());
    QCOMPARE(ComPorts::systemDevice(257), QString());
    // The reservations are read from the environment when a port is looked up, so the variable has
    // to be set before the call. It is removed afterwards to keep it out of later lookups.
    qputenv("KELVO_COM_PORTS", "200=/tmp/reserved-for-test");
    QCOMPARE(ComPorts::systemDevice(200), QStringLiteral("/tmp/reserved-for-test"));
    qunsetenv("KELVO_COM_PORTS");
}

void TerminalCoreTest::lineReadBack_data()
{
    QTest::addColumn<SerialSettings>("settings");
    QTest::addColumn<LineSettings>("device"); // what the device reports back
    QTest::addColumn<bool>("taken");
    auto asked = [](qint32 rate, Databits d, Stopbits s, Parity p) {
        SerialSettings settings;
        settings.portNum = 1;
        settings.baudrate = rate;
        settings.databits = d;
        settings.stopbits = s;
        settings.parity = p;
        return settings;
    };
    // Flow control is off unless a row says otherwise; only the last row turns it on.
    auto line = [](qint32 rate, int dataBits, bool twoStop, Parity p, bool flow = false) {
        return LineSettings{rate, dataBits, twoStop, p, flow};
    };
    const SerialSettings plain = asked(115200, Databits::db8, Stopbits::sb1, Parity::paNone);
    QTest::newRow("as asked") << plain << line(115200, 8, false, Parity::paNone) << true;
    // 184 off 115200 is about 0.16 percent and still accepted. The swapped rates in the next rows
    // are off by about 2.9 and 10 percent and must be refused.
    QTest::newRow("rate the divider makes, 0.2% off")
        << plain << line(115384, 8, false, Parity::paNone) << true;
    QTest::newRow("56000 swapped for 57600")
        << asked(56000, Databits::db8, Stopbits::sb1, Parity::paNone)
        << line(57600, 8, false, Parity::paNone) << false;
    QTest::newRow("256000 swapped for 230400")
        << asked(256000, Databits::db8, Stopbits::sb1, Parity::paNone)
        << line(230400, 8, false, Parity::paNone) << false;
    QTest::newRow("7 data bits run as 8")
        << asked(9600, Databits::db7, Stopbits::sb1, Parity::paNone)
        << line(9600, 8, false, Parity::paNone) << false;
    QTest::newRow("1.5 stop bits are two stop bits with 5 data bits")
        << asked(9600, Databits::db5, Stopbits::sb15, Parity::paNone)
        << line(9600, 5, true, Parity::paNone) << true;
    QTest::newRow("second stop bit dropped")
        << asked(9600, Databits::db8, Stopbits::sb2, Parity::paNone)
        << line(9600, 8, false, Parity::paNone) << false;
    QTest::newRow("mark parity") << asked(9600, Databits::db8, Stopbits::sb1, Parity::paMark)
                                 << line(9600, 8, false, Parity::paMark) << true;
    QTest::newRow("mark parity without its parity bit")
        << asked(9600, Databits::db8, Stopbits::sb1, Parity::paMark)
        << line(9600, 8, false, Parity::paNone) << false;
    QTest::newRow("odd run as even") << asked(9600, Databits::db8, Stopbits::sb1, Parity::paOdd)
                                     << line(9600, 8, false, Parity::paEven) << false;
    // All that was asked for matches, but flow control left on is reason enough to refuse the
    // line.
    QTest::newRow("hardware flow control left on")
        << plain << line(115200, 8, false, Parity::paNone, true) << false;
}

void TerminalCoreTest::lineReadBack()
{
    QFETCH(SerialSettings, settings);
    QFETCH(LineSettings, device);
    QFETCH(bool, taken);
    // The settings are first turned into the line they should produce and then compared with what
    // was read back, so the rule is tested without opening a port.
    QCOMPARE(SerialLine::taken(SerialLine::asked(settings), device), taken);
}

void TerminalCoreTest::signalPipeModes()
{
    // A null new action makes sigaction report the current handler without changing it.
    auto isDefault = [](int s) {
        struct sigaction a = {};
        ::sigaction(s, nullptr, &a);
        return a.sa_handler == SIG_DFL;
    };
    // Runs on every way out, including a failed check that returns early, so that no handler stays
    // behind for the rest of the process.
    const auto restore = qScopeGuard([] {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
    });
    {
        // The window's: every signal asks again, and once the pipe is gone a signal is dropped
        // rather than cut the teardown short.
        auto pipe = std::make_unique<SignalPipe>(SignalPipe::Mode::Quit);
        QSignalSpy arrived(pipe.get(), &SignalPipe::arrived);
        ::raise(SIGTERM);
        // raise runs the handler at once, but arrived reaches the spy through the event loop,
        // hence the waiting form.
        QTRY_COMPARE(arrived.count(), 1);
        ::raise(SIGINT);
        ::raise(SIGINT);
        // Asks for one more arrival at least, not for an exact count, because two signals raised
        // back to back may be reported as one.
        QTRY_VERIFY(arrived.count() >= 2);
        QVERIFY(!isDefault(SIGINT) && !isDefault(SIGTERM));
        pipe.reset();
        ::raise(SIGTERM); // ends this test unless it is dropped
        ::raise(SIGINT);
        QVERIFY(!isDefault(SIGTERM));
    }
    {
        // A command-line run's: the first signal asks and leaves a second of its kind its default
        // action, which ends a run whose clean end hangs; once the pipe is gone all is as before.
        SignalPipe pipe(SignalPipe::Mode::Interrupt);
        QSignalSpy arrived(&pipe, &SignalPipe::arrived);
        QVERIFY(!isDefault(SIGINT) && !isDefault(SIGTERM));
        ::raise(SIGINT);
        QTRY_COMPARE(arrived.count(), 1);
        // The handler is only looked up. Raising SIGINT a second time would now end the test
        // program, and SIGTERM, which has not come in yet, must still be handled.
        QVERIFY(isDefault(SIGINT));
        QVERIFY(!isDefault(SIGTERM));
    }
    QVERIFY(isDefault(SIGINT) && isDefault(SIGTERM));
}

} // namespace kelvo

// Provides a main with a QCoreApplication, which is enough for the event loop and needs no
// display. The moc include after it is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(kelvo::TerminalCoreTest)

#include "tst_terminal_core.moc"
