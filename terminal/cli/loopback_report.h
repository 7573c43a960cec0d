#pragma once

#include "hex_row.h"
#include "loopback_options.h"
#include "loopback_test.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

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
