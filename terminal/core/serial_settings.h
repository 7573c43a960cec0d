#pragma once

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
