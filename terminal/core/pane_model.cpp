/*
 * Stores a pane's bytes as a list of pieces with a parallel list of start offsets and a running
 * total size. Lookups binary-search the offsets. Appending extends the last piece or opens a new
 * one, while an edit rebuilds the pieces it touches and renumbers those from there on. Signals go
 * out only once pieces, offsets and size agree again, so a directly connected slot can read the
 * new content.
 */
#include "pane_model.h"

#include <algorithm>
#include <cstring>

PaneModel::PaneModel(QObject *parent) : QObject(parent) {}

QByteArray PaneModel::bytes() const
{
    // A single piece is returned sharing its storage, so nothing is copied until one side is
    // modified.
    if (m_pieces.size() == 1)
        return m_pieces.front();
    QByteArray all;
    all.reserve(m_size);
    for (const QByteArray &piece : m_pieces)
        all.append(piece);
    return all;
}

bool PaneModel::sameBytes(const PaneModel &other) const
{
    if (m_size != other.m_size)
        return false;
    // Walk both piece lists side by side; they need not be cut at the same places.
    std::size_t i = 0, j = 0;
    qsizetype oi = 0, oj = 0;
    // Equal totals make both lists run out together, so no tail is left uncompared.
    while (i < m_pieces.size() && j < other.m_pieces.size()) {
        const QByteArray &a = m_pieces[i];
        const QByteArray &b = other.m_pieces[j];
        const qsizetype n = qMin(a.size() - oi, b.size() - oj);
        if (n > 0 && std::memcmp(a.constData() + oi, b.constData() + oj, size_t(n)) != 0)
            return false;
        oi += n;
        oj += n;
        if (oi == a.size()) {
            ++i;
            oi = 0;
        }
        if (oj == b.size()) {
            ++j;
            oj = 0;
        }
    }
    return true;
}

std::size_t PaneModel::pieceAt(qsizetype pos) const
{
    if (m_pieces.empty())
        return 0;
    // Finds the first start beyond pos and steps back one: with starts 0, 100, 250, pos 100 gives
    // piece 1 and pos 300 gives piece 2.
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    return it == m_starts.begin() ? 0 : std::size_t(it - m_starts.begin()) - 1;
}

void PaneModel::restart(std::size_t fromPiece)
{
    // Entries before fromPiece must already be right, since the running offset is derived from
    // them.
    m_starts.resize(m_pieces.size());
    qsizetype offset =
        fromPiece == 0 ? 0 : m_starts[fromPiece - 1] + m_pieces[fromPiece - 1].size();
    for (std::size_t i = fromPiece; i < m_pieces.size(); ++i) {
        m_starts[i] = offset;
        offset += m_pieces[i].size();
    }
    m_size = offset;
}

void PaneModel::append(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    const qsizetype from = m_size;
    while (!data.isEmpty()) {
        // A loaded piece may exceed kPieceSize; testing with >= keeps the room computed below
        // positive.
        if (m_pieces.empty() || m_pieces.back().size() >= kPieceSize) {
            m_pieces.emplace_back();
            m_pieces.back().reserve(kPieceSize);
            m_starts.push_back(m_size);
        }
        QByteArray &last = m_pieces.back();
        const qsizetype take = qMin(data.size(), kPieceSize - last.size());
        last.append(data.first(take));
        data = data.sliced(take);
        m_size += take;
    }
    emit appended(from);
    emit changed();
}

void PaneModel::clear()
{
    m_pieces.clear();
    m_pieces.shrink_to_fit();
    m_starts.clear();
    m_size = 0;
    emit reset();
    emit changed();
}

void PaneModel::setBytes(const QByteArray &data)
{
    m_pieces.clear();
    m_starts.clear();
    if (!data.isEmpty()) {
        // Shares the caller's buffer whatever its size; a later write to the piece detaches it.
        m_pieces.push_back(data);
        m_starts.push_back(0);
    }
    m_size = data.size();
    emit reset();
    emit changed();
}

void PaneModel::replace(qsizetype pos, qsizetype len, QByteArrayView with)
{
    pos = qBound<qsizetype>(0, pos, m_size);
    len = qBound<qsizetype>(0, len, m_size - pos);
    if (len == 0 && with.isEmpty())
        return;
    if (m_pieces.empty()) {
        m_pieces.emplace_back(with.toByteArray());
        m_starts.push_back(0);
        m_size = with.size();
    } else {
        // Join the pieces the edit touches into one and edit that; the others stay as they are.
        const std::size_t first = pieceAt(pos);
        // Looks up the last byte removed, not the end: with starts 0 and 100, removing 10 bytes at
        // 90 leaves piece 1 alone. The qMax covers a pure insertion.
        const std::size_t last = pieceAt(qMax(pos, pos + len - 1));
        QByteArray joined = m_pieces[first];
        for (std::size_t i = first + 1; i <= last; ++i)
            joined.append(m_pieces[i]);
        joined.replace(pos - m_starts[first], len, with);
        m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(first) + 1,
                       m_pieces.begin() + std::ptrdiff_t(last) + 1);
        m_pieces[first] = std::move(joined);
        // An emptied piece is dropped, as it would share its start offset with the next one.
        if (m_pieces[first].isEmpty())
            m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(first));
        restart(first);
    }
    emit edited(pos, len, with.size());
    emit changed();
}
