/*
 * Turns a CSV file into a checked list of changes. readPlanFile() fetches the text under limits of
 * file type and size, and fromCsv() resolves the header to settings first and then reads each row
 * against those columns. Both report by throwing UsageError, so a caller gets a complete plan or
 * none.
 */
#include "cli/apply_plan.h"

#include "cli/csv_text.h"
#include "cli/usage_error.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tqv {

namespace {

// Does not return, and callers build on that: fromCsv() uses the looked-up column without a
// further null test.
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
            lineError(header.line, QStringLiteral("unknown column %1").arg(quoted(name)));
        if (columns.contains(s))
            lineError(header.line, QStringLiteral("column %1 appears twice").arg(quoted(name)));
        // Taken before the append below, so the size is the index this column is about to get.
        if (s->kind == SettingKind::Mac)
            macColumn = int(columns.size());
        columns << s;
    }
    if (macColumn < 0)
        lineError(header.line, QStringLiteral("no 'mac' column"));

    ApplyPlan plan;
    QHash<QByteArray, int> lines; // MAC -> the line that names it
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const csv::Row &row = rows[r];
        // Tested before the cell count, so a spreadsheet's trailing row of bare commas is skipped
        // whatever its length.
        bool allEmpty = true;
        for (const QString &cell : row.cells)
            allEmpty = allEmpty && cell.trimmed().isEmpty();
        if (allEmpty)
            continue;
        if (row.cells.size() != columns.size())
            lineError(row.line, QStringLiteral("%1 cells, but the header names %2 columns")
                                    .arg(row.cells.size())
                                    .arg(columns.size()));
        Row entry{row.line, {}, {}};
        // The parsers inside know nothing of lines; their messages get the row's number in the
        // catch below.
        try {
            const QString mac = row.cells[macColumn].trimmed();
            if (mac.isEmpty())
                throw UsageError(QStringLiteral("mac: no MAC address"));
            entry.mac = parseMacAddress(mac);
            for (qsizetype c = 0; c < columns.size(); ++c) {
                const QString value = row.cells[c].trimmed();
                // An empty cell adds no change, and a value in a column that cannot be set is
                // passed over unparsed.
                if (!value.isEmpty() && columns[c]->settable())
                    entry.changes.add(*columns[c], value);
            }
        } catch (const UsageError &e) {
            lineError(row.line, e.message());
        }
        // The parsed address is the key, not the cell's text. The message points to both lines,
        // this one and the earlier.
        const auto earlier = lines.constFind(entry.mac);
        if (earlier != lines.cend())
            lineError(row.line, QStringLiteral("converter %1 is already on line %2")
                                    .arg(QString::fromLatin1(entry.mac))
                                    .arg(*earlier));
        lines.insert(entry.mac, row.line);
        plan.rows << entry;
    }
    if (plan.rows.isEmpty())
        throw UsageError(QStringLiteral("the file names no converter (no row after the header)"));
    return plan;
}

QString readPlanFile(const QString &path)
{
    // Throws on each call, so the code after a refuse() runs only when the check before it passed.
    const auto refuse = [&path](const QString &why) {
        throw UsageError(QStringLiteral("cannot read %1: %2").arg(quoted(path), why));
    };
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // Closes the descriptor on every way out, the exceptions of refuse() included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        refuse(QStringLiteral("not a regular file"));
    if (st.st_size > kMaxPlanFileBytes)
        refuse(
            QStringLiteral("larger than %1 MiB, more than any plan").arg(kMaxPlanFileBytes >> 20));
    // The file may grow while it is read: never more than the limit and one byte.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            refuse(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaxPlanFileBytes)
            refuse(QStringLiteral("larger than %1 MiB, more than any plan")
                       .arg(kMaxPlanFileBytes >> 20));
    }
    return QString::fromUtf8(bytes);
}

} // namespace tqv
