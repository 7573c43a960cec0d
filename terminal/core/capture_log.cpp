#include "core/capture_log.h"

#include "core/terminal_error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kelvo {

namespace {

// Handed over at once when this much waits, rather than at the next tick.
constexpr qsizetype WakeAt = 1 << 20;
// How long handed-over bytes may wait before they are written; well inside 200 ms.
constexpr auto WriteEvery = std::chrono::milliseconds(100);

// A timestamped chunk waits as a header and its bytes.
struct ChunkHeader {
    qint64 msecs;
    qint64 size;
    char direction;
};

bool writeAll(int fd, QByteArrayView data, int *error)
{
    while (!data.isEmpty()) {
        const ssize_t n = ::write(fd, data.data(), size_t(data.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data = data.sliced(n);
    }
    return true;
}

} // namespace

struct CaptureLog::Writer {
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray pending;
    bool stopping = false;
    int fd = -1;
    bool timestamped = false;
    int error = 0; // set by the thread when a write failed; the thread has then ended

    // The thread: takes what waits, writes it, until told to stop (after a last write).
    void run()
    {
        QByteArray batch;
        QByteArray text;
        for (;;) {
            bool last = false;
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, WriteEvery,
                              [this] { return stopping || pending.size() >= WakeAt; });
                batch.swap(pending);
                last = stopping;
            }
            if (!batch.isEmpty()) {
                QByteArrayView out = batch;
                if (timestamped) {
                    text.clear();
                    for (qsizetype at = 0; at < batch.size();) {
                        ChunkHeader h;
                        std::memcpy(&h, batch.constData() + at, sizeof h);
                        at += qsizetype(sizeof h);
                        text += timestampedLines(h.msecs, h.direction,
                                                 QByteArrayView(batch).sliced(at, h.size));
                        at += h.size;
                    }
                    out = text;
                }
                int err = 0;
                if (!writeAll(fd, out, &err)) {
                    std::lock_guard lock(mutex);
                    error = err;
                    return;
                }
                batch.resize(0); // keeps its room for the next round
            }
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

QString CaptureLog::cannotWriteText(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot write file \"%1\". %2")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

void CaptureLog::start(const QString &path, Format format)
{
    stop();
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        throw TerminalError(cannotWriteText(path, QString::fromLocal8Bit(std::strerror(errno))));
    m_path = QFileInfo(path).absoluteFilePath();
    m_format = format;
    m_writer = std::make_shared<Writer>();
    m_writer->fd = fd;
    m_writer->timestamped = format == Format::Timestamped;
    std::shared_ptr<Writer> writer = m_writer;
    m_thread = std::thread([this, writer] {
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
    const QString message = cannotWriteText(m_path, QString::fromLocal8Bit(std::strerror(error)));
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
    bool wake;
    {
        std::lock_guard lock(m_writer->mutex);
        // A writer that has failed takes nothing more; the failure is on its way.
        if (m_writer->error != 0)
            return;
        if (timestamped) {
            const ChunkHeader h{QDateTime::currentMSecsSinceEpoch(), data.size(), direction};
            m_writer->pending.append(reinterpret_cast<const char *>(&h), sizeof h);
        }
        m_writer->pending.append(data);
        wake = m_writer->pending.size() >= WakeAt;
    }
    if (wake)
        m_writer->wake.notify_one();
}

QByteArray CaptureLog::timestampedLines(qint64 msecsSinceEpoch, char direction, QByteArrayView data)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray prefix = '[' +
                              QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch)
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                  .toLatin1() +
                              "] " + direction + ' ';
    QByteArray out;
    out.reserve(data.size() * 2 + prefix.size() + 1);
    bool lineStart = true;
    for (const char c : data) {
        if (lineStart)
            out += prefix;
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            const char escaped[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
            out.append(escaped, 4);
        }
        lineStart = b == '\n';
        if (lineStart)
            out += '\n';
    }
    if (!lineStart)
        out += '\n';
    return out;
}

} // namespace kelvo
