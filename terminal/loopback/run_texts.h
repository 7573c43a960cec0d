#pragma once

#include "loopback/run_record.h"

#include <QString>

// The words every report of a loopback run uses for its serial line, its network side and its
// directions, from the records, so that the text, the station table and the HTML report name
// a setting alike.
namespace kelvo::RunTexts {

// A text as a terminal line can show it: a control character (a NUL from a plan cell, an escape
// in a converter's name) as \xNN, so that a name cannot move the cursor or clear the screen.
QString printable(const QString &text);
// "8N1": data bits, parity letter, stop bits.
QString frameText(const SerialRecord &s);
// "115200 baud 8N1, flow control none"
QString lineText(const SerialRecord &s);
// "115200 8N1", and the flow control when there is one: "115200 8N1 rtscts"
QString shortLineText(const SerialRecord &s);
// "Com1 (/dev/ttyS0)": the port as asked, and the device when that says more.
QString serialText(const SerialRecord &s);

// "TCP client to 192.168.0.200:2051", "TCP server on port 2050", "UDP to h:p, receiving on
// port 2050"
QString networkText(const NetworkRecord &n);
// The plan cell's form: "tcp-client:192.168.0.200:2051", "tcp-server:2050",
// "udp:192.168.0.200:2051"; withLocalPort adds " (local 2050)" to a UDP one.
enum class LocalPort { Left, Shown };
QString networkCell(const NetworkRecord &n, LocalPort local = LocalPort::Left);

// "A to B", "B to A"
QString directionTitle(const QString &direction);
// "A to B (serial to network)", "B to A (network to serial)"
QString directionHeading(const QString &direction);

// "PASS" or "FAIL"
QString verdictWord(bool passed);
// A direction's: "PASS", "FAIL" or "INTERRUPTED"
QString verdictWord(const DirectionRecord &d);

} // namespace kelvo::RunTexts
