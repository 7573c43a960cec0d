#include "cli/csv_table.h"

#include <algorithm>

namespace kelvo {

namespace {

bool blank(const QStringList &cells)
{
    return std::all_of(cells.begin(), cells.end(), [](const QString &c) { return c.isEmpty(); });
}

} // namespace

CsvTable CsvTable::parse(const QByteArray &bytes)
{
    CsvTable table;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);

    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        Row row;
        row.line = line;
        bool rowDone = false;
        while (!rowDone) {
            QString cell;
            bool quoted = false;
            // Leading blanks before a quote are allowed, as many writers put them after commas.
            qsizetype j = i;
            while (j < n && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j < n && text[j] == '"') {
                quoted = true;
                i = j + 1;
                const int opened = line;
                for (;;) {
                    if (i >= n) {
                        table.m_error = QStringLiteral("a quoted cell opened on line %1 is never "
                                                       "closed")
                                            .arg(opened);
                        table.m_errorLine = opened;
                        return table;
                    }
                    const QChar c = text[i++];
                    if (c == '"') {
                        if (i < n && text[i] == '"') {
                            cell += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n')
                        ++line;
                    if (c == '\r' && i < n && text[i] == '\n')
                        continue; // CRLF inside a cell is one line break
                    cell += c;
                }
                while (i < n && (text[i] == ' ' || text[i] == '\t'))
                    ++i;
                if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    table.m_error = QStringLiteral("text after the closing quote of cell %1")
                                        .arg(row.cells.size() + 1);
                    table.m_errorLine = line;
                    return table;
                }
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    cell += text[i++];
            }
            row.cells << (quoted ? cell : cell.trimmed());
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            // End of the row: CRLF, LF, a lone CR, or the end of the text.
            if (i < n && text[i] == '\r')
                ++i;
            if (i < n && text[i] == '\n')
                ++i;
            ++line;
            rowDone = true;
        }
        if (!blank(row.cells))
            table.m_rows << row;
    }
    return table;
}

} // namespace kelvo
