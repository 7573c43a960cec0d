#include "core/capture/capture_writer.h"

#include "core/capture/file_sink.h"
#include "core/capture/timestamped_text.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kelvo {

void CaptureWriter::run()
{
    pthread_setname_np(pthread_self(), "capture-log");
    // Writing the file is background work: the window's thread and the channel come first and
    // the writer takes the time they leave, which is what keeps a flood's pace on a machine
    // with few cores. Under full load its weight still gives it about a tenth of a core,
    // far more than it needs to stay within its 100 ms. Only this thread is lowered.
    const id_t self = id_t(::gettid());
    errno = 0;
    const int started = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, self, std::min(started + WriterNice, 19));
    write();
}

void CaptureWriter::write()
{
    CaptureBatch batch;
    FileSink out(fd);
    TimestampedText::StampText stamp;
    for (;;) {
        bool last = false;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, WriteEvery, [this] { return stopping || pending.bytes >= WakeAt; });
            std::swap(batch, pending);
            last = stopping;
        }
        for (const CaptureSegment &s : batch.segments) {
            if (timestamped)
                TimestampedText::appendLines(out, stamp.prefix(s.msecs, s.direction), batch.data(s),
                                             s.size);
            else
                out.reference(batch.data(s), s.size);
        }
        out.flush();
        if (out.error() != 0) {
            std::lock_guard lock(mutex);
            error = out.error();
            return;
        }
        batch.clear();
        if (last)
            return;
    }
}

} // namespace kelvo
