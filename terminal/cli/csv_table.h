#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvo {

// A comma-separated table as people and spreadsheets write it: cells in double quotes (which
// may hold commas, doubled quotes and line breaks), CRLF or LF line ends, a UTF-8 byte order
// mark, blank rows. Unquoted cells are trimmed. Each row keeps the line it began on, so that
// a complaint can name it.
class CsvTable {
public:
    struct Row {
        int line = 0;
        QStringList cells;
    };

    // Blank rows (no cell holding anything) are left out. On a malformed row the table holds
    // the rows before it, and error() says what and errorLine() where.
    static CsvTable parse(const QByteArray &text);

    const QList<Row> &rows() const { return m_rows; }
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    int errorLine() const { return m_errorLine; }

private:
    QList<Row> m_rows;
    QString m_error;
    int m_errorLine = 0;
};

} // namespace kelvo
