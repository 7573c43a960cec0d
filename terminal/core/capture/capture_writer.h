#pragma once

#include "core/capture/capture_batch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvo {

// The capture log's writer thread: it takes what the window's thread handed over, at least every
// WriteEvery and at once when WakeAt bytes wait, and writes it in the log's form through a file
// sink, until told to stop (after a last write) or a write fails. Everything below the mutex is
// shared with the window's thread.
class CaptureWriter {
public:
    // Handed over at once when this much waits, rather than at the next tick.
    static constexpr qsizetype WakeAt = 1 << 20;
    // How long handed-over bytes may wait before they are written; well inside 200 ms.
    static constexpr std::chrono::milliseconds WriteEvery{100};
    // How many nice steps the writer stands below the thread that starts it (19 is the lowest).
    static constexpr int WriterNice = 10;

    std::mutex mutex;
    std::condition_variable wake;
    CaptureBatch pending;
    bool stopping = false;
    int fd = -1;
    bool timestamped = false;
    int error = 0; // set by the thread when a write failed; the thread has then ended

    // The thread's body: names the thread, lowers it, and writes until the end.
    void run();

private:
    void write();
};

} // namespace kelvo
