#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

namespace sim {

// Something that moves bytes at a line's rate when the pacer lets it: every slice while it
// has work, until pace() says it has none left.
class PacedLine {
public:
    virtual ~PacedLine() = default;
    // Moves what the line has carried by nowNs; false when it has nothing more to do until
    // it is woken again.
    virtual bool pace(qint64 nowNs) = 0;

private:
    friend class LinePacer;
    bool m_listed = false;
};

// One timer for every serial line of the process: a rack of a thousand converters costs one
// wake-up per slice, and an idle converter costs nothing at all.
class LinePacer : public QObject {
    Q_OBJECT
public:
    static constexpr int kSliceMs = 10;

    // The process's pacer; it lives as long as the application object.
    static LinePacer &shared();
    // Nanoseconds on the pacer's clock.
    static qint64 now();

    void wake(PacedLine *line);
    // Called by a line that goes away.
    void forget(PacedLine *line);

private:
    explicit LinePacer(QObject *parent);
    void tick();

    QTimer m_timer;
    std::vector<PacedLine *> m_active;
};

// The time one direction of a serial line has carried its bytes: with a start time and the
// bytes sent since, the line never gets ahead of its rate however the slices fall.
class LineClock {
public:
    // bitsPerChar counts the start, data, parity and stop bits of one character.
    void setRate(qint64 bitsPerSecond, int bitsPerChar);
    // The line takes up work at nowNs: from the end of its last character if that is still
    // on the wire, or from now, so that idle time is never banked.
    void resume(qint64 nowNs);
    // How many more characters the line has carried by nowNs.
    qint64 allowed(qint64 nowNs) const;
    void sent(qint64 characters) { m_done += characters; }

private:
    // Whole characters the line carries in ns nanoseconds, in integers: a line that is
    // owed 960 characters after one second at 9600 bit/s gets 960, not 959.
    qint64 charactersIn(qint64 ns) const;
    qint64 finish() const;

    qint64 m_bitsPerSecond = 1;
    int m_bitsPerChar = 10;
    qint64 m_start = 0;
    qint64 m_done = 0;
};

} // namespace sim
