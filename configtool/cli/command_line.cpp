/*
 * Turns the program's arguments and environment into an Invocation and NetworkSettings, and writes
 * the help and completion texts. Two tables drive it: optionRows() says what each option accepts
 * and which field it fills, commandSpecs() which options, formats and arguments a command takes.
 * parseCommandLine() picks the command's row, parseCommand() runs Qt's parser with that row's
 * options, and take() stores each option given. Help and completion are made from the same tables,
 * so a change to a row reaches them all. Bad input leaves as UsageError.
 */
#include "cli/command_line.h"

#include "cli/completion_script.h"
#include "cli/setting_names.h"
#include "cli/usage_error.h"

#include <QCommandLineParser>

#include <algorithm>

namespace tqv {

namespace {

using Command = Invocation::Command;

// One command's row. The argument counts guard the positional[...] accesses in parseCommand(), so
// minArgs must not fall below what its switch reads. The words of arguments, split at spaces, also
// name a missing argument and give the completion its argument kinds.
struct CommandSpec {
    QString name;
    Command command;
    QString arguments; // as the synopsis shows them
    int minArgs;
    int maxArgs; // -1: no limit
    QString summary;
    QString description;
    QStringList options;
    QStringList formats; // the --format words this command takes, its default first
};

// The words of --format and what each stands for; a command takes some of them.
const QList<QPair<QString, OutputFormat>> &formatWords()
{
    // "table" and "text" share one OutputFormat, so code that reads the format cannot tell which
    // was typed. Which of them a command accepts is decided by its formats list in take().
    static const QList<QPair<QString, OutputFormat>> words = {
        {"table", OutputFormat::Table}, {"text", OutputFormat::Table},
        {"json", OutputFormat::Json},   {"csv", OutputFormat::Csv},
        {"jsonl", OutputFormat::Jsonl},
    };
    return words;
}

// The member pointer says which Invocation field receives the number, so take() needs no branch
// per option. The same low and high go into the help text and the parsing.
OptionRow numberOption(const QString &name, const QString &valueName, const QString &help,
                       int Invocation::*field, qint32 low, qint32 high)
{
    OptionRow o;
    o.name = name;
    o.valueName = valueName;
    o.help = help;
    o.kind = OptionRow::Kind::Number;
    o.number = field;
    o.low = low;
    o.high = high;
    return o;
}

// The value is what the field becomes when the option is given, not whether it was given:
// --no-verify stores false in verify, --dry-run stores true in dryRun.
OptionRow flagOption(const QString &name, const QString &help, bool Invocation::*field, bool value)
{
    OptionRow o;
    o.name = name;
    o.help = help;
    o.flag = field;
    o.flagValue = value;
    return o;
}

// Carries no member pointer, unlike the two above: take() chooses the field by kind and name, so a
// new option of this sort needs code there as well.
OptionRow textOption(const QString &name, const QString &valueName, const QString &help,
                     OptionRow::Kind kind, const QStringList &words = {})
{
    OptionRow o;
    o.name = name;
    o.valueName = valueName;
    o.help = help;
    o.kind = kind;
    o.words = words;
    return o;
}

} // namespace

const QList<OptionRow> &optionRows()
{
    using K = OptionRow::Kind;
    // Built on the first call and kept for the whole run, which lets option() hand out references
    // to its rows.
    static const QList<OptionRow> rows = [] {
        // The row holds every format word there is; the ones a given command takes come from its
        // CommandSpec.
        QStringList formats;
        for (const auto &w : formatWords())
            formats << w.first;
        return QList<OptionRow>{
            numberOption("wait", "MS", "how long to gather answers, in milliseconds",
                         &Invocation::waitMs, 0, 600000),
            textOption("format", "FORMAT", "output format", K::Word, formats),
            textOption("interface", "NAME",
                       "send through this network interface only; may be given more than once",
                       K::Text),
            flagOption("no-verify",
                       "send without checking by discovery: for set and apply, that the "
                       "converters took the new settings; for restart and factory-reset, that "
                       "the converter is there at all",
                       &Invocation::verify, false),
            numberOption("settle", "MS",
                         "how long a converter takes to restart its Ethernet side before it is "
                         "checked (with --wait-back: how long it may take to answer again), in "
                         "milliseconds",
                         &Invocation::settleMs, 0, 600000),
            flagOption("wait-back",
                       "after the command, wait until the converter answers a discovery again; "
                       "exit status 1 if it does not within --settle milliseconds",
                       &Invocation::waitBack, true),
            numberOption("expect", "N",
                         "discover: exit status 1 unless at least N converters answered; "
                         "assign: start only if exactly N answered",
                         &Invocation::expect, 0, 1000000),
            textOption("order", "ORDER",
                       "which converter gets the first address: by serial number or by MAC "
                       "address",
                       K::Word, {"serial", "mac"}),
            numberOption("interval", "MS", "time from one discovery to the next, in milliseconds",
                         &Invocation::intervalMs, 1000, 86400000),
            numberOption("missed", "N",
                         "cycles in a row without an answer after which a converter is gone",
                         &Invocation::missed, 1, 1000),
            flagOption("dry-run", "print what would change, field by field, and send nothing",
                       &Invocation::dryRun, true),
        };
    }();
    return rows;
}

// Gives the help with the accepted values and the default. The words of the command matter for
// --format alone, whose choice differs between commands; the other options ignore them.
QString OptionRow::helpText(const QStringList &commandWords) const
{
    switch (kind) {
    case Kind::Number:
        // The default is read from a fresh Invocation, so the help follows the field's initial
        // value and needs no second copy of the number.
        return QStringLiteral("%1, %2 to %3 [%4]")
            .arg(help)
            .arg(low)
            .arg(high)
            .arg(Invocation{}.*number);
    case Kind::Word: {
        // The first word is shown as the default, so the order in the lists counts: --order ends
        // in "[serial|mac; serial]".
        const QStringList shown = name == QLatin1String("format") ? commandWords : words;
        return help + " [" + shown.join('|') + "; " + shown.value(0) + "]";
    }
    default:
        return help;
    }
}

namespace {

const QList<CommandSpec> &commandSpecs()
{
    // The order of the rows is the order in the main help, and the order of a row's options that
    // of its own help. Every option named here needs a row in optionRows(), and a command whose
    // options include "format" needs at least one word in its formats, or take() refuses whatever
    // is given.
    static const QList<CommandSpec> specs = {
        {"discover",
         Command::Discover,
         "",
         0,
         0,
         "list every converter that answers",
         "Broadcasts a discovery request and lists every converter that answers within --wait "
         "milliseconds, one row each. The csv format is what `apply` reads. No answer at all "
         "is a note on standard error, not a failure, unless --expect asks for more.",
         {"wait", "format", "expect", "interface"},
         {"table", "json", "csv"}},
        {"show",
         Command::Show,
         "MAC",
         1,
         1,
         "print every field of one converter",
         "Discovers the converter with this MAC address and prints every field it announces.",
         {"wait", "format", "interface"},
         {"table", "json"}},
        {"watch",
         Command::Watch,
         "",
         0,
         0,
         "report converters that appear, change or go away, until stopped",
         "Discovers every --interval milliseconds and prints one line per event: a converter "
         "appeared (the first cycle reports every converter found), changed (each field that "
         "changed, old -> new) or is gone (no answer in --missed cycles in a row). Each cycle "
         "gathers answers for --wait milliseconds or until the next cycle is due. Every line "
         "is flushed at once. SIGINT or SIGTERM ends it with exit status 0; a second one ends it "
         "at "
         "once.",
         {"interval", "missed", "wait", "format", "interface"},
         {"text", "jsonl"}},
        {"set",
         Command::Set,
         "MAC NAME=VALUE...",
         2,
         -1,
         "change settings of one converter and check them",
         "Discovers the converter, changes the named settings (the others keep the converter's "
         "own values), sends the configuration record and, unless --no-verify, waits --settle "
         "milliseconds, discovers it again and compares every setting sent with what it "
         "reports.",
         {"no-verify", "settle", "wait", "format", "interface"},
         {"table", "json"}},
        {"apply",
         Command::Apply,
         "FILE.csv",
         1,
         1,
         "change many converters from a CSV file and check them",
         "Reads a header row (mac and any setting names) and one row per converter; an empty "
         "cell keeps the converter's value. One discovery finds them all, each gets its "
         "record, and one discovery at the end checks them all.",
         {"dry-run", "no-verify", "settle", "wait", "format", "interface"},
         {"table", "json"}},
        {"assign",
         Command::Assign,
         "ip=FIRST[-LAST] [NAME=VALUE...]",
         1,
         -1,
         "give each converter that answers an address of a range",
         "Discovers every converter (a batch fresh from the factory answers at one address, "
         "told apart only by MAC), orders them by serial number (or by MAC with --order mac) "
         "and gives each the next address of the range, with the other settings named, in one "
         "round of records and one verifying discovery, as apply does. Without LAST the range "
         "runs to the end of the --interface card's subnet, or else to .254 of FIRST's /24. "
         "Before anything is sent it fails when the range holds fewer addresses than "
         "converters answered, when --expect N is given and not exactly N answered, when an "
         "address to be given is held by a device outside the batch (by the system's "
         "neighbour table), is this machine's own or is the network or broadcast address of "
         "the converter's subnet (under the netmask it will have), or when a MAC answers from "
         "two devices. Writes the converters as they "
         "now announce themselves, as discover --format csv does; --dry-run prints what "
         "would change instead.",
         {"order", "expect", "dry-run", "no-verify", "settle", "wait", "interface"},
         {}},
        {"restart",
         Command::Restart,
         "MAC",
         1,
         1,
         "restart one converter",
         "Discovers the converter with this MAC address (exit status 1 if it does not answer "
         "within --wait milliseconds) and sends it the restart command; with --wait-back, then "
         "waits until it answers again.",
         {"no-verify", "wait-back", "settle", "wait", "interface"},
         {}},
        {"factory-reset",
         Command::FactoryReset,
         "MAC",
         1,
         1,
         "return one converter to its factory settings",
         "Discovers the converter with this MAC address (exit status 1 if it does not answer "
         "within --wait milliseconds) and sends it the factory-default command; with "
         "--wait-back, then waits until it answers again.",
         {"no-verify", "wait-back", "settle", "wait", "interface"},
         {}},
    };
    return specs;
}

const OptionRow &option(const QString &name)
{
    // For names out of the tables only, never for what a user typed.
    for (const OptionRow &o : optionRows()) {
        if (o.name == name)
            return o;
    }
    // Reaching this point is undefined behaviour, not an error message: a name without a row must
    // be corrected in the tables.
    Q_UNREACHABLE();
}

// Breaks a paragraph into lines of at most 90 characters.
QString wrapped(const QString &text, const QString &indent = QString())
{
    QString out;
    QString line = indent;
    for (const QString &word : text.split(' ')) {
        // The indent counts towards the 90, so an indent of 8 leaves 82 for words. The first test
        // keeps a word that is too long by itself from leaving an empty line before it; such a
        // word stays whole on its own line.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > 90) {
            out += line + '\n';
            line = indent;
        }
        // At the start of a line the indent takes the place of the separating space.
        line += (line.size() > indent.size() ? " " : "") + word;
    }
    return out + line;
}

QString commandHelp(const CommandSpec &c)
{
    // All three texts go in with one arg() call, which does not look for place markers in the
    // texts it has inserted; a percent sign in a description would stay as it is.
    QString text = QStringLiteral("Usage: tqv-config %1%2 [OPTIONS]\n\n%3\n\nOptions:\n")
                       .arg(c.name, c.arguments.isEmpty() ? QString() : ' ' + c.arguments,
                            wrapped(c.description));
    for (const QString &name : c.options) {
        const OptionRow &o = option(name);
        // The option's help is wrapped by itself under an indent of 8, so each option starts on a
        // new line whatever the length of the one before.
        text += "  --" + o.name + (o.valueName.isEmpty() ? "" : ' ' + o.valueName) + '\n' +
                wrapped(o.helpText(c.formats), "        ") + '\n';
    }
    return text + "  -h, --help\n        show this help\n";
}

// The option as the user typed it ("-wait", "--wait"), for an error about it.
QString typed(const QStringList &arguments, const QString &name)
{
    for (const QString &a : arguments) {
        // Cuts off a value written with the option, so "--wat=5" is reported as "--wat".
        QString bare = a.section('=', 0, 0);
        // Strips one or two dashes before comparing, since the parser reports the bare name while
        // both spellings are accepted.
        if (bare.startsWith('-') && bare.mid(bare.startsWith(QLatin1String("--")) ? 2 : 1) == name)
            return bare;
    }
    // No argument matched the name as a whole, so the usual spelling is built: one dash for a
    // single letter, two for a word.
    return (name.size() == 1 ? "-" : "--") + name;
}

// QCommandLineParser's other complaints in the house's voice: lower case, no full stop.
QString lowered(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    while (text.endsWith('.'))
        text.chop(1);
    return text;
}

// Where the value of one option lands in the invocation.
void take(const OptionRow &o, const QCommandLineParser &p, const CommandSpec &c, Invocation &inv)
{
    // Called only for options that were given, so the fields of the others keep Invocation's
    // defaults. The dashed name is made here for the messages.
    const QString flag = "--" + o.name;
    switch (o.kind) {
    case OptionRow::Kind::Flag:
        inv.*o.flag = o.flagValue;
        break;
    case OptionRow::Kind::Number:
        inv.*o.number = parseNumber(flag, p.value(o.name), o.low, o.high);
        break;
    case OptionRow::Kind::Text:
        // values() and not value(), because the option may be repeated: value() would give only
        // the last interface named.
        inv.interfaces = p.values(o.name);
        break;
    case OptionRow::Kind::Word: {
        const QString word = p.value(o.name);
        // Two options are of this kind, and whatever is not --format is handled as --order. A
        // third one would need a branch of its own, or its word would end up in orderByMac.
        if (o.name != QLatin1String("format")) {
            if (!o.words.contains(word))
                throw UsageError(QStringLiteral("%1: %2 is not one of %3")
                                     .arg(flag, quoted(word), o.words.join(", ")));
            inv.orderByMac = word == QLatin1String("mac");
            break;
        }
        const auto known = std::find_if(formatWords().cbegin(), formatWords().cend(),
                                        [&](const auto &w) { return w.first == word; });
        // Two tests: the word must be one this command takes, and it must be in the table before
        // known is dereferenced. So "watch --format table" is refused although "text", which watch
        // does take, stands for the same OutputFormat.
        if (!c.formats.contains(word) || known == formatWords().cend())
            throw UsageError(QStringLiteral("%1: %2 is not one of %3")
                                 .arg(flag, quoted(word), c.formats.join(", ")));
        inv.format = known->second;
        break;
    }
    }
}

Invocation parseCommand(const CommandSpec &c, const QStringList &arguments,
                        const FileReader &readFile)
{
    // The parser is given this command's options and no others, so one that belongs to another
    // command is reported as unknown.
    QCommandLineParser p;
    // Makes "-wait 500" mean the same as "--wait 500" instead of the letters w, a, i and t.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Added by hand, as no row of the tables has it; commandHelp() appends its line by hand too.
    p.addOption(QCommandLineOption(QStringList{"h", "help"}));
    for (const QString &name : c.options) {
        const OptionRow &o = option(name);
        // An empty value name makes Qt treat the option as a flag, so flag rows must leave
        // valueName empty and the others must fill it.
        p.addOption(QCommandLineOption(o.name, o.help, o.valueName));
    }
    // parse() and not process(), which would print its own message and end the program. It takes
    // the first entry for the program's name, hence the word put in front.
    if (!p.parse(QStringList{"tqv-config"} + arguments)) {
        if (!p.unknownOptionNames().isEmpty())
            throw UsageError(QStringLiteral("unknown option %1")
                                 .arg(quoted(typed(arguments, p.unknownOptionNames().first()))));
        // The one valued option without its value is the last argument.
        if (p.errorText().startsWith(QLatin1String("Missing value")) && !arguments.isEmpty())
            throw UsageError(QStringLiteral("missing value after %1")
                                 .arg(quoted(arguments.last().section('=', 0, 0))));
        throw UsageError(lowered(p.errorText()));
    }
    Invocation inv;
    // Comes before the argument counts, so "set --help" works without a MAC address. An unknown
    // option on the same line is still an error, having been found above.
    if (p.isSet("help")) {
        inv.command = Command::Help;
        inv.helpText = commandHelp(c);
        return inv;
    }
    inv.command = c.command;
    const QStringList positional = p.positionalArguments();
    if (positional.size() < c.minArgs) {
        // Names the first argument that is absent: "set" with only a MAC address has one
        // positional argument, and word 1 of "MAC NAME=VALUE..." is "NAME=VALUE...".
        const QString missing = c.arguments.split(' ').value(positional.size());
        throw UsageError(QStringLiteral("%1: %2 missing (usage: tqv-config %1 %3)")
                             .arg(c.name, missing, c.arguments));
    }
    // The first argument too many stands at index maxArgs: for discover, with a maximum of 0, that
    // is the first one given.
    if (c.maxArgs >= 0 && positional.size() > c.maxArgs)
        throw UsageError(QStringLiteral("%1: unexpected argument %2")
                             .arg(c.name, quoted(positional[c.maxArgs])));

    // Goes by the order of the command's row, not by that of the command line, so of two bad
    // values the one reported is the one listed first in the row.
    for (const QString &name : c.options) {
        if (p.isSet(name))
            take(option(name), p, c, inv);
    }
    // The commands that read positional[0] have a minArgs of at least 1, checked above. Discover
    // and Watch take no arguments and fall to the default.
    switch (c.command) {
    case Command::Show:
    case Command::Restart:
    case Command::FactoryReset:
        inv.mac = parseMacAddress(positional[0]);
        break;
    case Command::Set:
        inv.mac = parseMacAddress(positional[0]);
        inv.changes = SettingChanges::fromAssignments(positional.mid(1));
        break;
    case Command::Assign: {
        const QString range = positional[0];
        if (!range.startsWith(QLatin1String("ip=")))
            throw UsageError(
                QStringLiteral("assign: %1 is not ip=FIRST[-LAST]").arg(quoted(range)));
        // Kept as a reference to the table's entry, because its address is compared below to
        // recognise the same setting among the changes.
        const SettingName &ip = requireSetting(QStringLiteral("ip"));
        const QStringList ends = range.mid(3).split('-');
        if (ends.size() > 2)
            throw UsageError(
                QStringLiteral("ip: %1 is not FIRST[-LAST]").arg(quoted(range.mid(3))));
        inv.firstIp = QHostAddress(QString::fromLatin1(ip.parse(ends[0]))).toIPv4Address();
        // Without a second end, lastIp keeps its initial value. A range whose two ends are equal
        // passes and holds one address.
        if (ends.size() == 2) {
            inv.lastIp = QHostAddress(QString::fromLatin1(ip.parse(ends[1]))).toIPv4Address();
            if (inv.lastIp < inv.firstIp)
                throw UsageError(QStringLiteral("ip: the range %1 ends before it begins")
                                     .arg(quoted(range.mid(3))));
        }
        inv.changes = SettingChanges::fromAssignments(positional.mid(1));
        // The range already supplies each converter's address, so an ip among the further settings
        // would contradict it.
        for (const SettingChanges::Change &change : inv.changes.changes()) {
            if (change.setting == &ip)
                throw UsageError(QStringLiteral("ip: given twice"));
        }
        break;
    }
    case Command::Apply: {
        const QString path = positional[0];
        const QString text = readFile(path);
        try {
            inv.plan = ApplyPlan::fromCsv(text);
        } catch (const UsageError &e) {
            throw UsageError(path + QStringLiteral(", ") + e.message());
        }
        break;
    }
    default:
        break;
    }
    return inv;
}

quint16 portVariable(const QProcessEnvironment &env, const QString &name, quint16 fallback)
{
    // The range given to the parser is that of quint16, so the cast loses nothing. A variable that
    // is set but empty is not taken for an absent one: its empty text goes to the parser.
    return env.contains(name) ? quint16(parseNumber(name, env.value(name), 0, 65535)) : fallback;
}

QHostAddress addressVariable(const QProcessEnvironment &env, const QString &name,
                             const QHostAddress &fallback)
{
    if (!env.contains(name))
        return fallback;
    QHostAddress a;
    // setAddress() takes IPv6 text too, so the protocol has to be tested separately.
    if (!a.setAddress(env.value(name)) || a.protocol() != QAbstractSocket::IPv4Protocol)
        throw UsageError(
            QStringLiteral("%1: %2 is not an IPv4 address").arg(name, quoted(env.value(name))));
    return a;
}

// The settings, those that take the same values on one line, settable ones first: from the
// table, so that a new setting or value cannot be missing here.
QString settingsHelp()
{
    // Pairs of setting names and the values text they share. A list searched from the front, not a
    // map, so that groups stay in the order of the settings table.
    QList<QPair<QStringList, QString>> groups;
    const auto add = [&groups](const SettingName &s) {
        const QString values = s.valuesText();
        for (auto &g : groups) {
            if (g.second == values) {
                g.first << s.name;
                return;
            }
        }
        groups.append({QStringList{s.name}, values});
    };
    // Two passes over the table put the settable names first. A name that cannot be set still
    // joins an earlier group if its values text is the same.
    for (const SettingName &s : settingNames()) {
        if (s.settable())
            add(s);
    }
    for (const SettingName &s : settingNames()) {
        if (!s.settable())
            add(s);
    }
    QString out;
    for (const auto &[names, values] : std::as_const(groups)) {
        const QString left = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        // Values start in column 16. A left part of 13 characters is padded with 3 spaces; one of
        // 14 or more gets a line to itself, with the values below it.
        out += left.size() < 14 ? left.leftJustified(16) + values + '\n'
                                : left + QStringLiteral("\n") + QString(16, ' ') + values + '\n';
    }
    return out;
}

// "dhcp, mode, baud, parity and data_bits": the settings that take code:N.
QString codedNames()
{
    QStringList names;
    for (const SettingName &s : settingNames()) {
        // A setting counts as coded when its kind has names for its values.
        if (s.settable() && !codeNames(s.kind).isEmpty())
            names << s.name;
    }
    // takeLast() must not be called on an empty list, and the phrase needs a name on both sides of
    // "and", so the table has to hold at least two such settings.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

// Fills the completion template from the option, command and setting tables. Values are joined
// with spaces, and in the generated cases they stand between double quotes, so no name in the
// tables may contain a space or a quote.
QString bashCompletion()
{
    QStringList commands, valued, commandCases, valueCases, settable;
    for (const OptionRow &o : optionRows()) {
        // A value name is what marks an option as taking a value, here as in the parser.
        if (!o.valueName.isEmpty())
            valued << "--" + o.name;
    }
    for (const CommandSpec &c : commandSpecs()) {
        commands << c.name;
        QStringList options;
        for (const QString &name : c.options)
            options << "--" + name;
        // What each argument of the synopsis is.
        QStringList kinds;
        // "MAC NAME=VALUE..." becomes "mac assign" and "FILE.csv" becomes "file"; any other word
        // counts as an assignment. Empty parts are skipped because splitting the empty synopsis of
        // discover would otherwise give one kind too many.
        for (const QString &argument : c.arguments.split(' ', Qt::SkipEmptyParts)) {
            kinds << (argument == QLatin1String("MAC")             ? "mac"
                      : argument.startsWith(QLatin1String("FILE")) ? "file"
                                                                   : "assign");
        }
        commandCases << QStringLiteral("        %1) options=\"%2\" formats=\"%3\" kinds=\"%4\" ;;")
                            .arg(c.name, options.join(' '), c.formats.join(' '), kinds.join(' '));
    }
    for (const SettingName &s : settingNames()) {
        if (!s.settable())
            continue;
        settable << s.name;
        const QStringList values = codeNames(s.kind);
        // A setting without named values gets no case.
        if (!values.isEmpty())
            valueCases << QStringLiteral("                    %1) values=\"%2\" ;;")
                              .arg(s.name, values.join(' '));
    }
    // Each replacement also runs over the text put in by those before it, so no inserted text may
    // contain a marker that is replaced later.
    return QString::fromLatin1(completionTemplate())
        .replace("@COMMANDS@", commands.join(' '))
        .replace("@VALUED@", valued.join(' '))
        .replace("@COMMAND_CASES@", commandCases.join('\n'))
        .replace("@VALUE_CASES@", valueCases.join('\n'))
        .replace("@SETTABLE@", settable.join(' '))
        .replace("@ORDERS@", option(QStringLiteral("order")).words.join(' '));
}

// Builds the general help. The names of the coded settings are filled in before the sentence is
// wrapped, so a longer list of them still breaks at the right width.
QString mainHelp()
{
    QList<QStringList> commands;
    for (const CommandSpec &c : commandSpecs())
        commands << QStringList{"  " + c.name + (c.arguments.isEmpty() ? "" : ' ' + c.arguments),
                                c.summary};
    return QStringLiteral(
               "Usage: tqv-config COMMAND [ARGUMENTS] [OPTIONS]\n"
               "       tqv-config COMMAND --help | --help | --version\n\n"
               "Finds TQ-V converters on the local network, shows and changes their settings, "
               "and checks\nthat each converter really took them.\n\nCommands:\n") +
           report::alignColumns(commands) +
           QStringLiteral("\nSettings (NAME=VALUE arguments, JSON keys, CSV columns):\n") +
           settingsHelp() +
           wrapped(QStringLiteral("A coded value without a name is shown as code:N, and code:N is "
                                  "accepted for %1.")
                       .arg(codedNames())) +
           QStringLiteral("\n\nExit status: 0 done (and verified), 1 the operation failed, 2 a "
                          "usage error.\n");
}

// The first argument decides everything: --help and --version are recognised only there, and a
// command's own --help is left to parseCommand().
Invocation parseCommandLine(const QStringList &arguments, const FileReader &readFile)
{
    Invocation inv;
    if (arguments.isEmpty())
        throw UsageError(QStringLiteral("no command given (see tqv-config --help)"));
    const QString first = arguments.first();
    if (first == "--help" || first == "-h" || first == "help") {
        // Sets the text alone; command keeps Invocation's initial value on this path and the next.
        inv.helpText = mainHelp();
        return inv;
    }
    // Not in the help: the package's build asks for it to make the completion file.
    if (first == "--bash-completion" && arguments.size() == 1) {
        inv.helpText = bashCompletion();
        return inv;
    }
    if (first == "--version" || first == "-V") {
        inv.command = Command::Version;
        return inv;
    }
    for (const CommandSpec &c : commandSpecs()) {
        // The whole name must match; abbreviations of a command are not accepted.
        if (c.name == first)
            return parseCommand(c, arguments.mid(1), readFile);
    }
    // Tested after the table, only to choose the wording: "-x" is reported as an option, "foo" as
    // a command.
    if (first.startsWith('-'))
        throw UsageError(QStringLiteral("unknown option %1").arg(quoted(first)));
    throw UsageError(
        QStringLiteral("unknown command %1 (see tqv-config --help)").arg(quoted(first)));
}

// Each field's initial value is passed as its own fallback, so a variable that is not set changes
// nothing. A bad value throws at the first variable that has one, in the order below, and no
// partly filled settings are returned.
NetworkSettings networkFromEnvironment(const QProcessEnvironment &env)
{
    NetworkSettings n;
    n.destination = addressVariable(env, "TQV_CONFIG_DESTINATION", n.destination);
    n.devicePort = portVariable(env, "TQV_CONFIG_DEVICE_PORT", n.devicePort);
    n.listenAddress = addressVariable(env, "TQV_CONFIG_LISTEN_ADDRESS", n.listenAddress);
    n.toolPort = portVariable(env, "TQV_CONFIG_TOOL_PORT", n.toolPort);
    return n;
}

} // namespace tqv
