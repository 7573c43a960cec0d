#pragma once

#include "station/log.h"

#include <QString>

namespace kelvo {

// The burn-in report as one self-contained page: inline CSS and inline SVG, no script and
// nothing fetched, so it opens from a stick on a machine with no network and prints as it
// shows. A grid of the converters' repetitions (or of time slices, when there are many), a
// throughput chart per converter on one shared scale with its failures marked, the exact
// figures in tables, and each converter's first failures with the bytes around the offset.
// The markup is well-formed XML, so that a plain XML reader can check it.
class HtmlReport {
public:
    // Columns the grid and the charts hold at most before repetitions are put together into
    // time slices.
    static constexpr int kMaxColumns = 120;
    // Failures shown in full per converter; the rest are counted.
    static constexpr int kFailuresShown = 5;

    static QString render(const StationLog &log);
};

} // namespace kelvo
