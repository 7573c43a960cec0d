#pragma once

#include "cli/redrawn_lines.h"
#include "station/run.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace kelvo {

// The rows of a running plan on a terminal, one line each, redrawn in place; when they do not
// fit the terminal's height, one line with the counts instead. Draws nothing at all unless it
// was told the stream is a terminal.
class StationProgress {
public:
    StationProgress(FILE *stream, bool enabled) : m_lines(stream, enabled) {}

    bool enabled() const { return m_lines.enabled(); }
    // height and width: the terminal's lines and columns, 0 when unknown. Longer lines are cut,
    // as a wrapped line would spoil the redrawing.
    void show(const QList<RowProgress> &rows, int height, int width);
    void clear() { m_lines.clear(); }

    // What would be drawn: a line per row, or the one line of counts.
    static QStringList lines(const QList<RowProgress> &rows, int height);
    static QString describe(const RowProgress &row, int nameWidth);

private:
    RedrawnLines m_lines;
};

} // namespace kelvo
