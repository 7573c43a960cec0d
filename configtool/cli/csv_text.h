#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tqv {

// Comma-separated values by the usual rules: a cell that holds a comma, a quote, a line
// break or blanks at either end is quoted, and a quote inside is doubled.
namespace csv {

struct Row {
    int line; // the line the row starts on, from 1
    QStringList cells;
};

// One line of cells, ended by "\n".
QString formatRow(const QStringList &cells);

// Every row of the text, blank lines left out; lines may end in "\n", "\r\n" or "\r" and a quoted
// cell may span lines. Throws UsageError "line N: ..." for a quote that is never closed or
// text after a closing quote.
QList<Row> parse(const QString &text);

} // namespace csv

} // namespace tqv
