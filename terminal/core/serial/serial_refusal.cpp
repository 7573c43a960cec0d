/*
 * Words a refused serial setting as one line of text, its form chosen by which party refused.
 */
#include "core/serial/serial_refusal.h"

namespace kelvo {

QString SerialRefusal::settingText(Setting setting)
{
    switch (setting) {
    case Setting::BaudRate:
        return QStringLiteral("baud rate");
    case Setting::DataBits:
        return QStringLiteral("data bits");
    case Setting::StopBits:
        return QStringLiteral("stop bits");
    case Setting::Parity:
        return QStringLiteral("parity");
    case Setting::FlowControl:
        // Leaves the switch for the shared return, so a value outside the enum still yields a
        // text.
        break;
    }
    return QStringLiteral("flow control");
}

QString SerialRefusal::message() const
{
    switch (by) {
    case By::Line:
        // The only values no line carries: 4 data bits, and 1.5 stop bits without 5 data bits.
        if (setting == Setting::StopBits)
            return QStringLiteral("%1 stop bits need 5 data bits").arg(asked);
        // Both texts go into a single arg() call, so a percent sequence inside asked is not taken
        // for a placeholder.
        return QStringLiteral("a serial line cannot carry %1 %2").arg(asked, settingText(setting));
    case By::Driver:
        return QStringLiteral("%1: asked %2 (%3)").arg(settingText(setting), asked, reported);
    case By::Device:
        break;
    }
    return QStringLiteral("%1: asked %2, device reports %3")
        .arg(settingText(setting), asked, reported);
}

} // namespace kelvo
