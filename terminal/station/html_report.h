#pragma once

#include "station/log.h"

#include <QString>

namespace kelvo {

// The burn-in report as one self-contained page: inline CSS and inline SVG, no script and
// nothing fetched, so it opens from a stick on a machine with no network and prints as it
// shows. First a grid of the converters' repetitions (or of time slices, when there are many)
// and the line shares across the whole batch; then a section per failed converter with its
// figures and first failures (the bytes around the offset), a throughput chart per converter
// on one shared scale with its failures marked (only the failed ones in a large batch), the
// passing converters a line each, and the plan. A report gathered from several stations' runs
// names each row's station.
// The markup is well-formed XML, so that a plain XML reader can check it.
class HtmlReport {
public:
    // Columns the grid and the charts hold at most before repetitions are put together into
    // time slices.
    static constexpr int kMaxColumns = 120;
    // Failures shown in full per converter; the rest are counted.
    static constexpr int kFailuresShown = 5;
    // Up to this many converters each gets a throughput chart; past it only the failed ones,
    // the passing ones being summed up across the batch.
    static constexpr int kChartsForEveryConverter = 16;

    static QString render(const StationLog &log);
};

} // namespace kelvo
