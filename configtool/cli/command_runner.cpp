#include "cli/command_runner.h"

#include "cli/usage_error.h"
#include "protocol/broadcast_interfaces.h"
#include "protocol/protocol_error.h"
#include "protocol/record_layout.h"

#include <QCoreApplication>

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
                                            "must be up, able to broadcast and hold an IPv4 "
                                            "address)")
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
        case Invocation::Command::Set:
            return configure(inv, {ApplyPlan::Row{0, inv.mac, inv.changes}}, false);
        case Invocation::Command::Apply:
            return configure(inv, inv.plan.rows, true);
        case Invocation::Command::Restart:
            return command(kComandoReset, inv.mac, QStringLiteral("restart"));
        case Invocation::Command::FactoryReset:
            return command(kComandoPadrao, inv.mac, QStringLiteral("factory-default"));
        }
    } catch (const UsageError &e) {
        error(e.message());
        return kExitUsage;
    } catch (const LinkError &e) {
        error(e.message());
    } catch (const ProtocolError &e) {
        error(QString(e.message()).replace('\n', QStringLiteral(": ")));
    }
    return kExitFailed;
}

void CommandRunner::error(const QString &line)
{
    m_err << "tqv-config: " << line << '\n';
    m_err.flush();
}

void CommandRunner::detail(const QString &line)
{
    m_err << line << '\n';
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

int CommandRunner::discover(const Invocation &inv)
{
    m_link.listen();
    const AnnouncementSet found = discoverUntil(inv.waitMs, {});
    m_out << report::converters(found.entries(), inv.format);
    m_out.flush();
    if (found.size() == 0)
        error(QStringLiteral("no converter answered within %1 ms").arg(inv.waitMs));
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
    ConverterLink::pause(inv.settleMs);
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
        if (after.any(r.mac, tookIt(i))) {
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

int CommandRunner::command(const char *letters, const QByteArray &mac, const QString &what)
{
    m_link.send(encodeCommand(letters, mac));
    m_out << what << " command sent to " << QString::fromLatin1(mac) << '\n';
    return kExitDone;
}

} // namespace tqv
