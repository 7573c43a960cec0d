#pragma once

#include "loopback/loopback_options.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kelvo {

// One converter of a test plan: the options of a single run, and a label for the report.
struct PlanRow {
    int number = 0; // 1 for the first row under the header
    int line = 0;   // where it stands in the file
    QString name;   // the name cell, or the row's number
    LoopbackOptions options;
};

// A rack to test at once, read from a CSV file with a header row. Every cell is turned into
// the command-line option of the same name and placed after the command line's own, so a row
// is checked exactly as a single run's options are, and an empty or missing cell keeps the
// command line's value. Each row gets its own seed: the run's plus its number.
class StationPlan {
public:
    // The columns a plan may have; `serial` and `network` are needed in each row unless the
    // command line gives them.
    static const QStringList &columns();

    // baseArguments: the command line, program name first, without the station's own options.
    static StationPlan read(const QString &fileName, const QByteArray &content,
                            const QStringList &baseArguments, quint64 seed);

    bool ok() const { return m_error.isEmpty(); }
    // One line naming the file, the line and the cell.
    QString error() const { return m_error; }
    const QList<PlanRow> &rows() const { return m_rows; }
    quint64 seed() const { return m_seed; }

    static quint64 rowSeed(quint64 runSeed, int row);

private:
    QList<PlanRow> m_rows;
    QString m_error;
    quint64 m_seed = 0;
};

} // namespace kelvo
