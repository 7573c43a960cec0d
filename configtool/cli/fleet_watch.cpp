/*
 * Compares each discovery cycle with what earlier cycles left in m_known and reports the
 * differences as events. cycle() first goes through the converters that answered, adding or
 * updating them, then through all the known ones to count misses and drop those that reached the
 * limit. A MAC address yields at most one event per cycle.
 */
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
    }
    return QString();
}

QList<WatchEvent> FleetWatch::cycle(const AnnouncementSet &found)
{
    QMap<QByteArray, WatchEvent> events; // by MAC, so that they come out in order
    QSet<QByteArray> answered;
    for (const AnnouncementSet::Entry &e : found.entries()) {
        const QByteArray mac = e.parametros.MACAdd;
        if (answered.contains(mac))
            continue;
        answered.insert(mac);
        // A converter that changed while we listened: its newest announcement counts.
        const Tparametros &now = found.find(mac)->parametros;
        auto known = m_known.find(mac);
        if (known == m_known.end()) {
            m_known.insert(mac, Known{now, 0});
            events.insert(mac, WatchEvent{WatchEvent::Appeared, mac, now, {}, 0});
            continue;
        }
        // Any answer restarts the count, so only misses in a row add up.
        known->missed = 0;
        const QList<SettingDifference> changes = differences(known->parametros, now);
        if (!changes.isEmpty()) {
            events.insert(mac, WatchEvent{WatchEvent::Changed, mac, now, changes, 0});
            known->parametros = now;
        }
    }
    for (auto it = m_known.begin(); it != m_known.end();) {
        // The count grows only for a converter that did not answer, because the first test
        // short-circuits. With a limit of 3, misses 1 and 2 keep it and the third reports it gone.
        if (answered.contains(it.key()) || ++it->missed < m_missedLimit) {
            ++it;
            continue;
        }
        events.insert(it.key(),
                      WatchEvent{WatchEvent::Gone, it.key(), it->parametros, {}, it->missed});
        // erase() returns the next element, which is why the loop header does not advance the
        // iterator.
        it = m_known.erase(it);
    }
    return events.values();
}

} // namespace tqv
