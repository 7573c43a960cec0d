#pragma once

#include "core/capture/capture_log.h"
#include "core/pane/pane_model.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <functional>

namespace kelvo {

class SideChannel;

// One side of the terminal, A (serial) or B (network), built alike: the pane that keeps what the
// side received or is about to send, the received-byte counter, the side's status text and its
// capture log. Once a channel is attached, everything it receives goes one way, in one place:
// the counter, the status text, the pane, then the log (which then shares the pane's piece), and
// everything it sends goes to the log. The window only binds its controls to the side.
class TerminalSide : public QObject {
    Q_OBJECT
public:
    enum class Which { A, B };

    explicit TerminalSide(Which which, QObject *parent = nullptr);

    Which which() const { return m_which; }
    PaneModel &pane() { return m_pane; }
    const PaneModel &pane() const { return m_pane; }
    CaptureLog &captureLog() { return m_log; }

    qint32 rxCount() const { return m_rxCount; }
    void setRxCount(qint32 value);
    QString statusText() const { return m_status; }
    void setStatusText(const QString &text);

    // Runs a handler of the channel's signals; the window shows what it throws. Without one the
    // handler runs as it is.
    using Guard = std::function<void(const std::function<void()> &)>;
    // Lends the pane to the channel and takes its received(), sent() and statusChanged(). Called
    // once per side.
    void attach(SideChannel &channel, Guard guard = {});

    // A receive: the counter grows by the data's length, the status text shows "Receive bytes: "
    // (A) or "Socket receive bytes: " (B) with the new count, the pane appends the data, and the
    // log takes it (even when the pane could not). Empty data still rewrites the status text.
    void receive(QByteArrayView data);

    static QString receiveStatusText(Which which, qint32 count);

signals:
    void statusTextChanged(const QString &text);
    void rxCountChanged(qint32 value);

private:
    Which m_which;
    PaneModel m_pane;
    CaptureLog m_log;
    qint32 m_rxCount = 0;
    QString m_status;
};

} // namespace kelvo
