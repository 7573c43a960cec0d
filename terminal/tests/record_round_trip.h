#pragma once

// A station's record line read as the record of its kind and written again: what a record
// writes must be what it read, for the tests and the fuzzer alike.

#include "station/record.h"

#include <QJsonObject>

namespace kelvo {

inline QJsonObject writtenAgain(const QJsonObject &line)
{
    switch (lineType(line)) {
    case LineType::RunStart:
        return RunStartRecord::fromJson(line).toJson();
    case LineType::Repetition:
        return RepetitionRecord::fromJson(line).toJson();
    case LineType::CannotRun:
        return CannotRunRecord::fromJson(line).toJson();
    case LineType::RowSummary:
        return RowSummaryRecord::fromJson(line).toJson();
    case LineType::RunEnd:
        return RunEndRecord::fromJson(line).toJson();
    case LineType::Unknown:
        break;
    }
    return {};
}

} // namespace kelvo
