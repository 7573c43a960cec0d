// The CSV reader of `tqv-config apply`: any bytes either read or are refused with a usage
// error, never a crash or a hang; and whatever it reads, written back by the tool's own CSV
// writer, reads again as the same cells.

#include "cli/apply_plan.h"
#include "cli/csv_text.h"
#include "cli/usage_error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tqv;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<csv::Row> rows;
    try {
        rows = csv::parse(text);
    } catch (const UsageError &) {
        return 0;
    }
    QString written;
    for (const csv::Row &row : rows)
        written += csv::formatRow(row.cells);
    QList<csv::Row> again;
    try {
        again = csv::parse(written);
    } catch (const UsageError &e) {
        fprintf(stderr, "fuzz_csv: the writer's text is refused: %s\n", e.what());
        abort();
    }
    if (again.size() != rows.size()) {
        fprintf(stderr, "fuzz_csv: %lld rows read back as %lld\n", qlonglong(rows.size()),
                qlonglong(again.size()));
        abort();
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (again[i].cells != rows[i].cells) {
            fprintf(stderr, "fuzz_csv: row %lld reads back differently\n", qlonglong(i));
            abort();
        }
    }
    // The plan over the same rows: refused or taken, never more.
    try {
        (void)ApplyPlan::fromCsv(text);
    } catch (const UsageError &) {
    }
    return 0;
}
