#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace kelvo {

// kelvo-loopback's exit status when it could not run: a usage error, or a side that would not
// open. 0 is a pass, 1 a failure.
inline constexpr int kCannotRun = 2;

// Writes the bytes whole and flushes; false when the stream would not take them.
bool write(FILE *stream, const QByteArray &bytes);
bool write(FILE *stream, const QString &text);

// Standard output: the bytes whole, or "kelvo-loopback: cannot write to standard output: WHY"
// on standard error and false, so that a report cut short never counts as written.
bool writeOutput(const QByteArray &bytes);

// "kelvo-loopback: TEXT (see --help)" on standard error; returns kCannotRun.
int usage(const QString &text);
// "kelvo-loopback: TEXT" on standard error; returns kCannotRun.
int cannot(const QString &text);

} // namespace kelvo
