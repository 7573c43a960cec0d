#pragma once

#include "cli/apply_plan.h"
#include "cli/report.h"
#include "cli/setting_changes.h"
#include "protocol/network_settings.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <functional>

namespace tqv {

// One run of tqv-config, as its arguments ask for it. Everything is checked here, before
// the network is touched: a bad argument, value or CSV row throws UsageError.
struct Invocation {
    enum class Command {
        Help,
        Version,
        Discover,
        Show,
        Watch,
        Set,
        Apply,
        Restart,
        FactoryReset,
        Assign
    };
    Command command = Command::Help;
    QString helpText;       // Help: what to print
    QByteArray mac;         // Show, Set, Restart, FactoryReset
    SettingChanges changes; // Set; Assign: the settings besides the address
    ApplyPlan plan;         // Apply
    int waitMs = 2000;
    int settleMs = 3000;
    bool verify = true;
    bool dryRun = false;
    bool waitBack = false;   // Restart, FactoryReset
    int expect = 0;          // Discover: fewest converters that make success; Assign: exactly
    quint32 firstIp = 0;     // Assign: the range, host byte order
    quint32 lastIp = 0;      // Assign: 0 when the range was given without its end
    bool orderByMac = false; // Assign: by MAC rather than by serial number
    int intervalMs = 5000;   // Watch: from one discovery to the next
    int missed = 3;          // Watch: cycles in a row without an answer that make "gone"
    OutputFormat format = OutputFormat::Table;
    QStringList interfaces; // empty: every suitable interface
};

// One option of tqv-config: the table that QCommandLineParser, the help (defaults printed
// from Invocation's own), the bash completion and the manual page's test all read.
struct OptionRow {
    enum class Kind {
        Flag,   // sets `flag` to flagValue
        Number, // an integer from low to high into `number`
        Word,   // one of `words` (the command takes some of them)
        Text,   // any text, may be given more than once
    };
    QString name;      // without the dashes
    QString valueName; // empty for a flag
    QString help;
    Kind kind = Kind::Flag;
    QStringList words;
    int Invocation::*number = nullptr;
    qint32 low = 0;
    qint32 high = 0;
    bool Invocation::*flag = nullptr;
    bool flagValue = true;

    // The help line: for a number its range and default ("..., 0 to 600000 [2000]"), for a
    // word the command's words and the first as the default.
    QString helpText(const QStringList &commandWords = {}) const;
};
const QList<OptionRow> &optionRows();

// arguments: without the program name. readFile gives a file's text or throws UsageError.
using FileReader = std::function<QString(const QString &path)>;
Invocation parseCommandLine(const QStringList &arguments, const FileReader &readFile);

// The text of `tqv-config --help`.
QString mainHelp();
// The bash completion script, from the same tables (`tqv-config --bash-completion`).
QString bashCompletion();

// Where tqv-config sends and listens: the window's defaults, or for tests and demos the
// environment's TQV_CONFIG_DESTINATION, TQV_CONFIG_DEVICE_PORT, TQV_CONFIG_LISTEN_ADDRESS
// and TQV_CONFIG_TOOL_PORT. A bad value throws UsageError naming the variable.
NetworkSettings networkFromEnvironment(const QProcessEnvironment &environment);

} // namespace tqv
