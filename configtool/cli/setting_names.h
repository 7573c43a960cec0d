#pragma once

#include "protocol/tparametros.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace tqv {

// The names under which tqv-config shows and takes a converter's fields: the same in
// arguments (port=3000), JSON keys and CSV headers. Each name maps onto one text field of
// Tparametros, whose text forms (record_layout.h) are what the codec reads and writes; this
// is where "38400" becomes baud-rate code 4 and code 4 is shown as 38400 again.
enum class SettingKind {
    Mac,
    Serial,
    Date,
    Board,
    Firmware, // 1005 shown as 1.0.0.5
    Dhcp,     // off, on
    Ipv4,
    Port,     // 0 to 65535
    Byte,     // 0 to 255 (minutes, milliseconds)
    Mode,     // server, client
    Baud,     // 2400 ... 115200
    Parity,   // none, even, odd, mark, space
    DataBits, // 8
};

struct SettingName {
    QString name;
    QByteArray Tparametros::*field;
    SettingKind kind;
    QString about{}; // what the number means, where the kind alone does not say it

    // The values it takes, for help texts: "off, on", "0 to 65535", "dotted IPv4 address".
    QString valuesText() const;

    // Identity fields are shown and never set.
    bool settable() const;
    // The field's text (as decoded or as parse() made it) for people and CSV: a code with a
    // name is shown by its name, one without as "code:N".
    QString display(const QByteArray &text) const;
    // The same for JSON: a number where the shown value is a number, a string otherwise.
    QJsonValue json(const QByteArray &text) const;
    // A value as the user typed it, into the field's text. Throws UsageError naming the
    // setting: "port: '70000' is out of range (0 to 65535)".
    QByteArray parse(const QString &value) const;
};

// The converter's choices for a coded kind, by code (the code is the position in the list);
// empty for a kind that is not coded.
QStringList codeNames(SettingKind kind);

// Every name, in the order of the record (mac first, char_delay last).
const QList<SettingName> &settingNames();
// nullptr for an unknown name.
const SettingName *findSetting(const QString &name);
// Like findSetting, but throws UsageError for an unknown name.
const SettingName &requireSetting(const QString &name);

// A decimal number within low..high, converted as the codec converts; otherwise UsageError
// "<what>: '<value>' is out of range (low to high)" or "... is not a valid integer value".
qint32 parseNumber(const QString &what, const QString &value, qint32 low, qint32 high);

// A MAC address argument: six hexadecimal pairs joined by ':' (either case), given back as
// the codec writes it (upper case). Throws UsageError otherwise.
QByteArray parseMacAddress(const QString &text);

} // namespace tqv
