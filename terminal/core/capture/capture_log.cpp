#include "core/capture/capture_log.h"

#include "core/capture/capture_writer.h"
#include "core/file_error.h"
#include "core/pane/pane_model.h"
#include "core/regular_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo {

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
    QString why;
    const int fd = openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, 0666, &why);
    if (fd < 0)
        throw FileError(FileError::Action::Write, path, errno, why);
    m_path = QFileInfo(path).absoluteFilePath();
    m_format = format;
    m_writer = std::make_shared<CaptureWriter>();
    m_writer->fd = fd;
    m_writer->timestamped = format == Format::Timestamped;
    std::shared_ptr<CaptureWriter> writer = m_writer;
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
        CaptureBatch &p = m_writer->pending;
        const qsizetype before = p.bytes;
        // Raw bytes that follow the previous ones in memory extend them.
        p.add(std::move(piece), data, msecs, direction, !timestamped);
        wake = before < CaptureWriter::WakeAt && p.bytes >= CaptureWriter::WakeAt;
    }
    if (wake)
        m_writer->wake.notify_one();
}

} // namespace kelvo
