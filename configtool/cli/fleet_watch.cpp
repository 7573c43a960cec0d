#include "cli/fleet_watch.h"

#include <QSet>

namespace tqv {

namespace {

// Every field, identity included (a new firmware is news too), but the MAC that names it.
QList<SettingDifference> differences(const Tparametros &before, const Tparametros &now)
{
    QList<SettingDifference> out;
    for (const SettingName &s : settingNames()) {
        // The difference keeps a pointer to the table's entry, so the table must outlive the
        // events.
        if (s.kind != SettingKind::Mac && before.*s.field != now.*s.field)
            out << SettingDifference{&s, before.*s.field, now.*s.field};
    }
    return out;
}

} // namespace

QString WatchEvent::kindName(Kind k)
{
    switch (k) {
    case Appeared:
        return QStringLiteral("appeared");
    case Changed:
        return QStringLiteral("changed");
    case Gone:
        return QStringLiteral("gone");
    case Conflict:
        return QStringLiteral("conflict");
    }
    return QString();
}

QList<WatchEvent> FleetWatch::cycle(const AnnouncementSet &found)
{
    QMap<QByteArray, QList<WatchEvent>> events; // by MAC, so that they come out in order
    QSet<QByteArray> answered;
    for (const AnnouncementSet::Entry &e : found.entries()) {
        const QByteArray mac = e.parametros.MACAdd;
        answered.insert(mac);
        // A converter that changed while we listened: its newest announcement counts.
        const Tparametros &now = e.parametros;
        const bool conflict = !e.conflict.isEmpty();
        auto known = m_known.find(mac);
        if (known == m_known.end()) {
            known = m_known.insert(mac, Known{now, 0, false});
            events[mac] << WatchEvent{WatchEvent::Appeared, mac, now, {}, 0, {}};
        } else {
            known->missed = 0;
            const QList<SettingDifference> changes = differences(known->parametros, now);
            if (!conflict && !changes.isEmpty()) {
                events[mac] << WatchEvent{WatchEvent::Changed, mac, now, changes, 0, {}};
                known->parametros = now;
            }
        }
        if (conflict && !known->conflict)
            events[mac] << WatchEvent{WatchEvent::Conflict, mac, now, {}, 0, e.conflict};
        known->conflict = conflict;
    }
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (answered.contains(it.key()) || ++it->missed < m_missedLimit) {
            ++it;
            continue;
        }
        events[it.key()] << WatchEvent{WatchEvent::Gone, it.key(), it->parametros, {},
                                       it->missed,       {}};
        it = m_known.erase(it);
    }
    QList<WatchEvent> out;
    for (const QList<WatchEvent> &list : std::as_const(events))
        out << list;
    return out;
}

} // namespace tqv
