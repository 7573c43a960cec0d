#include "options.h"

#include <QCommandLineParser>

#include <limits>

namespace sim {

namespace {

const QStringList kBaudRates = {"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const QStringList kParities = {"none", "even", "odd", "mark", "space"};

struct Reader {
    QCommandLineParser &parser;
    QString error;

    bool failed() const { return !error.isEmpty(); }
    void fail(const QString &name, const QString &value, const QString &expected)
    {
        if (error.isEmpty())
            error = QStringLiteral("invalid value '%1' for --%2: expected %3")
                        .arg(value, name, expected);
    }

    template <typename T> void integer(const QString &name, T *out, qint64 lo, qint64 hi)
    {
        if (parser.isSet(name))
            integerValue(name, parser.value(name), out, lo, hi);
    }

    template <typename T>
    void integerValue(const QString &name, const QString &v, T *out, qint64 lo, qint64 hi)
    {
        bool ok = false;
        const qint64 n = v.toLongLong(&ok);
        if (!ok || n < lo || n > hi)
            return fail(name, v, QStringLiteral("a whole number from %1 to %2").arg(lo).arg(hi));
        *out = T(n);
    }

    // A code byte given either by its number or by one of the names the list holds; the
    // position in the list is the code.
    void code(const QString &name, quint8 *out, const QStringList &names, const QString &what)
    {
        if (!parser.isSet(name))
            return;
        const QString v = parser.value(name).toLower();
        const qsizetype at = names.indexOf(v);
        bool ok = false;
        const int n = v.toInt(&ok);
        if (at >= 0)
            *out = quint8(at);
        else if (ok && n >= 0 && n < names.size())
            *out = quint8(n);
        else
            fail(name, parser.value(name), what);
    }

    void ip(const QString &name, Ipv4Address *out)
    {
        if (parser.isSet(name) && !parseIp(parser.value(name), out))
            fail(name, parser.value(name), QStringLiteral("a dotted IPv4 address"));
    }

    void host(const QString &name, QHostAddress *out)
    {
        Ipv4Address a{};
        if (!parser.isSet(name))
            return;
        if (!parseIp(parser.value(name), &a))
            return fail(name, parser.value(name), QStringLiteral("a dotted IPv4 address"));
        *out = QHostAddress(parser.value(name));
    }
};

struct OptionRow {
    QString name;
    QString valueName; // empty for a flag
    QString help;
    QStringList words; // the values it takes, where they are few
};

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

// The help in the form every command-line program of the package uses.
QString helpText(const QList<OptionRow> &rows)
{
    QString text = QStringLiteral(
                       "Usage: tqv-simulator [OPTIONS]\n"
                       "       tqv-simulator --help | --version\n\n") +
                   wrapped(QStringLiteral(
                       "Behaves as one or more TQ-V serial-to-Ethernet converters: answers "
                       "discovery requests, takes configuration records, restart and "
                       "factory-default commands, and bridges a pseudo-terminal (its serial port) "
                       "with TCP (its Ethernet port).")) +
                   '\n' +
                   wrapped(QStringLiteral(
                       "By default it answers to 255.255.255.255; run it inside a private network "
                       "namespace (scripts/run does) or point --announce-address at 127.0.0.1.")) +
                   QStringLiteral("\n\nOptions:\n");
    for (const OptionRow &o : rows) {
        text += "  --" + o.name + (o.valueName.isEmpty() ? QString() : ' ' + o.valueName) + '\n' +
                wrapped(o.help, "        ") + '\n';
    }
    return text + QStringLiteral("  -h, --help\n        show this help\n"
                                 "  --version\n        show the version\n\n"
                                 "Exit status: 0 stopped by SIGINT or SIGTERM, 1 a port it cannot "
                                 "have, 2 a usage error, 3 refused to\nrun on the machine's own "
                                 "network.\n");
}

// One line per option: the option, then the words of its value; a free value shows as its
// name in angle brackets, a flag has nothing after it.
QString completionWords(const QList<OptionRow> &rows)
{
    QString text = QStringLiteral("-h\n--help\n--version\n");
    for (const OptionRow &o : rows) {
        QStringList line{"--" + o.name};
        if (!o.words.isEmpty())
            line << o.words;
        else if (!o.valueName.isEmpty())
            line << '<' + o.valueName + '>';
        text += line.join(' ') + '\n';
    }
    return text;
}

const QStringList kFaultOptions = {"corrupt-every", "drop-every", "stall-after"};

// The fault options in the order given, each with the converter it is meant for: those before
// any --fault-converter are for every converter (0), those after `--fault-converter N` for
// converter N alone. The order matters here, which the parser does not keep across options.
struct FaultOption {
    int converter;
    QString name;
    QString value;
};

QList<FaultOption> faultOptionsInOrder(const QStringList &arguments, Reader &in, int count)
{
    QList<FaultOption> found;
    int converter = 0;
    bool namedWithoutFault = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--"))
            break;
        if (!arg.startsWith(QLatin1String("--")))
            continue;
        QString name = arg.mid(2);
        QString value;
        const qsizetype eq = name.indexOf('=');
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (name != QLatin1String("fault-converter") && !kFaultOptions.contains(name))
            continue;
        if (eq < 0 && i + 1 < arguments.size())
            value = arguments[++i];
        if (name == QLatin1String("fault-converter")) {
            if (namedWithoutFault)
                break;
            in.integerValue(name, value, &converter, 1, count);
            namedWithoutFault = true;
            continue;
        }
        namedWithoutFault = false;
        found << FaultOption{converter, name, value};
    }
    if (namedWithoutFault && !in.failed())
        in.error = QStringLiteral("--fault-converter %1 needs a fault option after it "
                                  "(--corrupt-every, --drop-every or --stall-after)")
                       .arg(converter);
    return found;
}

void applyFault(Reader &in, const FaultOption &f, Faults *out)
{
    constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();
    if (f.name == QLatin1String("corrupt-every"))
        in.integerValue(f.name, f.value, &out->corruptEvery, 1, kMaxCount);
    else if (f.name == QLatin1String("drop-every"))
        in.integerValue(f.name, f.value, &out->dropEvery, 1, kMaxCount);
    else
        in.integerValue(f.name, f.value, &out->stallAfter, 0, kMaxCount);
}

} // namespace

Faults SimulatorOptions::faultsFor(int k) const
{
    return faultsOfOne.value(k, faults);
}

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
    s.localIp = offsetIp(settings.localIp, quint32(k - 1));
    s.localPort = quint16(settings.localPort + (k - 1) * portStep);
    return s;
}

QString SimulatorOptions::ptyLinkFor(int k) const
{
    QString link = ptyLink;
    return link.replace(QStringLiteral("%n"), QString::number(k));
}

ParseResult parseOptions(const QStringList &arguments)
{
    SimulatorOptions o;
    parseMac(QStringLiteral("02:54:51:56:00:01"), &o.identity.mac);
    o.identity.serialNumber = 1001;
    o.identity.date = {15, 12, 26};
    o.identity.boardCode = "TQV-SIM";
    o.identity.firmware = 1005;
    parseIp(QStringLiteral("192.168.0.200"), &o.settings.localIp);
    o.settings.localPort = 2051;
    parseIp(QStringLiteral("192.168.0.1"), &o.settings.gateway);
    parseIp(QStringLiteral("255.255.255.0"), &o.settings.netmask);
    parseIp(QStringLiteral("192.168.0.100"), &o.settings.remoteIp);
    o.settings.remotePort = 2050;
    o.settings.baudCode = 4; // 38400 bit/s

    QCommandLineParser p;
    p.addOption(QCommandLineOption(QStringList{"h", "help"}));
    p.addOption(QCommandLineOption("version"));
    // Not in the help: the package's build asks for it to make the bash completion.
    p.addOption(QCommandLineOption("completion-words"));
    // One row per option: the parser, the help and the completion words come from it.
    QList<OptionRow> rows;
    const auto add = [&p, &rows](const QString &name, const QString &help, const QString &value,
                                 const QString &def = QString(), QStringList words = {}) {
        if (words.isEmpty() && value.contains('|'))
            words = value.split('|');
        QCommandLineOption opt(name, help + (def.isEmpty() ? QString() : " [" + def + "]"), value);
        p.addOption(opt);
        rows << OptionRow{name, value.toUpper(), opt.description(), words};
    };
    add("count", "number of converters", "n", "1");
    add("mac", "MAC address of the first converter; the next ones count up", "mac",
        "02:54:51:56:00:01");
    add("serial-number", "serial number of the first converter (0-65535)", "n", "1001");
    add("date", "manufacturing date, three numbers 0-255 joined by '/'", "d/m/y", "15/12/26");
    add("board", "board code, up to 10 characters", "text", "TQV-SIM");
    add("firmware", "firmware version number (0-65535)", "n", "1005");
    add("dhcp", "DHCP: 0 disabled, 1 enabled", "0|1", "0");
    add("ip", "local IP address of the first converter; the next ones count up", "ip",
        "192.168.0.200");
    add("port", "local TCP port", "port", "2051");
    add("port-step", "added to the local port for each further converter", "n", "0");
    add("gateway", "gateway address", "ip", "192.168.0.1");
    add("netmask", "subnet mask", "ip", "255.255.255.0");
    add("timeout", "inactivity time-out in minutes, 0 for none", "min", "0");
    add("mode", "operation mode", "server|client", "server");
    add("remote-ip", "remote address for client mode", "ip", "192.168.0.100");
    add("remote-port", "remote port for client mode", "port", "2050");
    add("baud", "baud rate: 2400 ... 115200, or its code 0-6", "rate", "38400", kBaudRates);
    add("parity", "parity: none, even, odd, mark, space, or its code 0-4", "parity", "none",
        kParities);
    add("data-bits", "data bits: 8 (code 0), the only choice", "n", "8", {"8"});
    add("char-delay", "inter-character time in milliseconds (0-255)", "ms", "0");
    add("pty-link", "make a symbolic link to each pseudo-terminal; %n is the converter's number",
        "path");
    add("udp-port", "UDP port the converters listen on", "port", "49400");
    add("bind-address",
        "local address for the UDP port, and for TCP when a converter's own "
        "address is not on this machine",
        "ip", "0.0.0.0");
    add("announce-address", "where announcements go", "ip", "255.255.255.255");
    add("announce-port", "port announcements go to", "port", "49401");
    add("answer-interval", "milliseconds between the answers of successive converters", "ms", "1");
    add("minute-ms", "length of one time-out minute in milliseconds (for tests)", "ms", "60000");
    add("reconnect-ms", "pause before a client-mode converter connects again", "ms", "1000");
    add("corrupt-every",
        "flip the lowest bit of every Nth byte crossing the bridge (each direction counted "
        "on its own)",
        "n");
    add("drop-every", "lose every Nth byte crossing the bridge (each direction counted on its own)",
        "n");
    add("stall-after", "stop passing bytes after the first N in each direction", "n");
    add("fault-converter",
        "the fault options that follow are for converter N alone (may be given again for "
        "another converter); those before it are for every converter",
        "N");
    add("ignore-config", "log configuration records but keep the settings (to test checkers)",
        QString());
    add("allow-host-network",
        "answer on the host's own network even though this is not a private namespace",
        QString());

    ParseResult r;
    if (!p.parse(arguments)) {
        r.outcome = ParseResult::Error;
        r.text = p.errorText();
        return r;
    }
    if (p.isSet("help") || p.isSet("version") || p.isSet("completion-words")) {
        r.outcome = ParseResult::Help;
        r.text = p.isSet("help")      ? helpText(rows)
                 : p.isSet("version") ? QStringLiteral("tqv-simulator " SIMULATOR_VERSION "\n")
                                      : completionWords(rows);
        return r;
    }
    if (!p.positionalArguments().isEmpty()) {
        r.outcome = ParseResult::Error;
        r.text = QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first());
        return r;
    }

    Reader in{p, {}};
    in.integer("count", &o.count, 1, 100000);
    if (p.isSet("mac") && !parseMac(p.value("mac"), &o.identity.mac))
        in.fail("mac", p.value("mac"), "six two-digit hexadecimal bytes joined by ':'");
    in.integer("serial-number", &o.identity.serialNumber, 0, 65535);
    if (p.isSet("date")) {
        const QStringList parts = p.value("date").split('/');
        bool good = parts.size() == 3;
        for (int i = 0; good && i < 3; ++i) {
            bool ok = false;
            const int n = parts[i].toInt(&ok);
            good = ok && n >= 0 && n <= 255;
            if (good)
                o.identity.date[size_t(i)] = quint8(n);
        }
        if (!good)
            in.fail("date", p.value("date"), "three numbers 0-255 joined by '/'");
    }
    if (p.isSet("board")) {
        const QByteArray b = p.value("board").toLatin1();
        if (b.size() > kBoardCodeLength || b.contains('\0') ||
            QString::fromLatin1(b) != p.value("board"))
            in.fail("board", p.value("board"), "up to 10 Latin-1 characters");
        else
            o.identity.boardCode = b;
    }
    in.integer("firmware", &o.identity.firmware, 0, 65535);
    in.integer("dhcp", &o.settings.dhcp, 0, 1);
    in.ip("ip", &o.settings.localIp);
    in.integer("port", &o.settings.localPort, 0, 65535);
    in.integer("port-step", &o.portStep, 0, 65535);
    in.ip("gateway", &o.settings.gateway);
    in.ip("netmask", &o.settings.netmask);
    in.integer("timeout", &o.settings.inactivityMinutes, 0, 255);
    in.code("mode", &o.settings.mode, {"server", "client"}, "server or client");
    in.ip("remote-ip", &o.settings.remoteIp);
    in.integer("remote-port", &o.settings.remotePort, 0, 65535);
    if (p.isSet("baud")) {
        // Rates and codes overlap nowhere, so one option takes either.
        const QString v = p.value("baud");
        bool ok = false;
        const int n = v.toInt(&ok);
        if (kBaudRates.contains(v))
            o.settings.baudCode = quint8(kBaudRates.indexOf(v));
        else if (ok && n >= 0 && n < kBaudRates.size())
            o.settings.baudCode = quint8(n);
        else
            in.fail("baud", v, "one of " + kBaudRates.join(", ") + ", or a code 0-6");
    }
    in.code("parity", &o.settings.parityCode, kParities,
            "none, even, odd, mark, space, or a code 0-4");
    if (p.isSet("data-bits") && p.value("data-bits") != "8" && p.value("data-bits") != "0")
        in.fail("data-bits", p.value("data-bits"), "8 (the converter's only choice)");
    in.integer("char-delay", &o.settings.interCharMs, 0, 255);
    in.integer("udp-port", &o.udp.listenPort, 0, 65535);
    in.host("bind-address", &o.udp.bindAddress);
    in.host("announce-address", &o.udp.announceAddress);
    in.integer("announce-port", &o.udp.announcePort, 1, 65535);
    in.integer("answer-interval", &o.udp.answerIntervalMs, 0, 10000);
    in.integer("minute-ms", &o.timing.minuteMs, 1, 3600000);
    in.integer("reconnect-ms", &o.timing.reconnectMs, 1, 3600000);
    if (!in.failed()) {
        const QList<FaultOption> faultOptions = faultOptionsInOrder(arguments, in, o.count);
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
            if (f.converter > 0)
                applyFault(in, f, &o.faultsOfOne[f.converter]);
        }
    }
    o.ptyLink = p.value("pty-link");
    o.allowHostNetwork = p.isSet("allow-host-network");
    o.udp.ignoreConfiguration = p.isSet("ignore-config");
    o.timing.fallbackAddress = o.udp.bindAddress;

    if (!in.failed() && o.count > 1 && !o.ptyLink.isEmpty() && !o.ptyLink.contains("%n"))
        in.error = QStringLiteral("--pty-link needs %n in its path when --count is above 1, "
                                  "so that each converter gets its own link");
    if (!in.failed() && o.count > 1 && o.portStep > 0 &&
        o.settings.localPort + qint64(o.count - 1) * o.portStep > 65535)
        in.error = QStringLiteral("--port-step %1 takes the last converter's port beyond 65535")
                       .arg(o.portStep);
    if (in.failed()) {
        r.outcome = ParseResult::Error;
        r.text = in.error;
        return r;
    }
    r.options = o;
    return r;
}

} // namespace sim
