#pragma once

#include "station/log.h"

#include <QList>
#include <QString>

#include <algorithm>

// What the HTML report draws, worked out from a run's records without any markup: the grid's
// cells, the time slices they stand for, and each chart's points, ticks and marks in the
// chart's own pixels. The report's section writers only put these into elements.

namespace kelvo {

// "12.5 s", "3 min 20 s", "8 h 0 min"
QString durationText(double seconds);

struct GridCell {
    QString state; // "pass", "fail", "interrupted" or "none"
    QString tip;   // empty: nothing to say
};

struct GridRow {
    int row = 0;
    QString name;
    bool passed = false;
    QList<GridCell> cells;
};

struct AxisTick {
    double at = 0; // pixels along the axis (x for time, y for throughput)
    QString label;
};

struct ChartPoint {
    double x = 0;
    double y = 0;
};

// A repetition in which a direction stopped before its last byte arrived.
struct ShortEnd {
    double x = 0;
    double y = 0;
    int repetition = 0;
    qint64 bytesShort = 0;
};

// One direction's throughput over the run: at most one point per pixel column, the mean of
// the whole repetitions that end there.
struct ChartSeries {
    QString direction;
    QList<ChartPoint> points;
    QList<ShortEnd> shortEnds;
};

struct FailureMark {
    double x = 0;
    int repetition = 0;
};

struct RowChart {
    int row = 0;
    QString name;
    QList<ChartSeries> series; // A to B first; a direction the row did not test has none
    QList<FailureMark> failures;
};

// The line shares of the whole batch in one column of the grid: of each converter's mean share
// over the repetitions ending there, the lowest, the median and the highest.
struct ShareBand {
    int column = 0;
    int converters = 0;
    double lowest = 0;
    double median = 0;
    double highest = 0;
};

// One direction across the batch, a band per column that has a whole repetition, and the
// converter whose repetition had the lowest share of all.
struct BatchSeries {
    QString direction;
    QList<ShareBand> bands;
    double lowestShare = 0;
    QString lowestName;
    int lowestRow = 0;
    int lowestRepetition = 0;
};

struct ReportLayout {
    // Columns the grid and the charts hold at most before repetitions are put together into
    // time slices.
    static constexpr int kMaxColumns = 120;

    // The grid.
    static constexpr int kLabelWidth = 140;
    static constexpr int kRowHeight = 16;
    static constexpr int kGridTop = 18;
    // Each chart: one direction of one converter.
    static constexpr int kChartWidth = 300;
    static constexpr int kChartHeight = 110;
    static constexpr int kChartLeft = 48; // room for the throughput numbers
    static constexpr int kChartRight = 10;
    static constexpr int kChartTop = 16;
    static constexpr int kChartBottom = 20; // room for the time numbers

    bool slices = false;
    int columns = 1;
    double sliceSeconds = 0;
    double runSeconds = 0;
    double topThroughput = 1; // the charts' shared scale, bytes per second
    int cellWidth = 18;

    QList<AxisTick> columnTicks; // along the grid's top
    QList<GridRow> grid;
    QList<AxisTick> timeTicks;       // x in every chart
    QList<AxisTick> throughputTicks; // y in every chart
    QList<RowChart> charts;
    QList<BatchSeries> batch; // A to B, B to A, round trip, then any other direction

    // The chart of the batch: the grid's columns, shares from 0 to 100 %.
    static constexpr int kBatchHeight = 100;
    static constexpr int kBatchTop = 8;
    static constexpr int kBatchBottom = 8;
    double bandX(int column) const { return kLabelWidth + (column + 0.5) * cellWidth; }
    static double shareY(double share)
    {
        return kBatchTop + (kBatchHeight - kBatchTop - kBatchBottom) * (1 - std::min(share, 1.0));
    }

    int gridWidth() const { return kLabelWidth + columns * cellWidth + 4; }
    int gridHeight() const { return int(grid.size()) * kRowHeight + kGridTop + 4; }
    static constexpr double plotBottom() { return kChartHeight - kChartBottom; }

    static ReportLayout of(const StationLog &log);
};

} // namespace kelvo
