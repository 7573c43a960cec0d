#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <thread>

namespace kelvo {

class CaptureWriter;
class PaneModel;

// A side's traffic written to a file while it arrives, for runs that last longer than anything a
// pane can hold or a crash would spare. The window's thread only hands the bytes over; a writer
// thread of the log's own appends them to the file in large writes, at least every 100 ms, so a
// program that is killed leaves a file that holds an exact prefix of what came in. Received bytes
// that the side's pane keeps are not even copied: the writer is handed the pane's own piece,
// shared, so a "Clear" meanwhile cannot take them away from it.
//
// Raw: every received byte, exactly as received, nothing added; sent bytes are not written.
// Timestamped: every chunk, received or sent, as lines of plain text (timestamped_text.h).
//
// The log's parts: this class (what the window's thread does), the batch it hands over
// (capture_batch.h), the writer thread (capture_writer.h), its gathered writes (file_sink.h) and
// the timestamped form (timestamped_text.h).
class CaptureLog : public QObject {
    Q_OBJECT
public:
    enum class Format { Raw, Timestamped };

    explicit CaptureLog(QObject *parent = nullptr);
    ~CaptureLog() override;

    // Opens path for appending (an existing file is never truncated) and starts logging there,
    // ending any log under way first. Throws FileError "Cannot write file "<path>". <reason>"
    // when the file cannot be opened.
    void start(const QString &path, Format format);
    // Writes out everything handed over and closes the file. Nothing happens when not logging.
    void stop();

    bool isActive() const { return m_writer != nullptr; }
    QString path() const { return m_path; }
    Format format() const { return m_format; }

    // The pane that keeps what the side receives. Call received() after the pane has taken the
    // bytes, so that they can be shared with the writer.
    void setPane(const PaneModel *pane);

    // Bytes the side's channel received, and bytes the side sent.
    void received(QByteArrayView data) { take('<', data); }
    void sent(QByteArrayView data) { take('>', data); }

signals:
    // Logging started or stopped, whatever the reason.
    void activeChanged(bool active);
    // A write failed: logging has already stopped. The message is in the program's error form.
    void failed(const QString &message);

private:
    void take(char direction, QByteArrayView data);
    void writerFailed();

    QPointer<const PaneModel> m_pane;
    std::shared_ptr<CaptureWriter> m_writer;
    std::thread m_thread;
    QString m_path;
    Format m_format = Format::Raw;
};

} // namespace kelvo
