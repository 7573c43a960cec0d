#include "core/capture/file_sink.h"

#include <cerrno>
#include <unistd.h>

namespace kelvo {

void FileSink::flush()
{
    iovec *v = m_iov.data();
    auto left = m_iov.size();
    while (left > 0 && m_error == 0) {
        const ssize_t n = ::writev(m_fd, v, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : ENOSPC;
            break;
        }
        auto done = std::size_t(n);
        while (left > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            ++v;
            --left;
        }
        if (left > 0) {
            v->iov_base = static_cast<char *>(v->iov_base) + done;
            v->iov_len -= done;
        }
    }
    m_iov.clear();
    m_used = 0;
}

} // namespace kelvo
