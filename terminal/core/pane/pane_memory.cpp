#include "core/pane/pane_memory.h"

#include "core/memory_headroom.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kelvo {

namespace {

// Empty, with room for capacity bytes; null when that would leave the program short.
QByteArray withRoom(qsizetype capacity)
{
    if (!MemoryHeadroom::leaves(capacity))
        return {};
    try {
        QByteArray piece;
        piece.reserve(capacity);
        return piece;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

class PieceSupply {
public:
    static constexpr qsizetype kPieceCapacity = 1 << 20;

    PieceSupply()
    {
        // Without a thread of its own (none could be made) every piece is plain memory.
        try {
            m_worker = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error &) {
        }
    }
    ~PieceSupply()
    {
        m_worker.request_stop();
        m_wake.notify_one();
    }

    QByteArray take()
    {
        QByteArray piece;
        {
            std::lock_guard lock(m_mutex);
            ++m_takes;
            if (!m_ready.empty()) {
                piece = std::move(m_ready.front());
                m_ready.pop_front();
            }
        }
        m_wake.notify_one();
        return piece;
    }

private:
    static constexpr std::size_t kReady = 4;

    void run(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            if (m_ready.size() >= kReady) {
                m_wake.wait(lock, stop, [this] { return m_ready.size() < kReady; });
                continue;
            }
            lock.unlock();
            // Short of memory, nothing is made ahead: the next take() asks again.
            QByteArray piece = withRoom(kPieceCapacity);
            if (!piece.isNull()) {
                piece.resize(kPieceCapacity);
                char *data = piece.data();
                for (qsizetype at = 0; at < piece.size(); at += 4096)
                    data[at] = 0;
                piece.resize(0); // keeps the memory
            }
            lock.lock();
            if (piece.isNull()) {
                const quint64 takes = m_takes;
                m_wake.wait(lock, stop, [this, takes] { return m_takes != takes; });
                continue;
            }
            m_ready.push_back(std::move(piece));
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<QByteArray> m_ready;
    quint64 m_takes = 0;
    std::jthread m_worker;
};

PieceSupply &supply()
{
    static PieceSupply instance;
    return instance;
}

} // namespace

void PaneMemory::setUp()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    supply();
}

QByteArray PaneMemory::takePiece(qsizetype capacity)
{
    QByteArray piece;
    // The ready pieces are for the panes' own big ones; a small piece is plain memory.
    if (capacity <= PieceSupply::kPieceCapacity && capacity > PieceSupply::kPieceCapacity / 2)
        piece = supply().take();
    if (piece.capacity() < capacity)
        piece.reserve(capacity);
    return piece;
}

QByteArray PaneMemory::tryTakePiece(qsizetype capacity)
{
    QByteArray piece;
    if (capacity <= PieceSupply::kPieceCapacity && capacity > PieceSupply::kPieceCapacity / 2)
        piece = supply().take();
    return piece.capacity() >= capacity ? piece : withRoom(capacity);
}

} // namespace kelvo
