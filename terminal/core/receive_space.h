#pragma once

#include <QtGlobal>
#include <functional>
#include <span>

class QObject;

namespace kelvo {

// Memory a channel may read into, lent by whoever keeps the received bytes. A pane lends the free
// end of its last piece, so that what arrives is copied by the kernel and by nobody else: the
// channel reads into lend(), hands on a view of what it read there exactly as it would a view of
// its own buffer, and gives the memory back once that is done. The keeper that is handed a view
// of the very memory it lent takes the bytes where they are.
class ReceiveSpace {
public:
    virtual ~ReceiveSpace() = default;
    // Room to read into, or an empty span when there is none just now (another read holds it):
    // the channel then reads into its own buffer.
    virtual std::span<char> lend() = 0;
    // The channel is done with what lend() returned (whether or not it read anything into it).
    virtual void giveBack() = 0;
    // No memory could be had for more: lend() gives nothing, and the channel stops reading, so
    // that its peer is held back (by TCP, by a serial line's flow control or the kernel's buffer)
    // rather than its bytes taken and lost.
    virtual bool isFull() const { return false; }
    // Runs fn once, in context's thread, when a full keeper has room again.
    virtual void whenRoom(QObject *context, std::function<void()> fn)
    {
        Q_UNUSED(context);
        Q_UNUSED(fn);
    }
};

} // namespace kelvo
