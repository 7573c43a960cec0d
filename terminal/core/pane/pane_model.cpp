#include "core/pane/pane_model.h"

#include "core/pane/pane_memory.h"

#include <algorithm>
#include <cstring>

namespace kelvo {

PaneModel::PaneModel(QObject *parent, qsizetype pieceSize)
    : QObject(parent), m_pieceSize(qMax<qsizetype>(16, pieceSize))
{
}

QByteArray PaneModel::bytes() const
{
    if (m_pieces.size() == 1)
        return m_pieces.front();
    return read(0, m_size);
}

QByteArray PaneModel::read(qsizetype pos, qsizetype len) const
{
    pos = qBound<qsizetype>(0, pos, m_size);
    len = qBound<qsizetype>(0, len, m_size - pos);
    QByteArray out;
    out.reserve(len);
    forEachSpan(pos, pos + len, [&out](QByteArrayView span) { out.append(span); });
    return out;
}

PaneModel::Pieces PaneModel::slice(qsizetype pos, qsizetype len) const
{
    pos = qBound<qsizetype>(0, pos, m_size);
    len = qBound<qsizetype>(0, len, m_size - pos);
    Pieces out;
    if (len == 0)
        return out;
    const std::size_t first = pieceAt(pos);
    for (std::size_t i = first; i < m_pieces.size() && m_starts[i] < pos + len; ++i) {
        const qsizetype a = qMax(pos, m_starts[i]) - m_starts[i];
        const qsizetype b = qMin(pos + len, m_starts[i] + m_pieces[i].size()) - m_starts[i];
        out.push_back(a == 0 && b == m_pieces[i].size() ? m_pieces[i]
                                                        : m_pieces[i].sliced(a, b - a));
    }
    return out;
}

char PaneModel::at(qsizetype pos) const
{
    const std::size_t i = pieceAt(pos);
    return m_pieces[i].at(pos - m_starts[i]);
}

bool PaneModel::sameBytes(const PaneModel &other) const
{
    if (m_size != other.m_size)
        return false;
    // Walk both piece lists side by side; they need not be cut at the same places.
    std::size_t i = 0, j = 0;
    qsizetype oi = 0, oj = 0;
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

qsizetype PaneModel::totalSize(const Pieces &pieces)
{
    qsizetype n = 0;
    for (const QByteArray &p : pieces)
        n += p.size();
    return n;
}

std::size_t PaneModel::pieceAt(qsizetype pos) const
{
    if (m_pieces.empty())
        return 0;
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    return it == m_starts.begin() ? 0 : std::size_t(it - m_starts.begin()) - 1;
}

void PaneModel::restart(std::size_t fromPiece)
{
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
    // A snapshot sharing the last piece since it was lent would make resizing it copy the piece,
    // and lose what was read behind its end: such bytes are copied like any others.
    if (m_lentAt && data.data() == m_lentAt && data.size() <= m_lentSize &&
        (m_lentAt == m_spare.constData() || m_pieces.back().isDetached())) {
        takeLent(data.size());
        return;
    }
    keepLent();
    const qsizetype from = m_size;
    const bool wasFull = m_full;
    while (!data.isEmpty()) {
        if (m_pieces.empty() || m_pieces.back().size() >= m_pieceSize) {
            m_pieces.push_back(freshPiece(data.size()));
            m_starts.push_back(m_size);
            m_lastOpen = true;
        }
        QByteArray &last = m_pieces.back();
        const qsizetype take = qMin(data.size(), m_pieceSize - last.size());
        last.append(data.first(take));
        data = data.sliced(take);
        m_size += take;
    }
    emit appended(from);
    // Told once the bytes are in, so that the size told is what the pane holds.
    if (m_full && !wasFull)
        emit filled(m_size);
}

QByteArray PaneModel::sharedPiece(QByteArrayView data) const
{
    if (data.isEmpty() || m_pieces.empty())
        return {};
    const QByteArray &last = m_pieces.back();
    const auto begin = quintptr(last.constData());
    const auto at = quintptr(data.data());
    if (at < begin || at + quintptr(data.size()) > begin + quintptr(last.size()))
        return {};
    if (m_pieceSize - last.size() >= leastRoom())
        return {};
    return last;
}

std::span<char> PaneModel::lend()
{
    if (m_lending)
        return {};
    m_lending = true;
    if (m_lastOpen && !m_pieces.empty() && m_pieces.back().isDetached() &&
        m_pieces.back().capacity() >= m_pieceSize &&
        m_pieceSize - m_pieces.back().size() >= leastRoom()) {
        QByteArray &last = m_pieces.back();
        m_lentAt = last.data() + last.size();
        m_lentSize = m_pieceSize - last.size();
    } else {
        if (m_full) {
            m_lending = false;
            return {};
        }
        if (m_spare.capacity() < m_pieceSize || !m_spare.isDetached())
            m_spare = PaneMemory::tryTakePiece(m_pieceSize);
        if (m_spare.capacity() < m_pieceSize) {
            m_lending = false;
            becomeFull();
            return {};
        }
        m_lentAt = m_spare.data();
        m_lentSize = m_pieceSize;
    }
    return {m_lentAt, std::size_t(m_lentSize)};
}

QByteArray PaneModel::freshPiece(qsizetype least)
{
    if (!m_full) {
        QByteArray piece = PaneMemory::tryTakePiece(m_pieceSize);
        if (!piece.isNull())
            return piece;
        m_full = true; // told by append()
    }
    // What arrived is kept, from the margin, and what it cannot take is what a throw reports.
    return PaneMemory::takePiece(qMin(least, m_pieceSize));
}

void PaneModel::becomeFull()
{
    if (m_full)
        return;
    m_full = true;
    emit filled(m_size);
}

void PaneModel::makeRoom()
{
    if (!m_full)
        return;
    m_full = false;
    emit roomAgain();
}

void PaneModel::whenRoom(QObject *context, std::function<void()> fn)
{
    connect(this, &PaneModel::roomAgain, context, std::move(fn), Qt::SingleShotConnection);
}

void PaneModel::giveBack()
{
    m_lending = false;
    m_lentAt = nullptr;
    m_lentSize = 0;
    m_kept = QByteArray();
}

void PaneModel::takeLent(qsizetype n)
{
    const qsizetype from = m_size;
    if (m_lentAt == m_spare.constData()) {
        m_spare.resize(n); // within its capacity: the bytes read stay where they are
        m_pieces.push_back(std::move(m_spare));
        m_spare = QByteArray();
        m_starts.push_back(m_size);
        m_lastOpen = true;
    } else {
        QByteArray &last = m_pieces.back();
        last.resize(last.size() + n);
    }
    m_size += n;
    m_lentAt = nullptr;
    m_lentSize = 0;
    emit appended(from);
}

void PaneModel::keepLent()
{
    if (!m_lentAt)
        return;
    if (m_lentAt != m_spare.constData()) {
        // The lent memory is the free end of the last piece: that piece goes aside unchanged and
        // the pane goes on with a copy of its bytes.
        QByteArray &last = m_pieces.back();
        m_kept = std::move(last);
        last = QByteArray(m_kept.constData(), m_kept.size());
        m_lastOpen = false;
    }
    m_lentAt = nullptr;
    m_lentSize = 0;
}

void PaneModel::clear()
{
    keepLent();
    m_lastOpen = false;
    m_pieces.clear();
    m_pieces.shrink_to_fit();
    m_starts.clear();
    m_size = 0;
    emit reset();
    makeRoom();
}

void PaneModel::setBytes(const QByteArray &data)
{
    keepLent();
    m_lastOpen = false;
    m_pieces.clear();
    m_starts.clear();
    // A small load keeps sharing the caller's buffer; a big one is cut so that every piece stays
    // small enough for the view to scan one quickly.
    if (data.size() <= m_pieceSize) {
        if (!data.isEmpty())
            m_pieces.push_back(data);
    } else {
        for (qsizetype at = 0; at < data.size(); at += m_pieceSize)
            m_pieces.emplace_back(data.sliced(at, qMin(m_pieceSize, data.size() - at)));
    }
    restart(0);
    emit reset();
    makeRoom();
}

std::size_t PaneModel::cutAt(qsizetype pos)
{
    if (pos >= m_size)
        return m_pieces.size();
    const std::size_t i = pieceAt(pos);
    const qsizetype offset = pos - m_starts[i];
    if (offset == 0)
        return i;
    QByteArray right = m_pieces[i].sliced(offset);
    m_pieces[i].truncate(offset);
    m_pieces.insert(m_pieces.begin() + std::ptrdiff_t(i) + 1, std::move(right));
    m_starts.insert(m_starts.begin() + std::ptrdiff_t(i) + 1, pos);
    return i + 1;
}

bool PaneModel::joinWithNext(std::size_t i)
{
    if (i + 1 >= m_pieces.size() || m_pieces[i].size() + m_pieces[i + 1].size() > m_pieceSize)
        return false;
    m_pieces[i].append(m_pieces[i + 1]);
    m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(i) + 1);
    m_starts.erase(m_starts.begin() + std::ptrdiff_t(i) + 1);
    return true;
}

PaneModel::Pieces PaneModel::splice(qsizetype pos, qsizetype len, Pieces with)
{
    pos = qBound<qsizetype>(0, pos, m_size);
    len = qBound<qsizetype>(0, len, m_size - pos);
    std::erase_if(with, [](const QByteArray &p) { return p.isEmpty(); });
    // A big paste is cut like a big load, so that every piece stays small enough for the view to
    // scan one quickly.
    if (std::any_of(with.begin(), with.end(),
                    [this](const QByteArray &p) { return p.size() > m_pieceSize; })) {
        Pieces cut;
        for (const QByteArray &p : with)
            for (qsizetype at = 0; at < p.size(); at += m_pieceSize)
                cut.push_back(
                    p.size() <= m_pieceSize ? p : p.sliced(at, qMin(m_pieceSize, p.size() - at)));
        with = std::move(cut);
    }
    const qsizetype added = totalSize(with);
    if (len == 0 && added == 0)
        return {};
    keepLent();
    m_lastOpen = false;

    // The pieces that stay as they are: those wholly before the edit but the last of them (a join
    // may reach it), and likewise after.
    const auto oldCount = qsizetype(m_pieces.size());
    const qsizetype end = pos + len;
    const qsizetype before = pos >= m_size ? oldCount : qsizetype(pieceAt(pos));
    qsizetype after = 0;
    if (end < m_size) {
        const std::size_t j = pieceAt(end);
        after = oldCount - qsizetype(j) - (m_starts[j] == end ? 0 : 1);
    }
    const qsizetype keepHead = qMax<qsizetype>(0, before - 1);
    const qsizetype keepTail = qMax<qsizetype>(0, after - 1);

    const std::size_t a = cutAt(pos);
    const std::size_t b = cutAt(end);
    Pieces removed(std::make_move_iterator(m_pieces.begin() + std::ptrdiff_t(a)),
                   std::make_move_iterator(m_pieces.begin() + std::ptrdiff_t(b)));
    m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(a), m_pieces.begin() + std::ptrdiff_t(b));
    const std::size_t inserted = with.size();
    m_pieces.insert(m_pieces.begin() + std::ptrdiff_t(a), std::make_move_iterator(with.begin()),
                    std::make_move_iterator(with.end()));
    restart(a == 0 ? 0 : a - 1);
    // Keep pieces from crumbling under many small edits: join the seams where they fit. A
    // deletion leaves one seam, joined once: a second join there would swallow a piece that the
    // signal below counts as unchanged.
    if (inserted > 0)
        joinWithNext(a + inserted - 1);
    if (a > 0)
        joinWithNext(a - 1);
    restart(a == 0 ? 0 : a - 1);

    const auto newCount = qsizetype(m_pieces.size());
    emit piecesReplaced(keepHead, oldCount - keepHead - keepTail, newCount - keepHead - keepTail);
    emit edited(pos, len, added);
    return removed;
}

} // namespace kelvo
