#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <thread>

namespace kelvo {

class PaneModel;

// A side's traffic written to a file while it arrives, for runs that last longer than anything a
// pane can hold or a crash would spare. The window's thread only hands the bytes over; a writer
// thread of the log's own appends them to the file in large writes, at least every 100 ms, so a
// program that is killed leaves a file that holds an exact prefix of what came in. Received bytes
// that the side's pane keeps are not even copied: the writer is handed the pane's own piece,
// shared, so a "Clear" meanwhile cannot take them away from it.
//
// Raw: every received byte, exactly as received, nothing added; sent bytes are not written.
// Timestamped: every chunk, received or sent, as lines of plain text: the chunk split after each
// LF, each piece on a line of its own as
//     [2026-12-16 11:22:33.456] < text\x0D\x0A
// with the local time of the chunk's arrival, "<" for received and ">" for sent, and every byte
// outside printable ASCII (and the backslash) as \xNN, so the bytes come back exactly from it.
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

    // The lines of one chunk in the timestamped form. msecsSinceEpoch is the chunk's arrival.
    static QByteArray timestampedLines(qint64 msecsSinceEpoch, char direction, QByteArrayView data);

signals:
    // Logging started or stopped, whatever the reason.
    void activeChanged(bool active);
    // A write failed: logging has already stopped. The message is in the program's error form.
    void failed(const QString &message);

private:
    struct Writer;
    void take(char direction, QByteArrayView data);
    void writerFailed();

    QPointer<const PaneModel> m_pane;
    std::shared_ptr<Writer> m_writer;
    std::thread m_thread;
    QString m_path;
    Format m_format = Format::Raw;
};

} // namespace kelvo
