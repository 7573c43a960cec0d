#pragma once

#include "cli/announcement_set.h"
#include "cli/fleet_watch.h"
#include "cli/setting_changes.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tqv {

// How tqv-config prints: aligned columns for people, JSON (stable keys: the setting names)
// and CSV (the file `apply` reads).
// Table is also watch's "text", one line per event; Jsonl one JSON object per line.
enum class OutputFormat { Table, Json, Csv, Jsonl };

// The outcome for one converter of `set` or one row of `apply`.
struct RowResult {
    enum Outcome {
        Verified,    // sent, and the converter now reports every value sent
        Sent,        // sent, not verified (--no-verify)
        Unchanged,   // the values asked for are already the converter's: nothing sent
        WouldChange, // --dry-run: nothing sent
        NotFound,    // did not answer the first discovery: nothing sent
        NoAnswer,    // sent, then did not answer the verifying discovery
        Differs,     // sent, and reports other values than those sent
        Conflict,    // two devices answer for this MAC with different settings: nothing sent
    };
    int line = 0; // the CSV line, 0 for `set`
    QByteArray mac;
    Outcome outcome = NotFound;
    QList<SettingDifference> changes;     // current -> new
    QList<SettingDifference> differences; // sent -> reported (Differs)

    bool failed() const
    {
        return outcome == NotFound || outcome == NoAnswer || outcome == Differs ||
               outcome == Conflict;
    }
    static QString outcomeName(Outcome o);
};

namespace report {

// `discover`: one row per entry.
QString converters(const QList<AnnouncementSet::Entry> &entries, OutputFormat format);
// `show`: every field of one converter and where its announcement came from.
QString converter(const AnnouncementSet::Entry &entry, OutputFormat format);
// `set` and `apply`: one line (table) or object (JSON) per result; withLine adds the CSV line.
QString results(const QList<RowResult> &results, OutputFormat format, bool withLine);

// `watch`: one line for one event, with the time it was seen (local time, milliseconds).
// text: "2026-12-16 11:22:33.456  MAC  changed  port 2051 -> 3000"; jsonl: {"time", "mac",
// "event", "fields"} with every field (appeared), {"from", "to"} per changed field (changed)
// or nothing (gone, which adds "missed").
QString watchEvent(const WatchEvent &event, OutputFormat format, const QDateTime &time);

// "two devices answer for MAC with different settings, from A and B": the warning (discover,
// show, watch) and the refusal (set, apply, restart, factory-reset) for a conflict.
QString conflict(const AnnouncementSet::Entry &entry);

// Text from the wire as a terminal may show it: control characters (C0, DEL, C1) escaped as
// \xHH, so that a board code cannot recolour the terminal or split a
// line. Tables and watch's text lines go through it; CSV and JSON keep the text exact.
QString printable(const QString &text);

// Columns padded to their widest cell, two blanks apart; the last column is not padded.
QString alignColumns(const QList<QStringList> &rows);

} // namespace report

} // namespace tqv
