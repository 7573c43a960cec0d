#include "cli/setting_names.h"

#include "cli/usage_error.h"
#include "protocol/conversions.h"
#include "protocol/protocol_error.h"

#include <QRegularExpression>
#include <QStringList>

namespace tqv {

QStringList codeNames(SettingKind kind)
{
    switch (kind) {
    case SettingKind::Dhcp:
        return {"off", "on"};
    case SettingKind::Mode:
        return {"server", "client"};
    case SettingKind::Baud:
        return {"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    case SettingKind::Parity:
        return {"none", "even", "odd", "mark", "space"};
    case SettingKind::DataBits:
        return {"8"};
    default:
        return {};
    }
}

namespace {

bool isCoded(SettingKind kind)
{
    return !codeNames(kind).isEmpty();
}

[[noreturn]] void refuse(const SettingName &s, const QString &value, const QString &why)
{
    throw UsageError(QStringLiteral("%1: %2 %3").arg(s.name, quoted(value), why));
}

qint32 number(const SettingName &s, const QString &value, qint32 low, qint32 high)
{
    return parseNumber(s.name, value, low, high);
}

QByteArray parseIpv4(const SettingName &s, const QString &value)
{
    static const QRegularExpression dotted(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch m = dotted.match(value);
    QStringList groups;
    for (int i = 1; m.hasMatch() && i <= 4; ++i) {
        const int group = m.captured(i).toInt();
        if (group > 255)
            break;
        groups << QString::number(group);
    }
    if (groups.size() != 4)
        refuse(s, value, QStringLiteral("is not an IPv4 address"));
    return groups.join('.').toLatin1();
}

QByteArray parseCode(const SettingName &s, const QString &value)
{
    const QStringList names = codeNames(s.kind);
    const qsizetype at = names.indexOf(value.toLower());
    if (at >= 0)
        return QByteArray::number(at);
    if (value.startsWith(QStringLiteral("code:"), Qt::CaseInsensitive))
        return QByteArray::number(number(s, value.mid(5), 0, 255));
    refuse(s, value, QStringLiteral("is not one of %1 (or code:N)").arg(names.join(", ")));
}

} // namespace

QString SettingName::valuesText() const
{
    QString values;
    if (!settable())
        values = QStringLiteral("shown, never set");
    else if (isCoded(kind))
        values = codeNames(kind).join(QStringLiteral(", "));
    else if (kind == SettingKind::Ipv4)
        values = QStringLiteral("dotted IPv4 address");
    else if (kind == SettingKind::Port)
        values = QStringLiteral("0 to 65535");
    else
        values = QStringLiteral("0 to 255");
    return about.isEmpty() ? values : about + QStringLiteral(", ") + values;
}

bool SettingName::settable() const
{
    switch (kind) {
    case SettingKind::Mac:
    case SettingKind::Serial:
    case SettingKind::Date:
    case SettingKind::Board:
    case SettingKind::Firmware:
        return false;
    default:
        return true;
    }
}

QString SettingName::display(const QByteArray &text) const
{
    if (isCoded(kind)) {
        const QStringList names = codeNames(kind);
        bool ok = false;
        const int code = text.toInt(&ok);
        if (ok && code >= 0 && code < names.size())
            return names[code];
        return QStringLiteral("code:") + QString::fromLatin1(text);
    }
    if (kind == SettingKind::Firmware) {
        QStringList digits;
        for (char c : text)
            digits << QString(QLatin1Char(c));
        return digits.join('.');
    }
    return QString::fromLatin1(text);
}

QJsonValue SettingName::json(const QByteArray &text) const
{
    const QString shown = display(text);
    switch (kind) {
    case SettingKind::Serial:
    case SettingKind::Port:
    case SettingKind::Byte:
    case SettingKind::Baud:
    case SettingKind::DataBits: {
        bool ok = false;
        const int n = shown.toInt(&ok);
        return ok ? QJsonValue(n) : QJsonValue(shown);
    }
    default:
        return shown;
    }
}

QByteArray SettingName::parse(const QString &value) const
{
    if (!settable())
        throw UsageError(
            QStringLiteral("%1: cannot be set (it identifies the converter)").arg(name));
    switch (kind) {
    case SettingKind::Ipv4:
        return parseIpv4(*this, value);
    case SettingKind::Port:
        return QByteArray::number(number(*this, value, 0, 65535));
    case SettingKind::Byte:
        return QByteArray::number(number(*this, value, 0, 255));
    default:
        return parseCode(*this, value);
    }
}

const QList<SettingName> &settingNames()
{
    using K = SettingKind;
    static const QList<SettingName> names = {
        {"mac", &Tparametros::MACAdd, K::Mac},
        {"serial", &Tparametros::SerialNumber, K::Serial},
        {"date", &Tparametros::Date, K::Date},
        {"board", &Tparametros::HarID, K::Board},
        {"firmware", &Tparametros::FirVer, K::Firmware},
        {"dhcp", &Tparametros::DHCP, K::Dhcp},
        {"ip", &Tparametros::LocIPAdd, K::Ipv4},
        {"port", &Tparametros::LocPor, K::Port},
        {"gateway", &Tparametros::GatIPAdd, K::Ipv4},
        {"netmask", &Tparametros::SubNetMas, K::Ipv4},
        {"timeout", &Tparametros::ConTim, K::Byte, "inactivity time-out, minutes"},
        {"mode", &Tparametros::OpeMod, K::Mode},
        {"remote_ip", &Tparametros::RemIPAdd, K::Ipv4},
        {"remote_port", &Tparametros::RemPor, K::Port},
        {"baud", &Tparametros::SerBauRat, K::Baud},
        {"parity", &Tparametros::SerPar, K::Parity},
        {"data_bits", &Tparametros::SerDatBit, K::DataBits},
        {"char_delay", &Tparametros::SerIntChaDel, K::Byte, "inter-character time, milliseconds"},
    };
    return names;
}

const SettingName *findSetting(const QString &name)
{
    for (const SettingName &s : settingNames()) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

const SettingName &requireSetting(const QString &name)
{
    const SettingName *s = findSetting(name);
    if (s == nullptr)
        throw UsageError(QStringLiteral("unknown setting %1").arg(quoted(name)));
    return *s;
}

qint32 parseNumber(const QString &what, const QString &value, qint32 low, qint32 high)
{
    // Longer than any number's text: its full length must not reach the message.
    if (value.size() > kQuotedLength)
        throw UsageError(what +
                         QStringLiteral(": %1 is not a valid integer value").arg(quoted(value)));
    try {
        const QByteArray text = value.toLatin1();
        return checkRange(strToIntChecked(text), text, low, high);
    } catch (const ProtocolError &e) {
        throw UsageError(what + QStringLiteral(": ") + e.message());
    }
}

QByteArray parseMacAddress(const QString &text)
{
    static const QRegularExpression pairs(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!pairs.match(text).hasMatch())
        throw UsageError(QStringLiteral("%1 is not a MAC address (six hexadecimal pairs such as "
                                        "00:1A:2B:3C:4D:5E)")
                             .arg(quoted(text)));
    return text.toUpper().toLatin1();
}

} // namespace tqv
