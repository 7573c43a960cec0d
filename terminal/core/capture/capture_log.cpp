#include "core/capture/capture_log.h"

#include "core/file_error.h"
#include "core/pane/pane_model.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace kelvo {

namespace {

// Handed over at once when this much waits, rather than at the next tick.
constexpr qsizetype WakeAt = 1 << 20;
// How long handed-over bytes may wait before they are written; well inside 200 ms.
constexpr auto WriteEvery = std::chrono::milliseconds(100);
// How many nice steps the writer stands below the thread that starts it (19 is the lowest).
constexpr int WriterNice = 10;

#ifdef IOV_MAX
constexpr int MaxIov = IOV_MAX;
#else
constexpr int MaxIov = 1024;
#endif

// ---- The timestamped form ----

constexpr bool plainByte(unsigned char b)
{
    return b >= 0x20 && b < 0x7F && b != '\\';
}

constexpr std::array<bool, 256> PlainTable = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[std::size_t(b)] = plainByte(static_cast<unsigned char>(b));
    return t;
}();

// Every byte as \xNN, upper-case hex.
constexpr std::array<std::array<char, 4>, 256> EscapeTable = [] {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<std::array<char, 4>, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[std::size_t(b)] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
    return t;
}();

// Sixteen bytes at a time, as the compiler's vectors (SSE2, NEON): whether any of them needs
// escaping. As signed bytes, everything from 0x80 up is below 0x20 too.
using Bytes16 = signed char __attribute__((vector_size(16)));
using Words2 = std::uint64_t __attribute__((vector_size(16)));

inline bool holdsSpecial(const char *p)
{
    Bytes16 x;
    std::memcpy(&x, p, sizeof x);
    const auto special = (x < 0x20) | (x == 0x7F) | (x == '\\');
    const auto words = reinterpret_cast<Words2>(special);
    return (words[0] | words[1]) != 0;
}

// How many bytes from p on are written as they are.
qsizetype plainRun(const char *p, qsizetype n)
{
    qsizetype i = 0;
    while (i + 32 <= n && !holdsSpecial(p + i) && !holdsSpecial(p + i + 16))
        i += 32;
    while (i < n && PlainTable[static_cast<unsigned char>(p[i])])
        ++i;
    return i;
}

// The "[yyyy-MM-dd HH:mm:ss.zzz] < " before each line. Local time is looked up once a second.
class StampText {
public:
    QByteArrayView prefix(qint64 msecs, char direction)
    {
        qint64 second = msecs / 1000;
        qint64 milli = msecs % 1000;
        if (milli < 0) {
            --second;
            milli += 1000;
        }
        if (second != m_second) {
            const auto t = time_t(second);
            tm local{};
            tzset(); // a zone changed meanwhile counts from the next second on
            localtime_r(&t, &local);
            std::snprintf(m_text, sizeof m_text, "[%04d-%02d-%02d %02d:%02d:%02d.",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
            m_head = qsizetype(std::strlen(m_text));
            m_second = second;
        }
        char *w = m_text + m_head;
        *w++ = char('0' + milli / 100);
        *w++ = char('0' + milli / 10 % 10);
        *w++ = char('0' + milli % 10);
        *w++ = ']';
        *w++ = ' ';
        *w++ = direction;
        *w++ = ' ';
        return QByteArrayView(m_text, w - m_text);
    }

private:
    qint64 m_second = std::numeric_limits<qint64>::min();
    qsizetype m_head = 0;
    char m_text[64] = {};
};

// The lines of one chunk, through a sink that takes text to copy (text, room/commit) and runs of
// bytes that stand for themselves (plain), which it may keep by reference.
template <typename Sink>
void appendLines(Sink &out, QByteArrayView prefix, const char *p, qsizetype n)
{
    // Escapes are written this many bytes at a time at most.
    constexpr qsizetype EscapeBatch = 4096;
    bool lineStart = true;
    qsizetype i = 0;
    while (i < n) {
        if (lineStart) {
            out.text(prefix.data(), prefix.size());
            lineStart = false;
        }
        const qsizetype run = plainRun(p + i, n - i);
        if (run > 0) {
            out.plain(p + i, run);
            i += run;
            continue;
        }
        // Escaped bytes, up to the next plain one, or past an LF, which ends the line.
        const qsizetype stop = i + qMin(n - i, EscapeBatch);
        char *const start = out.room(4 * (stop - i) + 1);
        char *w = start;
        while (i < stop) {
            const auto b = static_cast<unsigned char>(p[i]);
            if (PlainTable[b])
                break;
            std::memcpy(w, EscapeTable[b].data(), 4);
            w += 4;
            ++i;
            if (b == '\n') {
                *w++ = '\n';
                lineStart = true;
                break;
            }
        }
        out.commit(w - start);
    }
    if (!lineStart)
        out.text("\n", 1);
}

// A sink that builds one byte array.
class ArraySink {
public:
    explicit ArraySink(QByteArray &out) : m_out(out) {}
    void text(const char *p, qsizetype n) { m_out.append(p, n); }
    void plain(const char *p, qsizetype n) { m_out.append(p, n); }
    char *room(qsizetype n)
    {
        m_at = m_out.size();
        m_out.resize(m_at + n);
        return m_out.data() + m_at;
    }
    void commit(qsizetype used) { m_out.resize(m_at + used); }

private:
    QByteArray &m_out;
    qsizetype m_at = 0;
};

// A sink that writes to the file with writev(2): text is gathered in a buffer of its own, long
// runs of bytes are written from where they are. Nothing waits in it after flush(), so the file
// never lacks more than what the writer was handed last.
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
    void flush()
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

private:
    static constexpr qsizetype BufferSize = 256 * 1024;
    static constexpr qsizetype CopyBelow = 512;
    int m_fd;
    int m_error = 0;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    std::vector<iovec> m_iov;
};

// ---- What the window's thread hands over ----

// One chunk, or (raw) several that follow each other in memory.
struct Segment {
    QByteArray piece; // the pane's piece holding the bytes; null: they are in Batch::copies
    qsizetype at;     // where they start, in the piece or in the copies
    qsizetype size;
    qint64 msecs; // arrival (timestamped form)
    char direction;
};

struct Batch {
    std::vector<Segment> segments;
    QByteArray copies; // bytes that no pane keeps (sent bytes, reads that are still growing)
    qsizetype bytes = 0;

    const char *data(const Segment &s) const
    {
        return (s.piece.isNull() ? copies.constData() : s.piece.constData()) + s.at;
    }
    void clear()
    {
        segments.clear(); // lets go of the pieces
        copies.resize(0); // keeps its room for the next round
        bytes = 0;
    }
};

} // namespace

struct CaptureLog::Writer {
    std::mutex mutex;
    std::condition_variable wake;
    Batch pending;
    bool stopping = false;
    int fd = -1;
    bool timestamped = false;
    int error = 0; // set by the thread when a write failed; the thread has then ended

    // The thread: takes what waits, writes it, until told to stop (after a last write).
    void run()
    {
        Batch batch;
        FileSink out(fd);
        StampText stamp;
        for (;;) {
            bool last = false;
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, WriteEvery,
                              [this] { return stopping || pending.bytes >= WakeAt; });
                std::swap(batch, pending);
                last = stopping;
            }
            for (const Segment &s : batch.segments) {
                if (timestamped)
                    appendLines(out, stamp.prefix(s.msecs, s.direction), batch.data(s), s.size);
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
};

CaptureLog::CaptureLog(QObject *parent) : QObject(parent) {}

CaptureLog::~CaptureLog()
{
    QSignalBlocker quiet(this);
    stop();
}

void CaptureLog::setPane(const PaneModel *pane)
{
    m_pane = pane;
}

void CaptureLog::start(const QString &path, Format format)
{
    stop();
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        throw FileError(FileError::Action::Write, path, errno);
    m_path = QFileInfo(path).absoluteFilePath();
    m_format = format;
    m_writer = std::make_shared<Writer>();
    m_writer->fd = fd;
    m_writer->timestamped = format == Format::Timestamped;
    std::shared_ptr<Writer> writer = m_writer;
    m_thread = std::thread([this, writer] {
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
        writer->run();
        bool failed;
        {
            std::lock_guard lock(writer->mutex);
            failed = writer->error != 0;
        }
        // Told on the window's thread; a log deleted meanwhile hears nothing (it joined us).
        if (failed)
            QMetaObject::invokeMethod(this, &CaptureLog::writerFailed, Qt::QueuedConnection);
    });
    emit activeChanged(true);
}

void CaptureLog::stop()
{
    if (!m_writer)
        return;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stopping = true;
    }
    m_writer->wake.notify_one();
    m_thread.join();
    ::close(m_writer->fd);
    m_writer.reset();
    emit activeChanged(false);
}

void CaptureLog::writerFailed()
{
    if (!m_writer)
        return;
    int error;
    {
        std::lock_guard lock(m_writer->mutex);
        error = m_writer->error;
    }
    if (error == 0)
        return;
    const QString message = FileError(FileError::Action::Write, m_path, error).message();
    stop();
    emit failed(message);
}

void CaptureLog::take(char direction, QByteArrayView data)
{
    if (!m_writer || data.isEmpty())
        return;
    const bool timestamped = m_format == Format::Timestamped;
    if (!timestamped && direction != '<')
        return;
    // Taken here, before the lock: sharing costs a reference count, and a piece let go of
    // (merged below) is let go of outside it.
    QByteArray piece = direction == '<' && m_pane ? m_pane->sharedPiece(data) : QByteArray();
    const qint64 msecs = timestamped ? QDateTime::currentMSecsSinceEpoch() : 0;
    bool wake;
    {
        std::lock_guard lock(m_writer->mutex);
        // A writer that has failed takes nothing more; the failure is on its way.
        if (m_writer->error != 0)
            return;
        Batch &p = m_writer->pending;
        Segment *last = p.segments.empty() ? nullptr : &p.segments.back();
        const qsizetype at =
            piece.isNull() ? p.copies.size() : qsizetype(data.data() - piece.constData());
        // Raw bytes that follow the previous ones in memory extend them.
        const bool extends = !timestamped && last && last->piece.constData() == piece.constData() &&
                             last->at + last->size == at;
        if (piece.isNull())
            p.copies.append(data);
        if (extends)
            last->size += data.size();
        else
            p.segments.push_back({std::move(piece), at, data.size(), msecs, direction});
        const qsizetype before = p.bytes;
        p.bytes += data.size();
        wake = before < WakeAt && p.bytes >= WakeAt;
    }
    if (wake)
        m_writer->wake.notify_one();
}

QByteArray CaptureLog::timestampedLines(qint64 msecsSinceEpoch, char direction, QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + 64);
    ArraySink sink(out);
    StampText stamp;
    appendLines(sink, stamp.prefix(msecsSinceEpoch, direction), data.data(), data.size());
    return out;
}

} // namespace kelvo
