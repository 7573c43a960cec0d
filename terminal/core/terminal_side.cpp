#include "core/terminal_side.h"

#include "core/side_channel.h"

namespace kelvo {

TerminalSide::TerminalSide(Which which, QObject *parent) : QObject(parent), m_which(which)
{
    m_log.setPane(&m_pane);
}

void TerminalSide::setRxCount(qint32 value)
{
    m_rxCount = value;
    emit rxCountChanged(value);
}

void TerminalSide::setStatusText(const QString &text)
{
    m_status = text;
    emit statusTextChanged(text);
}

void TerminalSide::attach(SideChannel &channel, Guard guard)
{
    channel.setReceiveSpace(&m_pane);
    connect(&channel, &SideChannel::statusChanged, this, &TerminalSide::setStatusText);
    connect(&channel, &SideChannel::received, this,
            [this, guard = std::move(guard)](QByteArrayView data) {
                if (guard)
                    guard([&] { receive(data); });
                else
                    receive(data);
            });
    connect(&channel, &SideChannel::sent, &m_log, &CaptureLog::sent);
}

void TerminalSide::receive(QByteArrayView data)
{
    // The counters are 32-bit and wrap like one; unsigned arithmetic keeps that well defined.
    const auto grown = quint32(m_rxCount) + quint32(quint64(data.size()));
    setRxCount(qint32(grown));
    setStatusText(receiveStatusText(m_which, m_rxCount));
    // The pane first: the log then shares the piece that took the bytes. A log is kept for more
    // than a pane can hold, so it takes them even when the pane cannot.
    try {
        m_pane.append(data);
    } catch (...) {
        m_log.received(data);
        throw;
    }
    m_log.received(data);
}

QString TerminalSide::receiveStatusText(Which which, qint32 count)
{
    return (which == Which::A ? QStringLiteral("Receive bytes: ")
                              : QStringLiteral("Socket receive bytes: ")) +
           QString::number(count);
}

} // namespace kelvo
