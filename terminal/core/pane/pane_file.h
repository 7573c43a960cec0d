#pragma once

#include <QString>

namespace kelvo {

class PaneModel;

// Writes the pane's exact bytes to the file at `path`. A regular file (or a new one) is written
// beside it and renamed into place only when complete, so a failed save leaves no partial file and
// an existing file untouched. Anything else that already exists under the name (a device, a pipe)
// is written directly and never removed. Throws TerminalError with
// "Cannot save file \"<full path>\". <reason>" on failure.
void savePaneBytes(const PaneModel &pane, const QString &path);

} // namespace kelvo
