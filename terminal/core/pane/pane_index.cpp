/*
 * Translates between byte offsets and wrapped rows using one Summary per piece. sync() and the
 * edit handler fill the summaries through scan(), which can stop and resume anywhere in a piece.
 * Lookups add up the summaries of the earlier pieces with step() and openTail(), carrying along
 * the line that is still open at a piece border, and read bytes only in the piece where the answer
 * lies. Every summary except the last covers its whole piece, and indexedSize() depends on that.
 */
#include "core/pane/pane_index.h"

#include "core/pane/pane_model.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kelvo {

namespace {

// The next CR or LF in [from, end), or end: one pass over the bytes, 64 at a time where the
// processor has SSE2 (every x86-64 does), so that indexing a flood costs about as much as reading
// it once.
class BreakFinder {
public:
    explicit BreakFinder(const char *end) : m_end(end) {}
    // The 64-byte loop only detects that a block holds a break; the 16-byte loop then locates it.
    // The final loop takes the last bytes singly, so no load reaches past m_end.
    const char *next(const char *from) const
    {
#ifdef __SSE2__
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        auto breaks = [&](const char *at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            return _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
        };
        while (m_end - from >= 64) {
            const __m128i any = _mm_or_si128(_mm_or_si128(breaks(from), breaks(from + 16)),
                                             _mm_or_si128(breaks(from + 32), breaks(from + 48)));
            if (_mm_movemask_epi8(any) != 0)
                break;
            from += 64;
        }
        while (m_end - from >= 16) {
            // Bit i of the mask stands for byte i, so the lowest set bit is the first break: a
            // mask of 0b1000 gives from + 3.
            if (const int mask = _mm_movemask_epi8(breaks(from)); mask != 0)
                return from + __builtin_ctz(unsigned(mask));
            from += 16;
        }
#endif
        while (from < m_end && *from != '\r' && *from != '\n')
            ++from;
        return from;
    }

private:
    const char *m_end;
};

// Offset just past the break at `at` (CR LF counts as one).
qsizetype pastBreak(QByteArrayView data, qsizetype at)
{
    // A CR in the last byte of `data` counts as one byte here; an LF opening the next piece is
    // handled by headSkip.
    return at + (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n' ? 2 : 1);
}

} // namespace

PaneIndex::PaneIndex(QObject *parent) : QObject(parent) {}

void PaneIndex::setModel(const PaneModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_summaries.clear();
    if (m_model) {
        connect(m_model, &PaneModel::reset, this, &PaneIndex::onReset);
        connect(m_model, &PaneModel::piecesReplaced, this, &PaneIndex::onPiecesReplaced);
    }
}

// At least 1, since rowsOf() divides by it. Each piece is rescanned only as far as it was indexed,
// so a partial last piece stays partial.
void PaneIndex::setColumns(int columns)
{
    columns = qMax(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (std::size_t i = 0; i < m_summaries.size(); ++i)
        rescan(i);
}

void PaneIndex::onReset()
{
    m_summaries.clear();
}

// The arguments count pieces, not bytes. With 10 summaries, first 4, removed 2 and added 3,
// summaries 4 and 5 go, the new 4 to 6 are scanned in full, and the old 6, now 7, is rescanned.
void PaneIndex::onPiecesReplaced(qsizetype first, qsizetype removed, qsizetype added)
{
    const auto have = qsizetype(m_summaries.size());
    if (first >= have)
        return;
    if (first + removed >= have) {
        // The edit reaches the part still waiting to be indexed: index from there again.
        m_summaries.resize(std::size_t(first));
        return;
    }
    m_summaries.erase(m_summaries.begin() + first, m_summaries.begin() + first + removed);
    m_summaries.insert(m_summaries.begin() + first, std::size_t(added), Summary{});
    for (qsizetype i = first; i < first + added; ++i)
        scan(std::size_t(i), m_model->piece(i).size());
    // The piece after the edit may now follow a CR, or no longer.
    if (first + added < qsizetype(m_summaries.size()))
        rescan(std::size_t(first + added));
}

void PaneIndex::rescan(std::size_t i)
{
    const qsizetype upTo = m_summaries[i].scanned;
    m_summaries[i] = Summary{};
    scan(i, upTo);
}

// Continues from s.scanned to `upTo`, which must not exceed the piece's size. For "ab\r\ncd\rx" it
// ends with headLen 2, firstBreak 2, firstLineStart 4, one inner row with a mark at offset 4,
// tailStart 7 and tailLen 1.
void PaneIndex::scan(std::size_t i, qsizetype upTo)
{
    Summary &s = m_summaries[i];
    const QByteArrayView data = m_model->piece(qsizetype(i));
    const char *base = data.data();
    qsizetype p = s.scanned;
    // A leading LF belongs to a CR that ends the piece before, so that piece must not be empty.
    if (p == 0 && i > 0)
        s.lastCr = m_model->piece(qsizetype(i) - 1).back() == '\r';
    BreakFinder finder(base + upTo);
    while (p < upTo) {
        if (s.lastCr && base[p] == '\n') {
            // The second byte of a CR LF: the next line starts after it.
            s.lastCr = false;
            if (p == 0)
                s.headSkip = true;
            if (s.breaks == 1 && s.firstLineStart == p)
                s.firstLineStart = p + 1;
            if (s.breaks > 0)
                s.tailStart = p + 1;
            ++p;
            continue;
        }
        s.lastCr = false;
        // When the slice ends before a break, the line stays open and its length grows on the next
        // call: 60 bytes, then 40, make 100.
        const qsizetype n = finder.next(base + p) - (base + p);
        (s.breaks == 0 ? s.headLen : s.tailLen) += n;
        p += n;
        if (p == upTo)
            break;
        if (s.breaks == 0) {
            s.firstBreak = p;
            s.firstLineStart = p + 1;
        } else {
            // The open line ends here: it is inner line number breaks - 1. Its start is final, as
            // the LF of a CR LF before it was passed over when it came, in this slice or the one
            // before. Past 4 GiB there are no marks (pieces never get there): lookups walk from
            // the last one.
            if ((s.breaks - 1) % kMarkLines == 0 &&
                s.tailStart <= std::numeric_limits<quint32>::max())
                s.marks.push_back({quint32(s.tailStart), quint32(s.midRows)});
            s.midRows += rowsOf(s.tailLen);
        }
        ++s.breaks;
        s.tailStart = p + 1;
        s.tailLen = 0;
        s.lastCr = base[p] == '\r';
        ++p;
    }
    s.scanned = upTo;
}

// With a budget of 100 and 60 bytes left in the last summarised piece, it finishes that piece and
// spends 40 on the next.
bool PaneIndex::sync(qsizetype budget)
{
    if (!m_model)
        return true;
    while (budget > 0) {
        if (m_summaries.empty() || m_summaries.back().scanned ==
                                       m_model->piece(qsizetype(m_summaries.size()) - 1).size()) {
            if (qsizetype(m_summaries.size()) >= m_model->pieceCount())
                return true;
            m_summaries.emplace_back();
        }
        const std::size_t i = m_summaries.size() - 1;
        const qsizetype size = m_model->piece(qsizetype(i)).size();
        const qsizetype take = qMin(budget, size - m_summaries[i].scanned);
        scan(i, m_summaries[i].scanned + take);
        budget -= take;
    }
    return upToDate();
}

qsizetype PaneIndex::indexedSize() const
{
    if (!m_model || m_summaries.empty())
        return 0;
    return m_model->pieceStart(qsizetype(m_summaries.size()) - 1) + m_summaries.back().scanned;
}

bool PaneIndex::upToDate() const
{
    return !m_model || indexedSize() == m_model->size();
}

// Must run before openTail(), which overwrites the open line. At 80 columns, 50 open bytes and a
// head of 40 make a line of 90, so 2 rows.
qint64 PaneIndex::step(Walk &w, std::size_t i) const
{
    const Summary &s = m_summaries[i];
    const qsizetype start = m_model->pieceStart(qsizetype(i));
    if (s.headSkip)
        w.openStart = start + 1;
    if (s.breaks == 0) {
        w.openLen += s.headLen;
        return 0;
    }
    return rowsOf(w.openLen + s.headLen);
}

void PaneIndex::openTail(Walk &w, std::size_t i) const
{
    w.openStart = m_model->pieceStart(qsizetype(i)) + m_summaries[i].tailStart;
    w.openLen = m_summaries[i].tailLen;
}

PaneIndex::Walk PaneIndex::walkTo(std::size_t end) const
{
    Walk w;
    for (std::size_t i = 0; i < end; ++i) {
        const qint64 firstLine = step(w, i);
        if (m_summaries[i].breaks == 0)
            continue;
        w.rowsDone += firstLine + m_summaries[i].midRows;
        openTail(w, i);
    }
    return w;
}

std::pair<qsizetype, qint64> PaneIndex::markAtRow(std::size_t i, qint64 row) const
{
    const Summary &s = m_summaries[i];
    // Finds the first mark beyond `row` and steps back one: with rowsBefore of 0, 300 and 610, row
    // 450 gets the mark at 300. The values rise strictly, as a line takes at least one row.
    const auto it = std::upper_bound(s.marks.begin(), s.marks.end(), row,
                                     [](qint64 r, const Mark &m) { return r < m.rowsBefore; });
    if (it == s.marks.begin())
        return {s.firstLineStart, 0};
    return {qsizetype(std::prev(it)->offset), qint64(std::prev(it)->rowsBefore)};
}

std::pair<qsizetype, qint64> PaneIndex::markAtOffset(std::size_t i, qsizetype local) const
{
    const Summary &s = m_summaries[i];
    const auto it = std::upper_bound(s.marks.begin(), s.marks.end(), local,
                                     [](qsizetype at, const Mark &m) { return at < m.offset; });
    if (it == s.marks.begin())
        return {s.firstLineStart, 0};
    return {qsizetype(std::prev(it)->offset), qint64(std::prev(it)->rowsBefore)};
}

// The open line counts even when empty, so "a\n" has 2 rows.
qint64 PaneIndex::rowCount() const
{
    const Walk w = walkTo(m_summaries.size());
    return w.rowsDone + rowsOf(w.openLen);
}

qsizetype PaneIndex::rowStart(qint64 row) const
{
    row = qMax<qint64>(0, row);
    Walk w;
    for (std::size_t i = 0; i < m_summaries.size(); ++i) {
        const qint64 firstLine = step(w, i);
        const Summary &s = m_summaries[i];
        if (s.breaks == 0)
            continue;
        // The row is in the line that this piece's first break ends, which may have begun pieces
        // earlier. At 80 columns, with openStart 1000 and 12 rows done, row 14 starts at 1160.
        if (row < w.rowsDone + firstLine)
            return w.openStart + (row - w.rowsDone) * m_columns;
        w.rowsDone += firstLine;
        const qsizetype start = m_model->pieceStart(qsizetype(i));
        if (row < w.rowsDone + s.midRows) {
            // Somewhere among this piece's inner lines: walk them from the mark before it.
            const QByteArrayView data = m_model->piece(qsizetype(i));
            BreakFinder finder(data.data() + s.scanned);
            const auto [markStart, markRows] = markAtRow(i, row - w.rowsDone);
            qint64 target = row - w.rowsDone - markRows;
            qsizetype ls = markStart;
            for (;;) {
                const qsizetype be = finder.next(data.data() + ls) - data.data();
                const qint64 rows = rowsOf(be - ls);
                if (target < rows || be >= s.scanned)
                    return start + ls + qMin(target, rows - 1) * m_columns;
                target -= rows;
                ls = pastBreak(data, be);
            }
        }
        w.rowsDone += s.midRows;
        openTail(w, i);
    }
    // A row past the end gives the start of the last row.
    const qint64 k = qMin(row - w.rowsDone, rowsOf(w.openLen) - 1);
    return w.openStart + k * m_columns;
}

qint64 PaneIndex::rowOf(qsizetype offset) const
{
    if (!m_model || m_summaries.empty())
        return 0;
    const qsizetype limit = indexedSize();
    offset = qBound<qsizetype>(0, offset, limit);
    // The LF of a CR LF belongs with its CR, at the end of the line before.
    if (offset > 0 && offset < limit && m_model->at(offset) == '\n' &&
        m_model->at(offset - 1) == '\r')
        --offset;
    const bool atEnd = offset == limit || isBreak(m_model->at(offset));
    auto rowInLine = [&](qsizetype col) {
        col = qMax<qsizetype>(0, col);
        qint64 r = col / m_columns;
        // At 80 columns, a caret at the end of a 160-byte line has col / 80 = 2 but stays on row
        // 1; in a longer line the same column is on row 2.
        if (atEnd && col > 0 && col % m_columns == 0)
            --r;
        return r;
    };
    const auto last = qsizetype(m_summaries.size()) - 1;
    // An offset at the end of the indexed bytes can fall in a piece that has no summary yet, so
    // the last summarised one is used.
    const std::size_t k = std::size_t(qMin(m_model->pieceIndexAt(offset), last));
    Walk w = walkTo(k);
    const qint64 firstLine = step(w, k);
    const Summary &s = m_summaries[k];
    const qsizetype start = m_model->pieceStart(qsizetype(k));
    const qsizetype local = offset - start;
    if (s.breaks == 0 || local <= s.firstBreak)
        return w.rowsDone + rowInLine(offset - w.openStart);
    w.rowsDone += firstLine;
    // Among the inner lines or in the last one: walk from the mark before it.
    const QByteArrayView data = m_model->piece(qsizetype(k));
    BreakFinder finder(data.data() + s.scanned);
    const auto [markStart, markRows] = markAtOffset(k, local);
    w.rowsDone += markRows;
    qsizetype ls = markStart;
    for (;;) {
        const qsizetype be = finder.next(data.data() + ls) - data.data();
        if (local <= be)
            return w.rowsDone + rowInLine(local - ls);
        w.rowsDone += rowsOf(be - ls);
        // Limited to the indexed bytes: if the last of them is a CR whose LF is not indexed yet,
        // `ls` must not pass the finder's end.
        ls = pastBreak(data.first(s.scanned), be);
    }
}

PaneIndex::Row PaneIndex::rowAt(qsizetype start) const
{
    Row row;
    row.start = start;
    const qsizetype limit = indexedSize();
    // Two bytes beyond the width let a CR LF after a full row be seen. At 80 columns, 80 bytes and
    // a CR LF give length 80 and next = start + 82, so no empty row follows. At the end of the
    // indexed bytes, next equals start.
    const QByteArray data = m_model->read(start, qMin<qsizetype>(m_columns + 2, limit - start));
    qsizetype n = 0;
    while (n < data.size() && n < m_columns && !isBreak(data[n]))
        ++n;
    row.length = n;
    row.next = start + (n < data.size() && isBreak(data[n]) ? pastBreak(data, n) : n);
    return row;
}

} // namespace kelvo
