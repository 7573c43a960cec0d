#include "core/process_limits.h"

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace tqv {

void ProcessLimits::raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void ProcessLimits::ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

int ProcessLimits::freeDescriptors(int wanted)
{
    // Counting by taking them is exact whatever holes the numbers have, and needs no /proc.
    std::vector<int> taken;
    taken.reserve(size_t(qMax(wanted, 0)));
    const int first = wanted > 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (first >= 0) {
        taken.push_back(first);
        while (int(taken.size()) < wanted) {
            const int fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                break;
            taken.push_back(fd);
        }
    }
    for (const int fd : taken)
        ::close(fd);
    return int(taken.size());
}

bool ProcessLimits::addressSpaceFree(qint64 bytes)
{
    // Writable private memory counts against both the address-space and the data limit;
    // MAP_NORESERVE keeps the probe from being charged against the system's memory.
    void *probe = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    ::munmap(probe, size_t(bytes));
    return true;
}

QString ProcessLimits::windowShortfall()
{
    const int free = freeDescriptors(kWindowDescriptors);
    if (free < kWindowDescriptors) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return QStringLiteral("too few file descriptors for the window: %1 free under a hard "
                              "limit of %2, %3 needed")
            .arg(QString::number(free), QString::number(qulonglong(limit.rlim_max)),
                 QString::number(kWindowDescriptors));
    }
    if (!addressSpaceFree(kWindowAddressSpace))
        return QStringLiteral("too little memory for the window: %1 MiB of address space "
                              "needed beyond what is in use")
            .arg(kWindowAddressSpace >> 20);
    return {};
}

} // namespace tqv
