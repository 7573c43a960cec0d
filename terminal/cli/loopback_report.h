#pragma once

#include "cli/loopback_options.h"
#include "cli/loopback_test.h"
#include "core/pane/hex_row.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace kelvo {

// The verdict of a finished test, for people (text) and for scripts (one JSON object with
// stable keys). Both carry the same figures.
struct LoopbackReport {
    LoopbackOptions options;
    QString device;
    QList<RepetitionResult> repetitions;

    // Every direction of every repetition passed (and there was at least one).
    bool passed() const;
    QString text() const;
    QJsonObject json() const;
};

} // namespace kelvo
