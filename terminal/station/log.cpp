#include "station/log.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

namespace kelvo {

void StationLog::add(const QJsonObject &line)
{
    const QString type = line.value("type").toString();
    if (type == QLatin1String("run_start"))
        m_start = line;
    else if (type == QLatin1String("repetition")) {
        RepetitionRecord r = RepetitionRecord::fromJson(line);
        const auto shared = [this](QString &s) {
            const auto it = m_strings.constFind(s);
            if (it != m_strings.cend())
                s = it.value();
            else
                m_strings.insert(s, s);
        };
        shared(r.name);
        for (DirectionRecord &d : r.directions)
            shared(d.direction);
        r.directions.squeeze();
        m_repetitions << r;
    } else if (type == QLatin1String("cannot_run"))
        m_cannotRun.insert(line.value("row").toInt(), line.value("reason").toString());
    else if (type == QLatin1String("run_end"))
        m_end = line;
}

StationLog StationLog::parse(const QByteArray &jsonl)
{
    QBuffer buffer;
    buffer.setData(jsonl);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer);
}

StationLog StationLog::read(QIODevice &in)
{
    StationLog log;
    for (int number = 1; !in.atEnd(); ++number) {
        const QByteArray line = in.readLine().trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            log.m_brokenLine = number;
            break;
        }
        log.add(doc.object());
    }
    return log;
}

int StationLog::rowCount() const
{
    return int(m_start.value("rows").toArray().size());
}

QList<RowSummary> StationLog::summaries() const
{
    QList<RowSummary> list;
    QMap<int, int> at; // row -> index in list
    for (const QJsonValue &v : m_start.value("rows").toArray()) {
        const QJsonObject row = v.toObject();
        at.insert(row.value("row").toInt(), int(list.size()));
        list << RowSummary(row.value("row").toInt(), row.value("name").toString());
    }
    for (const RepetitionRecord &r : m_repetitions) {
        if (!at.contains(r.row)) {
            at.insert(r.row, int(list.size()));
            list << RowSummary(r.row, r.name);
        }
        list[at.value(r.row)].add(r);
    }
    for (auto it = m_cannotRun.cbegin(); it != m_cannotRun.cend(); ++it) {
        if (!at.contains(it.key())) {
            at.insert(it.key(), int(list.size()));
            list << RowSummary(it.key(), QString::number(it.key()));
        }
        list[at.value(it.key())].setCannotRun(it.value());
    }
    return list;
}

} // namespace kelvo
