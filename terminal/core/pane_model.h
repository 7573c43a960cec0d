#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <vector>

// The bytes of one text pane. They are the truth: the comparison, the counters and every send read
// them, and the view only renders them.
//
// The bytes are kept in pieces of up to 1 MiB, so appending never moves what is already stored:
// a pane fed in small chunks costs time in proportion to what arrives, never to what it holds (one
// contiguous buffer would be copied whole each time it doubles, a stall that grows with the pane).
class PaneModel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kPieceSize = 1 << 20;

    explicit PaneModel(QObject *parent = nullptr);

    // The whole content as one byte string (a copy when it spans several pieces).
    QByteArray bytes() const;
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Byte-for-byte equality with another pane.
    bool sameBytes(const PaneModel &other) const;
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

    // Adds data at the end, unchanged.
    void append(QByteArrayView data);
    // Empties the pane.
    void clear();
    // Replaces the whole content (a loaded file).
    void setBytes(const QByteArray &data);
    // An edit made by the user in the view: len bytes at pos become `with`.
    void replace(qsizetype pos, qsizetype len, QByteArrayView with);

signals:
    // Bytes from `from` to the end are new; everything before is as it was.
    void appended(qsizetype from);
    // The content was replaced as a whole (cleared or loaded).
    void reset();
    // The user edited the content through a view (see replace()).
    void edited(qsizetype pos, qsizetype removed, qsizetype added);
    // Any change of the content, after the more specific signal above.
    void changed();

private:
    // Index of the piece holding byte `pos` (the last piece for pos == size()).
    std::size_t pieceAt(qsizetype pos) const;
    void restart(std::size_t fromPiece);

    std::vector<QByteArray> m_pieces;
    std::vector<qsizetype> m_starts; // offset of each piece's first byte
    qsizetype m_size = 0;
};
