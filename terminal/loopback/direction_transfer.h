#pragma once

#include "loopback/loopback_options.h"
#include "loopback/stream_comparison.h"

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <functional>

namespace kelvo {

// What ended a direction: every awaited byte arrived; the sender had finished and nothing more
// came for the idle time; the timeout; a side went away; or a test station stopped it early.
enum class DirectionEnd { AllBytes, Idle, Timeout, SideLost, Interrupted };

QString endingName(DirectionEnd e); // "all bytes", "idle", "timeout", "side lost", "interrupted"

// How a direction came out: passed, failed (a difference, or a side went away), or interrupted
// before all its bytes were sent and received with nothing wrong in what had arrived.
enum class DirectionVerdict { Passed, Failed, Interrupted };

// The outcome of one direction of one repetition.
struct DirectionResult {
    LoopbackOptions::Direction direction = LoopbackOptions::Direction::AToB;
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    double seconds = 0; // from the start to the last byte awaited, or to the end it was given
    double firstByteSeconds = -1; // -1: nothing arrived
    double lastByteSeconds = -1;
    double lineBytesPerSecond = 0;
    DirectionEnd ending = DirectionEnd::AllBytes;
    bool timedOut = false;       // ending == Timeout
    bool connectionLost = false; // ending == SideLost
    // ending == Interrupted: ended early on request and judged on what had arrived, so bytes
    // still on their way are not counted as missing.
    bool interrupted = false;
    double longestGapSeconds = 0; // the longest silence between two received bytes
    StreamComparison comparison;

    // How fast the bytes came while the line carried them, from the first byte sent to the
    // last byte received: a stalled direction is not rated by the time it then spent waiting
    // for nothing, nor by stragglers after its end, nor by the time before it began.
    double throughput = 0;
    // The bytes came faster than the serial line can carry them: the serial side is not a
    // real UART (a pseudo-terminal takes any rate). The throughput is then the line's own.
    bool fasterThanLine = false;

    // Of what the line can carry: never above the whole of it.
    double lineShare() const
    {
        return lineBytesPerSecond > 0 ? std::min(1.0, throughput / lineBytesPerSecond) : 0;
    }
    // Nothing wrong in what was judged: every byte unchanged and both sides there to the end.
    // For an interrupted direction that is only what had arrived, so it may be faultless and
    // still not have passed.
    bool faultless() const { return comparison.identical() && !connectionLost; }
    DirectionVerdict verdict() const
    {
        if (!faultless())
            return DirectionVerdict::Failed;
        return interrupted ? DirectionVerdict::Interrupted : DirectionVerdict::Passed;
    }
    // Every byte sent arrived unchanged: a direction stopped before that never passes.
    bool passed() const { return verdict() == DirectionVerdict::Passed; }
};

// How far a direction's stream may run ahead of the line's schedule, and how much of it the
// sending side may hold, in seconds of the line: the lead must outlast the time between two pumps.
struct TransferPace {
    double leadSeconds = 0.02;
    double windowSeconds = 0.05;
};

// One direction of one repetition. It hands the stream to the sending side no faster than the
// serial line carries it and never far ahead of what that side has passed on, so a
// pseudo-terminal or a UDP path, which would take bytes far faster than any line, sees the pace
// of a real line, and nothing piles up in a queue when the path stalls. It gathers what
// arrives, and is judged once it has ended.
class DirectionTransfer {
public:
    using Send = std::function<void(QByteArrayView)>;
    using Backlog = std::function<qint64()>; // bytes the sending side still holds
    using Pace = TransferPace;

    DirectionTransfer(LoopbackOptions::Direction direction, QByteArray expected,
                      double lineBytesPerSecond, qint64 maxChunk, Send send, Backlog backlog,
                      Pace pace = {});

    // Hands over what the pace allows, elapsedUs microseconds after the start.
    void pump(qint64 elapsedUs);
    // Bytes that arrived; after the end they still count (as extra, most likely), but the
    // timing stays as it was.
    void receive(QByteArrayView bytes, qint64 elapsedUs);
    // Everything awaited has arrived (or more).
    bool complete() const { return m_received.size() >= m_expected.size(); }
    void end(qint64 elapsedUs, DirectionEnd how);
    // Ends it before its time; what arrived is compared with what was sent so far.
    void interrupt(qint64 elapsedUs);
    bool ended() const { return m_ended; }
    // The sender has handed over the whole stream and its side holds none of it any more, and
    // nothing has arrived for idleUs since then or since the last byte, whichever came later.
    bool idleFor(qint64 elapsedUs, qint64 idleUs) const;

    LoopbackOptions::Direction direction() const { return m_direction; }
    qint64 total() const { return m_expected.size(); }
    qint64 sent() const { return m_sent; }
    qint64 received() const { return m_received.size(); }
    // How far the pace lets the stream run ahead of the line: the pace's lead (20 ms unless
    // given), at least 64 bytes.
    qint64 lead() const { return m_lead; }
    // The most the sending side may hold: the pace's window (50 ms unless given), at least
    // 256 bytes.
    qint64 window() const { return m_window; }

    // Compares the streams; call once it has ended.
    DirectionResult result() const;

private:
    LoopbackOptions::Direction m_direction;
    QByteArray m_expected;
    QByteArray m_received;
    double m_rate; // bytes per microsecond
    double m_lineBytesPerSecond;
    qint64 m_maxChunk;
    qint64 m_lead;
    qint64 m_window;
    Send m_send;
    Backlog m_backlog;
    qint64 m_sent = 0;
    qint64 m_firstSentUs = -1;
    qint64 m_firstByteUs = -1;
    qint64 m_lastByteUs = -1;
    qint64 m_receivedInTime = 0; // bytes that had arrived by m_lastByteUs
    qint64 m_endUs = 0;
    qint64 m_finishedUs = -1; // when the sending side had passed on the whole stream
    bool m_ended = false;
    DirectionEnd m_ending = DirectionEnd::AllBytes;
    qint64 m_longestGapUs = 0;
};

} // namespace kelvo
