#pragma once

#include <QtGlobal>

#include <climits>
#include <cstring>
#include <memory>
#include <sys/uio.h>
#include <vector>

namespace kelvo {

// The capture log's file sink: it writes to the file with writev(2): text is gathered in a buffer
// of its own, long runs of bytes are written from where they are. Nothing waits in it after
// flush(), so the file never lacks more than what the writer was handed last.
class FileSink {
public:
    explicit FileSink(int fd) : m_fd(fd), m_buffer(new char[BufferSize]) { m_iov.reserve(MaxIov); }

    int error() const { return m_error; }

    // Bytes kept by reference: they must stay valid until flush().
    void reference(const char *p, qsizetype n)
    {
        if (m_iov.size() >= std::size_t(MaxIov))
            flush();
        m_iov.push_back({const_cast<char *>(p), std::size_t(n)});
    }
    void plain(const char *p, qsizetype n)
    {
        // A short run is cheaper copied than written as an entry of its own.
        if (n >= CopyBelow)
            reference(p, n);
        else
            text(p, n);
    }
    void text(const char *p, qsizetype n)
    {
        std::memcpy(room(n), p, std::size_t(n));
        commit(n);
    }
    char *room(qsizetype n)
    {
        if (m_used + n > BufferSize || m_iov.size() >= std::size_t(MaxIov))
            flush();
        return m_buffer.get() + m_used;
    }
    void commit(qsizetype used)
    {
        if (used == 0)
            return;
        char *at = m_buffer.get() + m_used;
        if (!m_iov.empty() &&
            static_cast<char *>(m_iov.back().iov_base) + m_iov.back().iov_len == at)
            m_iov.back().iov_len += std::size_t(used);
        else
            m_iov.push_back({at, std::size_t(used)});
        m_used += used;
    }

    // Writes everything gathered. After a failure nothing more is written.
    void flush();

private:
#ifdef IOV_MAX
    static constexpr int MaxIov = IOV_MAX;
#else
    static constexpr int MaxIov = 1024;
#endif
    static constexpr qsizetype BufferSize = 256 * 1024;
    static constexpr qsizetype CopyBelow = 512;
    int m_fd;
    int m_error = 0;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    std::vector<iovec> m_iov;
};

} // namespace kelvo
