#pragma once

#include "protocol/tparametros.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>

namespace tqv {

// The converters that answered one discovery, one per MAC address. Unlike the window's list,
// repeated announcements (the same converter heard through two network cards, answering a
// repeated request, or differing only in the bytes nobody reads) make one converter, and
// there is no limit of 255.
//
// A MAC that answers from two source addresses with settings that differ is a conflict: a
// cloned device, or a second converter left at a factory MAC. Nothing can tell which of the
// two a record sent to that MAC would reach, so the commands that send refuse it. The same
// source announcing new settings is the converter changing while we listened: its newest
// announcement counts.
class AnnouncementSet {
public:
    struct Entry {
        Tparametros parametros; // as the first source announces it now
        QHostAddress source;    // the first source heard for this MAC
        // Every source of a conflict, in the order they were first heard; empty without one.
        QList<QHostAddress> conflict;
    };

    // One received datagram: each whole 65-byte record that starts with the announcement
    // magic is taken; anything else is ignored.
    void add(const QByteArray &datagram, const QHostAddress &source);

    // Every converter, ordered by MAC address.
    QList<Entry> entries() const;
    // The converter with this MAC address (as the codec writes it), or nullptr. The pointer
    // holds until the next add().
    const Entry *find(const QByteArray &mac) const;
    // Whether some announcement heard for this MAC address satisfies the condition.
    template <typename Pred> bool any(const QByteArray &mac, Pred pred) const
    {
        const auto it = m_converters.constFind(mac);
        if (it == m_converters.cend())
            return false;
        for (const Tparametros &p : it->heard) {
            if (pred(p))
                return true;
        }
        return false;
    }
    // How many converters (MAC addresses) answered.
    int size() const { return int(m_converters.size()); }

private:
    struct Variant {
        QHostAddress source;
        Tparametros parametros; // the source's newest
    };
    struct Converter {
        Entry entry;
        QList<Variant> sources;   // one per source address, in the order first heard
        QList<Tparametros> heard; // every distinct announcement, for any()
    };
    void update(Converter &c) const;

    QMap<QByteArray, Converter> m_converters;
};

} // namespace tqv
