#pragma once

#include "cli/setting_names.h"
#include "protocol/tparametros.h"

#include <QList>
#include <QStringList>

namespace tqv {

// New values for some of a converter's settings, checked and turned into the codec's texts
// before anything is sent. Whatever is not named keeps the converter's own value.
class SettingChanges {
public:
    struct Change {
        const SettingName *setting;
        QByteArray text; // the field's text, as the codec reads it
    };

    // NAME=VALUE arguments. Throws UsageError for a malformed argument, an unknown or
    // identity name, a bad value or a name given twice.
    static SettingChanges fromAssignments(const QStringList &assignments);

    // Adds one value as typed; an empty value is not allowed here (the CSV reader skips
    // empty cells itself). Throws UsageError like fromAssignments.
    void add(const SettingName &setting, const QString &value);

    bool isEmpty() const { return m_changes.isEmpty(); }
    const QList<Change> &changes() const { return m_changes; }

    // The converter's current parameters with these changes made.
    Tparametros appliedTo(const Tparametros &current) const;

private:
    QList<Change> m_changes;
};

// One setting whose text differs between two sets of parameters: before and after a change,
// or what was sent and what the converter now reports.
struct SettingDifference {
    const SettingName *setting;
    QByteArray first;
    QByteArray second;
};

// Every settable field whose text differs, in record order. With DHCP on in `first`, the
// converter takes its address, gateway and mask from the network, so they are not compared.
enum class AddressRule { Compare, SkipUnderDhcp };
QList<SettingDifference> compareSettings(const Tparametros &first, const Tparametros &second,
                                         AddressRule rule = AddressRule::Compare);

// "port 2051 -> 3000, mode server -> client" (changes) and
// "port: sent 3000, converter reports 2051" (one verification difference).
QString describeChanges(const QList<SettingDifference> &changes);
QString describeDifference(const SettingDifference &d);

} // namespace tqv
