#pragma once

#include <QString>

namespace kelvo {

// Why a serial line does not run as asked: which setting, the value asked (in its command-line
// word) and what stood against it. Three parties can refuse: no serial line can carry the value
// at all, the driver turns the setting down (reported holds its own words, or "not taken"), or
// the device takes it and runs with another value (reported holds that value).
struct SerialRefusal {
    enum class Setting { BaudRate, DataBits, StopBits, Parity, FlowControl };
    enum class By { Line, Driver, Device };

    Setting setting;
    By by;
    QString asked;
    QString reported;

    // "a serial line cannot carry 4 data bits", "1.5 stop bits need 5 data bits",
    // "parity: asked even (not taken)", "data bits: asked 7, device reports 8".
    QString message() const;
    // "baud rate", "data bits", "stop bits", "parity", "flow control".
    static QString settingText(Setting setting);
};

} // namespace kelvo
