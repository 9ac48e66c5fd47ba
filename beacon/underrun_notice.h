#pragma once

// The sound server found the beacon's output empty (a gap on the air): said
// while it happens, on standard error, at most once a minute, so that a beacon
// left running for months neither hides its gaps nor fills its journal.

#include <cstdint>
#include <string>

inline constexpr std::int64_t UNDERRUN_NOTICE_INTERVAL_MS = 60000;

struct UnderrunNotice {
    std::int64_t toldUnderruns = 0;     // underruns already told of
    std::int64_t toldAtMs = INT64_MIN;  // steady-clock time of the last notice [ms]; none yet
};

// The line to print now, or an empty string: when there were more underruns
// than last told and a minute has passed since the last notice.
std::string UnderrunNoticeLine(UnderrunNotice& notice, std::int64_t underruns, std::int64_t nowMs);
