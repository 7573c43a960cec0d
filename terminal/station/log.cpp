#include "station/log.h"

#include <QBuffer>
#include <QJsonDocument>

namespace kelvo {

void StationLog::add(const RunStartRecord &start)
{
    m_start = start;
    m_hasStart = true;
}

void StationLog::add(RepetitionRecord r)
{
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
    m_repetitions << std::move(r);
}

void StationLog::add(const CannotRunRecord &c)
{
    m_cannotRun.insert(c.row, c.reason);
}

void StationLog::add(const RunEndRecord &end)
{
    m_end = end;
}

void StationLog::add(const QJsonObject &line)
{
    switch (lineType(line)) {
    case LineType::RunStart:
        add(RunStartRecord::fromJson(line));
        break;
    case LineType::Repetition:
        add(RepetitionRecord::fromJson(line));
        break;
    case LineType::CannotRun:
        add(CannotRunRecord::fromJson(line));
        break;
    case LineType::RunEnd:
        add(RunEndRecord::fromJson(line));
        break;
    case LineType::RowSummary:
    case LineType::Unknown:
        break;
    }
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

QList<RowSummary> StationLog::summaries() const
{
    QList<RowSummary> list;
    QMap<int, int> at; // row -> index in list
    for (const PlanRowRecord &row : m_start.rows) {
        at.insert(row.row, int(list.size()));
        list << RowSummary(row.row, row.name);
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
