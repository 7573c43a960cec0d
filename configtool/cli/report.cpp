#include "cli/report.h"

#include "cli/csv_text.h"
#include "cli/setting_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tqv {

namespace {

QString shown(const Tparametros &p, const QString &name)
{
    // The name must be one that the settings table holds, since the result is dereferenced
    // unchecked.
    const SettingName &s = *findSetting(name);
    return s.display(p.*s.field);
}

QJsonArray addressesJson(const QList<QHostAddress> &addresses)
{
    QJsonArray array;
    for (const QHostAddress &a : addresses)
        array.append(a.toString());
    return array;
}

QJsonObject toJson(const AnnouncementSet::Entry &e)
{
    QJsonObject o;
    for (const SettingName &s : settingNames())
        o.insert(s.name, s.json(e.parametros.*s.field));
    o.insert(QStringLiteral("source"), e.source.toString());
    o.insert(QStringLiteral("conflict"), addressesJson(e.conflict));
    return o;
}

QString jsonText(const QJsonValue &v)
{
    // A JSON document holds an array or an object at the top; any other value would come out as an
    // empty object. The indented form already ends with a line break, so callers add none.
    const QJsonDocument doc =
        v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

// {"port": {"from": 2051, "to": 3000}}, with the two keys given.
QJsonObject differencesJson(const QList<SettingDifference> &list, const QString &firstKey,
                            const QString &secondKey)
{
    QJsonObject o;
    for (const SettingDifference &d : list) {
        // The keys differ by use: \"from\" and \"to\" for a change, \"sent\" and \"reported\" for
        // a failed verification. An empty list gives an empty object.
        o.insert(d.setting->name, QJsonObject{{firstKey, d.setting->json(d.first)},
                                              {secondKey, d.setting->json(d.second)}});
    }
    return o;
}

} // namespace

QString RowResult::outcomeName(Outcome o)
{
    switch (o) {
    case Verified:
        return QStringLiteral("verified");
    case Sent:
        return QStringLiteral("sent");
    case Unchanged:
        return QStringLiteral("unchanged");
    case WouldChange:
        return QStringLiteral("would change");
    case NotFound:
        return QStringLiteral("not found");
    case NoAnswer:
        return QStringLiteral("no answer");
    case Differs:
        return QStringLiteral("differs");
    case Conflict:
        return QStringLiteral("conflict");
    }
    return QString();
}

namespace report {

QString conflict(const AnnouncementSet::Entry &entry)
{
    QStringList sources;
    for (const QHostAddress &a : entry.conflict)
        sources << a.toString();
    const QString last = sources.takeLast();
    return QStringLiteral("two devices answer for %1 with different settings, from %2 and %3")
        .arg(printable(QString::fromLatin1(entry.parametros.MACAdd)),
             sources.join(QStringLiteral(", ")), last);
}

QString printable(const QString &text)
{
    const auto plain = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0);
    };
    if (std::all_of(text.cbegin(), text.cend(), plain))
        return text;
    QString out;
    for (const QChar c : text) {
        if (plain(c))
            out += c;
        else
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString alignColumns(const QList<QStringList> &input)
{
    QList<QStringList> rows = input;
    for (QStringList &row : rows) {
        for (QString &cell : row)
            cell = printable(cell);
    }
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c >= widths.size())
                widths << 0;
            widths[c] = qMax(widths[c], row[c].size());
        }
    }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        while (line.endsWith(' '))
            line.chop(1);
        out += line + '\n';
    }
    return out;
}

QString converters(const QList<AnnouncementSet::Entry> &entries, OutputFormat format)
{
    if (format == OutputFormat::Json) {
        QJsonArray array;
        for (const AnnouncementSet::Entry &e : entries)
            array.append(toJson(e));
        return jsonText(array);
    }
    // One column per setting, under the setting's own name. The source address is left out,
    // because it is not a setting. With no entries the header is still written.
    if (format == OutputFormat::Csv) {
        QStringList header;
        for (const SettingName &s : settingNames())
            header << s.name;
        QString out = csv::formatRow(header);
        for (const AnnouncementSet::Entry &e : entries) {
            QStringList cells;
            for (const SettingName &s : settingNames())
                cells << s.display(e.parametros.*s.field);
            out += csv::formatRow(cells);
        }
        return out;
    }
    // The table shows a selection of the settings, with the remote address and port joined in one
    // column; the other formats carry them all.
    QList<QStringList> rows{{"MAC", "IP", "PORT", "MODE", "REMOTE", "BAUD", "PARITY", "FIRMWARE"}};
    for (const AnnouncementSet::Entry &e : entries) {
        const Tparametros &p = e.parametros;
        rows << QStringList{shown(p, "mac"),
                            shown(p, "ip"),
                            shown(p, "port"),
                            shown(p, "mode"),
                            shown(p, "remote_ip") + ':' + shown(p, "remote_port"),
                            shown(p, "baud"),
                            shown(p, "parity"),
                            shown(p, "firmware")};
    }
    return alignColumns(rows);
}

QString converter(const AnnouncementSet::Entry &entry, OutputFormat format)
{
    if (format == OutputFormat::Json)
        return jsonText(toJson(entry));
    // One setting per line, name then value, in the table's order, with the source address last.
    QList<QStringList> rows;
    for (const SettingName &s : settingNames())
        rows << QStringList{s.name, s.display(entry.parametros.*s.field)};
    rows << QStringList{QStringLiteral("source"), entry.source.toString()};
    return alignColumns(rows);
}

QString watchEvent(const WatchEvent &e, OutputFormat format, const QDateTime &time)
{
    if (format == OutputFormat::Jsonl) {
        QJsonObject fields;
        if (e.kind == WatchEvent::Appeared) {
            fields = toJson(AnnouncementSet::Entry{e.parametros, {}, {}});
            fields.remove(QStringLiteral("source"));
            fields.remove(QStringLiteral("mac"));
            fields.remove(QStringLiteral("conflict"));
        } else if (e.kind == WatchEvent::Changed) {
            fields = differencesJson(e.changes, "from", "to");
        }
        QJsonObject o{{"time", time.toString(Qt::ISODateWithMs)},
                      {"mac", QString::fromLatin1(e.mac)},
                      {"event", WatchEvent::kindName(e.kind)},
                      {"fields", fields}};
        if (e.kind == WatchEvent::Gone)
            o.insert(QStringLiteral("missed"), e.missed);
        if (e.kind == WatchEvent::Conflict)
            o.insert(QStringLiteral("conflict"), addressesJson(e.conflict));
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + '\n';
    }
    QString what;
    if (e.kind == WatchEvent::Appeared) {
        QStringList fields;
        for (const SettingName &s : settingNames()) {
            if (s.kind != SettingKind::Mac)
                fields << s.name + '=' + s.display(e.parametros.*s.field);
        }
        what = fields.join(' ');
    } else if (e.kind == WatchEvent::Changed) {
        what = describeChanges(e.changes);
    } else if (e.kind == WatchEvent::Conflict) {
        QStringList sources;
        for (const QHostAddress &a : e.conflict)
            sources << a.toString();
        what = QStringLiteral("different settings from ") + sources.join(QStringLiteral(", "));
    } else {
        what = QStringLiteral("no answer in %1 cycles").arg(e.missed);
    }
    // One event, one line, whatever the converter put in its texts.
    return QStringLiteral("%1  %2  %3  %4\n")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
             printable(QString::fromLatin1(e.mac)), WatchEvent::kindName(e.kind), printable(what));
}

QString results(const QList<RowResult> &results, OutputFormat format, bool withLine)
{
    if (format == OutputFormat::Json) {
        QJsonArray array;
        for (const RowResult &r : results) {
            // Both objects are written for every result, empty when there is nothing to tell, so a
            // reader can rely on the keys being there.
            QJsonObject o{{"mac", QString::fromLatin1(r.mac)},
                          {"result", RowResult::outcomeName(r.outcome)},
                          {"changes", differencesJson(r.changes, "from", "to")},
                          {"differences", differencesJson(r.differences, "sent", "reported")}};
            if (withLine)
                o.insert(QStringLiteral("line"), r.line);
            array.append(o);
        }
        return jsonText(array);
    }
    QList<QStringList> rows;
    // The header and the rows below must add the LINE cell under the same condition, or the
    // columns would shift against their titles. The table lists only the changes; values that were
    // reported differently appear in the JSON form alone.
    rows << (withLine ? QStringList{"LINE"} : QStringList{}) +
                QStringList{"MAC", "RESULT", "CHANGES"};
    for (const RowResult &r : results) {
        rows << (withLine ? QStringList{QString::number(r.line)} : QStringList{}) +
                    QStringList{QString::fromLatin1(r.mac), RowResult::outcomeName(r.outcome),
                                describeChanges(r.changes)};
    }
    return alignColumns(rows);
}

} // namespace report

} // namespace tqv
