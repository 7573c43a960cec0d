#pragma once

#include "station/record.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kelvo {

// One direction of one row over a whole run.
struct DirectionSummary {
    QString direction;
    int failed = 0; // repetitions in which this direction failed
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    int rated = 0; // repetitions whose throughput counts: whole ones with bytes received
    double lowestThroughput = 0;
    double throughputSum = 0;
    double lowestLineShare = 0;
    double lineShareSum = 0;
    double longestGapSeconds = 0;

    double meanThroughput() const { return rated ? throughputSum / rated : 0; }
    double meanLineShare() const { return rated ? lineShareSum / rated : 0; }
};

// One row of a plan over a whole run, gathered from its repetitions as they finish (or as a
// JSON Lines file gives them back), so that a live run and a report made afterwards agree.
class RowSummary {
public:
    RowSummary() = default;
    RowSummary(int row, const QString &name) : m_row(row), m_name(name) {}

    void add(const RepetitionRecord &r);
    // The row never ran: a port missing, a connection refused.
    void setCannotRun(const QString &reason) { m_cannotRun = reason; }

    int row() const { return m_row; }
    QString name() const { return m_name; }
    int repetitions() const { return m_repetitions; }
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    int interrupted() const { return m_interrupted; }
    QString cannotRun() const { return m_cannotRun; }
    // In the order they first appeared.
    const QList<DirectionSummary> &directions() const { return m_directions; }
    // Every repetition passed, and there was at least one.
    bool verdict() const { return m_cannotRun.isEmpty() && m_repetitions > 0 && m_failed == 0; }

    bool hasFailure() const { return m_firstFailure.row > 0; }
    // The first failed repetition, and its first failing direction.
    const RepetitionRecord &firstFailure() const { return m_firstFailure; }
    const DirectionRecord *firstFailingDirection() const;

    // The "row_summary" line of a JSON Lines file.
    RowSummaryRecord record() const;
    QJsonObject json() const { return record().toJson(); }

private:
    int m_row = 0;
    QString m_name;
    int m_repetitions = 0;
    int m_passed = 0;
    int m_failed = 0;
    int m_interrupted = 0;
    QString m_cannotRun;
    QList<DirectionSummary> m_directions;
    RepetitionRecord m_firstFailure;
};

} // namespace kelvo
