#include "core/memory_headroom.h"

#include <sys/mman.h>

namespace kelvo {

bool MemoryHeadroom::leaves(qsizetype bytes)
{
    const auto size = std::size_t(bytes + kMargin);
    void *at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return false;
    ::munmap(at, size);
    return true;
}

} // namespace kelvo
