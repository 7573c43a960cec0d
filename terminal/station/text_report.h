#pragma once

#include "station/log.h"

#include <QString>

namespace kelvo {

// The plan's verdict for people: one line per converter (name, serial, network, each
// direction's PASS or FAIL with its bytes, throughput and line share, the first difference),
// then how many converters passed. Made from the run's own lines, as the HTML report is.
class StationReport {
public:
    static QString text(const StationLog &log);
};

} // namespace kelvo
