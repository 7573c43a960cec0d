#pragma once

#include "core/serial/serial_refusal.h"
#include "core/serial/serial_settings.h"

#include <optional>

namespace kelvo {

// What a serial line runs with, in the terms the settings boxes use. Drivers take settings they
// cannot honour without a word (a pseudo-terminal always runs 8 data bits without a parity bit;
// some UARTs swap a rate they cannot make for another), so the port is configured and then the
// line is read back from the device and compared with what was asked.
struct LineSettings {
    qint32 baudrate = 0; // bits per second, output side
    int dataBits = 8;
    bool twoStopBits = false; // also 1.5 stop bits, which a UART gives with 5 data bits
    Parity parity = Parity::paNone;
    bool hardwareFlow = false; // RTS/CTS
    bool softwareFlow = false; // XON/XOFF, on input or output

    bool operator==(const LineSettings &) const = default;
};

namespace SerialLine {

// What the terminal asks for: the settings as they are, with their flow control (the window's
// is always none).
LineSettings asked(const SerialSettings &settings);
// The line as the device reports it now, or nothing when it cannot be read.
std::optional<LineSettings> readBack(int fd);
// Everything as asked; a rate within kRateTolerancePercent of the one asked still counts as
// taken, since a driver may report the rate its divider really makes.
bool taken(const LineSettings &asked, const LineSettings &actual);
// The first setting that was not taken, refused by the device; nothing when everything was.
std::optional<SerialRefusal> refusal(const LineSettings &asked, const LineSettings &actual);
// That refusal's message, as "flow control: asked rtscts, device reports none"; empty when
// everything was taken.
QString difference(const LineSettings &asked, const LineSettings &actual);

constexpr int kRateTolerancePercent = 1;

} // namespace SerialLine

} // namespace kelvo
