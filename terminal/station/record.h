#pragma once

#include "loopback/run_record.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The records of a test station's run, typed: the lines of its JSON Lines file (run start, a
// repetition of a row, a row that could not run, a row's summary, run end) and its
// `--format json` object. Each writes its keys with toJson() and reads them with fromJson();
// the keys are those of record_keys.h.

namespace kelvo {

// One row of the plan as the run took it.
struct PlanRowRecord {
    int row = 0;
    QString name;
    int line = 0; // of the plan file
    TestRecord test;

    QJsonObject toJson() const;
    static PlanRowRecord fromJson(const QJsonObject &o);
};

// The "run_start" line: the run as asked, and every row of its plan.
struct RunStartRecord {
    QString tool = QStringLiteral("kelvo-loopback");
    QString version;
    QDateTime started; // UTC
    QString plan;      // the plan file's name; empty for the command line's one converter
    quint64 seed = 0;
    std::optional<double> durationSeconds; // a run for a time
    std::optional<int> repeat;             // a run of repetitions
    bool stopOnFail = false;
    QList<PlanRowRecord> rows;

    QJsonObject toJson() const;
    static RunStartRecord fromJson(const QJsonObject &o);
};

// The "repetition" line: one finished (or interrupted) repetition of one row.
struct RepetitionRecord {
    int row = 0;
    QString name;
    int repetition = 0;
    double startSeconds = 0; // since the run began
    double endSeconds = 0;
    bool interrupted = false; // cut short by a signal and judged on what had arrived
    QString stopped;          // why a side went away, which ended the row
    bool passed = false;
    QList<DirectionRecord> directions;

    QJsonObject toJson() const;
    static RepetitionRecord fromJson(const QJsonObject &o);
};

// The "cannot_run" line: a row that never started.
struct CannotRunRecord {
    int row = 0;
    QString name;
    double seconds = 0;
    QString reason;

    QJsonObject toJson() const;
    static CannotRunRecord fromJson(const QJsonObject &o);
};

// One direction of one row over the whole run.
struct DirectionSummaryRecord {
    QString direction;
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    double throughputLowest = 0;
    double throughputMean = 0;
    double lineShareLowest = 0;
    double lineShareMean = 0;
    double longestGapSeconds = 0;

    QJsonObject toJson() const;
    static DirectionSummaryRecord fromJson(const QJsonObject &o);
};

// Where a row first failed.
struct FirstFailureRecord {
    int repetition = 0;
    double seconds = 0; // the repetition's start
    QString direction;  // empty: no direction failed (a side went away)
    qint64 offset = -1; // -1: none
};

// The "row_summary" line.
struct RowSummaryRecord {
    int row = 0;
    QString name;
    int repetitions = 0;
    int repetitionsPassed = 0;
    int repetitionsFailed = 0;
    int repetitionsInterrupted = 0;
    QString cannotRun;
    QList<DirectionSummaryRecord> directions;
    std::optional<FirstFailureRecord> firstFailure;
    bool passed = false;

    QJsonObject toJson() const;
    static RowSummaryRecord fromJson(const QJsonObject &o);
};

// The "run_end" line.
struct RunEndRecord {
    QDateTime ended; // UTC
    double seconds = 0;
    int rows = 0; // tests: a cabled pair is one
    int rowsPassed = 0;
    bool interrupted = false;
    bool passed = false;
    // Converters: a cabled pair is two, and both failed when it failed. Older files do not say.
    std::optional<int> converters;
    std::optional<int> convertersPassed;

    QJsonObject toJson() const;
    static RunEndRecord fromJson(const QJsonObject &o);
};

// One row of a station's `--format json`: the row's single run, plus its place in the plan.
struct StationRowRecord {
    int row = 0;
    QString name;
    QString cannotRun;
    RunRecord run;

    QJsonObject toJson() const;
    static StationRowRecord fromJson(const QJsonObject &o);
};

// A station's `--format json`.
struct StationRunRecord {
    QString plan;
    quint64 seed = 0;
    std::optional<double> durationSeconds;
    QList<StationRowRecord> rows;
    int rowsPassed = 0;
    bool interrupted = false;
    bool passed = false;
    // As in the run's end line.
    std::optional<int> converters;
    std::optional<int> convertersPassed;

    QJsonObject toJson() const;
    static StationRunRecord fromJson(const QJsonObject &o);
};

// Which line of a JSON Lines file this is.
enum class LineType { RunStart, Repetition, CannotRun, RowSummary, RunEnd, Unknown };
LineType lineType(const QJsonObject &line);

} // namespace kelvo
