#pragma once

#include "cli/station_options.h"
#include "cli/usage_error.h"
#include "loopback/loopback_options.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kelvo {

// Everything kelvo-loopback's command line sets, and which options it was given.
struct CommandLineValues {
    LoopbackOptions run; // the defaults until an option says otherwise
    StationOptions station;
    QSet<QString> given; // option names
};

// Where an option counts.
enum OptionScope : unsigned {
    kSingleRun = 1, // read for a single run and for every row of a plan
    kStation = 2,   // taken out before the rest is read as a single run's
    kProgram = 4,   // --help, --version, --completion-words
};

// One option of kelvo-loopback. The parser, the help, the completion words, the man-page check
// and the plan's columns are all made from the table of these rows.
struct OptionRow {
    QString name = {};
    QString valueName = {}; // empty: a flag
    QString help = {};
    QStringList words = {}; // the values it takes; empty: a free value
    // The default as the help shows it, read from the default values themselves; null: none.
    std::function<QString(const CommandLineValues &)> shownDefault = {};
    unsigned scope = kSingleRun;
    QString column = {};    // the plan column that sets it, if any
    QString shortName = {}; // a one-letter spelling, if any
    bool hidden = false;
    // Puts the value in place, or says what was expected ("expected a port from 1 to
    // 65535"). A flag gets an empty value.
    std::function<std::optional<QString>(const QString &value, CommandLineValues &)> apply = {};

    // The error for a value apply() refused.
    UsageError refused(const QString &value, const QString &expected) const
    {
        return UsageError::invalid(name, value, expected);
    }
};

const QList<OptionRow> &optionTable();
const OptionRow *optionRow(const QString &name); // by its name or short name, without dashes
const QStringList &planColumns();                // "name", then every column, in table order

// Applies one plan cell through its column's row. The network column names its kind first
// ("tcp-client:HOST:PORT") and replaces the command line's side.
std::optional<UsageError> applyCell(const QString &column, const QString &value,
                                    CommandLineValues &values);

// The checks a run needs across its options, and the defaults that follow from others (the
// timeout, the idle time, a new seed); an error names the option.
std::optional<UsageError> finishRun(CommandLineValues &values);

struct LoopbackParse {
    // Help: text (the help, the version line or the completion words) goes to standard output
    // as it is, and nothing runs.
    enum Outcome { Run, Help, Error } outcome = Run;
    LoopbackOptions options;
    QString text;             // what to print, or one line saying what is wrong
    CommandLineValues values; // everything read, the station's options too
};

// Reads the options through the table without the checks across them: a plan's command line,
// completed by each row.
LoopbackParse readCommandLine(const QStringList &arguments);

// Takes the whole argument list, program name first. Nothing is opened here. Besides the test's
// options it answers --help, --version (the project's version) and the
// hidden --completion-words: one line per option, the option word first, then the words its
// value takes, or for a free value its name in angle brackets ("--baud <N>"); a flag stands
// alone. Every option is listed, short spellings ("-h") on lines of their own.
LoopbackParse parseLoopbackOptions(const QStringList &arguments);

} // namespace kelvo
