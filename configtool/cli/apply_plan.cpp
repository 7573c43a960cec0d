/*
 * Turns the text of a CSV file into one set of changes per converter, or throws UsageError at the
 * first problem. The header is resolved into a list of settings first, and each later row is
 * matched to that list by position. The plan is returned only after the last row has passed, so a
 * caller never holds half of one.
 */
#include "cli/apply_plan.h"

#include "cli/csv_text.h"
#include "cli/usage_error.h"

namespace tqv {

namespace {

[[noreturn]] void lineError(int line, const QString &message)
{
    throw UsageError(QStringLiteral("line %1: %2").arg(line).arg(message));
}

} // namespace

ApplyPlan ApplyPlan::fromCsv(const QString &text)
{
    const QList<csv::Row> rows = csv::parse(text);
    if (rows.isEmpty())
        throw UsageError(QStringLiteral("the file is empty; its first line must name the "
                                        "columns (mac and the settings)"));
    const csv::Row &header = rows.first();
    QList<const SettingName *> columns;
    int macColumn = -1;
    for (const QString &cell : header.cells) {
        const QString name = cell.trimmed();
        const SettingName *s = findSetting(name);
        if (s == nullptr)
            lineError(header.line, QStringLiteral("unknown column '%1'").arg(name));
        // Settings are compared by pointer, so this relies on findSetting giving the same pointer
        // for the same name.
        if (columns.contains(s))
            lineError(header.line, QStringLiteral("column '%1' appears twice").arg(name));
        // Taken before the append below, so it is the index this column is about to get: 1 when
        // mac comes second.
        if (s->kind == SettingKind::Mac)
            macColumn = int(columns.size());
        columns << s;
    }
    if (macColumn < 0)
        lineError(header.line, QStringLiteral("no 'mac' column"));

    ApplyPlan plan;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const csv::Row &row = rows[r];
        bool allEmpty = true;
        for (const QString &cell : row.cells)
            allEmpty = allEmpty && cell.trimmed().isEmpty();
        // Must come before the cell count: a blank line has fewer cells than the header and would
        // be refused.
        if (allEmpty)
            continue;
        if (row.cells.size() != columns.size())
            lineError(row.line, QStringLiteral("%1 cells, but the header names %2 columns")
                                    .arg(row.cells.size())
                                    .arg(columns.size()));
        Row entry{row.line, {}, {}};
        // Errors from parsing a cell carry no line number; the catch adds it.
        try {
            const QString mac = row.cells[macColumn].trimmed();
            if (mac.isEmpty())
                throw UsageError(QStringLiteral("mac: no MAC address"));
            entry.mac = parseMacAddress(mac);
            for (qsizetype c = 0; c < columns.size(); ++c) {
                const QString value = row.cells[c].trimmed();
                if (!value.isEmpty() && columns[c]->settable())
                    entry.changes.add(*columns[c], value);
            }
        } catch (const UsageError &e) {
            lineError(row.line, e.message());
        }
        for (const Row &earlier : std::as_const(plan.rows)) {
            // Compares the parsed addresses, not the text of the cells.
            if (earlier.mac == entry.mac)
                lineError(row.line, QStringLiteral("converter %1 is already on line %2")
                                        .arg(QString::fromLatin1(entry.mac))
                                        .arg(earlier.line));
        }
        plan.rows << entry;
    }
    if (plan.rows.isEmpty())
        throw UsageError(QStringLiteral("the file names no converter (no row after the header)"));
    return plan;
}

} // namespace tqv
