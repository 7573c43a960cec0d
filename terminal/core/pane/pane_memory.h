#pragma once

#include <QByteArray>

namespace kelvo {

// Where the memory of the panes' pieces comes from, and how it goes back.
//
// Empty pieces are made ready ahead by a thread of their own: fresh memory is slow on first touch
// (a page fault per page, and on virtual machines with shadow page tables a trip to the host as
// well), slower than the copy that fills it. Done on the user-interface thread, a flood of data
// would spend most of its time there; a few pieces made ready on another core take that off the
// thread that receives. The thread starts with the first piece taken, or with setUp().
//
// main() calls setUp() once, before anything else allocates: from then on every big allocation is
// mapped on its own, so freeing a flooded pane hands its memory back to the system at once.
namespace PaneMemory {
void setUp();
// An empty byte array with room for at least `capacity` bytes.
QByteArray takePiece(qsizetype capacity);
// The same, or a null byte array when taking it would leave the program short of memory (see
// MemoryHeadroom), or it cannot be had at all.
QByteArray tryTakePiece(qsizetype capacity);
} // namespace PaneMemory

} // namespace kelvo
