#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdio>

namespace kelvo {

// A report file is written whole or not at all: into a new file beside it, every byte
// written (a short write is followed by another, so that a full disk gives its own reason),
// flushed to the disk, closed, and only then renamed over the name. On failure the name keeps
// what it held and why says what went wrong. Something that is not a regular file (a device,
// a pipe) is written directly and never removed.
bool writeWholeFile(const QString &path, QByteArrayView bytes, QString *why);

// Writes to standard output or standard error and flushes: false, with the system's reason in
// why, when not every byte got out (a full disk, a closed pipe).
bool writeStream(FILE *stream, QByteArrayView bytes, QString *why = nullptr);

} // namespace kelvo
