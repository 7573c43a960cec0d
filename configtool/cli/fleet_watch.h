#pragma once

#include "cli/announcement_set.h"
#include "cli/setting_changes.h"

#include <QList>
#include <QMap>

namespace tqv {

// One thing `watch` reports about one converter.
struct WatchEvent {
    enum Kind { Appeared, Changed, Gone, Conflict };
    Kind kind = Appeared;
    QByteArray mac;
    Tparametros parametros;           // as announced now (Appeared, Changed) or last (Gone)
    QList<SettingDifference> changes; // Changed: old -> new, every field but the MAC
    int missed = 0;                   // Gone: the cycles in a row without an answer
    QList<QHostAddress> conflict;     // Conflict: the sources that answer for this MAC

    static QString kindName(Kind k);
};

// What `watch` remembers between discovery cycles: the converters seen and how many cycles
// in a row each has missed. A converter that misses missedLimit cycles in a row is gone and
// forgotten; if it answers later it appears again. A MAC that two devices answer for with
// different settings is reported once as a conflict when it begins, and makes no "changed"
// while it lasts: the two would otherwise take turns.
class FleetWatch {
public:
    explicit FleetWatch(int missedLimit) : m_missedLimit(missedLimit) {}

    // The events of one cycle, given what answered it, ordered by MAC address.
    QList<WatchEvent> cycle(const AnnouncementSet &found);

private:
    struct Known {
        Tparametros parametros;
        int missed = 0;
        bool conflict = false;
    };
    int m_missedLimit;
    QMap<QByteArray, Known> m_known;
};

} // namespace tqv
