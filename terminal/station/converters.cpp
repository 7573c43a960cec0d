#include "station/converters.h"

#include <QHash>

namespace kelvo {

QString RowConverters::text(RunTexts::LocalPort local) const
{
    if (!paired())
        return name;
    return QStringLiteral("%1 (%2) + %3 (%4)")
        .arg(name, RunTexts::networkCell(network, local), partner,
             RunTexts::networkCell(partnerNetwork, local));
}

QString RowConverters::networkCell(RunTexts::LocalPort local) const
{
    const QString own = RunTexts::networkCell(network, local);
    return paired() ? own + QStringLiteral(" + ") + RunTexts::networkCell(partnerNetwork, local)
                    : own;
}

RowConverters RowConverters::of(const PlanRowRecord &row)
{
    RowConverters c;
    c.name = row.name;
    c.network = row.test.network;
    if (!row.test.partner)
        return c;
    // The pair's test is named after both: the first converter is what stands before its
    // partner's name.
    // A record always names the partner; one that does not still shows it as the pair's side A.
    c.partner = row.test.partnerName.isEmpty() ? QStringLiteral("side A") : row.test.partnerName;
    const QString tail = '+' + row.test.partnerName;
    if (!row.test.partnerName.isEmpty() && row.name.endsWith(tail) && row.name.size() > tail.size())
        c.name = row.name.chopped(tail.size());
    c.partnerNetwork = *row.test.partner;
    return c;
}

ConverterCount ConverterCount::of(const RunStartRecord &start, const QList<RowSummary> &rows)
{
    QHash<int, int> size; // row -> its converters
    for (const PlanRowRecord &r : start.rows)
        size.insert(r.row, r.test.partner ? 2 : 1);
    ConverterCount n;
    for (const RowSummary &s : rows) {
        const int converters = size.value(s.row(), 1);
        n.tests += 1;
        n.converters += converters;
        n.pairs += converters == 2 ? 1 : 0;
        if (s.verdict()) {
            n.testsPassed += 1;
            n.convertersPassed += converters;
        }
    }
    return n;
}

} // namespace kelvo
