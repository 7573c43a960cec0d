/*
 * Turns CSV text into a list of checked tests, or into one error message at the first mistake.
 * read() works in a fixed order: the header decides between a plan and a converter list, the
 * command line is parsed and checked alone, and then each row's cells are laid over a copy of its
 * values. Rows are compared with earlier ones for a serial or local port used twice. Last, rows
 * that form a cabled pair are merged into one test, which renumbers and reseeds the whole list.
 */
#include "station/plan.h"

#include "cli/command_line.h"
#include "cli/csv_table.h"
#include "core/serial/port_resolver.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace kelvo {

namespace {

// Keeps the low 53 bits. A double holds every integer in that range exactly, and the value also
// fits a signed 64-bit integer.
constexpr quint64 kSeedMask = (quint64(1) << 53) - 1;

// The columns a failing check across a row's options may come from, in the order they are
// blamed.
QStringList culpritColumns(const UsageError &e)
{
    // Both columns are returned whichever of the two options the error names, so a row that filled
    // only stop_bits can still be blamed for an error about data-bits.
    if (e.kind == UsageError::Kind::InvalidValue &&
        (e.option == QLatin1String("data-bits") || e.option == QLatin1String("stop-bits")))
        return {"data_bits", "stop_bits"};
    // These tests depend on how the expected text begins. If that wording changes, the row still
    // fails but its message no longer names a cell. The second column is the fallback for a row
    // that did not fill the first.
    if (e.expected.startsWith(QLatin1String("--local-port")))
        return {"local_port", "network"};
    if (e.expected.startsWith(QLatin1String("--direction")))
        return {"direction", "serial"};
    if (e.expected.startsWith(QLatin1String("--flow")))
        return {"flow", "serial"};
    return {};
}

// Where a row's serial port leads, so that "Com2" and the device it names are one port.
QString serialKey(const LoopbackOptions &o)
{
    // A port number takes precedence over a device path. When neither gives a path, the number
    // itself becomes the key.
    QString path = o.portNum > 0 ? ComPorts::systemDevice(o.portNum) : o.devicePath;
    if (path.isEmpty())
        return QStringLiteral("com%1").arg(o.portNum);
    // canonicalFilePath() follows symbolic links, so two links to one device give the same key. It
    // returns an empty string for a path that does not exist, and then the path is compared as
    // written.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QString localPortKey(const LoopbackOptions &o)
{
    // The protocol is part of the key because TCP and UDP ports are separate: TCP port 5000 and
    // UDP port 5000 can be open together. A TCP client gets an empty key, which read() leaves out
    // of the comparison. The key also serves as the start of the error message.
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

// A converter list as tqv-config's discover writes it: told by its mac column. Its serial column
// is the converter's serial number, not a port, and of its other columns only these mean
// something to a test: the address, the mode and the line the converter runs.
const QStringList kListAddress = {"mode", "ip", "port"};
// In a converter list, a header name outside these is blanked and its cells are ignored.
const QStringList kListColumns = {"name",        "network", "mode",   "ip",        "port",
                                  "remote_port", "baud",    "parity", "data_bits", "mac"};

// The network cell a listed converter's mode and address make: a converter that serves is
// reached as a TCP client, one that connects out is waited for by a TCP server on its remote
// port, and one on UDP is sent datagrams at its address and answers to its remote port.
std::optional<QString> listNetwork(const QHash<QString, QString> &cell, QString *bad)
{
    // Mode server with port 4001 gives tcp-client:<ip>:4001, while mode client with remote_port
    // 4001 gives tcp-server:4001 and needs no ip. On failure, bad receives the column to blame,
    // from which the caller also picks its message.
    const QString mode = cell.value("mode").trimmed().toLower();
    if (mode == QLatin1String("server"))
        return "tcp-client:" + cell.value("ip") + ':' + cell.value("port");
    if (mode == QLatin1String("client") || mode == QLatin1String("udp")) {
        // Client mode needs the remote port as the port to listen on. In udp mode it is not part
        // of the returned text, but the caller passes it on as local_port.
        if (cell.value("remote_port").isEmpty()) {
            *bad = QStringLiteral("remote_port");
            return std::nullopt;
        }
        if (mode == QLatin1String("client"))
            return "tcp-server:" + cell.value("remote_port");
        return "udp:" + cell.value("ip") + ':' + cell.value("port");
    }
    *bad = QStringLiteral("mode");
    return std::nullopt;
}

} // namespace

const QStringList &StationPlan::columns()
{
    return planColumns();
}

quint64 StationPlan::rowSeed(quint64 runSeed, int row)
{
    // The seed depends on nothing but the run's seed and the row number, so the same two values
    // repeat the same test. The sum wraps within 53 bits: a run seed of 2^53 - 1 gives row 1 the
    // seed 0.
    return (runSeed + quint64(row)) & kSeedMask;
}

StationPlan StationPlan::read(const QString &fileName, const QByteArray &content,
                              const QStringList &baseArguments, quint64 seed)
{
    StationPlan plan;
    plan.m_seed = seed;
    // Each use returns from read() at once. The rows gathered so far are dropped, so a plan with
    // an error from here holds no partial list.
    const auto fail = [&plan, &fileName](int line, const QString &cell, const QString &text) {
        plan.m_error =
            cell.isEmpty()
                ? QStringLiteral("%1 line %2: %3").arg(fileName, QString::number(line), text)
                : QStringLiteral("%1 line %2, cell %3: %4")
                      .arg(fileName, QString::number(line), cell, text);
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
    // A mac column anywhere in the header changes how the other names are treated, so the whole
    // header is searched before any name is checked.
    bool list = false;
    for (const QString &cell : header.cells)
        list = list || cell.trimmed().toLower() == QLatin1String("mac");
    for (const QString &cell : header.cells) {
        const QString name = cell.trimmed().toLower();
        // An ignored or repeated column still adds an empty name, because names and the cells of a
        // row are matched by index. Of two columns with the same name, the first is used.
        if (list) {
            // A list's other columns are its own business.
            names << (kListColumns.contains(name) && !names.contains(name) ? name : QString());
            continue;
        }
        // Unlike a list, a plan accepts no unknown or repeated column, so a misspelt header is
        // reported instead of its cells being silently ignored. Names are compared trimmed and in
        // lower case.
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

    // The command line is read once; each row starts from what it says.
    const LoopbackParse base = readCommandLine(baseArguments);
    if (base.outcome != LoopbackParse::Run) {
        plan.m_error =
            base.outcome == LoopbackParse::Help ? QStringLiteral("--help goes alone") : base.text;
        return plan;
    }
    const bool baseSerial = base.values.given.contains(QStringLiteral("serial"));
    if (list) {
        QStringList missing;
        // The address columns are required only when there is no network column. If there is one
        // and the mode column is absent, a row with an empty network cell fails later, on its
        // mode.
        for (const QString &column : kListAddress) {
            if (!names.contains(column))
                missing << column;
        }
        if (!names.contains(QStringLiteral("network")) && !missing.isEmpty())
            return fail(header.line, QString(),
                        QStringLiteral("a converter list needs a network column or the address "
                                       "columns mode, ip and port (missing: %1)")
                            .arg(missing.join(", ")));
        if (!base.values.run.echo)
            return fail(header.line, QString(),
                        QStringLiteral("a converter list (a mac column) is tested with --serial "
                                       "echo: its serial column is the serial number, not a "
                                       "port"));
    }
    const bool baseNetwork =
        std::any_of(base.values.given.begin(), base.values.given.end(), [](const QString &name) {
            return name == QLatin1String("tcp-client") || name == QLatin1String("tcp-server") ||
                   name == QLatin1String("udp");
        });
    // The command line's own mistakes are its own, not the first row's.
    {
        // Works on a copy, because the serial port and network may still come from the rows. The
        // missing ones are filled in just for this check, so that finishRun() judges the other
        // options; base.values stays as parsed for the rows to start from.
        CommandLineValues check = base.values;
        if (!baseSerial)
            applyCell(QStringLiteral("serial"), QStringLiteral("/dev/null"), check);
        if (!baseNetwork)
            applyCell(QStringLiteral("network"), QStringLiteral("udp:127.0.0.1:9"), check);
        if (const std::optional<UsageError> e = finishRun(check)) {
            plan.m_error = e->message();
            return plan;
        }
    }

    // The rows of a cabled pair, known before any row is read: one of the two names the other
    // in its pair cell, and neither has a serial port of ours.
    const qsizetype nameColumn = names.indexOf(QStringLiteral("name"));
    // With -1, cellOf() returns empty text for each row, so a converter list never forms pairs.
    const qsizetype pairColumn = list ? -1 : names.indexOf(QStringLiteral("pair"));
    const auto cellOf = [&table](qsizetype r, qsizetype c) {
        const QStringList &cells = table.rows()[r].cells;
        // A row may have fewer cells than the header; the missing ones read as empty.
        return c >= 0 && c < cells.size() ? cells[c].trimmed() : QString();
    };
    const auto rowName = [&](qsizetype r) {
        const QString name = cellOf(r, nameColumn);
        // A row without a name goes by its number, so a pair cell holding 2 can refer to an
        // unnamed second row.
        return name.isEmpty() ? QString::number(r) : name;
    };
    // Holds both ends of each pair: a row named A with B in its pair cell adds A and B. It must be
    // complete before the main loop, since B's own pair cell may be empty and A may stand below
    // it.
    QSet<QString> partners;
    for (qsizetype r = 1; r < table.rows().size(); ++r) {
        if (!cellOf(r, pairColumn).isEmpty())
            partners << rowName(r) << cellOf(r, pairColumn);
    }
    // Grows together with plan.m_rows, so that index i means the same row in both.
    QStringList pairCells;

    // Both maps lead from a port's key to the line that first used it, which the error message
    // quotes.
    QHash<QString, int> serialLines;
    QHash<QString, int> portLines;
    for (qsizetype r = 1; r < table.rows().size(); ++r) {
        const CsvTable::Row &row = table.rows()[r];
        // This check also keeps names[c] in range in the loops below, which run over the row's
        // cells.
        if (row.cells.size() > names.size())
            return fail(row.line, QString(),
                        QStringLiteral("%1 cells where the header has %2")
                            .arg(QString::number(row.cells.size()), QString::number(names.size())));
        PlanRow p;
        p.number = int(r);
        p.line = row.line;
        p.name = QString::number(p.number);

        // A listed converter: named by its MAC, its network cell made from its address.
        QList<std::pair<QString, QString>> given;
        if (list) {
            QHash<QString, QString> cell;
            for (qsizetype c = 0; c < row.cells.size(); ++c) {
                if (!names[c].isEmpty())
                    cell.insert(names[c], row.cells[c].trimmed());
            }
            // The MAC is the label only when the name cell is empty; a filled one replaces it when
            // the cells are applied.
            if (cell.value("name").isEmpty())
                p.name = cell.value("mac");
            // A filled network cell wins, and the mode and address are then not looked at.
            if (cell.value("network").isEmpty()) {
                QString bad;
                const std::optional<QString> network = listNetwork(cell, &bad);
                if (!network)
                    return fail(row.line, bad,
                                bad == QLatin1String("mode")
                                    ? QStringLiteral("mode '%1': expected server, client or udp")
                                          .arg(cell.value("mode"))
                                    : QStringLiteral("a converter in %1 mode needs its remote "
                                                     "port")
                                          .arg(cell.value("mode")));
                // These entries go in as if the file had such cells, so they pass the same checks.
                // The list's own network cell is empty here and is skipped later, so it cannot
                // undo the derived one.
                given.append({QStringLiteral("network"), *network});
                if (network->startsWith(QLatin1String("udp:")))
                    given.append({QStringLiteral("local_port"), cell.value("remote_port")});
            }
            for (qsizetype c = 0; c < row.cells.size(); ++c) {
                // Names that are not plan columns have done their work in listNetwork() and in the
                // label, and go no further.
                if (columns().contains(names[c]))
                    given.append({names[c], row.cells[c]});
            }
        } else {
            for (qsizetype c = 0; c < row.cells.size(); ++c)
                given.append({names[c], row.cells[c]});
        }

        // Each cell through its column's option, in the file's order, over the command line's.
        CommandLineValues values = base.values;
        // The columns this row filled itself, apart from name and pair. It tells a row's own value
        // from one inherited from the command line, which decides what an error message may blame.
        QStringList cells;
        for (const auto &[column, value] : given) {
            if (value.isEmpty())
                continue;
            if (column == QLatin1String("name")) {
                p.name = value;
                continue;
            }
            // Resolved after the loop, because the partner may be a row further down.
            if (column == QLatin1String("pair"))
                continue;
            if (const std::optional<UsageError> e = applyCell(column, value, values))
                return fail(row.line, column, e->message());
            cells << column;
        }
        const bool rowSerial = cells.contains(QStringLiteral("serial"));
        const bool rowNetwork = cells.contains(QStringLiteral("network"));
        const bool paired = partners.contains(rowName(r));
        if (paired && rowSerial)
            return fail(row.line, "serial",
                        QStringLiteral("a converter of a cabled pair has its serial port cabled "
                                       "to its partner's; leave the cell empty"));
        if (paired) {
            // No port of ours: side A is the partner's network side, filled in below.
            applyCell(QStringLiteral("serial"), QStringLiteral("pair"), values);
            // Cleared after applyCell() so that a paired row keeps no device path, not even one
            // from the command line. The paired flag then exempts the row from the serial port
            // comparison.
            values.run.devicePath.clear();
            values.run.paired = true;
        }
        if (!rowSerial && !baseSerial && !paired)
            return fail(row.line, "serial",
                        QStringLiteral("no serial port (the cell is empty and the command line "
                                       "has no --serial)"));
        if (!rowNetwork && !baseNetwork)
            return fail(row.line, "network",
                        QStringLiteral("no network (the cell is empty and the command line has "
                                       "none of --tcp-client, --tcp-server and --udp)"));
        // Set before finishRun() and over any seed from the command line, so that no two rows
        // simply share that one.
        values.run.seed = rowSeed(seed, p.number);
        values.run.seedGiven = true;
        if (const std::optional<UsageError> e = finishRun(values)) {
            // Blame the row's cell that the check is about, if the row has one.
            QString culprit;
            // Takes the first column that the row filled itself. For an error about --local-port,
            // a row with only a network cell is blamed at network; a row with neither gets a
            // message with the line alone.
            for (const QString &column : culpritColumns(*e)) {
                if (cells.contains(column)) {
                    culprit = column;
                    break;
                }
            }
            return fail(row.line, culprit, e->message());
        }
        p.options = values.run;

        // Echo and paired rows have no serial port to compare. For the others, two rows that both
        // rely on the command line's --serial collide here, and the message then names no cell.
        const QString serial =
            p.options.echo || p.options.paired ? QString() : serialKey(p.options);
        if (!serial.isEmpty() && serialLines.contains(serial))
            return fail(row.line, rowSerial ? "serial" : QString(),
                        QStringLiteral("%1 is already the serial port of line %2")
                            .arg(p.options.port, QString::number(serialLines.value(serial))));
        if (!serial.isEmpty())
            serialLines.insert(serial, row.line);
        const QString port = localPortKey(p.options);
        if (!port.isEmpty()) {
            // Two listeners cannot share a port. The blame goes to the local_port cell, then to
            // the network cell, and to no cell if both values came from the command line.
            if (portLines.contains(port)) {
                const bool byCell = cells.contains(QStringLiteral("local_port"));
                return fail(row.line, byCell ? "local_port" : (rowNetwork ? "network" : QString()),
                            QStringLiteral("%1 is already taken by line %2")
                                .arg(port, QString::number(portLines.value(port))));
            }
            portLines.insert(port, row.line);
        }
        plan.m_rows << p;
        pairCells << cellOf(r, pairColumn);
    }

    // Each pair becomes one test, on the line of its first row: side B that row's converter,
    // side A its partner's.
    QHash<QString, int> byName;
    for (int i = 0; i < plan.m_rows.size(); ++i) {
        const QString &name = plan.m_rows[i].name;
        // A repeated name is an error only when a pair refers to it. Otherwise the later row
        // replaces the earlier one in the map, which does no harm because only names from pair
        // cells are looked up.
        if (byName.contains(name) && partners.contains(name))
            return fail(plan.m_rows[i].line, "name",
                        QStringLiteral("'%1' is already the name of line %2, and a pair names it")
                            .arg(name, QString::number(plan.m_rows[byName[name]].line)));
        byName.insert(name, i);
    }
    // Kept symmetric: if i leads to j, then j leads to i. The merge below relies on this to find
    // the pair from either row.
    QHash<int, int> partnerOf;
    for (int i = 0; i < plan.m_rows.size(); ++i) {
        const QString &wanted = pairCells[i];
        if (wanted.isEmpty())
            continue;
        const PlanRow &row = plan.m_rows[i];
        if (wanted == row.name)
            return fail(row.line, "pair",
                        QStringLiteral("'%1' is this row: a converter cannot be paired with "
                                       "itself")
                            .arg(wanted));
        const int j = byName.value(wanted, -1);
        if (j < 0)
            return fail(row.line, "pair",
                        QStringLiteral("no row is named '%1' (the pair cell names the row whose "
                                       "converter is cabled to this one)")
                            .arg(wanted));
        const PlanRow &other = plan.m_rows[j];
        // The partner may leave its pair cell empty or name this row in return, but may not name a
        // third one.
        if (!pairCells[j].isEmpty() && pairCells[j] != row.name)
            return fail(row.line, "pair",
                        QStringLiteral("'%1' is paired with '%2' by line %3: a converter belongs "
                                       "to one pair at most")
                            .arg(wanted, pairCells[j], QString::number(other.line)));
        for (const int k : {i, j}) {
            // Finds a converter claimed twice when its own pair cell is empty. If rows 0 and 1
            // both name row 2, row 0 records 2 with 0; at row 1, k = 2 holds 0 where 1 is
            // expected, and the plan fails. Two rows that name each other pass, since the second
            // visit finds the same partners.
            if (partnerOf.contains(k) && partnerOf[k] != (k == i ? j : i))
                return fail(
                    row.line, "pair",
                    QStringLiteral("'%1' is already paired with line %2: a converter "
                                   "belongs to one pair at most")
                        .arg(plan.m_rows[k].name, QString::number(plan.m_rows[partnerOf[k]].line)));
        }
        const LoopbackOptions &a = row.options;
        const LoopbackOptions &b = other.options;
        // Compared in all four values, since two converters may share a host and differ only in a
        // port.
        if (a.mode == b.mode && a.host == b.host && a.remotePort == b.remotePort &&
            a.localPort == b.localPort)
            return fail(row.line, "pair",
                        QStringLiteral("'%1' is reached at the same network side as this row: "
                                       "the pair names one converter twice")
                            .arg(wanted));
        partnerOf[i] = j;
        partnerOf[j] = i;
    }
    // Without pairs, the rows keep the numbers and seeds they already have.
    if (partnerOf.isEmpty())
        return plan;
    QList<PlanRow> tests;
    for (int i = 0; i < plan.m_rows.size(); ++i) {
        PlanRow p = plan.m_rows[i];
        if (p.options.paired && !partnerOf.contains(i))
            return fail(p.line, QString(),
                        QStringLiteral("'%1' is named by a pair cell whose row is not its "
                                       "partner")
                            .arg(p.name));
        // The lower index of a pair carries the test, so the higher one was merged when its
        // partner was reached.
        if (partnerOf.contains(i) && partnerOf[i] < i)
            continue;
        if (partnerOf.contains(i)) {
            // Read from plan.m_rows, which must stay unchanged until the loop ends; the edits go
            // into the copy p. The merged test is named after both rows, as in A+B.
            const PlanRow &other = plan.m_rows[partnerOf[i]];
            LoopbackOptions &o = p.options;
            o.partnerName = other.name;
            o.partnerMode = other.options.mode;
            o.partnerHost = other.options.host;
            o.partnerRemotePort = other.options.remotePort;
            o.partnerLocalPort = other.options.localPort;
            p.name += '+' + other.name;
        }
        // Numbers close up after merging, and seeds follow them. If rows 1 and 3 of four are a
        // pair, the tests are 1 (rows 1 and 3), 2 (row 2) and 3 (row 4), so row 4 now runs with
        // the seed for 3. The line still points into the file.
        p.number = int(tests.size()) + 1;
        p.options.seed = rowSeed(seed, p.number);
        tests << p;
    }
    plan.m_rows = tests;
    return plan;
}

} // namespace kelvo
