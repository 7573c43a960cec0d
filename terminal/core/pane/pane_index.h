#pragma once

#include <QObject>
#include <limits>
#include <utility>
#include <vector>

namespace kelvo {

class PaneModel;

// Where the rows of a pane are, without a copy of its text: for each stored piece of a PaneModel
// a handful of numbers (line breaks, the lengths of its first and last line, the rows of the lines
// in between) and a mark every kMarkLines lines, from which any row's first byte and any byte's row
// are found by walking the pieces and scanning at most kMarkLines lines of one of them.
//
// A row is what one line of the view shows: up to columns() bytes of a line. CR LF, a lone CR and a
// lone LF each end a line; a line of n bytes takes max(1, ceil(n / columns)) rows, so a line that
// exactly fills its rows ends with no empty row after it. Every byte takes one column, which keeps
// the count arithmetic; the view shows control bytes as one-cell pictures to match.
//
// Appended bytes are indexed lazily by sync(), in bounded slices, so appending stays cheap and a
// flood is indexed on the view's timer; edits re-index only the pieces they touched.
class PaneIndex : public QObject {
    Q_OBJECT
public:
    explicit PaneIndex(QObject *parent = nullptr);

    void setModel(const PaneModel *model);
    // The row width in bytes. A change re-indexes everything already indexed.
    void setColumns(int columns);
    int columns() const { return m_columns; }

    // Indexes appended bytes, at most `budget` of them; returns whether all are indexed now.
    bool sync(qsizetype budget = std::numeric_limits<qsizetype>::max());
    // Bytes from the start that the index covers; the rest waits for sync().
    qsizetype indexedSize() const;
    bool upToDate() const;

    // Rows of the indexed bytes (at least 1: an empty pane shows one empty row).
    qint64 rowCount() const;
    // Offset of the first byte of `row` (clamped to the rows there are).
    qsizetype rowStart(qint64 row) const;
    // The row where a caret before byte `offset` stands. A caret at the end of a line that
    // exactly fills its last row stays on that row.
    qint64 rowOf(qsizetype offset) const;

    struct Row {
        qsizetype start = 0;  // first byte
        qsizetype length = 0; // bytes shown (no line break among them)
        qsizetype next = 0;   // first byte of the following row
    };
    // The row that begins at `start`, which must be a row start (from rowStart() or a Row's next).
    Row rowAt(qsizetype start) const;

    static bool isBreak(char c) { return c == '\r' || c == '\n'; }

    // A piece's inner lines get a mark every this many lines, so that a lookup walks at most this
    // many lines past the mark it finds by binary search (long lines are few to a piece, and the
    // break finder reads their bytes 64 at a time). 256 short lines take it a microsecond or two,
    // and a mark costs 8 bytes: a 1 MiB piece of nothing but line breaks (4096 marks) spends
    // 32 KiB on them, 3 % of the piece; ordinary text far less.
    static constexpr qsizetype kMarkLines = 256;

private:
    // The inner line that starts at `offset` in its piece, with `rowsBefore` rows of inner lines
    // before it. 32 bits each: a piece holds a MiB, and rows never outnumber bytes.
    struct Mark {
        quint32 offset = 0;
        quint32 rowsBefore = 0;
    };
    struct Summary {
        qsizetype scanned = 0;        // bytes of the piece indexed so far
        qsizetype breaks = 0;         // line breaks in them
        qsizetype headLen = 0;        // bytes before the first break (all, without a break)
        qsizetype firstBreak = -1;    // offset of the first break's first byte
        qsizetype firstLineStart = 0; // offset of the first byte after the first break
        qint64 midRows = 0;           // rows of the lines between the first and the last break
        qsizetype tailStart = 0;      // offset of the first byte after the last break
        qsizetype tailLen = 0;        // bytes after the last break so far
        bool headSkip = false;        // starts with the LF of a CR LF split between two pieces
        bool lastCr = false;          // the last indexed byte is a CR
        std::vector<Mark> marks;      // inner lines 0, kMarkLines, 2 kMarkLines... once ended
    };
    // What the pieces before one add up to: finished rows and the line still open at its start.
    struct Walk {
        qint64 rowsDone = 0;
        qsizetype openStart = 0;
        qsizetype openLen = 0;
    };

    void onReset();
    void onPiecesReplaced(qsizetype first, qsizetype removed, qsizetype added);
    void scan(std::size_t i, qsizetype upTo);
    void rescan(std::size_t i);
    // Folds piece i into the walk; returns the rows its first line completes (0 without a break).
    qint64 step(Walk &w, std::size_t i) const;
    // The line left open at the end of piece i (which has a break) becomes the walk's open line.
    void openTail(Walk &w, std::size_t i) const;
    // The walk over pieces [0, end).
    Walk walkTo(std::size_t end) const;
    // The last mark of piece i at or before the inner row `row` / the piece offset `local`, as
    // {line start, rows before it}; the first inner line when there is none.
    std::pair<qsizetype, qint64> markAtRow(std::size_t i, qint64 row) const;
    std::pair<qsizetype, qint64> markAtOffset(std::size_t i, qsizetype local) const;
    qint64 rowsOf(qsizetype length) const
    {
        return length == 0 ? 1 : (length + m_columns - 1) / m_columns;
    }

    const PaneModel *m_model = nullptr;
    std::vector<Summary> m_summaries; // one per piece, from the first; the last may be partial
    int m_columns = 80;
};

} // namespace kelvo
