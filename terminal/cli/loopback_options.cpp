#include "cli/loopback_options.h"

#include "core/network_port.h"
#include "core/serial_channel.h"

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

    // One of a few words; the position in names picks the value.
    template <typename T>
    void choice(const QString &name, T *out, const QStringList &names, const QList<T> &values)
    {
        if (!parser.isSet(name))
            return;
        const qsizetype at = names.indexOf(parser.value(name).toLower());
        if (at < 0)
            return fail(name, parser.value(name), "expected " + names.join(", "));
        *out = values.at(at);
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
    switch (d) {
    case LoopbackOptions::Direction::AToB:
        return QStringLiteral("a-to-b");
    case LoopbackOptions::Direction::BToA:
        return QStringLiteral("b-to-a");
    case LoopbackOptions::Direction::Both:
        break;
    }
    return QStringLiteral("both");
}

QString modeName(NetworkChannel::Mode m)
{
    switch (m) {
    case NetworkChannel::Mode::TcpServer:
        return QStringLiteral("tcp-server");
    case NetworkChannel::Mode::Udp:
        return QStringLiteral("udp");
    case NetworkChannel::Mode::TcpClient:
        break;
    }
    return QStringLiteral("tcp-client");
}

QString parityName(Parity p)
{
    switch (p) {
    case Parity::paOdd:
        return QStringLiteral("odd");
    case Parity::paEven:
        return QStringLiteral("even");
    case Parity::paMark:
        return QStringLiteral("mark");
    case Parity::paSpace:
        return QStringLiteral("space");
    case Parity::paNone:
        break;
    }
    return QStringLiteral("none");
}

QString stopBitsName(Stopbits s)
{
    return s == Stopbits::sb1    ? QStringLiteral("1")
           : s == Stopbits::sb15 ? QStringLiteral("1.5")
                                 : QStringLiteral("2");
}

QString flowName(FlowControl f)
{
    return f == FlowControl::rtsCts    ? QStringLiteral("rtscts")
           : f == FlowControl::xonXoff ? QStringLiteral("xonxoff")
                                       : QStringLiteral("none");
}

int dataBitCount(Databits d)
{
    return 4 + int(d);
}

double LoopbackOptions::bitsPerCharacter() const
{
    const double stop = serial.stopbits == Stopbits::sb1    ? 1.0
                        : serial.stopbits == Stopbits::sb15 ? 1.5
                                                            : 2.0;
    return 1 + dataBitCount(serial.databits) + (serial.parity == Parity::paNone ? 0 : 1) + stop;
}

double LoopbackOptions::lineBytesPerSecond() const
{
    return serial.baudrate / bitsPerCharacter();
}

double LoopbackOptions::defaultTimeoutSeconds() const
{
    return 2.0 * double(bytes) / lineBytesPerSecond() + 5.0;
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
    static const char parityLetter[] = {'N', 'O', 'E', 'M', 'S'};
    return QStringLiteral("%1 baud %2%3%4, flow control %5")
        .arg(serial.baudrate)
        .arg(dataBitCount(serial.databits))
        .arg(QLatin1Char(parityLetter[int(serial.parity)]))
        .arg(stopBitsName(serial.stopbits), flowName(serial.flow));
}

LoopbackParse parseLoopbackOptions(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Sends a known stream through a serial-to-Ethernet converter and back without a person: "
        "side A is a serial port cabled to the converter, side B talks to the converter's "
        "Ethernet side. Each direction is checked byte for byte and reported with its "
        "throughput, its first differing offset and the bytes missing or extra.\n"
        "Exit status: 0 every direction passed, 1 a direction failed, 2 the test could not "
        "run."));
    p.addHelpOption();
    const auto add = [&p](const QString &name, const QString &help, const QString &value) {
        p.addOption(QCommandLineOption(name, help, value));
    };
    add("serial",
        "side A: \"ComN\" (numbered as in the terminal, KELVO_COM_PORTS honoured) "
        "or a device path",
        "port");
    add("baud", "bits per second [115200]", "n");
    add("data-bits", "5, 6, 7 or 8 [8]", "n");
    add("stop-bits", "1, 1.5 (only with 5 data bits) or 2 [1]", "n");
    add("parity", "none, odd, even, mark or space [none]", "parity");
    add("flow", "none, rtscts or xonxoff [none]", "flow");
    add("tcp-client", "side B connects to the converter's TCP server", "host:port");
    add("tcp-server", "side B listens and waits (up to --timeout) for the converter to connect",
        "port");
    add("udp", "side B sends datagrams to the converter", "host:port");
    add("local-port", "with --udp: where side B receives [2050]", "port");
    add("bytes", "bytes sent each way [100000]", "n");
    add("direction", "both (at once), a-to-b or b-to-a [both]", "dir");
    add("pattern", "random (every byte value) or text (numbered lines) [random]", "pattern");
    add("seed", "seed of the random pattern, to repeat a run exactly [a new one each run]", "n");
    add("repeat", "run the test this many times [1]", "n");
    add("timeout",
        "seconds a direction may take before what arrived is judged [twice the line time "
        "for the bytes, plus 5]",
        "s");
    add("format", "text or json [text]; jsonl (a station run): a JSON line per repetition",
        "format");
    p.addOption(QCommandLineOption("quiet", "no progress lines on standard error"));
    // A test station's options; a run with any of them is read by the station, not here.
    add("plan", "a CSV file with one converter per row, all tested at once", "file.csv");
    add("duration", "repeat every row until this time is up: 30s, 10m, 8h", "time");
    p.addOption(QCommandLineOption("stop-on-fail", "a row ends at its first failed repetition"));
    add("report", "write a self-contained HTML burn-in report when the run ends", "file.html");
    add("report-from", "with --report: make the report from a JSON Lines file afterwards",
        "run.jsonl");

    LoopbackParse r;
    const auto error = [&r](const QString &text) {
        r.outcome = LoopbackParse::Error;
        r.text = text;
        return r;
    };
    if (!p.parse(arguments)) {
        QString text = p.errorText();
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return error(text);
    }
    if (p.isSet("help")) {
        r.outcome = LoopbackParse::Help;
        r.text = p.helpText();
        return r;
    }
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
    in.choice<Databits>(
        "data-bits", &o.serial.databits, {"4", "5", "6", "7", "8"},
        {Databits::db4, Databits::db5, Databits::db6, Databits::db7, Databits::db8});
    in.choice<Stopbits>("stop-bits", &o.serial.stopbits, {"1", "1.5", "1,5", "2"},
                        {Stopbits::sb1, Stopbits::sb15, Stopbits::sb15, Stopbits::sb2});
    in.choice<Parity>(
        "parity", &o.serial.parity, {"none", "odd", "even", "mark", "space"},
        {Parity::paNone, Parity::paOdd, Parity::paEven, Parity::paMark, Parity::paSpace});
    in.choice<FlowControl>("flow", &o.serial.flow, {"none", "rtscts", "xonxoff"},
                           {FlowControl::none, FlowControl::rtsCts, FlowControl::xonXoff});
    if (!in.failed()) {
        // The terminal's own refusals, named by the option that caused them.
        const QString refusal = SerialChannel::refusal(o.serial);
        if (!refusal.isEmpty() && o.serial.databits == Databits::db4)
            in.fail("data-bits", p.value("data-bits"), refusal);
        else if (!refusal.isEmpty())
            in.fail("stop-bits", p.value("stop-bits"), refusal);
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
    in.choice<LoopbackOptions::Direction>("direction", &o.direction, {"both", "a-to-b", "b-to-a"},
                                          {LoopbackOptions::Direction::Both,
                                           LoopbackOptions::Direction::AToB,
                                           LoopbackOptions::Direction::BToA});
    in.choice<LoopbackOptions::Pattern>(
        "pattern", &o.pattern, {"random", "text"},
        {LoopbackOptions::Pattern::Random, LoopbackOptions::Pattern::Text});
    // Up to 2^53 - 1, so that the seed survives a JSON reader's doubles.
    in.integer("seed", &o.seed, 0, (qint64(1) << 53) - 1);
    o.seedGiven = p.isSet("seed");
    if (!o.seedGiven)
        o.seed = QRandomGenerator::system()->bounded(1000000000u);
    in.integer("repeat", &o.repeat, 1, kMaxRepeat);
    if (p.isSet("timeout")) {
        bool ok = false;
        const double s = p.value("timeout").trimmed().toDouble(&ok);
        if (!ok || !(s > 0) || s > kMaxTimeout)
            in.fail(
                "timeout", p.value("timeout"),
                QStringLiteral("expected seconds above 0, up to %1").arg(kMaxTimeout, 0, 'f', 0));
        o.timeoutSeconds = s;
        o.timeoutGiven = true;
    }
    in.choice<LoopbackOptions::Format>(
        "format", &o.format, {"text", "json"},
        {LoopbackOptions::Format::Text, LoopbackOptions::Format::Json});
    o.quiet = p.isSet("quiet");

    if (in.failed())
        return error(in.error);
    if (!o.timeoutGiven)
        o.timeoutSeconds = o.defaultTimeoutSeconds();
    r.options = o;
    return r;
}

} // namespace kelvo
