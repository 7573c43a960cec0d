#include "cli/csv_text.h"

#include "cli/usage_error.h"

namespace tqv {

namespace csv {

QString formatRow(const QStringList &cells)
{
    // One empty cell alone would make a blank line, which the reader leaves out.
    if (cells.size() == 1 && cells.first().isEmpty())
        return QStringLiteral("\"\"\n");
    QStringList out;
    for (const QString &cell : cells) {
        const bool quote = cell.contains(',') || cell.contains('"') || cell.contains('\n') ||
                           cell.contains('\r') || cell != cell.trimmed();
        if (quote)
            out << '"' + QString(cell).replace('"', QStringLiteral("\"\"")) + '"';
        else
            out << cell;
    }
    return out.join(',') + '\n';
}

QList<Row> parse(const QString &text)
{
    QList<Row> rows;
    Row row{1, {}};
    QString cell;
    bool quoted = false;    // inside a quoted cell
    bool wasQuoted = false; // the current cell was quoted and has been closed
    int line = 1;
    const auto endRow = [&](int nextLine) {
        row.cells << cell;
        const bool blank = row.cells.size() == 1 && row.cells.first().isEmpty() && !wasQuoted;
        if (!blank)
            rows << row;
        row = Row{nextLine, {}};
        cell.clear();
        wasQuoted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
                wasQuoted = true;
            } else {
                // CR LF, LF or CR alone: one line break each.
                if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
                    ++line;
                cell += c;
            }
            continue;
        }
        if (c == '"' && cell.trimmed().isEmpty() && !wasQuoted) {
            quoted = true;
            cell.clear();
        } else if (c == ',') {
            row.cells << cell;
            cell.clear();
            wasQuoted = false;
        } else if (c == '\n' || c == '\r') {
            // A line may end in LF, CR LF or CR alone (an old Mac editor's files).
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            endRow(line);
        } else if (wasQuoted) {
            if (!c.isSpace())
                throw UsageError(QStringLiteral("line %1: text after a closing quote").arg(line));
        } else {
            cell += c;
        }
    }
    if (quoted)
        throw UsageError(QStringLiteral("line %1: a quoted cell is never closed").arg(row.line));
    if (!cell.isEmpty() || !row.cells.isEmpty() || wasQuoted)
        endRow(line);
    return rows;
}

} // namespace csv

} // namespace tqv
