#include "cli/announcement_set.h"

#include "protocol/record_layout.h"

#include <algorithm>
#include <cstring>

namespace tqv {

void AnnouncementSet::add(const QByteArray &datagram, const QHostAddress &source)
{
    for (qsizetype at = 0; at + kRecordSize <= datagram.size(); at += kRecordSize) {
        const QByteArray record = datagram.mid(at, kRecordSize);
        if (std::memcmp(record.constData(), kMagicAnuncio, kMagicSize) != 0)
            continue;
        const bool known = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                       [&](const Entry &e) { return e.record == record; });
        if (known)
            continue;
        Entry e{{}, record, source};
        decodeRecord(reinterpret_cast<const unsigned char *>(record.constData()), e.parametros);
        m_entries << e;
    }
}

QList<AnnouncementSet::Entry> AnnouncementSet::entries() const
{
    QList<Entry> sorted = m_entries;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) {
        return a.parametros.MACAdd < b.parametros.MACAdd;
    });
    return sorted;
}

const AnnouncementSet::Entry *AnnouncementSet::find(const QByteArray &mac) const
{
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries[i].parametros.MACAdd == mac)
            return &m_entries[i];
    }
    return nullptr;
}

} // namespace tqv
