#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

namespace kelvo {

// One timer for every loopback test in the thread: a station of hundreds of rows comes by
// each of them once a slice, sends what the line's pace allows and takes what has arrived,
// rather than each row waking on a timer of its own and on every segment that comes in.
class PumpClock : public QObject {
    Q_OBJECT
public:
    // A slice of the line: long enough that a row's bytes go in pieces of over 500 at 115200
    // baud, short enough that the lead (two slices) keeps a UART from running dry and that a
    // last byte is timed at most a slice late (0.5 % of a 10-second repetition).
    static constexpr int kSliceMs = 50;

    static PumpClock &shared();

    // Calls fn on every slice until leave(who); joining again replaces fn.
    void join(const QObject *who, std::function<void()> fn);
    void leave(const QObject *who);
    int members() const;
    // Slices since the program started: a measure of how often rows were visited.
    qint64 ticks() const { return m_ticks; }

private:
    explicit PumpClock(QObject *parent);
    void tick();

    struct Member {
        const QObject *who;
        std::function<void()> fn;
    };
    QTimer m_timer;
    std::vector<Member> m_members;
    qint64 m_ticks = 0;
};

} // namespace kelvo
