#include "cli/command_runner.h"

#include "cli/usage_error.h"
#include "protocol/broadcast_interfaces.h"
#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"

#include "cli/fleet_watch.h"
#include "core/signal_pipe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <bit>

namespace tqv {

namespace {

// Where a message about one row of a CSV file comes from; `set` has no rows.
QString where(const RowResult &r, bool withLine)
{
    return withLine ? QStringLiteral("line %1, ").arg(r.line) : QString();
}

QString notFound(const QByteArray &mac)
{
    return QStringLiteral("converter %1 not found").arg(QString::fromLatin1(mac));
}

// What the converter reports matches what it was sent.
bool took(const Tparametros &sent, const Tparametros &reported)
{
    return compareSettings(sent, reported, AddressRule::SkipUnderDhcp).isEmpty();
}

// Each name must be an interface that the broadcast rule would take, or nothing could go
// out through it.
void checkInterfaces(const QStringList &names)
{
    const QList<InterfaceInfo> all = systemInterfaces();
    for (const QString &name : names) {
        // Looked up before the broadcast rule is applied, so a misspelt name gets its own message.
        const bool exists = std::any_of(all.cbegin(), all.cend(),
                                        [&](const InterfaceInfo &i) { return i.name == name; });
        if (!exists)
            throw UsageError(
                QStringLiteral("--interface: no network interface named '%1'").arg(name));
        // Each name is tried alone; tried together, one usable interface would hide an unusable
        // one.
        if (chooseBroadcastInterfaces(all, {name}).isEmpty())
            throw UsageError(QStringLiteral("--interface: '%1' cannot carry a broadcast (it "
                                            "must be up, able to broadcast, not loopback and "
                                            "not a member of a bridge or bond)")
                                 .arg(name));
    }
}

QString dotted(quint32 address)
{
    return QHostAddress(address).toString();
}

// The subnets of the cards --interface names.
QList<Ipv4Subnet> namedSubnets(const QStringList &names)
{
    QList<Ipv4Subnet> out;
    for (const InterfaceInfo &i : systemInterfaces()) {
        if (names.contains(i.name))
            out << i.ipv4;
    }
    return out;
}

quint32 subnetMask(int prefixLength)
{
    return prefixLength <= 0 ? 0 : ~quint32(0) << (32 - prefixLength);
}

// The subnet of `subnets` that holds the address, or nullptr.
const Ipv4Subnet *holding(const QList<Ipv4Subnet> &subnets, quint32 address)
{
    for (const Ipv4Subnet &n : subnets) {
        const quint32 mask = subnetMask(n.prefixLength);
        if ((n.address & mask) == (address & mask))
            return &n;
    }
    return nullptr;
}

// What the system's neighbour table knows: address -> hardware address, complete entries
// only. Read, never asked for: nothing goes out.
QHash<quint32, QByteArray> neighbours()
{
    QHash<quint32, QByteArray> out;
    QFile table(QStringLiteral("/proc/net/arp"));
    if (!table.open(QIODevice::ReadOnly))
        return out;
    table.readLine(); // the header
    while (!table.atEnd()) {
        const QList<QByteArray> f = table.readLine().simplified().split(' ');
        if (f.size() < 4 || (f[2].toUInt(nullptr, 16) & 0x2) == 0)
            continue;
        QHostAddress a;
        if (a.setAddress(QString::fromLatin1(f[0])))
            out.insert(a.toIPv4Address(), f[3].toUpper());
    }
    return out;
}

} // namespace

CommandRunner::CommandRunner(ConverterLink &link, QTextStream &out, QTextStream &err, bool progress)
    : m_link(link), m_out(out), m_err(err), m_progress(progress)
{
}

int CommandRunner::run(const Invocation &inv)
{
    const int status = runCommand(inv);
    // A result that did not reach its reader is no success, whatever the command found.
    m_out.flush();
    if (m_out.status() == QTextStream::Ok)
        return status;
    const QString reason = m_out.device() != nullptr ? m_out.device()->errorString() : QString();
    error(QStringLiteral("cannot write to standard output: ") +
          (reason.isEmpty() ? QStringLiteral("write failed") : reason));
    return status == kExitUsage ? kExitUsage : kExitFailed;
}

int CommandRunner::runCommand(const Invocation &inv)
{
    try {
        checkInterfaces(inv.interfaces);
        switch (inv.command) {
        case Invocation::Command::Help:
            m_out << inv.helpText;
            return kExitDone;
        case Invocation::Command::Version:
            m_out << "tqv-config " << QCoreApplication::applicationVersion() << '\n';
            return kExitDone;
        case Invocation::Command::Discover:
            return discover(inv);
        case Invocation::Command::Show:
            return show(inv);
        case Invocation::Command::Watch:
            return watch(inv);
        case Invocation::Command::Set:
            return configure(inv, {ApplyPlan::Row{0, inv.mac, inv.changes}}, false);
        case Invocation::Command::Apply:
            return configure(inv, inv.plan.rows, true);
        case Invocation::Command::Restart:
            return command(inv, kComandoReset, QStringLiteral("restart"));
        case Invocation::Command::FactoryReset:
            return command(inv, kComandoPadrao, QStringLiteral("factory-default"));
        case Invocation::Command::Assign:
            return assign(inv);
        }
    } catch (const UsageError &e) {
        error(e.message());
        return kExitUsage;
    } catch (const LinkError &e) {
        error(e.message());
        if (!e.hint().isEmpty())
            detail(e.hint());
    } catch (const ProtocolError &e) {
        error(errorLine(e));
    }
    return kExitFailed;
}

void CommandRunner::error(const QString &line)
{
    m_err << "tqv-config: " << report::printable(line) << '\n';
    m_err.flush();
}

void CommandRunner::detail(const QString &line)
{
    m_err << report::printable(line) << '\n';
    m_err.flush();
}

// Runs one discovery, with a running count on the error stream if progress is on. An empty done
// sets no condition for an early end.
AnnouncementSet CommandRunner::discoverUntil(int waitMs, const ConverterLink::Done &done)
{
    ConverterLink::Progress progress;
    if (m_progress) {
        progress = [this](int found) {
            m_err << "\r" << found << " converter(s) answered" << Qt::flush;
        };
    }
    AnnouncementSet found = m_link.discover(waitMs, done, progress);
    // Returns to the start of the line and erases the count, so the next output does not land
    // behind it.
    if (m_progress && found.size() > 0)
        m_err << "\r\033[K" << Qt::flush;
    return found;
}

void CommandRunner::warnConflicts(const AnnouncementSet &found)
{
    for (const AnnouncementSet::Entry &e : found.entries()) {
        if (!e.conflict.isEmpty())
            error(QStringLiteral("warning: ") + report::conflict(e));
    }
}

int CommandRunner::discover(const Invocation &inv)
{
    m_link.listen();
    const AnnouncementSet found = discoverUntil(inv.waitMs, {});
    warnConflicts(found);
    m_out << report::converters(found.entries(), inv.format);
    m_out.flush();
    if (found.size() == 0 && inv.expect == 0)
        error(QStringLiteral("no converter answered within %1 ms").arg(inv.waitMs));
    if (found.size() < inv.expect) {
        // A rack that shows one converter less than it holds is a failed commissioning.
        error(QStringLiteral("%1 converter(s) answered within %2 ms, %3 expected")
                  .arg(found.size())
                  .arg(inv.waitMs)
                  .arg(inv.expect));
        return kExitFailed;
    }
    return kExitDone;
}

int CommandRunner::watch(const Invocation &inv)
{
    m_link.listen();
    // Stopping is the normal end of a watch: SIGINT and SIGTERM end it with status 0 (a
    // second one, should that end hang, ends the program at once).
    SignalPipe stop(SignalPipe::Mode::Interrupt);
    QObject::connect(&stop, &SignalPipe::arrived, [this] { m_link.interrupt(); });
    FleetWatch fleet(inv.missed);
    QElapsedTimer cycle;
    while (!m_link.interrupted()) {
        cycle.start();
        // Answers are gathered for --wait, or until the next cycle is due.
        const AnnouncementSet found = m_link.discover(std::min(inv.waitMs, inv.intervalMs));
        if (m_link.interrupted())
            break; // a cycle cut short says nothing about who is gone
        for (const WatchEvent &e : fleet.cycle(found)) {
            if (e.kind == WatchEvent::Conflict)
                error(QStringLiteral("warning: ") +
                      report::conflict(AnnouncementSet::Entry{e.parametros, {}, e.conflict}));
            m_out << report::watchEvent(e, inv.format, QDateTime::currentDateTime());
            m_out.flush();
            if (m_out.status() != QTextStream::Ok)
                return kExitFailed; // run() names the failed write
        }
        m_link.pause(int(inv.intervalMs - cycle.elapsed()));
    }
    return kExitDone;
}

int CommandRunner::show(const Invocation &inv)
{
    m_link.listen();
    const AnnouncementSet found = discoverUntil(
        inv.waitMs, [&](const AnnouncementSet &s) { return s.find(inv.mac) != nullptr; });
    const AnnouncementSet::Entry *entry = found.find(inv.mac);
    if (entry == nullptr) {
        error(notFound(inv.mac));
        return kExitFailed;
    }
    warnConflicts(found);
    m_out << report::converter(*entry, inv.format);
    return kExitDone;
}

int CommandRunner::configure(const Invocation &inv, const QList<ApplyPlan::Row> &rows,
                             bool withLine)
{
    m_link.listen();
    const AnnouncementSet before = discoverUntil(inv.waitMs, [&rows](const AnnouncementSet &s) {
        return std::all_of(rows.cbegin(), rows.cend(),
                           [&s](const ApplyPlan::Row &r) { return s.find(r.mac) != nullptr; });
    });
    const QList<RowResult> results = sendAndVerify(inv, rows, withLine, before, nullptr);
    m_out << report::results(results, inv.format, withLine);
    m_out.flush();
    const bool failed = std::any_of(results.cbegin(), results.cend(),
                                    [](const RowResult &r) { return r.failed(); });
    return failed ? kExitFailed : kExitDone;
}

QList<RowResult> CommandRunner::sendAndVerify(const Invocation &inv,
                                              const QList<ApplyPlan::Row> &rows, bool withLine,
                                              const AnnouncementSet &before, AnnouncementSet *after)
{
    QList<RowResult> results;
    QList<Tparametros> sent(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ApplyPlan::Row &row = rows[i];
        RowResult r;
        r.line = row.line;
        r.mac = row.mac;
        const AnnouncementSet::Entry *entry = before.find(row.mac);
        if (entry == nullptr) {
            error(where(r, withLine) + notFound(row.mac));
            results << r;
            continue;
        }
        if (!entry->conflict.isEmpty()) {
            // Either device may take a record sent to this MAC, and neither one's values are
            // a sound base for it.
            error(where(r, withLine) + report::conflict(*entry) + QStringLiteral("; nothing sent"));
            r.outcome = RowResult::Conflict;
            results << r;
            continue;
        }
        sent[i] = row.changes.appliedTo(entry->parametros);
        r.changes = compareSettings(entry->parametros, sent[i]);
        if (r.changes.isEmpty()) {
            r.outcome = RowResult::Unchanged;
        } else if (inv.dryRun) {
            r.outcome = RowResult::WouldChange;
        } else {
            m_link.send(encodeRecord(sent[i]));
            r.outcome = RowResult::Sent;
        }
        results << r;
    }

    if (inv.verify) {
        const AnnouncementSet heard = verify(inv, results, sent, withLine);
        if (after != nullptr)
            *after = heard;
    }
    return results;
}

AnnouncementSet CommandRunner::verify(const Invocation &inv, QList<RowResult> &results,
                                      const QList<Tparametros> &sent, bool withLine)
{
    const bool anySent = std::any_of(results.cbegin(), results.cend(), [](const RowResult &r) {
        return r.outcome == RowResult::Sent;
    });
    if (!anySent)
        return {};
    m_link.pause(inv.settleMs);
    const auto tookIt = [&sent](qsizetype i) {
        return [&sent, i](const Tparametros &p) { return took(sent[i], p); };
    };
    // Done early once every converter sent to announces what it was sent.
    const AnnouncementSet after = discoverUntil(inv.waitMs, [&](const AnnouncementSet &s) {
        for (qsizetype i = 0; i < results.size(); ++i) {
            if (results[i].outcome == RowResult::Sent && !s.any(results[i].mac, tookIt(i)))
                return false;
        }
        return true;
    });
    for (qsizetype i = 0; i < results.size(); ++i) {
        RowResult &r = results[i];
        if (r.outcome != RowResult::Sent)
            continue;
        const AnnouncementSet::Entry *now = after.find(r.mac);
        if (now != nullptr && !now->conflict.isEmpty()) {
            r.outcome = RowResult::Conflict;
            error(where(r, withLine) + report::conflict(*now));
        } else if (after.any(r.mac, tookIt(i))) {
            r.outcome = RowResult::Verified;
        } else if (now == nullptr) {
            r.outcome = RowResult::NoAnswer;
            error(where(r, withLine) +
                  QStringLiteral("converter %1 did not answer after the change")
                      .arg(QString::fromLatin1(r.mac)));
        } else {
            r.outcome = RowResult::Differs;
            r.differences = compareSettings(sent[i], now->parametros, AddressRule::SkipUnderDhcp);
            for (const SettingDifference &d : std::as_const(r.differences))
                detail(where(r, withLine) + (withLine ? QString::fromLatin1(r.mac) + ": " : "") +
                       describeDifference(d));
        }
    }
    return after;
}

int CommandRunner::command(const Invocation &inv, const char *letters, const QString &what)
{
    // The protocol never answers a command, so a mistyped MAC would otherwise look like
    // success: look for the converter first, as show does.
    if (inv.verify || inv.waitBack)
        m_link.listen();
    if (inv.verify) {
        const AnnouncementSet found = discoverUntil(
            inv.waitMs, [&](const AnnouncementSet &s) { return s.find(inv.mac) != nullptr; });
        const AnnouncementSet::Entry *entry = found.find(inv.mac);
        if (entry == nullptr) {
            error(notFound(inv.mac));
            return kExitFailed;
        }
        if (!entry->conflict.isEmpty()) {
            error(report::conflict(*entry) + QStringLiteral("; nothing sent"));
            return kExitFailed;
        }
    }
    m_link.send(encodeCommand(letters, inv.mac));
    m_out << what << " command sent to " << QString::fromLatin1(inv.mac) << '\n';
    m_out.flush();
    if (!inv.waitBack)
        return kExitDone;
    if (!cameBack(inv)) {
        error(QStringLiteral("converter %1 did not answer within %2 ms after the %3 command")
                  .arg(QString::fromLatin1(inv.mac))
                  .arg(inv.settleMs)
                  .arg(what));
        return kExitFailed;
    }
    m_out << "converter " << QString::fromLatin1(inv.mac) << " answers again\n";
    return kExitDone;
}

// Repeats short discoveries until the converter answers or settleMs has passed. Here settleMs is a
// deadline, not the fixed pause it is in verify().
bool CommandRunner::cameBack(const Invocation &inv)
{
    // A converter that has not gone down yet must not count as back: the first look is a
    // moment after the command (or at the end of a shorter --settle).
    constexpr int kFirstLookMs = 500;
    constexpr int kRoundMs = 1000;
    QElapsedTimer clock;
    clock.start();
    // Counts towards settleMs, because the clock is already running.
    m_link.pause(std::min(kFirstLookMs, inv.settleMs));
    const auto hasIt = [&inv](const AnnouncementSet &s) { return s.find(inv.mac) != nullptr; };
    // Looks at least once, even when the pause has used up all the time. With 3000 ms the rounds
    // start at about 500, 1500 and 2500, and the last gets the 500 that are left. With 300 nothing
    // is left, and the lower bound of 1 still gives a very short look.
    do {
        const int left = int(inv.settleMs - clock.elapsed());
        if (discoverUntil(std::max(1, std::min(kRoundMs, left)), hasIt).find(inv.mac))
            return true;
    } while (clock.elapsed() < inv.settleMs);
    return false;
}

int CommandRunner::assign(const Invocation &inv)
{
    // The card's subnet bounds the range, and is known before anything is asked.
    const QList<Ipv4Subnet> subnets = namedSubnets(inv.interfaces);
    const Ipv4Subnet *subnet = holding(subnets, inv.firstIp);
    if (!inv.interfaces.isEmpty()) {
        const quint32 last = inv.lastIp != 0 ? inv.lastIp : inv.firstIp;
        if (subnet == nullptr || holding({*subnet}, last) == nullptr)
            throw UsageError(QStringLiteral("ip: %1 is outside the subnet of %2")
                                 .arg(dotted(subnet == nullptr ? inv.firstIp : last),
                                      inv.interfaces.join(QStringLiteral(", "))));
    }
    quint32 lastIp = inv.lastIp;
    if (lastIp == 0) {
        const quint32 mask = subnet != nullptr ? subnetMask(subnet->prefixLength) : 0xffffff00u;
        lastIp = (inv.firstIp | ~mask) - 1; // the subnet's last host
    }

    m_link.listen();
    const AnnouncementSet found = discoverUntil(inv.waitMs, {});
    QList<AnnouncementSet::Entry> batch = found.entries();
    const auto refuse = [this](const QString &why) {
        error(why + QStringLiteral("; nothing sent"));
        return kExitFailed;
    };
    for (const AnnouncementSet::Entry &e : std::as_const(batch)) {
        if (!e.conflict.isEmpty())
            return refuse(report::conflict(e));
    }
    if (batch.isEmpty())
        return refuse(QStringLiteral("no converter answered within %1 ms").arg(inv.waitMs));
    if (inv.expect > 0 && batch.size() != inv.expect)
        return refuse(QStringLiteral("%1 converter(s) answered within %2 ms, exactly %3 expected")
                          .arg(batch.size())
                          .arg(inv.waitMs)
                          .arg(inv.expect));
    const qint64 room = qint64(lastIp) - qint64(inv.firstIp) + 1;
    if (room < batch.size())
        return refuse(QStringLiteral("ip: %1-%2 holds %3 address(es), %4 converters answered")
                          .arg(dotted(inv.firstIp), dotted(lastIp))
                          .arg(room)
                          .arg(batch.size()));
    std::stable_sort(batch.begin(), batch.end(), [&inv](const auto &a, const auto &b) {
        if (!inv.orderByMac) {
            const int x = a.parametros.SerialNumber.toInt();
            const int y = b.parametros.SerialNumber.toInt();
            if (x != y)
                return x < y;
        }
        return a.parametros.MACAdd < b.parametros.MACAdd;
    });

    // An address of the range that a device outside the batch holds (one the system has
    // talked to lately) would be taken twice. A converter of the batch moves off its own.
    QSet<quint32> batchAddresses;
    for (const AnnouncementSet::Entry &e : std::as_const(batch))
        batchAddresses.insert(
            QHostAddress(QString::fromLatin1(e.parametros.LocIPAdd)).toIPv4Address());
    const QHash<quint32, QByteArray> known = neighbours();
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const quint32 address = inv.firstIp + quint32(i);
        const auto holder = known.constFind(address);
        if (holder == known.cend() || batchAddresses.contains(address))
            continue;
        const bool ours = std::any_of(batch.cbegin(), batch.cend(), [&](const auto &e) {
            return e.parametros.MACAdd == *holder;
        });
        if (!ours)
            return refuse(QStringLiteral("ip: %1 is in use by %2, which is not in the batch")
                              .arg(dotted(address), QString::fromLatin1(*holder)));
    }

    // This machine's own addresses are taken too, though no neighbour entry says so.
    for (const InterfaceInfo &nic : systemInterfaces()) {
        for (const Ipv4Subnet &own : nic.ipv4) {
            if (own.address >= inv.firstIp && qint64(own.address - inv.firstIp) < batch.size())
                return refuse(QStringLiteral("ip: %1 is an address of this machine (%2)")
                                  .arg(dotted(own.address), nic.name));
        }
    }

    QList<ApplyPlan::Row> rows;
    const SettingName &ip = requireSetting(QStringLiteral("ip"));
    for (qsizetype i = 0; i < batch.size(); ++i) {
        SettingChanges changes = inv.changes;
        const quint32 address = inv.firstIp + quint32(i);
        changes.add(ip, dotted(address));
        // A range across subnets passes their network and broadcast addresses, which no
        // converter can hold under the netmask it will have.
        const quint32 mask =
            QHostAddress(QString::fromLatin1(changes.appliedTo(batch[i].parametros).SubNetMas))
                .toIPv4Address();
        if (~mask > 1 && ((address & ~mask) == 0 || (address & ~mask) == ~mask))
            return refuse(QStringLiteral("ip: %1 is the %2 address of %3/%4")
                              .arg(dotted(address),
                                   (address & ~mask) == 0 ? QStringLiteral("network")
                                                          : QStringLiteral("broadcast"),
                                   dotted(address & mask))
                              .arg(std::popcount(mask)));
        rows << ApplyPlan::Row{0, batch[i].parametros.MACAdd, changes};
    }
    AnnouncementSet after;
    const QList<RowResult> results = sendAndVerify(inv, rows, false, found, &after);
    const bool failed = std::any_of(results.cbegin(), results.cend(),
                                    [](const RowResult &r) { return r.failed(); });
    if (inv.dryRun) {
        m_out << report::results(results, OutputFormat::Table, false);
        return failed ? kExitFailed : kExitDone;
    }
    // The batch as it now announces itself (or, unverified, as it was told to be), in the
    // order the addresses were given.
    QList<AnnouncementSet::Entry> now;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const AnnouncementSet::Entry *heard = after.find(rows[i].mac);
        if (inv.verify && heard != nullptr && results[i].outcome == RowResult::Verified)
            now << *heard;
        else if (!inv.verify || results[i].outcome == RowResult::Unchanged)
            now << AnnouncementSet::Entry{
                rows[i].changes.appliedTo(batch[i].parametros), batch[i].source, {}};
    }
    m_out << report::converters(now, OutputFormat::Csv);
    return failed ? kExitFailed : kExitDone;
}

} // namespace tqv
