#pragma once

#include "core/network/network_channel.h"
#include "core/serial/serial_channel.h"
#include "loopback/direction_transfer.h"
#include "loopback/loopback_options.h"
#include "loopback/pump_clock.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace kelvo {

struct RepetitionResult {
    int number = 1;
    QList<DirectionResult> directions;
    QString lostReason;       // why a side went away during this repetition, which ends the test
    bool interrupted = false; // ended early on request, judged on what had arrived
    // Nothing wrong in any direction, as far as each was judged.
    bool faultless() const
    {
        return std::all_of(directions.begin(), directions.end(),
                           [](const DirectionResult &d) { return d.faultless(); });
    }
    // Every direction passed: an interrupted one never does.
    bool passed() const
    {
        return std::all_of(directions.begin(), directions.end(),
                           [](const DirectionResult &d) { return d.passed(); });
    }
};

// Where a running direction stands, for a progress line.
struct DirectionProgress {
    LoopbackOptions::Direction direction;
    qint64 received;
    qint64 total;
    double seconds;
};

// The whole unattended test: opens side A (the serial port) and side B (the network) over the
// terminal's own channels, waits for the connection the mode needs, then runs the repetitions
// one after another, each direction on its own stream, and finishes with every result.
//
// A direction ends when it has all its bytes, or when its sender has finished and nothing has
// arrived for the idle time (a lost byte never comes), or at the timeout, or when a side goes
// away; a repetition ends when every direction has ended. After the last awaited byte it listens a
// little longer (kSettleMs) so that bytes beyond the end are counted as extra; before each
// repetition the serial input is emptied and nothing from the network is kept in between, so one
// repetition's stragglers do not land in the next. The first repetition begins kStartDelayMs after
// the connection.
class LoopbackTest : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 300;
    // Between the connection and the first byte: a converter accepts a connection in its own
    // time, and serial bytes that reach it before it has taken the peer on are lost.
    static constexpr int kStartDelayMs = 250;
    // Every test in the thread is pumped on one shared clock (PumpClock), once a slice: it
    // sends what the pace allows and reads all that has arrived on both sides since, in one
    // read each, rather than waking for every segment. The lead covers two slices, so a late
    // slice still finds the line busy.
    // The slice follows the line's rate (PumpClock::sliceFor): 177 ms at 115200 baud, 5 ms on
    // a line of megabits.
    int sliceMs() const { return PumpClock::sliceFor(m_options.lineBytesPerSecond()); }
    // Two slices ahead, and three held by the sending side; never less than the 20 ms and
    // 50 ms the line needs between two pumps of a loaded event loop.
    DirectionTransfer::Pace pace() const
    {
        return {std::max(0.02, 2.0 * sliceMs() / 1000), std::max(0.05, 3.0 * sliceMs() / 1000)};
    }

    explicit LoopbackTest(const LoopbackOptions &options, QObject *parent = nullptr);
    ~LoopbackTest() override;

    // Opens both sides; cannotRun() or finished() follows from the event loop.
    void start();
    // No repetition begins after the one under way; finished() follows when it ends (at once
    // when none has begun).
    void stopAfterRepetition();
    // Ends the repetition under way now, judged on what has arrived, and finishes.
    void interrupt();
    // Whether results() keeps every repetition (the default); a run of hours that reports
    // each repetition as it ends need not.
    void setKeepResults(bool keep) { m_keepResults = keep; }

    const LoopbackOptions &options() const { return m_options; }
    // The serial device that the port named, once it is known.
    QString device() const { return m_device; }
    const QList<RepetitionResult> &results() const { return m_results; }
    // The directions of the repetition under way; empty between repetitions.
    QList<DirectionProgress> progress() const;
    int repetition() const { return m_repetition; }

signals:
    // One line saying why the test could not run.
    void cannotRun(const QString &reason);
    // Each repetition as it begins, and as it ends (before the next begins).
    void repetitionStarted(int number);
    void repetitionFinished(const RepetitionResult &result);
    void finished();

private:
    enum class State { Idle, Connecting, Starting, Running, Settling, Done };

    // A network side: the converter's own, or a cabled partner's (side A of a pair).
    struct NetworkSide {
        NetworkChannel *channel = nullptr;
        LoopbackOptions options; // its mode, host and ports
        QString closedText;
        bool up = false;
        bool resolving = false; // its host name is being looked up
    };

    bool openSerial();
    void wireNetwork(NetworkSide &side);
    bool openNetwork(NetworkSide &side);
    void startConnectTimer();
    void sideUp(NetworkSide &side);
    void connected();
    void startRepetition();
    void pump();
    // One slice of the shared clock: both sides read, then the pump.
    void slice();
    void readBothSides();
    void leaveClock();
    // Both sides read on the clock's slices (true), or as bytes arrive.
    void setPolling(bool polling);
    void checkEnded();
    void timeout();
    void sideLost(const QString &why);
    void finishRepetition();
    void giveUp(const QString &reason);
    void finishEarly();
    void sendTo(const NetworkSide &side, QByteArrayView bytes);
    void closeNetwork();
    qint64 elapsedUs() const { return m_clock.nsecsElapsed() / 1000; }
    QList<DirectionTransfer *> transfers() const;

    LoopbackOptions m_options;
    QString m_device;
    SerialChannel m_serial;
    NetworkChannel m_network;
    NetworkChannel m_partner; // a pair's side A
    NetworkSide m_own;
    NetworkSide m_partnerSide;
    State m_state = State::Idle;
    QTimer m_connectTimer;
    QTimer m_timeoutTimer;
    QTimer m_settleTimer;
    QElapsedTimer m_clock;
    std::unique_ptr<DirectionTransfer> m_aToB;
    std::unique_ptr<DirectionTransfer> m_bToA;
    QList<RepetitionResult> m_results;
    int m_repetition = 0;
    QString m_lostReason;
    bool m_stopAfter = false;
    bool m_keepResults = true;
    bool m_interrupting = false;
    bool m_readingSides = false;
    bool m_polling = true;
};

} // namespace kelvo
