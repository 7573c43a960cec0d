#pragma once

#include "cli/setting_changes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tqv {

// What `tqv-config apply FILE.csv` is to do: one entry per row of the file, each with the
// converter's MAC address and the values that its non-empty cells give.
//
// The first row names the columns: `mac` and any of the setting names (the identity
// columns that `discover --format csv` writes are allowed and not read). Every row must have
// as many cells as the header; rows whose cells are all empty are left out. Every problem
// is a UsageError naming the line, so a file with one bad row sends nothing at all.
struct ApplyPlan {
    struct Row {
        int line;
        QByteArray mac;
        SettingChanges changes;
    };
    QList<Row> rows;

    static ApplyPlan fromCsv(const QString &text);
};

// No plan is anywhere near this size (a row is under 200 bytes); a larger file is a mistake.
inline constexpr qint64 kMaxPlanFileBytes = qint64(64) << 20;

// The text of a plan file. Only a regular file of at most kMaxPlanFileBytes is read: a FIFO,
// a device such as /dev/zero or a directory is refused without waiting on it. Throws
// UsageError "cannot read 'PATH': ...".
QString readPlanFile(const QString &path);

} // namespace tqv
