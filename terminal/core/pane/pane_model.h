#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <vector>

#include "core/receive_space.h"

namespace kelvo {

// The bytes of one text pane. They are the truth: the comparison, the counters and every send read
// them, and the view only renders them.
//
// The bytes are kept in pieces of up to about 1 MiB, so appending never moves what is already
// stored: a pane fed in small chunks costs time in proportion to what arrives, never to what it
// holds (one contiguous buffer would be copied whole each time it doubles, a stall that grows with
// the pane). Edits cut pieces at the edit's ends and splice, so their cost depends on the pieces
// they touch, not on the pane; what an edit removes comes back as pieces that share storage with
// what was stored, which keeps an undo of "delete everything" free of copies.
//
// As a ReceiveSpace the pane lends a channel the free end of its last piece (or a fresh piece);
// append() of a view of that very memory takes the bytes where they are. A change made while the
// memory is out (a nested event loop) sets the lent piece aside first, so the channel's bytes stay
// valid and are copied as any others.
class PaneModel : public QObject, public ReceiveSpace {
    Q_OBJECT
public:
    static constexpr qsizetype kPieceSize = 1 << 20;
    using Pieces = std::vector<QByteArray>;

    // pieceSize: the most a piece holds. Only tests and fuzzers take less than kPieceSize, to
    // cross piece boundaries within a few kilobytes.
    explicit PaneModel(QObject *parent = nullptr, qsizetype pieceSize = kPieceSize);
    qsizetype pieceSize() const { return m_pieceSize; }

    // The whole content as one byte string (a copy when it spans several pieces).
    QByteArray bytes() const;
    // A copy of the bytes in [pos, pos + len), clipped to the content.
    QByteArray read(qsizetype pos, qsizetype len) const;
    // The same as pieces; whole pieces are shared rather than copied, so taking a snapshot of a
    // big range costs next to nothing.
    Pieces slice(qsizetype pos, qsizetype len) const;
    char at(qsizetype pos) const;
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Byte-for-byte equality with another pane.
    bool sameBytes(const PaneModel &other) const;

    // The stored pieces, for readers that index them (the view's row index).
    qsizetype pieceCount() const { return qsizetype(m_pieces.size()); }
    QByteArrayView piece(qsizetype i) const { return m_pieces[std::size_t(i)]; }
    qsizetype pieceStart(qsizetype i) const { return m_starts[std::size_t(i)]; }
    // Index of the piece holding byte `pos` (the last piece for pos == size()).
    qsizetype pieceIndexAt(qsizetype pos) const { return qsizetype(pieceAt(pos)); }

    // Calls fn(QByteArrayView) for the stored spans covering [from, to), in order.
    template <typename F> void forEachSpan(qsizetype from, qsizetype to, F &&fn) const
    {
        from = qMax<qsizetype>(0, from);
        to = qMin(to, m_size);
        if (from >= to)
            return;
        for (std::size_t i = pieceAt(from); i < m_pieces.size() && from < to; ++i) {
            const qsizetype start = m_starts[i];
            const qsizetype end = start + m_pieces[i].size();
            const qsizetype a = from - start;
            const qsizetype b = qMin(to, end) - start;
            if (b > a)
                fn(QByteArrayView(m_pieces[i].constData() + a, b - a));
            from = qMin(to, end);
        }
    }

    // The piece holding `data`, shared, for a reader elsewhere (another thread) that needs the
    // bytes after this call: nothing the pane does later (more bytes, edits, clear) changes or
    // frees them under it. `data` is a view of bytes just taken in; the answer is null when they
    // are not in the last piece, or when that piece is still being filled (sharing it would make
    // the pane lend fresh memory, or copy the piece, at the next append).
    QByteArray sharedPiece(QByteArrayView data) const;

    // Adds data at the end, unchanged.
    void append(QByteArrayView data);
    std::span<char> lend() override;
    void giveBack() override;
    // Full once a new piece could not be had (see MemoryHeadroom); clear() and setBytes() make
    // room again. Bytes appended while full are still kept.
    bool isFull() const override { return m_full; }
    void whenRoom(QObject *context, std::function<void()> fn) override;
    // Empties the pane.
    void clear();
    // Replaces the whole content (a loaded file).
    void setBytes(const QByteArray &data);
    // An edit made by the user in the view: len bytes at pos become the pieces `with`; returns
    // the bytes removed, as pieces.
    Pieces splice(qsizetype pos, qsizetype len, Pieces with);

    static qsizetype totalSize(const Pieces &pieces);

signals:
    // Bytes from `from` to the end are new; everything before is as it was.
    void appended(qsizetype from);
    // The content was replaced as a whole (cleared or loaded).
    void reset();
    // An edit (see splice()) changed the pieces [first, first + removed) into
    // [first, first + added); the pieces before and after are the same pieces as before.
    void piecesReplaced(qsizetype first, qsizetype removed, qsizetype added);
    // The user edited the content through a view (see splice()).
    void edited(qsizetype pos, qsizetype removed, qsizetype added);
    // The pane became full (isFull()), holding `size` bytes.
    void filled(qsizetype size);
    // A full pane has room again.
    void roomAgain();

private:
    // Less room than this at the end of the last piece, and a fresh piece is lent instead, so that
    // one read takes a good slice: 64 KiB of the usual 1 MiB piece.
    qsizetype leastRoom() const { return m_pieceSize / 16; }

    // The lent memory holds `n` received bytes: they become the pane's last bytes.
    void takeLent(qsizetype n);
    // A change other than taking the lent bytes is coming: the lent memory must stay untouched.
    void keepLent();
    std::size_t pieceAt(qsizetype pos) const;
    void restart(std::size_t fromPiece);
    // Makes `pos` fall on a piece boundary; returns the index of the piece starting there.
    std::size_t cutAt(qsizetype pos);
    // Joins piece i with the next one when both fit in one piece; returns whether it did.
    bool joinWithNext(std::size_t i);
    // A fresh piece for append(): one with the usual margin left if there is, else (full from
    // now on) the bytes that have arrived are kept all the same.
    QByteArray freshPiece(qsizetype least);
    void becomeFull();
    void makeRoom();

    qsizetype m_pieceSize;
    Pieces m_pieces;
    std::vector<qsizetype> m_starts; // offset of each piece's first byte
    qsizetype m_size = 0;
    bool m_lastOpen = false; // the last piece was allocated whole, its free space at its end
    bool m_lending = false;
    bool m_full = false;
    char *m_lentAt = nullptr; // the lent memory, while nothing has been taken from it
    qsizetype m_lentSize = 0;
    QByteArray m_spare; // a fresh piece, lent before it holds anything
    QByteArray m_kept;  // a lent piece set aside by a change, until the memory comes back
};

} // namespace kelvo
