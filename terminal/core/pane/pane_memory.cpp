#include "core/pane/pane_memory.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kelvo {

namespace {

class PieceSupply {
public:
    static constexpr qsizetype kPieceCapacity = 1 << 20;

    PieceSupply() : m_worker([this](std::stop_token stop) { run(stop); }) {}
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
            QByteArray piece;
            piece.resize(kPieceCapacity);
            char *data = piece.data();
            for (qsizetype at = 0; at < piece.size(); at += 4096)
                data[at] = 0;
            piece.resize(0); // keeps the memory
            lock.lock();
            m_ready.push_back(std::move(piece));
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<QByteArray> m_ready;
    std::jthread m_worker; // last, so it starts after the rest is built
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

} // namespace kelvo
