#pragma once

#include <QString>
#include <sys/types.h>

namespace kelvo {

// Opens a file the user named for reading it whole or for appending to it, without ever waiting
// in open(): a named pipe nobody writes to, or a device that waits for a carrier, would hang the
// window's thread there. Only a regular file is taken (or, with O_CREAT in flags, one that does
// not exist yet): the rest never ends (/dev/zero, a pipe) or is no file to keep a log in.
//
// Returns the descriptor, set to block again, or -1 with *why holding the reason the user is
// shown: the system's words, or which kind of file it is, and errno the system's number (EISDIR
// for a folder; 0 for another kind of file, which has no number of its own).
int openRegularFile(const QString &path, int flags, mode_t mode, QString *why);

} // namespace kelvo
