#include "cli/station_run.h"

#include "cli/loopback_report.h"
#include "core/serial/port_resolver.h"

#include <QDateTime>
#include <QJsonArray>

#include <limits>

namespace kelvo {

namespace {

QJsonValue rounded(double value, int decimals)
{
    return QString::number(value, 'f', decimals).toDouble();
}

} // namespace

StationRun::StationRun(const QList<PlanRow> &rows, const StationSettings &settings, LineSink sink,
                       bool keepResults, QObject *parent)
    : QObject(parent), m_settings(settings), m_sink(std::move(sink))
{
    m_durationTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: an 8-hour burn-in would stop 24 minutes short.
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_durationTimer, &QTimer::timeout, this, [this] {
        for (const auto &row : m_rows) {
            if (!row->done)
                row->test->stopAfterRepetition();
        }
    });
    for (const PlanRow &p : rows) {
        auto row = std::make_shared<Row>();
        row->plan = p;
        if (settings.durationSeconds > 0)
            row->plan.options.repeat = std::numeric_limits<int>::max();
        row->device = p.options.portNum > 0 ? ComPorts::systemDevice(p.options.portNum)
                                            : p.options.devicePath;
        row->test = std::make_unique<LoopbackTest>(row->plan.options);
        row->test->setKeepResults(keepResults);
        Row *r = row.get();
        connect(r->test.get(), &LoopbackTest::repetitionStarted, this, [this, r](int n) {
            r->repetition = n;
            r->repetitionStart = elapsedSeconds();
        });
        connect(r->test.get(), &LoopbackTest::repetitionFinished, this,
                [this, r](const RepetitionResult &result) { repetitionFinished(*r, result); });
        connect(r->test.get(), &LoopbackTest::cannotRun, this, [this, r](const QString &why) {
            r->cannotRun = why;
            QJsonObject line;
            line["type"] = "cannot_run";
            line["row"] = r->plan.number;
            line["name"] = r->plan.name;
            line["seconds"] = rounded(elapsedSeconds(), 3);
            line["reason"] = why;
            emitLine(line);
            rowDone(*r);
        });
        connect(r->test.get(), &LoopbackTest::finished, this, [this, r] { rowDone(*r); });
        m_rows << row;
    }
}

StationRun::~StationRun() = default;

QJsonObject StationRun::planJson() const
{
    QJsonObject start;
    start["type"] = "run_start";
    start["tool"] = "kelvo-loopback";
    start["version"] = m_settings.version;
    start["started"] = m_started.toString(Qt::ISODateWithMs);
    start["plan"] = m_settings.planFile;
    start["seed"] = qint64(m_settings.seed);
    start["duration_seconds"] = m_settings.durationSeconds > 0
                                    ? QJsonValue(m_settings.durationSeconds)
                                    : QJsonValue(QJsonValue::Null);
    start["repeat"] = m_settings.durationSeconds > 0 || m_rows.isEmpty()
                          ? QJsonValue(QJsonValue::Null)
                          : QJsonValue(m_rows.first()->plan.options.repeat);
    start["stop_on_fail"] = m_settings.stopOnFail;
    QJsonArray rows;
    for (const auto &row : m_rows) {
        QJsonObject single = LoopbackReport{row->plan.options, row->device, {}}.json();
        QJsonObject o;
        o["row"] = row->plan.number;
        o["name"] = row->plan.name;
        o["line"] = row->plan.line;
        for (const char *key : {"serial", "network", "bytes", "direction", "pattern", "seed",
                                "timeout_seconds"})
            o[key] = single.value(key);
        rows.append(o);
    }
    start["rows"] = rows;
    return start;
}

void StationRun::start()
{
    m_started = QDateTime::currentDateTimeUtc();
    m_clock.start();
    emitLine(planJson());
    if (m_settings.durationSeconds > 0)
        m_durationTimer.start(int(std::min(m_settings.durationSeconds * 1000, 2e9)));
    for (const auto &row : m_rows)
        row->test->start();
}

void StationRun::interrupt()
{
    if (m_finished)
        return;
    m_interrupted = true;
    m_durationTimer.stop();
    for (const auto &row : m_rows) {
        if (!row->done)
            row->test->interrupt();
    }
}

void StationRun::emitLine(const QJsonObject &line)
{
    m_log.add(line);
    if (m_sink)
        m_sink(line);
}

void StationRun::repetitionFinished(Row &row, const RepetitionResult &result)
{
    const QJsonObject single =
        LoopbackReport{row.plan.options, row.device, {result}}.json();
    QJsonObject rep = single.value("repetitions").toArray().first().toObject();
    QJsonArray dirs = rep.value("directions").toArray();
    for (qsizetype i = 0; i < dirs.size() && i < result.directions.size(); ++i) {
        QJsonObject d = dirs[i].toObject();
        d["longest_gap_seconds"] = rounded(result.directions[i].longestGapSeconds, 6);
        dirs[i] = d;
    }
    QJsonObject line;
    line["type"] = "repetition";
    line["row"] = row.plan.number;
    line["name"] = row.plan.name;
    line["repetition"] = result.number;
    line["start_seconds"] = rounded(row.repetitionStart, 3);
    line["end_seconds"] = rounded(elapsedSeconds(), 3);
    line["interrupted"] = result.interrupted;
    line["stopped"] = rep.value("stopped");
    line["passed"] = result.passed();
    line["directions"] = dirs;
    emitLine(line);
    if (result.passed()) {
        ++row.passed;
    } else {
        ++row.failed;
        if (m_settings.stopOnFail)
            row.test->stopAfterRepetition();
    }
}

void StationRun::rowDone(Row &row)
{
    if (row.done)
        return;
    row.done = true;
    for (const auto &r : m_rows) {
        if (!r->done)
            return;
    }
    if (m_finished)
        return;
    m_finished = true;
    m_durationTimer.stop();
    const QList<RowSummary> summaries = m_log.summaries();
    int rowsPassed = 0;
    for (const RowSummary &s : summaries) {
        emitLine(s.json());
        rowsPassed += s.verdict() ? 1 : 0;
    }
    QJsonObject end;
    end["type"] = "run_end";
    end["ended"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    end["seconds"] = rounded(elapsedSeconds(), 3);
    end["rows"] = int(m_rows.size());
    end["rows_passed"] = rowsPassed;
    end["interrupted"] = m_interrupted;
    end["passed"] = passed();
    emitLine(end);
    // From the event loop: the row's test is still inside its own signal here.
    QMetaObject::invokeMethod(this, &StationRun::finished, Qt::QueuedConnection);
}

bool StationRun::passed() const
{
    if (m_rows.isEmpty())
        return false;
    for (const auto &row : m_rows) {
        if (!row->cannotRun.isEmpty() || row->failed > 0)
            return false;
        if (!m_interrupted && row->passed == 0)
            return false;
    }
    return true;
}

QList<RowProgress> StationRun::progress() const
{
    QList<RowProgress> list;
    for (const auto &row : m_rows) {
        RowProgress p;
        p.name = row->plan.name;
        p.repetition = row->repetition;
        p.passed = row->passed;
        p.failed = row->failed;
        p.done = row->done;
        p.cannotRun = row->cannotRun;
        if (!row->done)
            p.directions = row->test->progress();
        list << p;
    }
    return list;
}

QJsonObject StationRun::json() const
{
    QJsonArray rows;
    int rowsPassed = 0;
    for (const auto &row : m_rows) {
        QJsonObject o = LoopbackReport{row->plan.options, row->device, row->test->results()}.json();
        o["row"] = row->plan.number;
        o["name"] = row->plan.name;
        if (m_settings.durationSeconds > 0)
            o["repeat"] = QJsonValue(QJsonValue::Null);
        o["cannot_run"] = row->cannotRun.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                   : QJsonValue(row->cannotRun);
        if (!row->cannotRun.isEmpty())
            o["passed"] = false;
        rowsPassed += o.value("passed").toBool() ? 1 : 0;
        rows.append(o);
    }
    QJsonObject root;
    root["plan"] = m_settings.planFile;
    root["seed"] = qint64(m_settings.seed);
    root["duration_seconds"] = m_settings.durationSeconds > 0 ? QJsonValue(m_settings.durationSeconds)
                                                              : QJsonValue(QJsonValue::Null);
    root["rows"] = rows;
    root["rows_passed"] = rowsPassed;
    root["interrupted"] = m_interrupted;
    root["passed"] = passed();
    return root;
}

} // namespace kelvo
