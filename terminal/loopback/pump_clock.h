#pragma once

#include <QElapsedTimer>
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
    // The longest slice. Each visit costs a row four system calls whatever it carries, so a
    // slow line is visited seldom: at 115200 baud a row's bytes go in pieces of about 2 KiB,
    // five times a second, which a pseudo-terminal's 4 KiB still holds. The lead (two slices)
    // keeps a UART from running dry, and the last bytes of a direction are taken as they
    // arrive, not at the next slice, so a long slice does not make a line look slower.
    static constexpr int kSliceMs = 200;
    // The shortest, for a fast line: what one slice brings must fit the buffers on the way (a
    // pseudo-terminal's, a converter's 4 KiB), as the 5 ms pump of old did.
    static constexpr int kShortestSliceMs = 5;
    // A slice of the line at this rate: about 2 KiB of it, within the two bounds.
    static int sliceFor(double lineBytesPerSecond);

    static PumpClock &shared();

    // Calls fn about every sliceMs until leave(who); joining again replaces fn. The clock
    // ticks at the shortest slice any member asked for, and calls the others on every n-th tick.
    void join(const QObject *who, int sliceMs, std::function<void()> fn);
    void leave(const QObject *who);
    int members() const;
    // A slice now if one is due and none is under way: a burst of work elsewhere in the event
    // loop (hundreds of rows starting their repetitions in the same moment) calls this between
    // its pieces, so that the rows already running are not left without a slice meanwhile.
    void catchUp();
    // Slices since the program started: a measure of how often rows were visited.
    qint64 ticks() const { return m_ticks; }

private:
    explicit PumpClock(QObject *parent);
    void tick();

    struct Member {
        const QObject *who;
        int sliceMs;
        std::function<void()> fn;
        int every = 1;
    };
    void retime();
    QTimer m_timer;
    std::vector<Member> m_members;
    qint64 m_ticks = 0;
    QElapsedTimer m_lastTick;
    bool m_inTick = false;
};

} // namespace kelvo
