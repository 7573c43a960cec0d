#pragma once

#include "loopback/loopback_test.h"
#include "station/log.h"
#include "station/plan.h"
#include "station/settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace kelvo {

// Where one row stands, for the progress lines.
struct RowProgress {
    QString name;
    int converters = 1; // a cabled pair is two
    int repetition = 0; // the one under way, or the last
    int passed = 0;
    int failed = 0;
    bool done = false;
    QString cannotRun;
    QList<DirectionProgress> directions;
};

// Every row of a plan at once, each a single run of its own (its own test, channels, pattern
// seed and verdict) in one event loop. It tells each row's lines as they happen: the plan
// first, a line per finished repetition of a row, the summaries at the end; a row that cannot
// start is a failed row and the others go on.
class StationRun : public QObject {
    Q_OBJECT
public:
    using LineSink = std::function<void(const QJsonObject &)>;

    // keepResults: json() needs every repetition of every row; the other reports do not.
    StationRun(const QList<PlanRow> &rows, const StationSettings &settings, LineSink sink,
               bool keepResults, QObject *parent = nullptr);
    ~StationRun() override;

    void start();
    // SIGINT or SIGTERM: every repetition under way is judged on what has arrived, and the
    // run ends.
    void interrupt();

    const StationLog &log() const { return m_log; }
    QList<RowProgress> progress() const;
    bool interrupted() const { return m_interrupted; }
    double elapsedSeconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }
    // Every row passed; when interrupted, every repetition so far passed and every row ran.
    bool passed() const;
    // Every row as a single run's record, plus its name and row number: `--format json`.
    StationRunRecord record() const;
    QJsonObject json() const { return record().toJson(); }

signals:
    void finished();

private:
    struct Row {
        PlanRow plan;
        QString device;
        std::unique_ptr<LoopbackTest> test;
        double repetitionStart = 0;
        int repetition = 0;
        int passed = 0;
        int failed = 0;
        bool done = false;
        QString cannotRun;
    };

    void emitLine(const QJsonObject &line);
    void repetitionFinished(Row &row, const RepetitionResult &result);
    void rowDone(Row &row);
    RunStartRecord startRecord() const;

    QList<std::shared_ptr<Row>> m_rows;
    StationSettings m_settings;
    LineSink m_sink;
    StationLog m_log;
    QElapsedTimer m_clock;
    QTimer m_durationTimer;
    QDateTime m_started;
    bool m_interrupted = false;
    bool m_finished = false;
};

} // namespace kelvo
