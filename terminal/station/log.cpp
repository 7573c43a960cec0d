/*
 * Collects a run's records into one log, merges several logs into one and works out a summary per
 * row. Live records and parsed JSON objects end in the same typed add() overloads, which store the
 * start, the repetitions, the cannot-run reasons and the end. read() turns a device into such
 * objects line by line, and parse() wraps bytes in a buffer for it. gather() renumbers rows and
 * shifts times before it fills a new log, and summaries() rebuilds its list from the stored
 * records at each call.
 */
#include "station/log.h"

#include "station/converters.h"

#include <QBuffer>
#include <QJsonDocument>

#include <algorithm>

namespace kelvo {

void StationLog::add(const RunStartRecord &start)
{
    m_start = start;
    m_hasStart = true;
}

void StationLog::add(RepetitionRecord r)
{
    // QString shares its data on copy, so assigning the stored value drops the record's own copy
    // of the text and leaves one buffer for all equal strings.
    const auto shared = [this](QString &s) {
        const auto it = m_strings.constFind(s);
        if (it != m_strings.cend())
            s = it.value();
        else
            m_strings.insert(s, s);
    };
    shared(r.name);
    for (DirectionRecord &d : r.directions)
        shared(d.direction);
    // Spare capacity would otherwise be kept for as long as the log holds the record.
    r.directions.squeeze();
    m_repetitions << std::move(r);
}

void StationLog::add(const CannotRunRecord &c)
{
    // A second reason for the same row replaces the first.
    m_cannotRun.insert(c.row, c.reason);
}

void StationLog::add(const RunEndRecord &end)
{
    m_end = end;
}

void StationLog::add(const QJsonObject &line)
{
    switch (lineType(line)) {
    case LineType::RunStart:
        add(RunStartRecord::fromJson(line));
        break;
    case LineType::Repetition:
        add(RepetitionRecord::fromJson(line));
        break;
    case LineType::CannotRun:
        add(CannotRunRecord::fromJson(line));
        break;
    case LineType::RunEnd:
        add(RunEndRecord::fromJson(line));
        break;
    case LineType::RowSummary:
    // An unknown type is passed over and reading goes on, unlike a line that is not a JSON object.
    case LineType::Unknown:
        break;
    }
}

StationLog StationLog::parse(const QByteArray &jsonl)
{
    QBuffer buffer;
    // The data is set before opening, as QBuffer does not take new data while open.
    buffer.setData(jsonl);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer);
}

StationLog StationLog::read(QIODevice &in)
{
    StationLog log;
    // Blank lines are counted too, so the number matches the line in the file; counting from 1
    // leaves 0 to mean that nothing was broken.
    for (int number = 1; !in.atEnd(); ++number) {
        const QByteArray line = in.readLine().trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            log.m_brokenLine = number;
            break;
        }
        log.add(doc.object());
    }
    return log;
}

// The pointer leads into m_stations, so it holds only while this log lives and that list is
// unchanged.
const StationPart *StationLog::stationOf(int row) const
{
    const auto it = m_rowStation.constFind(row);
    return it == m_rowStation.cend() ? nullptr : &m_stations[it.value()];
}

// Works in two passes: the first rejects repeated station names and finds the earliest start,
// which the second needs before it can shift any times. A converter clash shows up only in the
// second pass, when the repetitions of earlier runs have already been moved out.
StationLog StationLog::gather(QList<std::pair<StationFile, StationLog>> &runs, QString *error)
{
    StationLog out;
    QHash<QString, QString> stationFile;
    QDateTime earliest;
    for (const auto &[source, log] : runs) {
        if (const auto it = stationFile.constFind(source.station); it != stationFile.cend()) {
            *error = QStringLiteral("%1 and %2 both name the station '%3'")
                         .arg(it.value(), source.file, source.station);
            return {};
        }
        stationFile.insert(source.station, source.file);
        const QDateTime started = log.start().started;
        if (started.isValid() && (!earliest.isValid() || started < earliest))
            earliest = started;
    }
    if (runs.isEmpty())
        return out;
    // The first run's start serves as the base. Its duration and repeat survive only if all runs
    // agree: 3600, 3600 and 7200 seconds leave the duration unset.
    RunStartRecord start = runs.first().second.start();
    start.rows.clear();
    start.started = earliest;
    QStringList plans;
    RunEndRecord end;
    end.passed = true;
    bool ended = true;
    bool counted = true;              // every file so far gave its converters
    QHash<QString, QString> nameFile; // converter name -> the file that holds it
    int next = 1;
    for (auto &run : runs) {
        const StationFile &source = run.first;
        StationLog &log = run.second;
        StationPart part;
        part.source = source;
        part.start = log.start();
        part.start.rows.clear();
        part.end = log.end();
        part.brokenLine = log.brokenLine();
        part.rows = log.rowCount();
        const QDateTime started = log.start().started;
        // A station starting 90 seconds after the earliest gets 90.0, so its repetition at 10
        // seconds moves to 100. Without a valid start time the offset stays 0.
        if (earliest.isValid() && started.isValid())
            part.offsetSeconds = double(earliest.msecsTo(started)) / 1000;
        const int station = int(out.m_stations.size());
        out.m_stations << part;
        if (!log.start().plan.isEmpty())
            plans << source.station + QStringLiteral(": ") + log.start().plan;
        if (start.durationSeconds != log.start().durationSeconds)
            start.durationSeconds.reset();
        if (start.repeat != log.start().repeat)
            start.repeat.reset();

        QHash<int, int> rows; // the file's row -> the gathered row
        // A name may recur within its own file, as it does for each repetition; only a different
        // file makes it a clash.
        const auto claim = [&](const QString &name) {
            const auto it = nameFile.constFind(name);
            if (it != nameFile.cend() && it.value() != source.file) {
                *error = QStringLiteral("the converter '%1' is in both %2 and %3")
                             .arg(name, it.value(), source.file);
                return false;
            }
            nameFile.insert(name, source.file);
            return true;
        };
        // Numbers are given on first sight and run on across files: after a file with three rows,
        // the next file's row 1 becomes 4.
        const auto rowOf = [&](int row) {
            auto it = rows.find(row);
            if (it == rows.end()) {
                it = rows.insert(row, next++);
                out.m_rowStation.insert(it.value(), station);
            }
            return it.value();
        };
        for (PlanRowRecord r : log.start().rows) {
            if (!claim(r.name))
                return {};
            // Each converter of a cabled pair is a converter of this file too.
            const RowConverters pair = RowConverters::of(r);
            if (!r.test.partnerName.isEmpty() && (!claim(pair.name) || !claim(pair.partner)))
                return {};
            r.row = rowOf(r.row);
            start.rows << r;
        }
        QList<RepetitionRecord> reps = std::move(log.m_repetitions);
        log.m_repetitions.clear();
        for (RepetitionRecord &r : reps) {
            if (!claim(r.name))
                return {};
            r.row = rowOf(r.row);
            r.startSeconds += part.offsetSeconds;
            r.endSeconds += part.offsetSeconds;
            out.add(std::move(r));
        }
        for (auto it = log.m_cannotRun.cbegin(); it != log.m_cannotRun.cend(); ++it)
            out.m_cannotRun.insert(rowOf(it.key()), it.value());
        // One run without an end leaves the gathered log without one, so cutShort() holds for the
        // whole.
        if (!log.end()) {
            ended = false;
            continue;
        }
        end.ended = std::max(end.ended, log.end()->ended);
        // The length is measured from the earliest start: an offset of 90 and a run of 3600
        // seconds give 3690.
        end.seconds = std::max(end.seconds, part.offsetSeconds + log.end()->seconds);
        end.rows += log.end()->rows;
        end.rowsPassed += log.end()->rowsPassed;
        // Summed only while every file has them: an older file's rows do not say.
        if (counted && log.end()->converters && log.end()->convertersPassed) {
            end.converters = end.converters.value_or(0) + *log.end()->converters;
            end.convertersPassed = end.convertersPassed.value_or(0) + *log.end()->convertersPassed;
        } else {
            // This stays false for the remaining files; otherwise a later file would start the sum
            // afresh from 0 and give a partial total.
            counted = false;
            end.converters.reset();
            end.convertersPassed.reset();
        }
        end.interrupted = end.interrupted || log.end()->interrupted;
        end.passed = end.passed && log.end()->passed;
    }
    start.plan = plans.join(QStringLiteral(", "));
    // Added after the loop, once the rows of all files are in it.
    out.add(start);
    if (ended)
        out.add(end);
    return out;
}

QList<RowSummary> StationLog::summaries() const
{
    QList<RowSummary> list;
    // Holds indexes because the list may move its elements as it grows.
    QMap<int, int> at; // row -> index in list
    for (const PlanRowRecord &row : m_start.rows) {
        at.insert(row.row, int(list.size()));
        list << RowSummary(row.row, row.name);
    }
    for (const RepetitionRecord &r : m_repetitions) {
        if (!at.contains(r.row)) {
            at.insert(r.row, int(list.size()));
            list << RowSummary(r.row, r.name);
        }
        list[at.value(r.row)].add(r);
    }
    for (auto it = m_cannotRun.cbegin(); it != m_cannotRun.cend(); ++it) {
        if (!at.contains(it.key())) {
            at.insert(it.key(), int(list.size()));
            // A row known only from its cannot-run record has no name here, so its number stands
            // in: row 7 is shown as "7".
            list << RowSummary(it.key(), QString::number(it.key()));
        }
        list[at.value(it.key())].setCannotRun(it.value());
    }
    return list;
}

} // namespace kelvo
