#pragma once

#include <QStringList>
#include <cstdio>

namespace kelvo {

// Lines on a terminal that are redrawn in place: each draw goes back over the lines drawn last
// time and wipes the ones no longer needed. Draws nothing at all unless it was told the stream
// is a terminal.
class RedrawnLines {
public:
    RedrawnLines(FILE *stream, bool enabled) : m_stream(stream), m_enabled(enabled) {}
    ~RedrawnLines() { clear(); }
    RedrawnLines(const RedrawnLines &) = delete;
    RedrawnLines &operator=(const RedrawnLines &) = delete;

    bool enabled() const { return m_enabled; }
    void draw(const QStringList &lines);
    // Removes the lines drawn, leaving the cursor where they began.
    void clear();

private:
    void write(const QByteArray &out);

    FILE *m_stream;
    bool m_enabled;
    int m_drawn = 0;
};

} // namespace kelvo
