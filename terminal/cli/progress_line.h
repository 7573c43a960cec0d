#pragma once

#include "cli/redrawn_lines.h"
#include "loopback/loopback_test.h"

#include <QList>
#include <QString>
#include <cstdio>

namespace kelvo {

// One line per running direction on a terminal, redrawn in place: bytes done of the total and
// the rate. It draws nothing at all unless it was told the stream is a terminal.
class ProgressLine {
public:
    ProgressLine(FILE *stream, bool enabled) : m_lines(stream, enabled) {}

    bool enabled() const { return m_lines.enabled(); }
    void show(const QList<DirectionProgress> &directions, int repetition, int repeat);
    // Removes the lines drawn, leaving the cursor where they began.
    void clear() { m_lines.clear(); }

    static QString describe(const DirectionProgress &p, int repetition, int repeat);

private:
    RedrawnLines m_lines;
};

} // namespace kelvo
