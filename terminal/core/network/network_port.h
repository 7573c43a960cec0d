#pragma once

#include <QString>
#include <optional>

namespace kelvo {

// Reads a port number typed by the user: leading blanks, an optional sign, then decimal digits
// or hexadecimal ones after "$" or "0x". Anything else, or a number outside 0..65535, gives
// nothing, so the caller can refuse the text as a whole.
std::optional<quint16> portFromText(const QString &text);

} // namespace kelvo
