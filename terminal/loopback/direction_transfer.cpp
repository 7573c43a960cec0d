#include "loopback/direction_transfer.h"

#include "loopback/loopback_names.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

QString endingName(DirectionEnd e)
{
    return loopback_names::kEndings.word(e);
}

namespace {
// The least lead and window at any rate, so that a slow line still goes in pieces.
constexpr qint64 kMinLead = 64;
constexpr qint64 kMinWindow = 256;
} // namespace

DirectionTransfer::DirectionTransfer(LoopbackOptions::Direction direction, QByteArray expected,
                                     double lineBytesPerSecond, qint64 maxChunk, Send send,
                                     Backlog backlog, Pace pace)
    : m_direction(direction), m_expected(std::move(expected)), m_rate(lineBytesPerSecond / 1e6),
      m_lineBytesPerSecond(lineBytesPerSecond), m_maxChunk(maxChunk),
      m_lead(std::max(kMinLead, qint64(lineBytesPerSecond * pace.leadSeconds))),
      m_window(std::max(kMinWindow, qint64(lineBytesPerSecond * pace.windowSeconds))),
      m_send(std::move(send)), m_backlog(std::move(backlog))
{
    m_received.reserve(m_expected.size());
}

void DirectionTransfer::pump(qint64 elapsedUs)
{
    if (m_ended)
        return;
    const qint64 paced = std::min<qint64>(m_expected.size(),
                                          qint64(std::floor(m_rate * double(elapsedUs))) + m_lead);
    while (m_sent < paced) {
        const qint64 room = m_window - m_backlog();
        if (room <= 0)
            return;
        const qint64 n = std::min({paced - m_sent, room, m_maxChunk});
        if (m_firstSentUs < 0)
            m_firstSentUs = elapsedUs;
        m_send(QByteArrayView(m_expected).sliced(m_sent, n));
        m_sent += n;
    }
    if (m_finishedUs < 0 && m_sent == m_expected.size() && m_backlog() == 0)
        m_finishedUs = elapsedUs;
}

bool DirectionTransfer::idleFor(qint64 elapsedUs, qint64 idleUs) const
{
    if (m_finishedUs < 0)
        return false;
    return elapsedUs - std::max(m_finishedUs, m_lastByteUs) >= idleUs;
}

void DirectionTransfer::receive(QByteArrayView bytes, qint64 elapsedUs)
{
    if (bytes.isEmpty())
        return;
    if (m_firstByteUs < 0 && !m_ended)
        m_firstByteUs = elapsedUs;
    m_received.append(bytes);
    if (!m_ended) {
        if (m_lastByteUs >= 0)
            m_longestGapUs = std::max(m_longestGapUs, elapsedUs - m_lastByteUs);
        m_lastByteUs = elapsedUs;
        m_receivedInTime = m_received.size();
        m_endUs = elapsedUs;
    }
}

void DirectionTransfer::end(qint64 elapsedUs, DirectionEnd how)
{
    if (m_ended)
        return;
    m_ended = true;
    m_ending = how;
    // A direction that got all it awaited took until its last byte; one that did not, until it
    // was given up.
    if (!complete())
        m_endUs = elapsedUs;
}

void DirectionTransfer::interrupt(qint64 elapsedUs)
{
    if (m_ended)
        return;
    end(elapsedUs, DirectionEnd::Interrupted);
}

DirectionResult DirectionTransfer::result() const
{
    DirectionResult r;
    r.direction = m_direction;
    r.bytesSent = m_sent;
    r.bytesReceived = m_received.size();
    r.seconds = double(m_endUs) / 1e6;
    r.firstByteSeconds = m_firstByteUs < 0 ? -1 : double(m_firstByteUs) / 1e6;
    r.lastByteSeconds = m_lastByteUs < 0 ? -1 : double(m_lastByteUs) / 1e6;
    if (m_lastByteUs >= 0) {
        // A microsecond at least: a pseudo-terminal may hand back a byte in the same tick.
        const qint64 carriedUs =
            std::max<qint64>(1, m_lastByteUs - std::max<qint64>(0, m_firstSentUs));
        r.throughput = double(m_receivedInTime) * 1e6 / double(carriedUs);
        r.fasterThanLine = m_lineBytesPerSecond > 0 && r.throughput > m_lineBytesPerSecond;
        // The path kept up with the line; how much faster a pseudo-terminal was says nothing
        // about the converter, so the rate is the line's.
        if (r.fasterThanLine)
            r.throughput = m_lineBytesPerSecond;
    }
    r.lineBytesPerSecond = m_lineBytesPerSecond;
    r.ending = m_ending;
    r.timedOut = m_ending == DirectionEnd::Timeout;
    r.connectionLost = m_ending == DirectionEnd::SideLost;
    r.interrupted = m_ending == DirectionEnd::Interrupted;
    r.longestGapSeconds = double(m_longestGapUs) / 1e6;
    if (r.interrupted) {
        // What had not arrived yet may still have been on its way: only the bytes that did
        // arrive are judged, against as much of the stream.
        const QByteArrayView sent = QByteArrayView(m_expected).first(m_sent);
        const QByteArrayView judged = sent.startsWith(m_received)
                                          ? sent.first(std::min(m_sent, qint64(m_received.size())))
                                          : sent;
        r.comparison = StreamComparison::compare(judged, m_received);
    } else {
        r.comparison = StreamComparison::compare(m_expected, m_received);
    }
    return r;
}

} // namespace kelvo
