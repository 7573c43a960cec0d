/*
 * Turns the command line into a ParseResult: options ready to run, a text to print, or one error
 * message. A single table of rows drives the parser, the reading of values, the help and the
 * completion words, so an option added there appears in all four. parseOptions() lets
 * QCommandLineParser split the arguments, then reads each given option in table order into a
 * SimulatorOptions. The fault options are scanned a second time from the raw arguments, since
 * their meaning depends on their order. Checks across several options come last, and a shared
 * Reader carries the first error through all these steps. The ...For(k) methods then derive what
 * converter k, counted from 1, gets from the common options.
 */
#include "cli/options.h"

#include <QCommandLineParser>

#include <functional>
#include <limits>

namespace sim {

namespace {

// Counts the indent too, so an option's help, indented by 8, has 82 characters of text on a line.
constexpr int kHelpWidth = 90;
// The position in this list is the code stored in the settings, so the order must not change and a
// new rate can only go at the end. The same holds for the two lists below.
const QStringList kBaudRates = {"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const QStringList kParities = {"none", "even", "odd", "mark", "space"};
const QStringList kModes = {"server", "client"};
constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();

// Collects the first error; every later check is skipped once there is one.
struct Reader {
    // Empty means that nothing has failed yet. Checks that do not fit the wording of fail() write
    // their message here directly and must look at failed() first, or they would replace an
    // earlier error.
    QString error;

    bool failed() const { return !error.isEmpty(); }
    void fail(const QString &name, const QString &value, const QString &expected)
    {
        // One arg() call with three strings fills all the places at once. Chained calls would
        // search the text already filled in, so a given value such as "%2" would be taken for a
        // place to fill.
        if (error.isEmpty())
            error = QStringLiteral("invalid value '%1' for --%2: expected %3")
                        .arg(value, name, expected);
    }

    // The range from lo to hi must fit in T, as the cast at the end does not check it. On failure
    // *out keeps its old value.
    template <typename T>
    void integer(const QString &name, const QString &v, T *out, qint64 lo, qint64 hi)
    {
        bool ok = false;
        // Parsed at 64 bits whatever T is, so that 70000 for a 16-bit port is seen as 70000 and
        // refused by the range instead of wrapping to 4464. Empty text, trailing letters and
        // numbers beyond 64 bits clear ok.
        const qint64 n = v.toLongLong(&ok);
        if (!ok || n < lo || n > hi)
            return fail(name, v, QStringLiteral("a whole number from %1 to %2").arg(lo).arg(hi));
        *out = T(n);
    }
};

// One option: what the parser, the help, the completion words and the man-page check read.
// `shown` gives the default from the options' own value, `read` lands a given value in the
// options; the fault options have no `read`, as their order matters (see below).
struct OptionRow {
    // Without the leading dashes; also the key by which the parser is asked for the option.
    QString name;
    QString valueName; // empty for a flag
    QString help;
    // Left empty when the value is free; the completion then shows the value's name instead.
    QStringList words; // the values it takes, where they are few
    // Null when the help has no default to show, as for flags.
    std::function<QString(const SimulatorOptions &)> shown;
    std::function<void(Reader &, const QString &, SimulatorOptions &)> read;
};

// A plain function that picks one field out of the options, so one accessor serves both for
// reading the default and for storing a value. The table passes lambdas without captures, which
// convert to this pointer only because T is written out or fixed at the call.
template <typename T> using Field = T &(*)(SimulatorOptions &);
template <typename T> T valueOf(Field<T> field, const SimulatorOptions &o)
{
    // The accessors take non-const options so that they can also be written through. The cast is
    // sound as long as an accessor does no more than return a reference; the value is copied out
    // here.
    return field(const_cast<SimulatorOptions &>(o));
}

template <typename T>
OptionRow integerRow(const QString &name, const QString &valueName, const QString &help, qint64 lo,
                     qint64 hi, Field<T> field)
{
    return {name,
            valueName,
            help,
            {},
            [field](const SimulatorOptions &o) { return QString::number(valueOf(field, o)); },
            [name, lo, hi, field](Reader &in, const QString &v, SimulatorOptions &o) {
                // The reference is taken from the options passed at the time of reading, not when
                // the row is built, so the shared table holds no link to any one SimulatorOptions.
                in.integer(name, v, &field(o), lo, hi);
            }};
}

OptionRow ipRow(const QString &name, const QString &help, Field<Ipv4Address> field)
{
    return {name,
            "ip",
            help,
            {},
            [field](const SimulatorOptions &o) { return formatIp(valueOf(field, o)); },
            [name, field](Reader &in, const QString &v, SimulatorOptions &o) {
                if (!parseIp(v, &field(o)))
                    in.fail(name, v, QStringLiteral("a dotted IPv4 address"));
            }};
}

OptionRow hostRow(const QString &name, const QString &help, Field<QHostAddress> field)
{
    return {name,
            "ip",
            help,
            {},
            [field](const SimulatorOptions &o) { return valueOf(field, o).toString(); },
            [name, field](Reader &in, const QString &v, SimulatorOptions &o) {
                // Parsed only to hold the text to the dotted IPv4 form, and then dropped:
                // QHostAddress by itself would take IPv6 addresses as well.
                Ipv4Address a{};
                if (!parseIp(v, &a))
                    return in.fail(name, v, QStringLiteral("a dotted IPv4 address"));
                field(o) = QHostAddress(v);
            }};
}

// A code byte given by one of the names of the list or by its number; the position in the
// list is the code. Baud rates and their codes overlap nowhere, so one option takes either.
OptionRow codeRow(const QString &name, const QString &valueName, const QString &help,
                  const QStringList &names, const QString &expected, Field<quint8> field)
{
    return {name,
            valueName,
            help,
            names,
            [names, field](const SimulatorOptions &o) {
                // A code beyond the end of the list shows as its bare number.
                return names.value(valueOf(field, o), QString::number(valueOf(field, o)));
            },
            [name, names, expected, field](Reader &in, const QString &v, SimulatorOptions &o) {
                // Names are tried before numbers, and the given value is lowered first, so the
                // names in the list must be lower case. For the baud rate, "9600" is found at
                // position 2 and stores 2; "2" is no name but is a number below 7, so it stores 2
                // as well; "7" is neither and fails.
                const qsizetype at = names.indexOf(v.toLower());
                bool ok = false;
                const int n = v.toInt(&ok);
                if (at >= 0)
                    field(o) = quint8(at);
                else if (ok && n >= 0 && n < names.size())
                    field(o) = quint8(n);
                else
                    in.fail(name, v, expected);
            }};
}

OptionRow flagRow(const QString &name, const QString &help, Field<bool> field)
{
    // The empty value name is what makes the parser treat the option as a flag, and what makes
    // parseOptions() pass an empty value.
    return {name,    QString(),
            help,    {},
            nullptr, [field](Reader &, const QString &, SimulatorOptions &o) { field(o) = true; }};
}

OptionRow faultRow(const QString &name, const QString &valueName, const QString &help)
{
    // With no read function the loop in parseOptions() passes over it. The row is still needed, or
    // the parser would refuse the option as unknown and the help would leave it out.
    return {name, valueName, help, {}, nullptr, nullptr};
}

const QList<OptionRow> &optionRows()
{
    // Built once, on the first call. The order of the rows is the order of the help and the
    // completion words, and also the order in which values are read, whatever their order on the
    // command line.
    static const QList<OptionRow> rows = {
        integerRow<int>("count", "n", "number of converters", 1, 100000,
                        [](SimulatorOptions &o) -> int & { return o.count; }),
        {"mac",
         "mac",
         "MAC address of the first converter; the next ones count up",
         {},
         [](const SimulatorOptions &o) { return formatMac(o.identity.mac); },
         [](Reader &in, const QString &v, SimulatorOptions &o) {
             if (!parseMac(v, &o.identity.mac))
                 in.fail("mac", v, "six two-digit hexadecimal bytes joined by ':'");
         }},
        integerRow<quint16>(
            "serial-number", "n", "serial number of the first converter (0-65535)", 0, 65535,
            [](SimulatorOptions &o) -> quint16 & { return o.identity.serialNumber; }),
        {"date",
         "d/m/y",
         "manufacturing date, three numbers 0-255 joined by '/'",
         {},
         [](const SimulatorOptions &o) {
             return QStringLiteral("%1/%2/%3")
                 .arg(o.identity.date[0])
                 .arg(o.identity.date[1])
                 .arg(o.identity.date[2]);
         },
         [](Reader &in, const QString &v, SimulatorOptions &o) {
             // Splitting keeps empty parts, so "1//2" has three parts and fails on the middle one,
             // while "1/2" fails on the count.
             const QStringList parts = v.split('/');
             // Gathered on the side, so that a bad second or third number does not leave half a
             // date in the options.
             std::array<quint8, 3> date{};
             bool good = parts.size() == 3;
             for (int i = 0; good && i < 3; ++i) {
                 bool ok = false;
                 const int n = parts[i].toInt(&ok);
                 good = ok && n >= 0 && n <= 255;
                 // Stored before the verdict is acted on, but a number cut down to 8 bits goes no
                 // further: good is then false and the whole array is dropped.
                 date[size_t(i)] = quint8(n);
             }
             if (good)
                 o.identity.date = date;
             else
                 in.fail("date", v, "three numbers 0-255 joined by '/'");
         }},
        {"board",
         "text",
         "board code, up to 10 characters",
         {},
         [](const SimulatorOptions &o) { return QString::fromLatin1(o.identity.boardCode); },
         [](Reader &in, const QString &v, SimulatorOptions &o) {
             const QByteArray b = v.toLatin1();
             // The length is that of the Latin-1 bytes. Text with a character outside Latin-1 does
             // not come back the same from the conversion, which is how the last test finds it.
             if (b.size() > kBoardCodeLength || b.contains('\0') || QString::fromLatin1(b) != v)
                 in.fail("board", v, "up to 10 Latin-1 characters");
             else
                 o.identity.boardCode = b;
         }},
        integerRow<quint16>("firmware", "n", "firmware version number (0-65535)", 0, 65535,
                            [](SimulatorOptions &o) -> quint16 & { return o.identity.firmware; }),
        codeRow("dhcp", "0|1", "DHCP: 0 disabled, 1 enabled", {"0", "1"}, "0 or 1",
                [](SimulatorOptions &o) -> quint8 & { return o.settings.dhcp; }),
        ipRow("ip",
              "local IP address of the first converter; the next ones count up, across "
              "subnets (192.168.0.255 is followed by 192.168.1.0)",
              [](SimulatorOptions &o) -> Ipv4Address & { return o.settings.localIp; }),
        flagRow("same-ip",
                "every converter starts at the --ip address, told apart only by MAC, as a "
                "batch fresh from the factory; only the first serves TCP there until each has "
                "an address of its own",
                [](SimulatorOptions &o) -> bool & { return o.sameIp; }),
        integerRow<quint16>("port", "port", "local TCP port", 0, 65535,
                            [](SimulatorOptions &o) -> quint16 & { return o.settings.localPort; }),
        integerRow<int>("port-step", "n", "added to the local port for each further converter", 0,
                        65535, [](SimulatorOptions &o) -> int & { return o.portStep; }),
        ipRow("gateway", "gateway address",
              [](SimulatorOptions &o) -> Ipv4Address & { return o.settings.gateway; }),
        ipRow("netmask", "subnet mask",
              [](SimulatorOptions &o) -> Ipv4Address & { return o.settings.netmask; }),
        integerRow<quint8>(
            "timeout", "min", "inactivity time-out in minutes, 0 for none", 0, 255,
            [](SimulatorOptions &o) -> quint8 & { return o.settings.inactivityMinutes; }),
        codeRow("mode", "server|client", "operation mode", kModes, "server or client",
                [](SimulatorOptions &o) -> quint8 & { return o.settings.mode; }),
        ipRow("remote-ip", "remote address for client mode",
              [](SimulatorOptions &o) -> Ipv4Address & { return o.settings.remoteIp; }),
        integerRow<quint16>("remote-port", "port", "remote port for client mode", 0, 65535,
                            [](SimulatorOptions &o) -> quint16 & { return o.settings.remotePort; }),
        codeRow("baud", "rate",
                "baud rate: 2400 ... 115200, or its code 0-6; the serial line carries no more "
                "than it allows, with the start, parity and stop bits",
                kBaudRates, "one of " + kBaudRates.join(", ") + ", or a code 0-6",
                [](SimulatorOptions &o) -> quint8 & { return o.settings.baudCode; }),
        codeRow("parity", "parity", "parity: none, even, odd, mark, space, or its code 0-4",
                kParities, "none, even, odd, mark, space, or a code 0-4",
                [](SimulatorOptions &o) -> quint8 & { return o.settings.parityCode; }),
        {"data-bits",
         "n",
         "data bits: 8 (code 0), the only choice",
         {"8"},
         [](const SimulatorOptions &) { return QStringLiteral("8"); },
         [](Reader &in, const QString &v, SimulatorOptions &) {
             // Both the value and its code are accepted, and nothing is stored, as there is no
             // other choice to tell apart.
             if (v != "8" && v != "0")
                 in.fail("data-bits", v, "8 (the converter's only choice)");
         }},
        integerRow<quint8>("char-delay", "ms",
                           "inter-character time in milliseconds (0-255); 0 sends what the line "
                           "carried every few milliseconds",
                           0, 255,
                           [](SimulatorOptions &o) -> quint8 & { return o.settings.interCharMs; }),
        integerRow<qint64>("line-rate", "bit/s",
                           "pace the serial lines at this rate instead of their baud rate's, "
                           "for tests that move megabytes; 0: the baud rate",
                           0, 1000000000,
                           [](SimulatorOptions &o) -> qint64 & { return o.timing.lineRate; }),
        {"pty-link",
         "path",
         "make a symbolic link to each pseudo-terminal; %n is the converter's number",
         {},
         nullptr,
         [](Reader &, const QString &v, SimulatorOptions &o) { o.ptyLink = v; }},
        {"serial-echo",
         QString(),
         "a loopback plug on every converter's serial port: what comes from the network goes "
         "back to it through the serial line, at its rate; corrupting and dropping spoil the "
         "way back to the network only, once per round trip",
         {},
         nullptr,
         [](Reader &, const QString &, SimulatorOptions &o) { o.hookup = SerialHookup::Echo; }},
        {"serial-pairs",
         QString(),
         "converters 2k-1 and 2k have their serial ports joined by a null-modem cable (an even "
         "--count)",
         {},
         nullptr,
         [](Reader &, const QString &, SimulatorOptions &o) { o.hookup = SerialHookup::Pairs; }},
        integerRow<quint16>("udp-port", "port", "UDP port the converters listen on", 0, 65535,
                            [](SimulatorOptions &o) -> quint16 & { return o.udp.listenPort; }),
        hostRow("bind-address",
                "local address for the UDP port, and for TCP when a converter's own address is "
                "not on this machine",
                [](SimulatorOptions &o) -> QHostAddress & { return o.udp.bindAddress; }),
        hostRow("announce-address", "where announcements go",
                [](SimulatorOptions &o) -> QHostAddress & { return o.udp.announceAddress; }),
        integerRow<quint16>("announce-port", "port", "port announcements go to", 1, 65535,
                            [](SimulatorOptions &o) -> quint16 & { return o.udp.announcePort; }),
        integerRow<int>("answer-interval", "ms",
                        "milliseconds between the answers of successive converters to one "
                        "request; every request is answered by every converter at once",
                        0, 10000,
                        [](SimulatorOptions &o) -> int & { return o.udp.answerIntervalMs; }),
        integerRow<int>("minute-ms", "ms",
                        "length of one time-out minute in milliseconds (for tests)", 1, 3600000,
                        [](SimulatorOptions &o) -> int & { return o.timing.minuteMs; }),
        integerRow<int>("reconnect-ms", "ms", "pause before a client-mode converter connects again",
                        1, 3600000,
                        [](SimulatorOptions &o) -> int & { return o.timing.reconnectMs; }),
        flagRow("share-udp-port",
                "let other simulator processes listen on the same UDP port, each with its own "
                "part of one rack; a broadcast request reaches them all",
                [](SimulatorOptions &o) -> bool & { return o.udp.sharePort; }),
        faultRow("corrupt-every", "n",
                 "flip the lowest bit of every Nth byte crossing the bridge (each direction "
                 "counted on its own)"),
        faultRow("drop-every", "n",
                 "lose every Nth byte crossing the bridge (each direction counted on its own)"),
        faultRow("stall-after", "n", "stop passing bytes after the first N in each direction"),
        faultRow("fault-converter", "N",
                 "the fault options that follow are for converter N alone (may be given again "
                 "for another converter); those before it are for every converter"),
        flagRow("ignore-config",
                "log configuration records but keep the settings (to test checkers)",
                [](SimulatorOptions &o) -> bool & { return o.udp.ignoreConfiguration; }),
        flagRow("allow-host-network",
                "answer on the host's own network even though this is not a private namespace",
                [](SimulatorOptions &o) -> bool & { return o.allowHostNetwork; }),
    };
    return rows;
}

// Breaks a paragraph into lines of at most kHelpWidth characters.
QString wrapped(const QString &text, const QString &indent = QString())
{
    // Fills each line with as many words as fit. A word too long for a line of its own is not cut
    // but stands alone and runs over. The result has no line break at its end; callers add it.
    QString out;
    QString line = indent;
    for (const QString &word : text.split(' ')) {
        // A line longer than its indent already holds a word, so the first word goes in without a
        // check and without a space. The 1 is the space before the new word: 81 characters and a
        // word of 8 make 90 and fit, a word of 9 starts a new line.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + '\n';
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
    }
    return out + line;
}

// The help in the form every command-line program of the package uses.
QString helpText()
{
    // Freshly constructed options, so the defaults in the help are those a run without arguments
    // uses and cannot drift from them.
    const SimulatorOptions defaults;
    QString text =
        QStringLiteral("Usage: tqv-simulator [OPTIONS]\n"
                       "       tqv-simulator --help | --version\n\n") +
        wrapped(QStringLiteral(
            "Behaves as one or more TQ-V serial-to-Ethernet converters: answers discovery "
            "requests, takes configuration records, restart and factory-default commands, and "
            "bridges a pseudo-terminal (its serial port, at its baud rate) with TCP (its "
            "Ethernet port).")) +
        '\n' +
        wrapped(QStringLiteral(
            "By default it answers to 255.255.255.255; run it inside a private network "
            "namespace (scripts/sim-network makes one) or point --announce-address at "
            "127.0.0.1.")) +
        QStringLiteral("\n\nOptions:\n");
    for (const OptionRow &o : optionRows()) {
        // A default of zero is the text "0", not an empty one, so it is shown as [0]. The default
        // is added before wrapping so that it counts towards the width.
        const QString def = o.shown ? o.shown(defaults) : QString();
        text += "  --" + o.name +
                (o.valueName.isEmpty() ? QString() : ' ' + o.valueName.toUpper()) + '\n' +
                wrapped(o.help + (def.isEmpty() ? QString() : " [" + def + "]"), "        ") + '\n';
    }
    return text +
           QStringLiteral("  -h, --help\n        show this help\n"
                          "  --version\n        show the version\n\n") +
           wrapped(QStringLiteral("Exit status: 0 stopped by SIGINT or SIGTERM, 1 a port it "
                                  "cannot have, 2 a usage error, 3 refused to run on the "
                                  "machine's own network.")) +
           '\n';
}

// One line per option: the option, then the words of its value; a free value shows as its
// name in angle brackets, a flag has nothing after it.
QString completionWords()
{
    // These have no rows in the table, so they are written out here, as they are at the end of the
    // help.
    QString text = QStringLiteral("-h\n--help\n--version\n");
    for (const OptionRow &o : optionRows()) {
        QStringList line{"--" + o.name};
        // The words come first, as a row may have both: --mode gives "--mode server client",
        // --port gives "--port <PORT>".
        if (!o.words.isEmpty())
            line << o.words;
        else if (!o.valueName.isEmpty())
            line << '<' + o.valueName.toUpper() + '>';
        text += line.join(' ') + '\n';
    }
    return text;
}

// Each name here needs a faultRow() in the table and a branch in applyFault(), whose last branch
// takes any name it does not know for stall-after.
const QStringList kFaultOptions = {"corrupt-every", "drop-every", "stall-after"};

// The fault options in the order given, each with the converter it is meant for: those before
// any --fault-converter are for every converter (0), those after `--fault-converter N` for
// converter N alone. The order matters here, which the parser does not keep across options.
struct FaultOption {
    // Counted from 1; 0 stands for every converter.
    int converter;
    QString name;
    QString value;
};

// Expects arguments that the parser has already accepted, so unknown options and missing values
// have been reported before this runs. Values of the faults are only collected here and checked in
// applyFault().
QList<FaultOption> faultOptionsInOrder(const QStringList &arguments, Reader &in, int count)
{
    QList<FaultOption> found;
    int converter = 0;
    // True from a --fault-converter until a fault option follows it; still true at the end, it
    // means the converter was named for nothing.
    bool namedWithoutFault = false;
    // Starts at 1 because the first argument is the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // A bare "--" ends the options for the parser too; what follows is positional.
        if (arg == QLatin1String("--"))
            break;
        if (!arg.startsWith(QLatin1String("--")))
            continue;
        QString name = arg.mid(2);
        QString value;
        // Both forms are taken, "--drop-every=5" and "--drop-every 5". Only the first '=' divides,
        // so a later one stays part of the value.
        const qsizetype eq = name.indexOf('=');
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (name != QLatin1String("fault-converter") && !kFaultOptions.contains(name))
            continue;
        // Moves past the value as well, so that it is not looked at as an argument of its own.
        if (eq < 0 && i + 1 < arguments.size())
            value = arguments[++i];
        if (name == QLatin1String("fault-converter")) {
            // Leaving with the flag still set makes the message below name the first of the two:
            // "--fault-converter 2 --fault-converter 3 --drop-every 5" complains about 2.
            if (namedWithoutFault)
                break;
            // The lower limit of 1 means that, once a converter is named, no later fault option
            // can apply to every converter again.
            in.integer(name, value, &converter, 1, count);
            namedWithoutFault = true;
            continue;
        }
        namedWithoutFault = false;
        found << FaultOption{converter, name, value};
    }
    // A bad converter number has already set its own error, which must not be replaced by this
    // one.
    if (namedWithoutFault && !in.failed())
        in.error = QStringLiteral("--fault-converter %1 needs a fault option after it "
                                  "(--corrupt-every, --drop-every or --stall-after)")
                       .arg(converter);
    return found;
}

void applyFault(Reader &in, const FaultOption &f, Faults *out)
{
    // The "every" options start at 1, as there is no every 0th byte; stall-after may be 0, which
    // lets nothing through.
    if (f.name == QLatin1String("corrupt-every"))
        in.integer(f.name, f.value, &out->corruptEvery, 1, kMaxCount);
    else if (f.name == QLatin1String("drop-every"))
        in.integer(f.name, f.value, &out->dropEvery, 1, kMaxCount);
    else
        in.integer(f.name, f.value, &out->stallAfter, 0, kMaxCount);
}

void readFaults(const QStringList &arguments, Reader &in, SimulatorOptions &o)
{
    // Needs o.count as given on the command line, so it must run after the ordinary options have
    // been read.
    const QList<FaultOption> faultOptions = faultOptionsInOrder(arguments, in, o.count);
    // Three passes, since the copies in the second must already hold the common faults, and the
    // third must change only the copies. "--drop-every 100 --fault-converter 2 --corrupt-every 7"
    // ends with converter 2 dropping every 100th byte and corrupting every 7th, and the others
    // only dropping.
    for (const FaultOption &f : faultOptions) {
        if (f.converter == 0)
            applyFault(in, f, &o.faults);
    }
    // A converter of its own starts from the faults every converter has.
    for (const FaultOption &f : faultOptions) {
        if (f.converter > 0 && !o.faultsOfOne.contains(f.converter))
            o.faultsOfOne.insert(f.converter, o.faults);
    }
    for (const FaultOption &f : faultOptions) {
        // The entry exists by now; without the pass before, this operator would create one that
        // lacks the common faults. A fault given twice for one converter keeps the later value.
        if (f.converter > 0)
            applyFault(in, f, &o.faultsOfOne[f.converter]);
    }
}

// Checks that look at several options together.
void checkTogether(Reader &in, const SimulatorOptions &o)
{
    if (in.failed())
        return;
    // The error is written directly from here on, which is right only because an earlier error has
    // returned above. At most one of these complaints is made. In the port check the product is
    // taken at 64 bits: 99999 further converters at a step of 65535 would overflow an int. With
    // port 2051 and a step of 1, 63485 converters end exactly at 65535 and one more is refused.
    if (o.count > 1 && !o.ptyLink.isEmpty() && !o.ptyLink.contains("%n"))
        in.error = QStringLiteral("--pty-link needs %n in its path when --count is above 1, "
                                  "so that each converter gets its own link");
    else if (o.count > 1 && o.portStep > 0 &&
             o.settings.localPort + qint64(o.count - 1) * o.portStep > 65535)
        in.error = QStringLiteral("--port-step %1 takes the last converter's port beyond 65535")
                       .arg(o.portStep);
    else if (o.hookup == SerialHookup::Pairs && o.count % 2 != 0)
        in.error = QStringLiteral("--serial-pairs needs an even --count (converters 2k-1 and 2k "
                                  "are cabled to each other), not %1")
                       .arg(o.count);
}

} // namespace

// The defaults of the program, also shown by the help. Fields not set here keep what their own
// declarations give them.
SimulatorOptions::SimulatorOptions()
{
    parseMac(QStringLiteral("02:54:51:56:00:01"), &identity.mac);
    identity.serialNumber = 1001;
    identity.date = {15, 12, 26};
    identity.boardCode = "TQV-SIM";
    identity.firmware = 1005;
    parseIp(QStringLiteral("192.168.0.200"), &settings.localIp);
    settings.localPort = 2051;
    parseIp(QStringLiteral("192.168.0.1"), &settings.gateway);
    parseIp(QStringLiteral("255.255.255.0"), &settings.netmask);
    parseIp(QStringLiteral("192.168.0.100"), &settings.remoteIp);
    settings.remotePort = 2050;
    settings.baudCode = 4; // 38400 bit/s
}

// A converter's own entry replaces the common faults as a whole; readFaults() has already merged
// them into it.
Faults SimulatorOptions::faultsFor(int k) const
{
    return faultsOfOne.value(k, faults);
}

// Converter 1 gets the identity as given and each further one counts up from it. The serial number
// wraps at 16 bits: from 65535, converter 2 gets 0.
Identity SimulatorOptions::identityFor(int k) const
{
    Identity id = identity;
    id.mac = offsetMac(identity.mac, quint32(k - 1));
    id.serialNumber = quint16(identity.serialNumber + k - 1);
    return id;
}

Settings SimulatorOptions::settingsFor(int k) const
{
    Settings s = settings;
    if (!sameIp)
        s.localIp = offsetIp(settings.localIp, quint32(k - 1));
    // With port 2051 and a step of 10, converter 3 gets 2071; with a step of 0 all share one port.
    // For k up to count the sum fits in 16 bits, because checkTogether() has refused anything
    // beyond 65535.
    s.localPort = quint16(settings.localPort + (k - 1) * portStep);
    return s;
}

QString SimulatorOptions::ptyLinkFor(int k) const
{
    // A copy, as replace() changes the string in place. Each %n in the path is replaced; a path
    // without one comes back as it is, which checkTogether() allows for a single converter only.
    QString link = ptyLink;
    return link.replace(QStringLiteral("%n"), QString::number(k));
}

ParseResult parseOptions(const QStringList &arguments)
{
    QCommandLineParser p;
    // Declared as an ordinary option, so that the parser only notes it and the text comes from
    // helpText().
    p.addOption(QCommandLineOption(QStringList{"h", "help"}));
    p.addOption(QCommandLineOption("version"));
    // Not in the help: the package's build asks for it to make the bash completion.
    p.addOption(QCommandLineOption("completion-words"));
    for (const OptionRow &o : optionRows())
        p.addOption(QCommandLineOption(o.name, o.help, o.valueName));

    ParseResult r;
    // Set first, so that each early return below needs to fill in only the message.
    r.outcome = ParseResult::Error;
    // parse() reports failure to this function, where process() would print the message and end
    // the program itself.
    if (!p.parse(arguments)) {
        if (!p.unknownOptionNames().isEmpty()) {
            const QString name = p.unknownOptionNames().first();
            r.text =
                QStringLiteral("unknown option '%1%2'").arg(name.size() == 1 ? "-" : "--", name);
        } else {
            // QCommandLineParser's one other complaint: "Missing value after '--port'."
            QString text = p.errorText();
            // Brought into the form of the other messages: no full stop, and a small first letter.
            if (text.endsWith('.'))
                text.chop(1);
            r.text = text.left(1).toLower() + text.mid(1);
        }
        return r;
    }
    // Comes before the values are read, so "--help --count abc" still shows the help; an unknown
    // option, though, has already been refused above. With several of these given, help wins over
    // version, and version over the completion words.
    if (p.isSet("help") || p.isSet("version") || p.isSet("completion-words")) {
        r.outcome = ParseResult::Help;
        r.text = p.isSet("help")      ? helpText()
                 : p.isSet("version") ? QStringLiteral("tqv-simulator " SIMULATOR_VERSION "\n")
                                      : completionWords();
        return r;
    }
    if (!p.positionalArguments().isEmpty()) {
        r.text = QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first());
        return r;
    }

    SimulatorOptions o;
    Reader in;
    // An option given more than once counts with its last value, which is what value() returns.
    // --serial-echo and --serial-pairs set the same field, so with both given the later row in the
    // table, pairs, decides.
    for (const OptionRow &row : optionRows()) {
        if (row.read && p.isSet(row.name) && !in.failed())
            row.read(in, row.valueName.isEmpty() ? QString() : p.value(row.name), o);
    }
    if (!in.failed())
        readFaults(arguments, in, o);
    // Copies of what other options hold, so they can be made only after all rows have been read.
    o.timing.fallbackAddress = o.udp.bindAddress;
    o.timing.sharedAddress = o.sameIp;
    checkTogether(in, o);
    if (in.failed()) {
        r.text = in.error;
        return r;
    }
    // The options are handed over only here; on an error the caller gets the message and no
    // half-read values.
    r.outcome = ParseResult::Run;
    r.options = o;
    return r;
}

} // namespace sim
