#pragma once

#include "loopback/run_texts.h"
#include "station/record.h"
#include "station/summary.h"

#include <QList>
#include <QString>

namespace kelvo {

// The converters behind one row of a plan: its own, and for a cabled pair its partner too. A
// pair is one test named "FIRST+SECOND" whose record keeps the second converter as its
// partner, so every report tells both converters from the record alone, also one made
// afterwards from a file.
struct RowConverters {
    QString name; // the first converter's own name
    NetworkRecord network;
    QString partner; // empty: not a pair
    NetworkRecord partnerNetwork;

    bool paired() const { return !partner.isEmpty(); }
    int count() const { return paired() ? 2 : 1; }
    // "bay-1 (tcp-client:192.168.0.200:2051) + bay-2 (tcp-client:192.168.0.201:2051)"; a row
    // of one converter is its name alone.
    QString text(RunTexts::LocalPort local = RunTexts::LocalPort::Left) const;
    // "tcp-client:192.168.0.200:2051 + tcp-client:192.168.0.201:2051", in the order of the
    // pair's name; a row of one converter is its own network cell.
    QString networkCell(RunTexts::LocalPort local = RunTexts::LocalPort::Left) const;

    static RowConverters of(const PlanRowRecord &row);
};

// What a run's verdicts come to in converters: a cabled pair is two converters, and a pair that
// failed failed both (its test cannot tell which of the two spoiled the line).
struct ConverterCount {
    int tests = 0;
    int testsPassed = 0;
    int converters = 0;
    int convertersPassed = 0;
    int pairs = 0;

    static ConverterCount of(const RunStartRecord &start, const QList<RowSummary> &rows);
};

} // namespace kelvo
