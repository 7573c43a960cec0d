#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace kelvo {

// What one direction of one repetition of one row came to, as the JSON Lines file holds it
// (the keys of a single run's direction, plus the longest silence between received bytes).
struct DirectionRecord {
    QString direction; // "a-to-b" or "b-to-a"
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    double seconds = 0;
    double throughput = 0; // bytes per second
    double lineShare = 0;  // 1.0 is the whole line
    double longestGapSeconds = 0;
    bool timedOut = false;
    bool sideLost = false;
    QString endedBy; // "all bytes", "idle", "timeout", "side lost" or "interrupted"
    bool passed = false;
    qint64 firstDifference = -1;
    qint64 contextOffset = 0;
    QString expectedHex; // space-separated, as in the single run's JSON
    QString receivedHex;
    qint64 missing = 0;
    qint64 extra = 0;
    qint64 changed = 0;

    static DirectionRecord fromJson(const QJsonObject &o);
};

// One finished (or interrupted) repetition of one row of a plan: a line of the JSON Lines file.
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

    static RepetitionRecord fromJson(const QJsonObject &o);
};

} // namespace kelvo
