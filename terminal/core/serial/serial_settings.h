#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>

namespace kelvo {

// The values the serial side's settings boxes stand for, and the item lists that fill them. The
// index of an item in a box is the index into the matching table here.
enum class Databits { db4, db5, db6, db7, db8 };
enum class Stopbits { sb1, sb15, sb2 };
enum class Parity { paNone, paOdd, paEven, paMark, paSpace };
// The window always runs without flow control; kelvo-loopback lets the user choose.
enum class FlowControl { none, rtsCts, xonXoff };

struct SerialSettings {
    int portNum = 0;       // 1..256; 0 names no port
    qint32 baudrate = 110; // bits per second
    Databits databits = Databits::db8;
    Stopbits stopbits = Stopbits::sb1;
    Parity parity = Parity::paNone;
    FlowControl flow = FlowControl::none;
};

// One value of a setting with every name it goes by: the item text of the window's box, the
// word a command line takes and reports (JSON included), and its letter in a short form such
// as "8N1" (0 where a setting has none of its own). Each table below lists its rows in the
// window's order, so that a row's index is the item's index in the box.
template <typename T> struct SettingName {
    T value;
    const char *windowText;
    const char *word;
    char letter;
};

namespace SerialNames {

inline constexpr std::array<SettingName<Databits>, 5> kDataBits = {{
    {Databits::db4, "4", "4", '4'},
    {Databits::db5, "5", "5", '5'},
    {Databits::db6, "6", "6", '6'},
    {Databits::db7, "7", "7", '7'},
    {Databits::db8, "8", "8", '8'},
}};
inline constexpr std::array<SettingName<Stopbits>, 3> kStopBits = {{
    {Stopbits::sb1, "1", "1", 0},
    {Stopbits::sb15, "1,5", "1.5", 0},
    {Stopbits::sb2, "2", "2", 0},
}};
// Alphabetical in the window.
inline constexpr std::array<SettingName<Parity>, 5> kParities = {{
    {Parity::paEven, "Even", "even", 'E'},
    {Parity::paMark, "Mark", "mark", 'M'},
    {Parity::paNone, "None", "none", 'N'},
    {Parity::paOdd, "Odd", "odd", 'O'},
    {Parity::paSpace, "Space", "space", 'S'},
}};
inline constexpr std::array<SettingName<FlowControl>, 3> kFlowControls = {{
    {FlowControl::none, "None", "none", 0},
    {FlowControl::rtsCts, "RTS/CTS", "rtscts", 0},
    {FlowControl::xonXoff, "Xon/Xoff", "xonxoff", 0},
}};

template <typename T, std::size_t N>
constexpr const SettingName<T> &rowOf(const std::array<SettingName<T>, N> &table, T value)
{
    for (const SettingName<T> &row : table) {
        if (row.value == value)
            return row;
    }
    return table.front(); // every value has its row; this is never reached
}

// The row a value belongs to, from the table of its type.
inline const SettingName<Databits> &nameOf(Databits v)
{
    return rowOf(kDataBits, v);
}
inline const SettingName<Stopbits> &nameOf(Stopbits v)
{
    return rowOf(kStopBits, v);
}
inline const SettingName<Parity> &nameOf(Parity v)
{
    return rowOf(kParities, v);
}
inline const SettingName<FlowControl> &nameOf(FlowControl v)
{
    return rowOf(kFlowControls, v);
}

// The command-line word of a value ("none", "1.5", "rtscts").
template <typename T> QString wordOf(T value)
{
    return QString::fromLatin1(nameOf(value).word);
}

// The value a command line means: its word, or the window's text, in any case.
template <typename T, std::size_t N>
std::optional<T> fromWord(const std::array<SettingName<T>, N> &table, const QString &text)
{
    for (const SettingName<T> &row : table) {
        if (text.compare(QLatin1String(row.word), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String(row.windowText), Qt::CaseInsensitive) == 0)
            return row.value;
    }
    return std::nullopt;
}

// Every word of a table, in its order.
template <typename T, std::size_t N> QStringList words(const std::array<SettingName<T>, N> &table)
{
    QStringList list;
    for (const SettingName<T> &row : table)
        list << QString::fromLatin1(row.word);
    return list;
}

} // namespace SerialNames

namespace SerialTables {
QStringList baudRateItems();  // "110" .. "256000"
qint32 baudRateAt(int index); // bits per second of item `index`
QStringList dataBitItems();   // "4" .. "8"
Databits dataBitsAt(int index);
QStringList stopBitItems(); // "1", "1,5", "2"
Stopbits stopBitsAt(int index);
QStringList parityItems(); // alphabetical: "Even", "Mark", "None", "Odd", "Space"
Parity parityAt(int index);
QStringList flowControlItems(); // shown greyed; the port never uses flow control
QStringList portItems();        // "Com1" .. "Com256"

constexpr int kPortCount = 256;
constexpr int kDefaultBaudIndex = 12;  // "115200"
constexpr int kDefaultStopIndex = 0;   // "1"
constexpr int kDefaultParityIndex = 2; // "None"
} // namespace SerialTables

} // namespace kelvo
