#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kelvo {

// A plan or a run's JSON Lines is read whole; a device (/dev/zero), a pipe or a file far larger
// than any rack's would be read until memory runs out. Both are held to an ordinary file of at
// most this many bytes.
inline constexpr qint64 kMaxInputFileBytes = qint64(64) << 20;
// A run's JSON Lines is read a line at a time and never held whole; what it costs is the
// report's part of each repetition. 256 converters over 8 hours write about 0.7 GB.
inline constexpr qint64 kMaxRecordFileBytes = qint64(4) << 30;

// What is wrong with an input file already open for reading, as the end of a message ("not a
// regular file", "larger than 64 MiB"); empty when it may be read whole.
QString inputFileProblem(const QFile &file, qint64 maxBytes = kMaxInputFileBytes);

struct InputFile {
    QByteArray content;
    QString error; // "cannot read the plan rack.csv: not a regular file"
    bool ok() const { return error.isEmpty(); }
};

// Opens and reads the file whole when it is an ordinary file of at most maxBytes. what names
// it in the error ("the plan").
InputFile readInputFile(const QString &path, const QString &what,
                        qint64 maxBytes = kMaxInputFileBytes);

} // namespace kelvo
