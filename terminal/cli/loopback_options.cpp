#include "cli/loopback_options.h"

#include "core/network/network_port.h"
#include "core/serial/serial_channel.h"

#include <QCommandLineParser>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kelvo {

namespace {

constexpr qint64 kMaxBytes = 100000000; // each stream is held twice per direction
constexpr qint64 kMaxBaud = 100000000;
constexpr int kMaxRepeat = 1000000;
constexpr double kMaxTimeout = 1000000;
constexpr quint16 kDefaultUdpLocalPort = 2050; // the window's Local Port

// The names of kelvo-loopback's own choices, one row per value.
using Direction = LoopbackOptions::Direction;
using Pattern = LoopbackOptions::Pattern;
using Format = LoopbackOptions::Format;
using Mode = NetworkChannel::Mode;
constexpr NameTable kDirections{std::array<Name<Direction>, 3>{
    {{Direction::Both, "both"}, {Direction::AToB, "a-to-b"}, {Direction::BToA, "b-to-a"}}}};
constexpr NameTable kPatterns{
    std::array<Name<Pattern>, 2>{{{Pattern::Random, "random"}, {Pattern::Text, "text"}}}};
constexpr NameTable kFormats{
    std::array<Name<Format>, 2>{{{Format::Text, "text"}, {Format::Json, "json"}}}};
constexpr NameTable kEndings{
    std::array<Name<DirectionEnd>, 5>{{{DirectionEnd::AllBytes, "all bytes"},
                                       {DirectionEnd::Idle, "idle"},
                                       {DirectionEnd::Timeout, "timeout"},
                                       {DirectionEnd::SideLost, "side lost"},
                                       {DirectionEnd::Interrupted, "interrupted"}}}};
constexpr NameTable kModes{std::array<Name<Mode>, 3>{
    {{Mode::TcpClient, "tcp-client"}, {Mode::TcpServer, "tcp-server"}, {Mode::Udp, "udp"}}}};

// One option of the command line. The help, the parser and the completion words are all made
// from this table.
struct OptionSpec {
    QString name;
    QString valueName = {}; // empty for a flag
    QString help = {};
    QStringList words = {}; // the values it takes; empty for a free value
    QString fallback = {};  // the default, shown in brackets
    QString shortName = {}; // a one-letter spelling, if any
    bool hidden = false;    // left out of the help
};

const QList<OptionSpec> &optionSpecs()
{
    using namespace SerialNames;
    static const QList<OptionSpec> specs = {
        {"serial", "PORT",
         "side A: \"ComN\" (numbered as in the terminal, KELVO_COM_PORTS honoured) or a device "
         "path"},
        {"baud",
         "N",
         "bits per second",
         {},
         QString::number(SerialTables::baudRateAt(SerialTables::kDefaultBaudIndex))},
        {"data-bits", "N", "data bits of each character", kDataBits.words(), wordOf(Databits::db8)},
        {"stop-bits", "N", "stop bits of each character; 1.5 only with 5 data bits",
         kStopBits.words(), wordOf(SerialTables::stopBitsAt(SerialTables::kDefaultStopIndex))},
        {"parity", "PARITY", "parity bit of each character", kParities.words(),
         wordOf(SerialTables::parityAt(SerialTables::kDefaultParityIndex))},
        {"flow", "FLOW", "flow control on the serial port", kFlowControls.words(),
         wordOf(FlowControl::none)},
        {"tcp-client", "HOST:PORT", "side B connects to the converter's TCP server"},
        {"tcp-server", "PORT",
         "side B listens and waits (up to --timeout) for the converter to connect"},
        {"udp", "HOST:PORT", "side B sends datagrams to the converter"},
        {"local-port",
         "PORT",
         "with --udp: where side B receives",
         {},
         QString::number(kDefaultUdpLocalPort)},
        {"bytes", "N", "bytes sent each way", {}, "100000"},
        {"direction", "DIR", "both directions at once, or one of them", kDirections.words(),
         kDirections.word(Direction::Both)},
        {"pattern", "PATTERN", "random (every byte value) or text (numbered lines)",
         kPatterns.words(), kPatterns.word(Pattern::Random)},
        {"seed",
         "N",
         "seed of the random pattern, to repeat a run exactly",
         {},
         "a new one each run"},
        {"repeat", "N", "run the test this many times", {}, "1"},
        {"timeout",
         "S",
         "seconds a direction may take before what arrived is judged",
         {},
         "twice the line time for the bytes, plus 5"},
        {"idle",
         "S",
         "seconds without a byte, once everything is sent, after which a direction is judged",
         {},
         "2, or the line time of 64 characters when longer"},
        {"format", "FORMAT",
         "the report on standard output; jsonl (a station run): a JSON line per repetition",
         kFormats.words() << "jsonl", kFormats.word(Format::Text)},
        {"quiet", "", "no progress lines on standard error"},
        // A test station's options; a run with any of them is read by the station, not here.
        {"plan", "FILE.csv", "a CSV file with one converter per row, all tested at once"},
        {"duration", "TIME", "repeat every row until this time is up: 30s, 10m, 8h"},
        {"stop-on-fail", "", "a row ends at its first failed repetition"},
        {"report", "FILE.html", "write a self-contained HTML burn-in report when the run ends"},
        {"report-from", "RUN.jsonl",
         "with --report: make the report from a JSON Lines file afterwards"},
        {"help", "", "show this help", {}, {}, "h"},
        {"version", "", "show the program's name and version"},
        // For the shell's completion: every option word and the values each one takes.
        {"completion-words", "", "", {}, {}, {}, true},
    };
    return specs;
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
    for (const OptionSpec &o : optionSpecs()) {
        if (o.hidden)
            continue;
        QString help = o.help;
        if (!o.words.isEmpty() || !o.fallback.isEmpty())
            help += " [" +
                    (o.words.isEmpty() ? o.fallback : o.words.join('|') + "; " + o.fallback) + ']';
        text += "  " + (o.shortName.isEmpty() ? QString() : '-' + o.shortName + ", ") + "--" +
                o.name + (o.valueName.isEmpty() ? QString() : ' ' + o.valueName) + '\n' +
                wrapped(help, "        ") + '\n';
    }
    return text + QStringLiteral("\nExit status: 0 every direction passed, 1 a direction failed, "
                                 "2 the test could not run.\n");
}

// One line per option: the option word, then the words of its value; a free value shows as its
// name in angle brackets, a flag has nothing after it.
QString completionWords()
{
    QString text;
    for (const OptionSpec &o : optionSpecs()) {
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

// Reads the options one by one; the first problem is the one reported.
struct Reader {
    const QCommandLineParser &parser;
    QString error;

    bool failed() const { return !error.isEmpty(); }
    void fail(const QString &name, const QString &value, const QString &expected)
    {
        if (error.isEmpty())
            error = QStringLiteral("invalid value '%1' for --%2: %3").arg(value, name, expected);
    }

    template <typename T> void integer(const QString &name, T *out, qint64 lo, qint64 hi)
    {
        if (!parser.isSet(name))
            return;
        const QString v = parser.value(name);
        bool ok = false;
        const qint64 n = v.trimmed().toLongLong(&ok);
        if (!ok || n < lo || n > hi)
            return fail(name, v,
                        QStringLiteral("expected a whole number from %1 to %2").arg(lo).arg(hi));
        *out = T(n);
    }

    // Seconds above 0.
    void seconds(const QString &name, double *out, bool *given)
    {
        if (!parser.isSet(name))
            return;
        bool ok = false;
        const double s = parser.value(name).trimmed().toDouble(&ok);
        if (!ok || !(s > 0) || s > kMaxTimeout)
            return fail(
                name, parser.value(name),
                QStringLiteral("expected seconds above 0, up to %1").arg(kMaxTimeout, 0, 'f', 0));
        *out = s;
        *given = true;
    }

    // One of a few words, looked up in the table of their names.
    template <typename T, typename Table>
    void choice(const QString &name, T *out, const Table &table)
    {
        if (!parser.isSet(name))
            return;
        const QString v = parser.value(name);
        const std::optional<T> found = table.fromWord(v);
        if (!found)
            return fail(name, v, "expected " + table.words().join(", "));
        *out = *found;
    }

    // "HOST:PORT" with a port from 1 to 65535.
    void endpoint(const QString &name, QString *host, quint16 *port)
    {
        const QString v = parser.value(name);
        const qsizetype colon = v.lastIndexOf(QLatin1Char(':'));
        const QString h = colon > 0 ? v.left(colon).trimmed() : QString();
        const std::optional<quint16> p = colon > 0 ? portFromText(v.mid(colon + 1)) : std::nullopt;
        if (h.isEmpty() || !p || *p == 0)
            return fail(name, v, QStringLiteral("expected HOST:PORT with a port from 1 to 65535"));
        *host = h;
        *port = *p;
    }

    void port(const QString &name, quint16 *out)
    {
        if (!parser.isSet(name))
            return;
        const std::optional<quint16> p = portFromText(parser.value(name));
        if (!p || *p == 0)
            return fail(name, parser.value(name),
                        QStringLiteral("expected a port from 1 to 65535"));
        *out = *p;
    }
};

} // namespace

QString directionName(LoopbackOptions::Direction d)
{
    return kDirections.word(d);
}

QString modeName(NetworkChannel::Mode m)
{
    return kModes.word(m);
}

QString patternName(LoopbackOptions::Pattern p)
{
    return kPatterns.word(p);
}

QString endingName(DirectionEnd e)
{
    return kEndings.word(e);
}

QString parityName(Parity p)
{
    return SerialNames::wordOf(p);
}

QString stopBitsName(Stopbits s)
{
    return SerialNames::wordOf(s);
}

QString flowName(FlowControl f)
{
    return SerialNames::wordOf(f);
}

int dataBitCount(Databits d)
{
    return int(SerialNames::nameOf(d).count);
}

double LoopbackOptions::bitsPerCharacter() const
{
    return SerialNames::bitsPerCharacter(serial);
}

double LoopbackOptions::lineBytesPerSecond() const
{
    return serial.baudrate / bitsPerCharacter();
}

double LoopbackOptions::defaultTimeoutSeconds() const
{
    return 2.0 * double(bytes) / lineBytesPerSecond() + 5.0;
}

double LoopbackOptions::defaultIdleSeconds() const
{
    return std::max(2.0, 64.0 / lineBytesPerSecond());
}

QString LoopbackOptions::networkText() const
{
    switch (mode) {
    case NetworkChannel::Mode::TcpServer:
        return QStringLiteral("TCP server on port %1").arg(localPort);
    case NetworkChannel::Mode::Udp:
        return QStringLiteral("UDP to %1:%2, receiving on port %3")
            .arg(host)
            .arg(remotePort)
            .arg(localPort);
    case NetworkChannel::Mode::TcpClient:
        break;
    }
    return QStringLiteral("TCP client to %1:%2").arg(host).arg(remotePort);
}

QString LoopbackOptions::lineText() const
{
    return QStringLiteral("%1 baud %2%3%4, flow control %5")
        .arg(serial.baudrate)
        .arg(QLatin1Char(SerialNames::nameOf(serial.databits).letter))
        .arg(QLatin1Char(SerialNames::nameOf(serial.parity).letter))
        .arg(stopBitsName(serial.stopbits), flowName(serial.flow));
}

LoopbackParse parseLoopbackOptions(const QStringList &arguments)
{
    QCommandLineParser p;
    for (const OptionSpec &o : optionSpecs()) {
        QStringList names{o.name};
        if (!o.shortName.isEmpty())
            names.prepend(o.shortName);
        p.addOption(QCommandLineOption(names, o.help, o.valueName));
    }

    LoopbackParse r;
    const auto error = [&r](const QString &text) {
        r.outcome = LoopbackParse::Error;
        r.text = text;
        return r;
    };
    const auto print = [&r](const QString &text) {
        r.outcome = LoopbackParse::Help;
        r.text = text;
        return r;
    };
    if (!p.parse(arguments)) {
        QString text = p.errorText();
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return error(text);
    }
    if (p.isSet("help"))
        return print(helpText());
    if (p.isSet("version"))
        return print(QStringLiteral("kelvo-loopback " KELVO_VERSION "\n"));
    if (p.isSet("completion-words"))
        return print(completionWords());
    if (!p.positionalArguments().isEmpty())
        return error(
            QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first()));
    if (!p.isSet("serial"))
        return error(QStringLiteral("--serial PORT is missing"));
    int sides = 0;
    for (const char *name : {"tcp-client", "tcp-server", "udp"})
        sides += p.isSet(name) ? 1 : 0;
    if (sides != 1)
        return error(QStringLiteral("give exactly one of --tcp-client HOST:PORT, "
                                    "--tcp-server PORT and --udp HOST:PORT"));
    if (p.isSet("local-port") && !p.isSet("udp"))
        return error(QStringLiteral("--local-port goes only with --udp"));

    LoopbackOptions o;
    o.serial.baudrate = SerialTables::baudRateAt(SerialTables::kDefaultBaudIndex);
    o.serial.stopbits = SerialTables::stopBitsAt(SerialTables::kDefaultStopIndex);
    o.serial.parity = SerialTables::parityAt(SerialTables::kDefaultParityIndex);
    Reader in{p, {}};

    o.port = p.value("serial");
    static const QRegularExpression comN(QStringLiteral("^com(\\d+)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (const auto m = comN.match(o.port); m.hasMatch()) {
        o.portNum = m.captured(1).toInt();
        if (o.portNum < 1 || o.portNum > SerialTables::kPortCount)
            in.fail("serial", o.port, QStringLiteral("expected Com1 to Com256 or a device path"));
    } else if (o.port.isEmpty()) {
        in.fail("serial", o.port, QStringLiteral("expected ComN or a device path"));
    } else {
        o.devicePath = o.port;
    }
    in.integer("baud", &o.serial.baudrate, 1, kMaxBaud);
    in.choice("data-bits", &o.serial.databits, SerialNames::kDataBits);
    in.choice("stop-bits", &o.serial.stopbits, SerialNames::kStopBits);
    in.choice("parity", &o.serial.parity, SerialNames::kParities);
    in.choice("flow", &o.serial.flow, SerialNames::kFlowControls);
    if (!in.failed()) {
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
            in.fail(option, p.value(option), r->message());
        }
    }

    if (p.isSet("tcp-client")) {
        o.mode = NetworkChannel::Mode::TcpClient;
        in.endpoint("tcp-client", &o.host, &o.remotePort);
    } else if (p.isSet("tcp-server")) {
        o.mode = NetworkChannel::Mode::TcpServer;
        in.port("tcp-server", &o.localPort);
    } else {
        o.mode = NetworkChannel::Mode::Udp;
        in.endpoint("udp", &o.host, &o.remotePort);
        o.localPort = kDefaultUdpLocalPort;
        in.port("local-port", &o.localPort);
    }

    in.integer("bytes", &o.bytes, 1, kMaxBytes);
    in.choice("direction", &o.direction, kDirections);
    in.choice("pattern", &o.pattern, kPatterns);
    // Up to 2^53 - 1, so that the seed survives a JSON reader's doubles.
    in.integer("seed", &o.seed, 0, (qint64(1) << 53) - 1);
    o.seedGiven = p.isSet("seed");
    if (!o.seedGiven)
        o.seed = QRandomGenerator::system()->bounded(1000000000u);
    in.integer("repeat", &o.repeat, 1, kMaxRepeat);
    in.seconds("timeout", &o.timeoutSeconds, &o.timeoutGiven);
    in.seconds("idle", &o.idleSeconds, &o.idleGiven);
    in.choice("format", &o.format, kFormats);
    o.quiet = p.isSet("quiet");

    if (in.failed())
        return error(in.error);
    if (!o.timeoutGiven)
        o.timeoutSeconds = o.defaultTimeoutSeconds();
    if (!o.idleGiven)
        o.idleSeconds = o.defaultIdleSeconds();
    r.options = o;
    return r;
}

} // namespace kelvo
