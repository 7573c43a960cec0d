#pragma once

#include "protocol/tparametros.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

namespace tqv {

// The converters that answered one discovery. Unlike the window's list, identical
// announcements (the same converter heard through two network cards, or answering twice)
// make one entry, and there is no limit of 255. A converter whose announcement changed
// while we listened has one entry per distinct announcement; find() gives the newest.
class AnnouncementSet {
public:
    struct Entry {
        Tparametros parametros;
        QByteArray record;   // the 65 bytes, to tell identical announcements apart
        QHostAddress source; // where the first copy came from
    };

    // One received datagram: each whole 65-byte record that starts with the announcement
    // magic is taken; anything else is ignored.
    void add(const QByteArray &datagram, const QHostAddress &source);

    // Every entry, ordered by MAC address, then by arrival.
    QList<Entry> entries() const;
    // The newest entry with this MAC address (as the codec writes it), or nullptr.
    const Entry *find(const QByteArray &mac) const;
    // Whether some entry with this MAC address satisfies the condition.
    template <typename Pred> bool any(const QByteArray &mac, Pred pred) const
    {
        for (const Entry &e : m_entries) {
            if (e.parametros.MACAdd == mac && pred(e.parametros))
                return true;
        }
        return false;
    }
    int size() const { return int(m_entries.size()); }

private:
    QList<Entry> m_entries; // in arrival order
};

} // namespace tqv
