#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace kelvo {

// How a port number ("Com5") names a device on Linux. The serial devices are numbered in the order
// /dev/ttyS0, /dev/ttyS1, ..., then /dev/ttyUSB0, ..., then /dev/ttyACM0, ..., each family counted
// up from 0 until its first missing node; "Com1" is the first of them. KELVO_COM_PORTS, such as
// "5=/dev/ttyUSB0;7=/tmp/ttyV0", reserves numbers first, and the remaining devices fill the
// remaining numbers in order.
namespace ComPorts {

constexpr int kFirst = 1;
constexpr int kLast = 256;

// The serial device nodes under devDir, in numbering order.
QStringList scanDevices(const QString &devDir = QStringLiteral("/dev"));

// Number -> device. Malformed reservation entries (no "=", a number outside 1..256, an empty
// path) are ignored; for a number given twice the first entry counts. A reserved device is not
// numbered again among the others.
QMap<int, QString> assign(const QStringList &devices, const QString &reservations);

// The device that port number `portNum` stands for on this machine now (devices under /dev and
// the KELVO_COM_PORTS environment variable), or an empty string when there is none.
QString systemDevice(int portNum);

} // namespace ComPorts

} // namespace kelvo
