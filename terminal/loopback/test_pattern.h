#pragma once

#include "loopback/loopback_options.h"

#include <QByteArray>

namespace kelvo {

// The bytes one direction of one repetition sends. The same options, seed, repetition and
// direction always give the same bytes, and the two directions never send the same stream, so
// a path that turns one side's bytes back to it cannot pass.
//
// random: the first 256 bytes (254 under XON/XOFF) are every byte value once in a shuffled
// order, the rest are drawn from the same values; under XON/XOFF flow control 0x11 and 0x13
// never appear, as the line would take them for flow control. With fewer than 8 data bits only
// the values the line can carry take part (0 to 127 with 7, and so on).
// text: numbered printable lines ending in CR LF, easy to read in a report's hex; with 5 or 6
// data bits each byte keeps only the bits the line carries.
QByteArray testPattern(const LoopbackOptions &options, int repetition,
                       LoopbackOptions::Direction direction);

} // namespace kelvo
