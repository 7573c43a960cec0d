#pragma once

#include "loopback/loopback_options.h"
#include "station/settings.h"

#include <QString>
#include <QStringList>

namespace kelvo {

// The options that make kelvo-loopback a test station, taken out of the command line before
// the rest is read as a single run's options (the plan's rows start from those). They are rows
// of the one option table (cli/command_line.h).
struct StationOptions {
    using Format = OutputFormat;

    QString planFile;         // --plan; empty: the command line is the only row
    StationSettings settings; // --duration, --stop-on-fail; the seed and the version later
    Format format = Format::Text;
    QString reportFile; // --report FILE.html
    // --report-from RUN.jsonl...: only make the report, of one run or of several stations'
    QStringList reportFrom;
    QStringList rest;   // everything else, program name first

    // The command line asks for anything only the station does; otherwise it is one loopback
    // test.
    static bool wanted(const QStringList &arguments);

    // "30s", "10m", "8h", "1.5h" or plain seconds; 0 when it is none of those.
    static double parseDuration(const QString &text);
};

struct StationParse {
    bool ok = true;
    StationOptions options;
    QString error; // one line naming the argument
};

StationParse parseStationOptions(const QStringList &arguments);

} // namespace kelvo
