#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kelvo {

// Turns every line break (CR LF, a lone CR, a lone LF) into CR LF. Every other byte stays.
QByteArray toCrLf(QByteArrayView data);

// Reads the whole file as bytes with its line breaks made CR LF. Throws TerminalError with
// "Cannot open file \"<full path>\". <reason>" when the file cannot be opened or read.
QByteArray loadFileAsCrLf(const QString &path);

} // namespace kelvo
