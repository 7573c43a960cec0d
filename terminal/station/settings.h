#pragma once

#include <QString>
#include <QtGlobal>

namespace kelvo {

// What a whole station run is asked to do beyond each row's own options. The command line's
// station options land here directly.
struct StationSettings {
    QString planFile; // the plan's file name, as the records give it
    quint64 seed = 0;
    double durationSeconds = 0; // 0: each row runs its --repeat count
    bool stopOnFail = false;    // a row ends at its first failed repetition
    QString version;
};

} // namespace kelvo
