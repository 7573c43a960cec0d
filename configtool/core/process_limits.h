#pragma once

#include <QString>

namespace tqv {

// What each of the tool's programs settles with the system before it starts: its descriptor
// limit, the file-size signal, and whether there is room for the window toolkit at all.
namespace ProcessLimits {

// Descriptors a window needs beyond what is open at start: the toolkit's wake-up pipes, the
// display connection, the two endpoints, fonts being read, and room to spare.
inline constexpr int kWindowDescriptors = 32;
// Address space a window needs beyond what is mapped at start: the toolkit's threads (each
// with its stack and its own malloc arena of 64 MiB), its plug-ins, fonts and the window's
// buffers. On a display the window maps about 590 MiB beyond its start; with less, whether a
// thread of the toolkit still gets its stack depends on who asks first.
inline constexpr qint64 kWindowAddressSpace = qint64(640) << 20;

// Nothing here uses select(), so the soft descriptor limit goes up to the hard one: room for
// sockets, files and the display's buffers that a low default would refuse.
void raiseDescriptorLimit();

// A write past the file-size limit (ulimit -f) then fails with EFBIG, which the writer reports
// like a full disk, instead of the signal killing the program with its output half written.
void ignoreFileSizeSignal();

// Empty when a window can start; otherwise one line that says what is short. The toolkit
// cannot fail gracefully here: without descriptors it aborts, without memory it hangs with a
// blank box. Call it after raiseDescriptorLimit() and before the application object.
QString windowShortfall();

// How many more descriptors this process can open, counting up to at most `wanted`.
int freeDescriptors(int wanted);
// Whether `bytes` more of address space can be mapped now (and it is unmapped again).
bool addressSpaceFree(qint64 bytes);

} // namespace ProcessLimits

} // namespace tqv
