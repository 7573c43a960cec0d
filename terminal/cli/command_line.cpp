#include "cli/command_line.h"

#include "loopback/loopback_names.h"

#include "core/network/network_port.h"
#include "core/serial/serial_channel.h"

#include <QCommandLineParser>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kelvo {

namespace {

using namespace loopback_names;

constexpr qint64 kMaxBytes = 100000000; // each stream is held twice per direction
constexpr qint64 kMaxBaud = 100000000;
constexpr int kMaxRepeat = 1000000;
constexpr double kMaxTimeout = 1000000;
// Up to 2^53 - 1, so that the seed survives a JSON reader's doubles.
constexpr qint64 kMaxSeed = (qint64(1) << 53) - 1;
constexpr quint16 kDefaultUdpLocalPort = 2050; // the window's Local Port
const QStringList kSides = {"tcp-client", "tcp-server", "udp"};

using Apply = std::function<std::optional<QString>(const QString &, CommandLineValues &)>;
using Shown = std::function<QString(const CommandLineValues &)>;

// A whole number from lo to hi.
template <typename T> Apply integer(T LoopbackOptions::*field, qint64 lo, qint64 hi)
{
    return [=](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        bool ok = false;
        const qint64 n = v.trimmed().toLongLong(&ok);
        if (!ok || n < lo || n > hi)
            return QStringLiteral("expected a whole number from %1 to %2")
                .arg(QString::number(lo), QString::number(hi));
        o.run.*field = T(n);
        return std::nullopt;
    };
}

// Bits per second, from 1 up to what any line could be.
std::optional<QString> baudRate(const QString &v, CommandLineValues &o)
{
    bool ok = false;
    const qint64 n = v.trimmed().toLongLong(&ok);
    if (!ok || n < 1 || n > kMaxBaud)
        return QStringLiteral("expected a whole number from 1 to %1")
            .arg(QString::number(kMaxBaud));
    o.run.serial.baudrate = qint32(n);
    return std::nullopt;
}

// Seconds above 0.
Apply seconds(double LoopbackOptions::*field, bool LoopbackOptions::*given)
{
    return [=](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        bool ok = false;
        const double s = v.trimmed().toDouble(&ok);
        if (!ok || !(s > 0) || s > kMaxTimeout)
            return QStringLiteral("expected seconds above 0, up to %1")
                .arg(QString::number(kMaxTimeout, 'f', 0));
        o.run.*field = s;
        o.run.*given = true;
        return std::nullopt;
    };
}

// One of kelvo-loopback's own words.
template <typename T, std::size_t N>
Apply choice(T LoopbackOptions::*field, const NameTable<T, N> &table)
{
    return [field, &table](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        const std::optional<T> found = table.fromWord(v);
        if (!found)
            return "expected " + table.words().join(", ");
        o.run.*field = *found;
        return std::nullopt;
    };
}

// One of a serial setting's words.
template <typename T, std::size_t N>
Apply serialChoice(T SerialSettings::*field, const NameTable<T, N> &table)
{
    return [field, &table](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        const std::optional<T> found = table.fromWord(v);
        if (!found)
            return "expected " + table.words().join(", ");
        o.run.serial.*field = *found;
        return std::nullopt;
    };
}

std::optional<quint16> portNumber(const QString &v)
{
    const std::optional<quint16> p = portFromText(v);
    return p && *p != 0 ? p : std::nullopt;
}

// "HOST:PORT" with a port from 1 to 65535.
Apply endpoint(NetworkChannel::Mode mode)
{
    return [mode](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        const qsizetype colon = v.lastIndexOf(QLatin1Char(':'));
        const QString h = colon > 0 ? v.left(colon).trimmed() : QString();
        const std::optional<quint16> p = colon > 0 ? portNumber(v.mid(colon + 1)) : std::nullopt;
        if (h.isEmpty() || !p)
            return QStringLiteral("expected HOST:PORT with a port from 1 to 65535");
        o.run.mode = mode;
        o.run.host = h;
        o.run.remotePort = *p;
        return std::nullopt;
    };
}

Apply port(const std::function<void(CommandLineValues &, quint16)> &land)
{
    return [land](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        const std::optional<quint16> p = portNumber(v);
        if (!p)
            return QStringLiteral("expected a port from 1 to 65535");
        land(o, *p);
        return std::nullopt;
    };
}

std::optional<QString> serialPort(const QString &v, CommandLineValues &o)
{
    static const QRegularExpression comN(QStringLiteral("^com(\\d+)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    o.run.port = v;
    o.run.portNum = 0;
    o.run.devicePath.clear();
    o.run.echo = false;
    if (v.compare(QLatin1String("echo"), Qt::CaseInsensitive) == 0) {
        o.run.port = QStringLiteral("echo");
        o.run.echo = true;
    } else if (const auto m = comN.match(v); m.hasMatch()) {
        o.run.portNum = m.captured(1).toInt();
        if (o.run.portNum < 1 || o.run.portNum > SerialTables::kPortCount)
            return QStringLiteral("expected Com1 to Com256 or a device path");
    } else if (v.isEmpty()) {
        return QStringLiteral("expected ComN, a device path or echo");
    } else if (v.contains(QChar(0))) {
        // The device would be opened, and locked, by the name up to the NUL.
        return QStringLiteral("expected ComN or a device path without a NUL character");
    } else {
        o.run.devicePath = v;
    }
    return std::nullopt;
}

std::optional<QString> format(const QString &v, CommandLineValues &o)
{
    const std::optional<OutputFormat> found = kFormats.fromWord(v);
    if (!found)
        return QStringLiteral("expected text, json or jsonl");
    o.run.format = *found;
    o.station.format = *found;
    return std::nullopt;
}

std::optional<QString> duration(const QString &v, CommandLineValues &o)
{
    o.station.settings.durationSeconds = StationOptions::parseDuration(v);
    if (o.station.settings.durationSeconds <= 0)
        return QStringLiteral("expected a time such as 30s, 10m or 8h, up to 31 days");
    return std::nullopt;
}

Apply fileName(QString StationOptions::*field)
{
    return [field](const QString &v, CommandLineValues &o) -> std::optional<QString> {
        if (v.isEmpty())
            return QStringLiteral("expected a file name");
        o.station.*field = v;
        return std::nullopt;
    };
}

Apply flag(bool LoopbackOptions::*field)
{
    return [field](const QString &, CommandLineValues &o) -> std::optional<QString> {
        o.run.*field = true;
        return std::nullopt;
    };
}

std::optional<QString> nothing(const QString &, CommandLineValues &)
{
    return std::nullopt;
}

Shown number(std::function<qint64(const CommandLineValues &)> of)
{
    return [of](const CommandLineValues &o) { return QString::number(of(o)); };
}

Shown text(const char *words)
{
    return [words](const CommandLineValues &) { return QString::fromLatin1(words); };
}

// The values a run starts from: the window's serial settings, the struct's own defaults.
CommandLineValues defaultValues()
{
    CommandLineValues o;
    o.run.serial.baudrate = SerialTables::baudRateAt(SerialTables::kDefaultBaudIndex);
    o.run.serial.stopbits = SerialTables::stopBitsAt(SerialTables::kDefaultStopIndex);
    o.run.serial.parity = SerialTables::parityAt(SerialTables::kDefaultParityIndex);
    return o;
}

QList<OptionRow> makeTable()
{
    using namespace SerialNames;
    using Mode = NetworkChannel::Mode;
    const auto seed = [](const QString &v, CommandLineValues &o) {
        const std::optional<QString> e = integer(&LoopbackOptions::seed, 0, kMaxSeed)(v, o);
        o.run.seedGiven = !e;
        return e;
    };
    const auto stopOnFail = [](const QString &, CommandLineValues &o) -> std::optional<QString> {
        o.station.settings.stopOnFail = true;
        return std::nullopt;
    };
    QList<OptionRow> t = {
        {.name = "serial",
         .valueName = "PORT",
         .help = "side A: \"ComN\" (numbered as in the terminal, KELVO_COM_PORTS honoured), a "
                 "device path, or echo: a loopback plug on the converter's serial port, so side B "
                 "gets its own stream back (one direction, round-trip)",
         .column = "serial",
         .apply = serialPort},
        {.name = "baud",
         .valueName = "N",
         .help = "bits per second",
         .shownDefault = number([](const CommandLineValues &o) { return o.run.serial.baudrate; }),
         .column = "baud",
         .apply = baudRate},
        {.name = "data-bits",
         .valueName = "N",
         .help = "data bits of each character",
         .words = kDataBits.words(),
         .shownDefault = [](const CommandLineValues &o) { return wordOf(o.run.serial.databits); },
         .column = "data_bits",
         .apply = serialChoice(&SerialSettings::databits, kDataBits)},
        {.name = "stop-bits",
         .valueName = "N",
         .help = "stop bits of each character; 1.5 only with 5 data bits",
         .words = kStopBits.words(),
         .shownDefault = [](const CommandLineValues &o) { return wordOf(o.run.serial.stopbits); },
         .column = "stop_bits",
         .apply = serialChoice(&SerialSettings::stopbits, kStopBits)},
        {.name = "parity",
         .valueName = "PARITY",
         .help = "parity bit of each character",
         .words = kParities.words(),
         .shownDefault = [](const CommandLineValues &o) { return wordOf(o.run.serial.parity); },
         .column = "parity",
         .apply = serialChoice(&SerialSettings::parity, kParities)},
        {.name = "flow",
         .valueName = "FLOW",
         .help = "flow control on the serial port",
         .words = kFlowControls.words(),
         .shownDefault = [](const CommandLineValues &o) { return wordOf(o.run.serial.flow); },
         .column = "flow",
         .apply = serialChoice(&SerialSettings::flow, kFlowControls)},
        {.name = "tcp-client",
         .valueName = "HOST:PORT",
         .help = "side B connects to the converter's TCP server",
         .column = "network",
         .apply = endpoint(Mode::TcpClient)},
        {.name = "tcp-server",
         .valueName = "PORT",
         .help = "side B listens and waits (up to --timeout) for the converter to connect",
         .column = "network",
         .apply = port([](CommandLineValues &o, quint16 p) {
             o.run.mode = Mode::TcpServer;
             o.run.localPort = p;
         })},
        {.name = "udp",
         .valueName = "HOST:PORT",
         .help = "side B sends datagrams to the converter",
         .column = "network",
         .apply = endpoint(Mode::Udp)},
        {.name = "local-port",
         .valueName = "PORT",
         .help = "with --udp: where side B receives",
         .shownDefault = number([](const CommandLineValues &) { return kDefaultUdpLocalPort; }),
         .column = "local_port",
         .apply = port([](CommandLineValues &o, quint16 p) { o.run.localPort = p; })},
        {.name = "bytes",
         .valueName = "N",
         .help = "bytes sent each way",
         .shownDefault = number([](const CommandLineValues &o) { return o.run.bytes; }),
         .column = "bytes",
         .apply = integer(&LoopbackOptions::bytes, 1, kMaxBytes)},
        {.name = "direction",
         .valueName = "DIR",
         .help = "both directions at once, or one of them",
         .words = kDirections.words(),
         .shownDefault = [](const CommandLineValues &o) { return directionName(o.run.direction); },
         .column = "direction",
         .apply = choice(&LoopbackOptions::direction, kDirections)},
        {.name = "pattern",
         .valueName = "PATTERN",
         .help = "random (every byte value) or text (numbered lines)",
         .words = kPatterns.words(),
         .shownDefault = [](const CommandLineValues &o) { return patternName(o.run.pattern); },
         .column = "pattern",
         .apply = choice(&LoopbackOptions::pattern, kPatterns)},
        {.name = "seed",
         .valueName = "N",
         .help = "seed of the random pattern, to repeat a run exactly",
         .shownDefault = text("a new one each run"),
         .apply = seed},
        {.name = "repeat",
         .valueName = "N",
         .help = "run the test this many times",
         .shownDefault = number([](const CommandLineValues &o) { return o.run.repeat; }),
         .apply = integer(&LoopbackOptions::repeat, 1, kMaxRepeat)},
        {.name = "timeout",
         .valueName = "S",
         .help = "seconds a direction may take before what arrived is judged",
         .shownDefault = text("twice the line time for the bytes, plus 5"),
         .apply = seconds(&LoopbackOptions::timeoutSeconds, &LoopbackOptions::timeoutGiven)},
        {.name = "idle",
         .valueName = "S",
         .help = "seconds without a byte, once everything is sent, after which a direction is "
                 "judged",
         .shownDefault = text("2, or the line time of 64 characters when longer"),
         .apply = seconds(&LoopbackOptions::idleSeconds, &LoopbackOptions::idleGiven)},
        {.name = "format",
         .valueName = "FORMAT",
         .help = "the report on standard output; jsonl (a station run): a JSON line per "
                 "repetition",
         .words = kFormats.words(),
         .shownDefault = [](const CommandLineValues &o) { return kFormats.word(o.run.format); },
         .scope = kSingleRun | kStation,
         .apply = format},
        {.name = "quiet",
         .help = "no progress lines on standard error",
         .apply = flag(&LoopbackOptions::quiet)},
        // A test station's options; a run with any of them is read by the station.
        {.name = "plan",
         .valueName = "FILE.csv",
         .help = "a CSV file with one converter per row, all tested at once",
         .scope = kStation,
         .apply = fileName(&StationOptions::planFile)},
        {.name = "duration",
         .valueName = "TIME",
         .help = "repeat every row until this time is up: 30s, 10m, 8h",
         .scope = kStation,
         .apply = duration},
        {.name = "stop-on-fail",
         .help = "a row ends at its first failed repetition",
         .scope = kStation,
         .apply = stopOnFail},
        {.name = "report",
         .valueName = "FILE.html",
         .help = "write a self-contained HTML burn-in report when the run ends; it makes even a "
                 "single run a station's, so the standard output is the station's report of one "
                 "row",
         .scope = kStation,
         .apply = fileName(&StationOptions::reportFile)},
        {.name = "report-from",
         .valueName = "RUN.jsonl",
         .help = "with --report: make the report from a JSON Lines file afterwards",
         .scope = kStation,
         .apply = fileName(&StationOptions::reportFrom)},
        {.name = "help",
         .help = "show this help",
         .scope = kProgram,
         .shortName = "h",
         .apply = nothing},
        {.name = "version",
         .help = "show the program's name and version",
         .scope = kProgram,
         .apply = nothing},
        // For the shell's completion: every option word and the values each one takes.
        {.name = "completion-words", .scope = kProgram, .hidden = true, .apply = nothing},
    };
    return t;
}

// Breaks a paragraph into lines of at most 90 characters.
QString wrapped(const QString &text, const QString &indent = QString())
{
    QString out;
    QString line = indent;
    for (const QString &word : text.split(' ')) {
        if (line.size() > indent.size() && line.size() + 1 + word.size() > 90) {
            out += line + '\n';
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
    }
    return out + line;
}

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: kelvo-loopback --serial PORT (--tcp-client HOST:PORT | --tcp-server PORT |\n"
        "                      --udp HOST:PORT) [OPTIONS]\n"
        "       kelvo-loopback --plan FILE.csv [OPTIONS]\n"
        "       kelvo-loopback --report-from RUN.jsonl --report FILE.html\n"
        "       kelvo-loopback --help | --version\n\n");
    text += wrapped(QStringLiteral(
                "Sends a known stream through a serial-to-Ethernet converter and back without a "
                "person: side A is a serial port cabled to the converter, side B talks to the "
                "converter's Ethernet side. Each direction is checked byte for byte and reported "
                "with its throughput, its first differing offset and the bytes missing or "
                "extra.")) +
            "\n\nOptions:\n";
    const CommandLineValues defaults = defaultValues();
    for (const OptionRow &o : optionTable()) {
        if (o.hidden)
            continue;
        QString help = o.help;
        const QString fallback = o.shownDefault ? o.shownDefault(defaults) : QString();
        if (!o.words.isEmpty() || !fallback.isEmpty())
            help +=
                " [" + (o.words.isEmpty() ? fallback : o.words.join('|') + "; " + fallback) + ']';
        text += "  " + (o.shortName.isEmpty() ? QString() : '-' + o.shortName + ", ") + "--" +
                o.name + (o.valueName.isEmpty() ? QString() : ' ' + o.valueName) + '\n' +
                wrapped(help, "        ") + '\n';
    }
    return text + '\n' +
           wrapped(QStringLiteral("Exit status: 0 every direction passed, 1 a direction failed "
                                  "or was interrupted, 2 the test could not run.")) +
           '\n';
}

// One line per option: the option word, then the words of its value; a free value shows as its
// name in angle brackets, a flag has nothing after it.
QString completionWords()
{
    QString text;
    for (const OptionRow &o : optionTable()) {
        QStringList line;
        if (!o.shortName.isEmpty())
            text += '-' + o.shortName + '\n';
        line << "--" + o.name;
        if (!o.words.isEmpty())
            line << o.words;
        else if (!o.valueName.isEmpty())
            line << '<' + o.valueName + '>';
        text += line.join(' ') + '\n';
    }
    return text;
}

// The parser's complaint in the program's own words, naming the option as it was typed.
UsageError parserError(const QCommandLineParser &p, const QStringList &arguments)
{
    UsageError e;
    if (!p.unknownOptionNames().isEmpty()) {
        const QString name = p.unknownOptionNames().first();
        e.kind = UsageError::Kind::UnknownOption;
        e.option = (name.size() == 1 ? "-" : "--") + name;
        for (const QString &a : arguments.mid(1)) {
            if (a.startsWith('-') && a.section('=', 0, 0).remove(QRegularExpression("^-+")) == name)
                e.option = a.section('=', 0, 0);
        }
        return e;
    }
    // "Missing value after '--wait'." is the one other complaint it has.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.?$"));
    if (const auto m = missing.match(p.errorText()); m.hasMatch()) {
        e.kind = UsageError::Kind::MissingValue;
        e.option = m.captured(1);
        return e;
    }
    QString text = p.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return UsageError::other(text);
}

} // namespace

const QList<OptionRow> &optionTable()
{
    static const QList<OptionRow> table = makeTable();
    return table;
}

const OptionRow *optionRow(const QString &name)
{
    for (const OptionRow &o : optionTable()) {
        if (o.name == name || (!o.shortName.isEmpty() && o.shortName == name))
            return &o;
    }
    return nullptr;
}

const QStringList &planColumns()
{
    static const QStringList columns = [] {
        QStringList list{"name", "pair"}; // a pair: the name of the row cabled to this one
        for (const OptionRow &o : optionTable()) {
            if (!o.column.isEmpty() && !list.contains(o.column))
                list << o.column;
        }
        return list;
    }();
    return columns;
}

std::optional<UsageError> applyCell(const QString &column, const QString &value,
                                    CommandLineValues &values)
{
    if (column == QLatin1String("network")) {
        const qsizetype colon = value.indexOf(':');
        const QString kind = value.left(colon).toLower();
        if (colon <= 0 || !kSides.contains(kind))
            return UsageError::other(
                QStringLiteral("'%1' is not a network: expected tcp-client:HOST:PORT, "
                               "tcp-server:PORT or udp:HOST:PORT")
                    .arg(value));
        // The row's side replaces the command line's, and with it its --local-port.
        for (const QString &side : kSides)
            values.given.remove(side);
        values.given.remove(QStringLiteral("local-port"));
        values.run.localPort = 0;
        const OptionRow *row = optionRow(kind);
        values.given.insert(kind);
        if (const std::optional<QString> e = row->apply(value.mid(colon + 1), values))
            return row->refused(value.mid(colon + 1), *e);
        return std::nullopt;
    }
    for (const OptionRow &row : optionTable()) {
        if (row.column != column)
            continue;
        values.given.insert(row.name);
        if (const std::optional<QString> e = row.apply(value, values))
            return row.refused(value, *e);
        return std::nullopt;
    }
    return UsageError::other(QStringLiteral("unknown column '%1'").arg(column));
}

std::optional<UsageError> finishRun(CommandLineValues &v)
{
    LoopbackOptions &o = v.run;
    if (!v.given.contains("serial"))
        return UsageError::other(QStringLiteral("--serial PORT is missing"));
    int sides = 0;
    for (const QString &side : kSides)
        sides += v.given.contains(side) ? 1 : 0;
    if (sides != 1)
        return UsageError::other(QStringLiteral("give exactly one of --tcp-client HOST:PORT, "
                                                "--tcp-server PORT and --udp HOST:PORT"));
    if (v.given.contains("local-port") && !v.given.contains("udp"))
        return UsageError::other(QStringLiteral("--local-port goes only with --udp"));
    // A plug has no port here to steer: the stream goes out and comes back on the one
    // connection, and the converter's line, not ours, does any flow control. Baud and frame
    // stay: they are the converter's line, whose rate paces the stream and rates its share.
    if (o.echo && v.given.contains("direction"))
        return UsageError::other(
            QStringLiteral("--direction does not go with --serial echo (a loopback plug has one "
                           "direction, round-trip)"));
    if (o.echo && o.serial.flow != FlowControl::none)
        return UsageError::other(
            QStringLiteral("--flow %1 does not go with --serial echo (a loopback plug has no "
                           "flow control of ours; only none)")
                .arg(flowName(o.serial.flow)));
    if (o.paired && o.serial.flow != FlowControl::none)
        return UsageError::other(
            QStringLiteral("--flow %1 does not go with a cabled pair (the converters' lines "
                           "have no flow control of ours; only none)")
                .arg(flowName(o.serial.flow)));
    // The terminal's own refusals, named by the option that caused them.
    if (const std::optional<SerialRefusal> r = SerialChannel::refusal(o.serial)) {
        const auto optionOf = [](SerialRefusal::Setting setting) {
            switch (setting) {
            case SerialRefusal::Setting::BaudRate:
                return QStringLiteral("baud");
            case SerialRefusal::Setting::DataBits:
                return QStringLiteral("data-bits");
            case SerialRefusal::Setting::StopBits:
                return QStringLiteral("stop-bits");
            case SerialRefusal::Setting::Parity:
                return QStringLiteral("parity");
            case SerialRefusal::Setting::FlowControl:
                break;
            }
            return QStringLiteral("flow");
        };
        const QString option = optionOf(r->setting);
        return UsageError::invalid(option, r->asked, r->message());
    }
    if (v.given.contains("udp") && !v.given.contains("local-port"))
        o.localPort = kDefaultUdpLocalPort;
    if (!o.seedGiven)
        o.seed = QRandomGenerator::system()->bounded(1000000000u);
    if (!o.timeoutGiven)
        o.timeoutSeconds = o.defaultTimeoutSeconds();
    if (!o.idleGiven)
        o.idleSeconds = o.defaultIdleSeconds();
    return std::nullopt;
}

LoopbackParse readCommandLine(const QStringList &arguments)
{
    QCommandLineParser p;
    for (const OptionRow &o : optionTable()) {
        QStringList names{o.name};
        if (!o.shortName.isEmpty())
            names.prepend(o.shortName);
        p.addOption(QCommandLineOption(names, o.help, o.valueName));
    }

    LoopbackParse r;
    r.values = defaultValues();
    const auto error = [&r](const UsageError &e) {
        r.outcome = LoopbackParse::Error;
        r.text = e.message();
        return r;
    };
    const auto print = [&r](const QString &text) {
        r.outcome = LoopbackParse::Help;
        r.text = text;
        return r;
    };
    if (!p.parse(arguments))
        return error(parserError(p, arguments));
    if (p.isSet("help"))
        return print(helpText());
    if (p.isSet("version"))
        return print(QStringLiteral("kelvo-loopback " KELVO_VERSION "\n"));
    if (p.isSet("completion-words"))
        return print(completionWords());
    if (!p.positionalArguments().isEmpty())
        return error(UsageError::other(
            QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first())));
    for (const OptionRow &o : optionTable()) {
        if (o.scope == kProgram || !p.isSet(o.name))
            continue;
        r.values.given.insert(o.name);
        const QString value = o.valueName.isEmpty() ? QString() : p.value(o.name);
        if (const std::optional<QString> e = o.apply(value, r.values); e && r.text.isEmpty()) {
            // The first refused value is the one reported; the checks across options come
            // first.
            r.outcome = LoopbackParse::Error;
            r.text = o.refused(value, *e).message();
        }
    }
    r.options = r.values.run;
    return r;
}

LoopbackParse parseLoopbackOptions(const QStringList &arguments)
{
    LoopbackParse r = readCommandLine(arguments);
    if (r.outcome == LoopbackParse::Help ||
        (r.outcome == LoopbackParse::Error && r.values.given.isEmpty()))
        return r;
    const QString valueError = r.outcome == LoopbackParse::Error ? r.text : QString();
    // What is missing or given together is told before a value that is wrong.
    CommandLineValues checked = r.values;
    std::optional<UsageError> e = finishRun(checked);
    const bool structural = e && e->kind == UsageError::Kind::Other;
    if (e && (structural || valueError.isEmpty())) {
        r.outcome = LoopbackParse::Error;
        r.text = e->message();
        return r;
    }
    if (!valueError.isEmpty())
        return r;
    r.values = checked;
    r.options = checked.run;
    r.outcome = LoopbackParse::Run;
    return r;
}

} // namespace kelvo
