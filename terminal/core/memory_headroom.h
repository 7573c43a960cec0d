#pragma once

#include <QtGlobal>

namespace kelvo {

// Whether the process could still take `bytes` more and keep a margin for everything else it
// needs to go on: threads that Qt starts while it paints (a stack each), the view, the boxes.
// Without the margin, a pane that took memory until an allocation failed would leave the program
// nothing to show that, or to start the thread a paint waits for.
//
// Asked by mapping that much address space (writable, untouched) and handing it back: that is
// what a memory limit (ulimit -v) and a strict commit limit count. Costs two system calls.
namespace MemoryHeadroom {
inline constexpr qsizetype kMargin = qsizetype(128) << 20;
bool leaves(qsizetype bytes);
} // namespace MemoryHeadroom

} // namespace kelvo
