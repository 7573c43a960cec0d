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

#include <algorithm>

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
        const bool exists = std::any_of(all.cbegin(), all.cend(),
                                        [&](const InterfaceInfo &i) { return i.name == name; });
        if (!exists)
            throw UsageError(
                QStringLiteral("--interface: no network interface named '%1'").arg(name));
        if (chooseBroadcastInterfaces(all, {name}).isEmpty())
            throw UsageError(QStringLiteral("--interface: '%1' cannot carry a broadcast (it "
                                            "must be up, able to broadcast, not loopback and "
                                            "not a member of a bridge or bond)")
                                 .arg(name));
    }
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
    error(QStringLiteral("cannot write standard output: ") +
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

AnnouncementSet CommandRunner::discoverUntil(int waitMs, const ConverterLink::Done &done)
{
    ConverterLink::Progress progress;
    if (m_progress) {
        progress = [this](int found) {
            m_err << "\r" << found << " converter(s) answered" << Qt::flush;
        };
    }
    AnnouncementSet found = m_link.discover(waitMs, done, progress);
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

    if (inv.verify)
        verify(inv, results, sent, withLine);
    m_out << report::results(results, inv.format, withLine);
    m_out.flush();
    const bool failed = std::any_of(results.cbegin(), results.cend(),
                                    [](const RowResult &r) { return r.failed(); });
    return failed ? kExitFailed : kExitDone;
}

void CommandRunner::verify(const Invocation &inv, QList<RowResult> &results,
                           const QList<Tparametros> &sent, bool withLine)
{
    const bool anySent = std::any_of(results.cbegin(), results.cend(), [](const RowResult &r) {
        return r.outcome == RowResult::Sent;
    });
    if (!anySent)
        return;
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

bool CommandRunner::cameBack(const Invocation &inv)
{
    // A converter that has not gone down yet must not count as back: the first look is a
    // moment after the command (or at the end of a shorter --settle).
    constexpr int kFirstLookMs = 500;
    constexpr int kRoundMs = 1000;
    QElapsedTimer clock;
    clock.start();
    m_link.pause(std::min(kFirstLookMs, inv.settleMs));
    const auto hasIt = [&inv](const AnnouncementSet &s) { return s.find(inv.mac) != nullptr; };
    do {
        const int left = int(inv.settleMs - clock.elapsed());
        if (discoverUntil(std::max(1, std::min(kRoundMs, left)), hasIt).find(inv.mac))
            return true;
    } while (clock.elapsed() < inv.settleMs);
    return false;
}

} // namespace tqv
