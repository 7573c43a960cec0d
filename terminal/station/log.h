#pragma once

#include "station/record.h"
#include "station/summary.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <optional>

namespace kelvo {

class StationLog;

// One run's file among several gathered into one report: a test PC's part of a batch.
struct StationFile {
    QString station; // the name its rows are shown with
    QString file;    // as given, for the messages
};

// What a gathered report tells of each station's run.
struct StationPart {
    StationFile source;
    RunStartRecord start;
    std::optional<RunEndRecord> end;
    int brokenLine = 0;
    int rows = 0;
    double offsetSeconds = 0; // its start after the earliest station's
};

// Everything a run of a plan says about itself, record by record as the JSON Lines file holds
// it: a run start with the plan, a repetition per finished repetition of each row, a cannot-run
// for a row that never started, then a row summary per row and a run end. A live run feeds it
// the records it writes; a report made afterwards reads them back, so both see the same. The
// summaries are worked out from the repetitions again, so a file that ends early (a run that
// was killed) still gives every figure it holds.
class StationLog {
public:
    void add(const RunStartRecord &start);
    void add(RepetitionRecord repetition);
    void add(const CannotRunRecord &cannotRun);
    void add(const RunEndRecord &end);
    // Takes one line's object; the summary lines are not needed and are passed over.
    void add(const QJsonObject &line);

    // Reads a whole file. A line that is not a JSON object ends the reading there, as a run
    // killed while writing leaves half a line.
    static StationLog parse(const QByteArray &jsonl);
    // The same from a file, a line at a time, so that a night's record is never held whole.
    static StationLog read(QIODevice &in);

    bool hasStart() const { return m_hasStart; }
    const RunStartRecord &start() const { return m_start; }
    const std::optional<RunEndRecord> &end() const { return m_end; }
    const QList<RepetitionRecord> &repetitions() const { return m_repetitions; }
    // The run did not reach its end line: killed, or still running.
    bool cutShort() const { return !m_end.has_value(); }
    // The line where reading stopped early, or 0.
    int brokenLine() const { return m_brokenLine; }

    // One per row of the plan, in its order (rows seen only in repetitions come after).
    QList<RowSummary> summaries() const;
    int rowCount() const { return int(m_start.rows.size()); }

    // Several runs' logs as one: rows numbered on from file to file, each one's times moved to
    // the earliest start, so that slices of the grid are the same hour everywhere. A converter
    // name in two files, or two files of one station name, is an error naming both files
    // (*error set, the log empty). The logs are emptied as they are taken.
    static StationLog gather(QList<std::pair<StationFile, StationLog>> &runs, QString *error);
    // Empty for a single run's log.
    const QList<StationPart> &stations() const { return m_stations; }
    // The station of a row, or null for a single run's log.
    const StationPart *stationOf(int row) const;

private:
    bool m_hasStart = false;
    RunStartRecord m_start;
    std::optional<RunEndRecord> m_end;
    QList<RepetitionRecord> m_repetitions;
    // Names and directions repeat in every line: one copy each, shared by the records.
    QHash<QString, QString> m_strings;
    QMap<int, QString> m_cannotRun;
    int m_brokenLine = 0;
    QList<StationPart> m_stations;
    QHash<int, int> m_rowStation; // row -> index in m_stations
};

} // namespace kelvo
