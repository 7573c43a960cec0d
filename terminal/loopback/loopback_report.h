#pragma once

#include "core/pane/hex_row.h"
#include "loopback/loopback_options.h"
#include "loopback/loopback_test.h"
#include "loopback/run_record.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace kelvo {

// The verdict of a finished test, for people (text) and for scripts (one JSON object with
// stable keys). Both are made from its record, so they carry the same figures.
struct LoopbackReport {
    LoopbackOptions options;
    QString device;
    QList<RepetitionResult> repetitions;

    // Every direction of every repetition passed (and there was at least one).
    bool passed() const;
    RunRecord record() const;
    QString text() const { return text(record()); }
    QJsonObject json() const { return record().toJson(); }

    static QString text(const RunRecord &run);
    // What a test was asked to do, with the device its port named.
    static TestRecord testOf(const LoopbackOptions &options, const QString &device);
    static DirectionRecord directionOf(const DirectionResult &d);
};

} // namespace kelvo
