#include "cli/setting_changes.h"

#include "cli/usage_error.h"

namespace tqv {

SettingChanges SettingChanges::fromAssignments(const QStringList &assignments)
{
    SettingChanges result;
    for (const QString &a : assignments) {
        const qsizetype eq = a.indexOf('=');
        if (eq <= 0)
            throw UsageError(QStringLiteral("%1 is not NAME=VALUE").arg(quoted(a)));
        const SettingName &s = requireSetting(a.left(eq));
        const QString value = a.mid(eq + 1);
        if (value.isEmpty())
            throw UsageError(QStringLiteral("%1: no value given").arg(s.name));
        result.add(s, value);
    }
    return result;
}

void SettingChanges::add(const SettingName &setting, const QString &value)
{
    for (const Change &c : std::as_const(m_changes)) {
        if (c.setting == &setting)
            throw UsageError(QStringLiteral("%1: given twice").arg(setting.name));
    }
    m_changes.append({&setting, setting.parse(value)});
}

Tparametros SettingChanges::appliedTo(const Tparametros &current) const
{
    Tparametros p = current;
    for (const Change &c : m_changes)
        p.*c.setting->field = c.text;
    return p;
}

QList<SettingDifference> compareSettings(const Tparametros &first, const Tparametros &second,
                                         AddressRule rule)
{
    const bool dhcp = rule == AddressRule::SkipUnderDhcp && first.DHCP == "1";
    QList<SettingDifference> result;
    for (const SettingName &s : settingNames()) {
        if (!s.settable())
            continue;
        if (dhcp && (s.field == &Tparametros::LocIPAdd || s.field == &Tparametros::GatIPAdd ||
                     s.field == &Tparametros::SubNetMas))
            continue;
        if (first.*s.field != second.*s.field)
            result.append({&s, first.*s.field, second.*s.field});
    }
    return result;
}

QString describeChanges(const QList<SettingDifference> &changes)
{
    QStringList parts;
    for (const SettingDifference &d : changes) {
        parts << QStringLiteral("%1 %2 -> %3")
                     .arg(d.setting->name, d.setting->display(d.first),
                          d.setting->display(d.second));
    }
    return parts.join(QStringLiteral(", "));
}

QString describeDifference(const SettingDifference &d)
{
    return QStringLiteral("%1: sent %2, converter reports %3")
        .arg(d.setting->name, d.setting->display(d.first), d.setting->display(d.second));
}

} // namespace tqv
