#pragma once

#include <QStringList>

namespace kelvo {

// kelvo-loopback as a test station: a plan of converters at once, for a time or a count, with
// JSON Lines as it goes and an HTML report at the end (or afterwards, from the JSON Lines).
// Reads its options, runs, writes, and returns the exit status: 0 everything passed, 1
// something failed, 2 the test could not run at all (nothing was run then).
class StationCommand {
public:
    static bool wanted(const QStringList &arguments);
    static int run(const QStringList &arguments);
};

} // namespace kelvo
