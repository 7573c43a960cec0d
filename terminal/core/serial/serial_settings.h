#pragma once

#include "core/name_table.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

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

// Each setting's names, from the terminal's one kind of name table: the window's item text, the
// word a command line takes and reports (JSON included), the letter of a short form such as
// "8N1", and what the value counts on the line. Each table lists its rows in the window's order,
// so that a row's index is the item's index in the box.
namespace SerialNames {

inline constexpr NameTable kDataBits{std::array<Name<Databits>, 5>{{
    // The line cannot carry 4 data bits: the value is taken only to be refused.
    {Databits::db4, "4", "4", '4', 4, false},
    {Databits::db5, "5", "5", '5', 5},
    {Databits::db6, "6", "6", '6', 6},
    {Databits::db7, "7", "7", '7', 7},
    {Databits::db8, "8", "8", '8', 8},
}}};
inline constexpr NameTable kStopBits{std::array<Name<Stopbits>, 3>{{
    {Stopbits::sb1, "1", "1", 0, 1},
    {Stopbits::sb15, "1.5", "1,5", 0, 1.5},
    {Stopbits::sb2, "2", "2", 0, 2},
}}};
// Alphabetical in the window.
inline constexpr NameTable kParities{std::array<Name<Parity>, 5>{{
    {Parity::paEven, "even", "Even", 'E', 1},
    {Parity::paMark, "mark", "Mark", 'M', 1},
    {Parity::paNone, "none", "None", 'N', 0},
    {Parity::paOdd, "odd", "Odd", 'O', 1},
    {Parity::paSpace, "space", "Space", 'S', 1},
}}};
inline constexpr NameTable kFlowControls{std::array<Name<FlowControl>, 3>{{
    {FlowControl::none, "none", "None"},
    {FlowControl::rtsCts, "rtscts", "RTS/CTS"},
    {FlowControl::xonXoff, "xonxoff", "Xon/Xoff"},
}}};

// The row a value belongs to, from the table of its type.
inline const Name<Databits> &nameOf(Databits v)
{
    return kDataBits.of(v);
}
inline const Name<Stopbits> &nameOf(Stopbits v)
{
    return kStopBits.of(v);
}
inline const Name<Parity> &nameOf(Parity v)
{
    return kParities.of(v);
}
inline const Name<FlowControl> &nameOf(FlowControl v)
{
    return kFlowControls.of(v);
}

// The command-line word of a value ("none", "1.5", "rtscts").
template <typename T> QString wordOf(T value)
{
    return QString::fromLatin1(nameOf(value).word);
}

// The value a command line means: its word, or the window's text, in any case.
template <typename Table> auto fromWord(const Table &table, const QString &text)
{
    return table.fromWord(text);
}

// The bits a character takes on the line: start bit, data bits, parity bit, stop bits.
inline double bitsPerCharacter(const SerialSettings &s)
{
    return 1 + nameOf(s.databits).count + nameOf(s.parity).count + nameOf(s.stopbits).count;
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
QStringList flowControlItems(); // shown greyed: the window never sets flow control
QStringList portItems();        // "Com1" .. "Com256"

constexpr int kPortCount = 256;
constexpr int kDefaultBaudIndex = 12;  // "115200"
constexpr int kDefaultStopIndex = 0;   // "1"
constexpr int kDefaultParityIndex = 2; // "None"
} // namespace SerialTables

} // namespace kelvo
