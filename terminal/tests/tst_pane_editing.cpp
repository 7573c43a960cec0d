/*
 * Runs scripted edits, caret moves and hex dump rows against the pane classes without a widget and
 * compares the resulting bytes and offsets with expected values. Table tests take their rows from
 * the data function of the same name, and the editing and caret tests work on a fresh Pane. The
 * model holds the bytes, the index splits them into rows, the cursor turns a move into a target
 * offset, and the editor holds the selection and changes the model. The index is synced after an
 * edit step, so that the next move sees rows that match the bytes.
 */
#include "core/pane/hex_row.h"
#include "core/pane/pane_cursor.h"
#include "core/pane/pane_editor.h"
#include "core/pane/pane_index.h"
#include "core/pane/pane_model.h"

#include <QSignalSpy>
#include <QtTest>

namespace kelvo {

// A pane's editing, caret movement and hex rows without a widget: the editor and the cursor over a
// real model and its row index, as the view drives them.
class PaneEditingTest : public QObject {
    Q_OBJECT
private slots:
    void editing_data();
    void editing();
    void caretMoves_data();
    void caretMoves();
    void verticalMovesKeepTheColumn();
    void editElsewhereMovesTheCaret();
    void hexRows_data();
    void hexRows();
    void hexRowPaintedLayout();
};

namespace {

// One pane as the view holds it: the bytes, their rows (10 columns), the editor and the cursor.
struct Pane {
    PaneModel model;
    PaneIndex index;
    PaneEditor editor;
    // Declared after the index and the editor, because members are built in declaration order and
    // the cursor takes both.
    PaneCursor cursor{index, editor};
    // Plays the part of the system clipboard. It holds bytes rather than text, so copy() converts
    // nothing.
    QByteArray clipboard;

    explicit Pane(const QByteArray &bytes)
    {
        // Expected offsets in the tables depend on this width: twenty bytes without a break fill
        // two rows, offsets 0 to 9 and 10 to 19.
        index.setColumns(10);
        index.setModel(&model);
        editor.setModel(&model);
        model.append(bytes);
        // Brings the rows up to date with the bytes just appended, so that a move can be computed
        // right after construction.
        index.sync();
    }
    // The cursor computes the offset and the editor is then set to it. With extend the anchor
    // stays and the caret end travels; without it both ends land on the target, which drops a
    // selection. The 3 is the page height in rows.
    void move(PaneCursor::Move m, bool extend = false)
    {
        const qsizetype to = cursor.target(m, extend, 3);
        editor.setSelection(extend ? editor.anchor() : to, to);
    }
    void copy()
    {
        // The model reads by start and length, so the end of the selection is turned into a
        // length.
        clipboard = model.read(editor.selectionStart(),
                               editor.selectionEnd() - editor.selectionStart());
    }
    // Converts the text first and then replaces the selection in a single call, so "t:XY" reaches
    // the editor as one edit. Text that converts to no bytes is dropped before the editor is
    // touched, which leaves a selection as it was.
    void type(const QString &text, bool pasted)
    {
        const QByteArray bytes = PaneEditor::bytesOf(text, pasted);
        if (!bytes.isEmpty())
            editor.replaceSelection(bytes, !pasted);
    }
};

} // namespace

void PaneEditingTest::editing_data()
{
    // Steps: "t:text" types, "p:text" pastes, "c:text" puts text on the clipboard, "enter", "bs",
    // "del", "undo", "all", "left", "right", "home" (to the start), "cut", "copy", "sins" (pastes
    // the clipboard), "sdel" (cuts), "shl" (extends the selection left).
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("after");
    auto row = [](const char *name, QByteArray before, QStringList steps, QByteArray after) {
        QTest::newRow(name) << before << steps << after;
    };
    row("typing", "", {"t:abc"}, "abc");
    row("typing after data", "x\r\ny", {"t:z"}, "x\r\nyz");
    row("Latin-1 character", "", {QString::fromUtf8("t:\u00e9")}, "\xe9");
    row("outside Latin-1 is ?", "a", {QString::fromUtf8("t:\u20ac")}, "a?");
    // The length is passed because a plain C string would end at the NUL and leave the pane empty.
    row("after NUL", QByteArray("\0", 1), {"t:b"}, QByteArray("\0b", 2));
    row("Enter is CR LF", "x", {"enter", "t:y"}, "x\r\ny");
    row("Backspace takes a CR LF whole", "ab\r\n", {"bs"}, "ab");
    // A CR without an LF counts as a break of its own: the first Backspace removes it and the
    // second removes the "b".
    row("Backspace takes a lone CR", "ab\r", {"bs", "bs"}, "a");
    row("Delete takes a CR LF whole", "a\r\nb", {"home", "del"}, "\r\nb");
    // The caret goes from 4 to 3, then over both break bytes to 1, so Backspace removes the "a". A
    // step of one byte would have stopped at 2, between CR and LF.
    row("moving left over a CR LF", "a\r\nb", {"left", "left", "bs"}, "\r\nb");
    // The lone LF and the lone CR each become CR LF, and the euro sign, which Latin-1 lacks,
    // becomes one "?".
    row("paste makes breaks CR LF", "", {QString::fromUtf8("p:p\nq\u20acr\rs")}, "p\r\nq?r\r\ns");
    row("Shift+Insert pastes", "a", {"c:xy", "sins"}, "axy");
    row("undo typing as one step", "abc", {"t:XY", "undo"}, "abc");
    row("undo an Enter", "abc", {"enter", "undo"}, "abc");
    // The second undo reverts the first: "abc" goes to "ab" and back to "abc".
    row("undo twice takes it back", "ab", {"t:c", "undo", "undo"}, "abc");
    row("undo a paste", "ab", {"p:ZZ", "undo"}, "ab");
    row("select all, delete, undo", "hello", {"all", "del", "undo"}, "hello");
    row("select all and type", "hello", {"all", "t:j"}, "j");
    // Two extensions select "cd", the cut leaves "ab", and the paste at offset 0 gives "cdab".
    row("cut and paste back", "abcd", {"shl", "shl", "cut", "home", "sins"}, "cdab");
    row("Shift+Delete cuts", "abcd", {"shl", "sdel", "home", "sins"}, "dabc");
    // Moving right with everything selected collapses to the end at 4, so "x" is added there
    // instead of replacing the selection.
    row("copy leaves the bytes", "abcd", {"all", "copy", "right", "t:x", "sins"}, "abcdxabcd");
    // The selection covers 2 to 4 with the caret at 2. Left stays at its start, 2, and does not go
    // on to 1, so "x" lands between "b" and "c".
    row("left collapses a selection to its start", "abcd", {"shl", "shl", "left", "t:x"}, "abxcd");
}

void PaneEditingTest::editing()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, after);
    Pane pane(before);
    using Move = PaneCursor::Move;
    // A script starts with the caret after the last byte; one that needs another place begins with
    // "home" or "left".
    pane.move(Move::End);
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("t:"))) {
            pane.type(step.mid(2), false);
        } else if (step.startsWith(QLatin1String("p:"))) {
            pane.type(step.mid(2), true);
        } else if (step.startsWith(QLatin1String("c:"))) {
            pane.clipboard = step.mid(2).toLatin1();
        } else if (step == "enter") {
            // The break goes in as bytes, past the text conversion, but with the same flag as
            // typed text.
            pane.editor.replaceSelection("\r\n", true);
        } else if (step == "bs" || step == "del") {
            pane.editor.erase(step == "bs");
        } else if (step == "undo") {
            pane.editor.undo();
        } else if (step == "all") {
            pane.editor.setSelection(0, pane.model.size());
        } else if (step == "left" || step == "right" || step == "home" || step == "shl") {
            pane.move(step == "left"    ? Move::Left
                      : step == "right" ? Move::Right
                      : step == "home"  ? Move::Start
                                        : Move::Left,
                      step == "shl");
        } else if (step == "cut" || step == "sdel" || step == "copy") {
            // The bytes are copied before the cut replaces the selection with nothing, since
            // afterwards there would be no selection left to read.
            pane.copy();
            if (step != "copy")
                pane.editor.replaceSelection({}, false);
        } else if (step == "sins") {
            // The clipboard's bytes pass through the paste conversion as Latin-1, where a byte
            // maps to one character and back, so byte 0xE9 survives the trip.
            pane.type(QString::fromLatin1(pane.clipboard), true);
        } else {
            // A misspelt step fails the test under its own name instead of being skipped.
            QFAIL(qPrintable(step));
        }
        // The next step may compute a move from rows, so they are synced after every step, also
        // after one that changed no bytes.
        pane.index.sync();
    }
    QCOMPARE(pane.model.bytes(), after);
    // The caret never stands inside a CR LF.
    const qsizetype caret = pane.editor.caret();
    // The tests for both ends come first, so at(caret) and at(caret - 1) are read only for offsets
    // inside the model.
    QVERIFY(caret == 0 || caret == pane.model.size() || pane.model.at(caret) != '\n' ||
            pane.model.at(caret - 1) != '\r');
}

void PaneEditingTest::caretMoves_data()
{
    // The pane's rows are 10 columns wide; a page is 3 rows.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<PaneCursor::Move>("move");
    QTest::addColumn<qsizetype>("to");
    using Move = PaneCursor::Move;
    auto row = [](const char *name, QByteArray bytes, qsizetype from, Move move, qsizetype to) {
        QTest::newRow(name) << bytes << from << move << to;
    };
    // The rows start at 0, 5 and 10, the breaks are at 3 and 8, and the size is 15.
    const QByteArray lines = "one\r\ntwo\r\nthree";
    row("left over a CR LF", lines, 5, Move::Left, 3);
    row("right over a CR LF", lines, 3, Move::Right, 5);
    row("left at the start stays", lines, 0, Move::Left, 0);
    row("right at the end stays", lines, 15, Move::Right, 15);
    row("up from the first row stays there", lines, 2, Move::Up, 2);
    // Column 5 does not exist in the second row, which starts at 8 and holds two bytes, so the
    // caret goes to its end, 10.
    row("down to a shorter row's end", "abcdef\r\nab", 5, Move::Down, 10);
    row("row start", lines, 7, Move::RowStart, 5);
    row("row end stops before the break", lines, 5, Move::RowEnd, 8);
    // Without a break to stop before, the end of the row is 10, which is also the offset where the
    // next row starts.
    row("row end of a wrapped row", "0123456789abcdefghij", 3, Move::RowEnd, 10);
    row("row start of a wrapped row", "0123456789abcdefghij", 13, Move::RowStart, 10);
    row("start (Ctrl+Home)", lines, 9, Move::Start, 0);
    row("end (Ctrl+End)", lines, 1, Move::End, 15);
    // Each row is a letter and a CR, two bytes, so three rows down from 0 is offset 6.
    row("page down", "a\rb\rc\rd\re", 0, Move::PageDown, 6);
    row("page up past the top", "a\rb\rc\rd\re", 4, Move::PageUp, 0);
    row("word right to the next word", "alpha beta_2 gamma", 1, Move::WordRight, 6);
    row("word right over punctuation", "alpha, beta", 5, Move::WordRight, 7);
    row("word right stops at a line break", "alpha\r\nbeta", 0, Move::WordRight, 5);
    // From the break at 5 the move crosses CR LF and the two spaces in one go and lands on "beta"
    // at 9. The row before shows that a move begun inside the word stops at the break.
    row("word right over the break", "alpha\r\n  beta", 5, Move::WordRight, 9);
    row("word right at the end", "alpha", 3, Move::WordRight, 5);
    row("word left to this word's start", "alpha beta_2 gamma", 9, Move::WordLeft, 6);
    row("word left to the previous word", "alpha beta_2 gamma", 6, Move::WordLeft, 0);
    row("word left over the break", "alpha\r\nbeta", 7, Move::WordLeft, 5);
    row("word left to the line's start", "alpha\r\n  beta", 9, Move::WordLeft, 7);
    row("word left at the start", "alpha", 0, Move::WordLeft, 0);
    row("Latin-1 letters are word bytes", "caf\xe9 ol\xe9", 0, Move::WordRight, 5);
}

void PaneEditingTest::caretMoves()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, from);
    QFETCH(PaneCursor::Move, move);
    QFETCH(qsizetype, to);
    Pane pane(bytes);
    pane.editor.setSelection(from, from);
    // The target is compared directly and the caret is not moved.
    QCOMPARE(pane.cursor.target(move, false, 3), to);
}

// Rows start at 0, 9 and 13. The caret begins in column 6, and the short middle row clips it
// without making the cursor forget that column.
void PaneEditingTest::verticalMovesKeepTheColumn()
{
    using Move = PaneCursor::Move;
    Pane pane("abcdefg\r\nab\r\nabcdefg");
    pane.editor.setSelection(6, 6);
    pane.move(Move::Down);
    QCOMPARE(pane.editor.caret(), 11); // the short row's end
    pane.move(Move::Down);
    // 13 + 6 = 19.
    QCOMPARE(pane.editor.caret(), 19); // back in column 6
    // A horizontal move sets a new column.
    pane.move(Move::Left);
    // Left put the caret at 18, column 5. The short row clips it to 11 again, and the next move up
    // lands on 5.
    pane.move(Move::Up);
    QCOMPARE(pane.editor.caret(), 11);
    pane.move(Move::Up);
    QCOMPARE(pane.editor.caret(), 5);
    // Shift+Down extends the selection from where it stood.
    pane.move(Move::Down, true);
    QCOMPARE(pane.editor.selectionStart(), 5);
    QCOMPARE(pane.editor.selectionEnd(), 11);
}

void PaneEditingTest::editElsewhereMovesTheCaret()
{
    Pane pane("hello world");
    pane.editor.setSelection(6, 11);
    pane.type(QStringLiteral("there"), false);
    QVERIFY(pane.editor.isUndoAvailable());
    QSignalSpy elsewhere(&pane.editor, &PaneEditor::editedElsewhere);
    // Someone else's edit before the caret: the caret stays on its bytes, the undo goes.
    pane.model.splice(0, 5, {QByteArray("hi")});
    // The splice swaps five bytes for two ahead of the caret, so it moves from 11 to 11 - 5 + 2 =
    // 8, still after "there".
    QCOMPARE(elsewhere.count(), 1);
    QCOMPARE(pane.editor.caret(), 8);
    QVERIFY(!pane.editor.isUndoAvailable());
    // The editor's own edits are not someone else's.
    pane.type(QStringLiteral("!"), false);
    QCOMPARE(elsewhere.count(), 1);
    QCOMPARE(pane.model.bytes(), QByteArray("hi there!"));
    // Replacing the content as a whole forgets caret and selection.
    pane.model.setBytes("new");
    QCOMPARE(pane.editor.caret(), 0);
    QVERIFY(!pane.editor.hasSelection() && !pane.editor.isUndoAvailable());
}

void PaneEditingTest::hexRows_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("full row") << qint64(0) << QByteArray("Hello, pane!\r\n\0\xff", 16)
                              << QString::fromUtf8("00000000  48 65 6C 6C 6F 2C 20 70 61 6E 65 21 "
                                                   "0D 0A 00 FF  Hello, pane!...\u00ff");
    // Nine absent bytes leave three cells each, plus the gap of two: 29 spaces, so the characters
    // start in column 59 as in a full row.
    QTest::newRow("short row keeps the columns")
        << qint64(0x290) << QByteArray("cdefEND")
        << QStringLiteral("00000290  63 64 65 66 45 4E 44") + QString(9 * 3 + 2, u' ') +
               QStringLiteral("cdefEND");
    QTest::newRow("controls and C1 as dots")
        << qint64(0xabcdef10) << QByteArray("\x1b\x7f\x80\x9f\xa0 ", 6)
        << QStringLiteral("ABCDEF10  1B 7F 80 9F A0 20") + QString(10 * 3 + 2, u' ') +
               QString::fromUtf8("....\u00a0 ");
    // Even with no bytes the row is padded to column 59: 8 digits, a gap of 2, 16 pairs with 15
    // spaces between them (47), and a gap of 2.
    QTest::newRow("empty") << qint64(0) << QByteArray() << QStringLiteral("00000000").leftJustified(59);
}

void PaneEditingTest::hexRows()
{
    QFETCH(qint64, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString row = HexRow::text(offset, bytes);
    QCOMPARE(row, text);
    // Each byte's digits stand where the layout says, and are the lower-case dump's upper-cased.
    const QStringList pairs = hexBytes(bytes).split(u' ', Qt::SkipEmptyParts);
    for (int i = 0; i < bytes.size(); ++i)
        QCOMPARE(row.mid(HexRow::byteColumn(i), 2), pairs.at(i).toUpper());
    QCOMPARE(row.mid(HexRow::kCharsColumn).size(), bytes.size());
    // The second argument brackets the byte at that index, here the third.
    QCOMPARE(hexBytes(QByteArray("\x00\x0f\xff", 3), 2), QStringLiteral("00 0f [ff]"));
}

void PaneEditingTest::hexRowPaintedLayout()
{
    // Painted, the parts keep their order and never overlap: two cells of digits and at least half
    // a cell of gap per byte, the characters after the last byte, the whole within 66 cells.
    QCOMPARE(HexRow::paintedCell(0), 0.0);
    // Tracks the right edge of the part before, starting with the offset digits, so each check
    // compares a byte with its left neighbour.
    qreal end = HexRow::kOffsetDigits;
    for (int i = 0; i < HexRow::kBytes; ++i) {
        QVERIFY(HexRow::paintedCell(HexRow::byteColumn(i)) >= end + 0.5);
        end = HexRow::paintedCell(HexRow::byteColumn(i)) + 2;
    }
    QVERIFY(HexRow::paintedCell(HexRow::kCharsColumn) >= end + 1);
    QVERIFY(HexRow::paintedCell(HexRow::kCharsColumn) + HexRow::kBytes <= 66);
}

} // namespace kelvo

// These tests need no window system, so a core application is enough. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(kelvo::PaneEditingTest)
#include "tst_pane_editing.moc"
