#include "cli/announcement_set.h"

#include "protocol/record_layout.h"

#include <algorithm>
#include <cstring>

namespace tqv {

void AnnouncementSet::add(const QByteArray &datagram, const QHostAddress &source)
{
    for (qsizetype at = 0; at + kRecordSize <= datagram.size(); at += kRecordSize) {
        const char *record = datagram.constData() + at;
        if (std::memcmp(record, kMagicAnuncio, kMagicSize) != 0)
            continue;
        // Only what the decoder reads tells two announcements apart.
        Tparametros p;
        decodeRecord(reinterpret_cast<const unsigned char *>(record), p);
        Converter &c = m_converters[p.MACAdd];
        if (!c.heard.contains(p))
            c.heard << p;
        const auto known = std::find_if(c.sources.begin(), c.sources.end(),
                                        [&](const Variant &v) { return v.source == source; });
        if (known == c.sources.end())
            c.sources << Variant{source, p};
        else
            known->parametros = p;
        update(c);
    }
}

void AnnouncementSet::update(Converter &c) const
{
    const Variant &first = c.sources.first();
    c.entry.parametros = first.parametros;
    c.entry.source = first.source;
    c.entry.conflict.clear();
    const bool differ = std::any_of(c.sources.cbegin(), c.sources.cend(), [&](const Variant &v) {
        return !(v.parametros == first.parametros);
    });
    if (differ) {
        for (const Variant &v : std::as_const(c.sources))
            c.entry.conflict << v.source;
    }
}

QList<AnnouncementSet::Entry> AnnouncementSet::entries() const
{
    QList<Entry> out;
    out.reserve(m_converters.size());
    for (const Converter &c : m_converters)
        out << c.entry;
    return out;
}

const AnnouncementSet::Entry *AnnouncementSet::find(const QByteArray &mac) const
{
    const auto it = m_converters.constFind(mac);
    return it == m_converters.cend() ? nullptr : &it->entry;
}

} // namespace tqv
