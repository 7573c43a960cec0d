#include "cli/station_plan.h"

#include "cli/csv_table.h"
#include "core/serial/port_resolver.h"

#include <QFileInfo>
#include <QHash>

namespace kelvo {

namespace {

constexpr quint64 kSeedMask = (quint64(1) << 53) - 1;

const QStringList kNetworkOptions = {"tcp-client", "tcp-server", "udp", "local-port"};
// Flags among the single run's options; every other option takes a value.
const QStringList kFlags = {"quiet", "help", "h", "version", "v"};

// The command line split into options, each with its value (if it takes one), so that the
// ones a row replaces can be left out.
struct Argument {
    QString name;
    QStringList words;
};

QList<Argument> splitArguments(const QStringList &arguments)
{
    QList<Argument> list;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        Argument a;
        a.words << arguments[i];
        QString name = arguments[i];
        if (name.startsWith(QLatin1String("--")))
            name = name.mid(2);
        else if (name.startsWith('-'))
            name = name.mid(1);
        const qsizetype eq = name.indexOf('=');
        if (eq >= 0)
            name.truncate(eq);
        else if (arguments[i].startsWith('-') && !kFlags.contains(name) &&
                 i + 1 < arguments.size())
            a.words << arguments[++i];
        a.name = name;
        list << a;
    }
    return list;
}

bool given(const QList<Argument> &base, const QStringList &names)
{
    return std::any_of(base.begin(), base.end(),
                       [&](const Argument &a) { return names.contains(a.name); });
}

// The option words one cell stands for, or an error.
QStringList cellWords(const QString &column, const QString &value, QString *error)
{
    if (column == QLatin1String("network")) {
        const qsizetype colon = value.indexOf(':');
        const QString kind = value.left(colon).toLower();
        if (colon > 0 && (kind == QLatin1String("tcp-client") ||
                          kind == QLatin1String("tcp-server") || kind == QLatin1String("udp")))
            return {"--" + kind, value.mid(colon + 1)};
        *error = QStringLiteral("'%1' is not a network: expected tcp-client:HOST:PORT, "
                                "tcp-server:PORT or udp:HOST:PORT")
                     .arg(value);
        return {};
    }
    QString option = column;
    option.replace('_', '-');
    return {"--" + option, value};
}

// Where a row's serial port leads, so that "Com2" and the device it names are one port.
QString serialKey(const LoopbackOptions &o)
{
    QString path = o.portNum > 0 ? ComPorts::systemDevice(o.portNum) : o.devicePath;
    if (path.isEmpty())
        return QStringLiteral("com%1").arg(o.portNum);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString localPortKey(const LoopbackOptions &o)
{
    switch (o.mode) {
    case NetworkChannel::Mode::TcpServer:
        return QStringLiteral("TCP port %1").arg(o.localPort);
    case NetworkChannel::Mode::Udp:
        return QStringLiteral("UDP port %1").arg(o.localPort);
    case NetworkChannel::Mode::TcpClient:
        break;
    }
    return QString();
}

} // namespace

const QStringList &StationPlan::columns()
{
    static const QStringList list = {"name",      "serial",    "network",   "baud",
                                     "data_bits", "parity",    "stop_bits", "flow",
                                     "local_port", "bytes",    "direction", "pattern"};
    return list;
}

quint64 StationPlan::rowSeed(quint64 runSeed, int row)
{
    return (runSeed + quint64(row)) & kSeedMask;
}

StationPlan StationPlan::read(const QString &fileName, const QByteArray &content,
                              const QStringList &baseArguments, quint64 seed)
{
    StationPlan plan;
    plan.m_seed = seed;
    const auto fail = [&plan, &fileName](int line, const QString &cell, const QString &text) {
        plan.m_error = cell.isEmpty()
                           ? QStringLiteral("%1 line %2: %3").arg(fileName).arg(line).arg(text)
                           : QStringLiteral("%1 line %2, cell %3: %4")
                                 .arg(fileName)
                                 .arg(line)
                                 .arg(cell, text);
        plan.m_rows.clear();
        return plan;
    };

    const CsvTable table = CsvTable::parse(content);
    if (!table.ok())
        return fail(table.errorLine(), QString(), table.error());
    if (table.rows().isEmpty()) {
        plan.m_error = QStringLiteral("%1: the plan is empty (a header row and a row per "
                                      "converter were expected)")
                           .arg(fileName);
        return plan;
    }
    const CsvTable::Row &header = table.rows().first();
    QStringList names;
    for (const QString &cell : header.cells) {
        const QString name = cell.trimmed().toLower();
        if (!columns().contains(name))
            return fail(header.line, QString(),
                        QStringLiteral("unknown column '%1' (the columns are %2)")
                            .arg(cell, columns().join(", ")));
        if (names.contains(name))
            return fail(header.line, QString(), QStringLiteral("column '%1' twice").arg(name));
        names << name;
    }
    if (table.rows().size() == 1) {
        plan.m_error = QStringLiteral("%1: the plan has a header but no converter").arg(fileName);
        return plan;
    }

    const QList<Argument> base = splitArguments(baseArguments);
    const bool baseSerial = given(base, {"serial"});
    const bool baseNetwork = given(base, {"tcp-client", "tcp-server", "udp"});
    const QString program = baseArguments.value(0, QStringLiteral("kelvo-loopback"));
    // The command line's own mistakes are its own, not the first row's.
    QStringList check = baseArguments;
    if (!baseSerial)
        check << "--serial" << "/dev/null";
    if (!baseNetwork)
        check << "--udp" << "127.0.0.1:9";
    if (const LoopbackParse p = parseLoopbackOptions(check); p.outcome != LoopbackParse::Run) {
        plan.m_error = p.outcome == LoopbackParse::Help ? QStringLiteral("--help goes alone")
                                                        : p.text;
        return plan;
    }

    QHash<QString, int> serialLines;
    QHash<QString, int> portLines;
    for (qsizetype r = 1; r < table.rows().size(); ++r) {
        const CsvTable::Row &row = table.rows()[r];
        if (row.cells.size() > names.size())
            return fail(row.line, QString(),
                        QStringLiteral("%1 cells where the header has %2")
                            .arg(row.cells.size())
                            .arg(names.size()));
        PlanRow p;
        p.number = int(r);
        p.line = row.line;
        p.name = QString::number(p.number);

        // The row's cells as option words, column by column, in the file's order.
        QList<QPair<QString, QStringList>> cells;
        for (qsizetype c = 0; c < row.cells.size(); ++c) {
            const QString &value = row.cells[c];
            if (value.isEmpty())
                continue;
            if (names[c] == QLatin1String("name")) {
                p.name = value;
                continue;
            }
            QString error;
            const QStringList words = cellWords(names[c], value, &error);
            if (!error.isEmpty())
                return fail(row.line, names[c], error);
            cells << qMakePair(names[c], words);
        }
        const bool rowSerial = std::any_of(cells.begin(), cells.end(),
                                           [](const auto &c) { return c.first == "serial"; });
        const bool rowNetwork = std::any_of(cells.begin(), cells.end(),
                                            [](const auto &c) { return c.first == "network"; });
        if (!rowSerial && !baseSerial)
            return fail(row.line, "serial",
                        QStringLiteral("no serial port (the cell is empty and the command line "
                                       "has no --serial)"));
        if (!rowNetwork && !baseNetwork)
            return fail(row.line, "network",
                        QStringLiteral("no network (the cell is empty and the command line has "
                                       "none of --tcp-client, --tcp-server and --udp)"));

        QStringList args{program};
        for (const Argument &a : base) {
            if ((rowSerial && a.name == QLatin1String("serial")) ||
                (rowNetwork && kNetworkOptions.contains(a.name)) || a.name == QLatin1String("seed"))
                continue;
            args << a.words;
        }
        const QStringList seedWords{"--seed", QString::number(rowSeed(seed, p.number))};
        QStringList all = args;
        for (const auto &c : cells)
            all << c.second;
        const LoopbackParse parsed = parseLoopbackOptions(all + seedWords);
        if (parsed.outcome != LoopbackParse::Run) {
            // Name the first cell that makes it wrong: add the cells one by one, standing in
            // for the sides not yet given.
            QString culprit;
            QStringList some = args;
            bool serialYet = !rowSerial;
            bool networkYet = !rowNetwork;
            for (const auto &c : cells) {
                some << c.second;
                serialYet = serialYet || c.first == QLatin1String("serial");
                networkYet = networkYet || c.first == QLatin1String("network");
                QStringList trial = some;
                if (!serialYet)
                    trial << "--serial" << "/dev/null";
                if (!networkYet)
                    trial << "--udp" << "127.0.0.1:9";
                if (parseLoopbackOptions(trial + seedWords).outcome != LoopbackParse::Run) {
                    culprit = c.first;
                    break;
                }
            }
            return fail(row.line, culprit, parsed.text);
        }
        p.options = parsed.options;

        const QString serial = serialKey(p.options);
        if (serialLines.contains(serial))
            return fail(row.line, rowSerial ? "serial" : QString(),
                        QStringLiteral("%1 is already the serial port of line %2")
                            .arg(p.options.port)
                            .arg(serialLines.value(serial)));
        serialLines.insert(serial, row.line);
        const QString port = localPortKey(p.options);
        if (!port.isEmpty()) {
            if (portLines.contains(port)) {
                const bool byCell = std::any_of(cells.begin(), cells.end(), [](const auto &c) {
                    return c.first == "local_port";
                });
                return fail(row.line,
                            byCell ? "local_port" : (rowNetwork ? "network" : QString()),
                            QStringLiteral("%1 is already taken by line %2")
                                .arg(port)
                                .arg(portLines.value(port)));
            }
            portLines.insert(port, row.line);
        }
        plan.m_rows << p;
    }
    return plan;
}

} // namespace kelvo
