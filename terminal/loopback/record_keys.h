#pragma once

#include <QLatin1String>

// Every key of kelvo-loopback's JSON and JSON Lines, in one place. They are a promise to the
// scripts that read `--format json`/`jsonl` and to the reports made from old files: a key here
// is never renamed, and a new one is only ever added.
namespace kelvo::key {

// A line's kind in a JSON Lines file, and its values.
inline constexpr QLatin1String kType{"type"};
inline constexpr QLatin1String kRunStart{"run_start"};
inline constexpr QLatin1String kRepetitionLine{"repetition"};
inline constexpr QLatin1String kCannotRunLine{"cannot_run"};
inline constexpr QLatin1String kRowSummaryLine{"row_summary"};
inline constexpr QLatin1String kRunEnd{"run_end"};

// The serial side.
inline constexpr QLatin1String kSerial{"serial"};
inline constexpr QLatin1String kPort{"port"};
inline constexpr QLatin1String kDevice{"device"};
inline constexpr QLatin1String kBaud{"baud"};
inline constexpr QLatin1String kDataBits{"data_bits"};
inline constexpr QLatin1String kParity{"parity"};
inline constexpr QLatin1String kStopBits{"stop_bits"};
inline constexpr QLatin1String kFlow{"flow"};
inline constexpr QLatin1String kBitsPerCharacter{"bits_per_character"};
inline constexpr QLatin1String kLineBytesPerSecond{"line_bytes_per_second"};

// The network side (kPort is its remote port).
inline constexpr QLatin1String kNetwork{"network"};
inline constexpr QLatin1String kPartner{"partner"}; // a cabled pair's side A: name and network
inline constexpr QLatin1String kMode{"mode"};
inline constexpr QLatin1String kHost{"host"};
inline constexpr QLatin1String kLocalPort{"local_port"};

// What a test is asked to do.
inline constexpr QLatin1String kBytes{"bytes"};
inline constexpr QLatin1String kDirection{"direction"};
inline constexpr QLatin1String kPattern{"pattern"};
inline constexpr QLatin1String kSeed{"seed"};
inline constexpr QLatin1String kTimeoutSeconds{"timeout_seconds"};
inline constexpr QLatin1String kIdleSeconds{"idle_seconds"};
inline constexpr QLatin1String kRepeat{"repeat"};

// One direction of one repetition.
inline constexpr QLatin1String kBytesSent{"bytes_sent"};
inline constexpr QLatin1String kBytesReceived{"bytes_received"};
inline constexpr QLatin1String kSeconds{"seconds"};
inline constexpr QLatin1String kThroughput{"throughput_bytes_per_second"};
inline constexpr QLatin1String kLineShare{"line_share"};
inline constexpr QLatin1String kFirstByteSeconds{"first_byte_seconds"};
inline constexpr QLatin1String kFirstDifference{"first_difference"};
inline constexpr QLatin1String kOffset{"offset"};
inline constexpr QLatin1String kContextOffset{"context_offset"};
inline constexpr QLatin1String kExpected{"expected"};
inline constexpr QLatin1String kReceived{"received"};
inline constexpr QLatin1String kBytesMissing{"bytes_missing"};
inline constexpr QLatin1String kBytesExtra{"bytes_extra"};
inline constexpr QLatin1String kBytesChanged{"bytes_changed"};
inline constexpr QLatin1String kEndedBy{"ended_by"};
inline constexpr QLatin1String kTimedOut{"timed_out"};
inline constexpr QLatin1String kSideLost{"side_lost"};
inline constexpr QLatin1String kLongestGapSeconds{"longest_gap_seconds"};
// The direction came faster than its line can carry (not a real UART); files written before
// it was added do not hold it.
inline constexpr QLatin1String kFasterThanLine{"faster_than_line"};
inline constexpr QLatin1String kPassed{"passed"};

// A repetition.
inline constexpr QLatin1String kRepetition{"repetition"};
inline constexpr QLatin1String kRepetitions{"repetitions"};
inline constexpr QLatin1String kDirections{"directions"};
inline constexpr QLatin1String kStopped{"stopped"};
inline constexpr QLatin1String kInterrupted{"interrupted"};
inline constexpr QLatin1String kStartSeconds{"start_seconds"};
inline constexpr QLatin1String kEndSeconds{"end_seconds"};

// A station run and its rows.
inline constexpr QLatin1String kTool{"tool"};
inline constexpr QLatin1String kVersion{"version"};
inline constexpr QLatin1String kStarted{"started"};
inline constexpr QLatin1String kEnded{"ended"};
inline constexpr QLatin1String kPlan{"plan"};
inline constexpr QLatin1String kDurationSeconds{"duration_seconds"};
inline constexpr QLatin1String kStopOnFail{"stop_on_fail"};
inline constexpr QLatin1String kRows{"rows"};
inline constexpr QLatin1String kRow{"row"};
inline constexpr QLatin1String kName{"name"};
inline constexpr QLatin1String kLine{"line"};
inline constexpr QLatin1String kReason{"reason"};
inline constexpr QLatin1String kCannotRun{"cannot_run"};
inline constexpr QLatin1String kRowsPassed{"rows_passed"};
// Rows are tests; a cabled pair is one test of two converters. Files written before these were
// added do not hold them.
inline constexpr QLatin1String kConverters{"converters"};
inline constexpr QLatin1String kConvertersPassed{"converters_passed"};

// A row's summary.
inline constexpr QLatin1String kRepetitionsPassed{"repetitions_passed"};
inline constexpr QLatin1String kRepetitionsFailed{"repetitions_failed"};
inline constexpr QLatin1String kRepetitionsInterrupted{"repetitions_interrupted"};
inline constexpr QLatin1String kThroughputLowest{"throughput_lowest"};
inline constexpr QLatin1String kThroughputMean{"throughput_mean"};
inline constexpr QLatin1String kLineShareLowest{"line_share_lowest"};
inline constexpr QLatin1String kLineShareMean{"line_share_mean"};
inline constexpr QLatin1String kFirstFailure{"first_failure"};

} // namespace kelvo::key
