#pragma once

// Live capture that falls behind loses buffers; the operator hears of it while
// it happens, not only at exit, but at most once a minute so that a receiver
// left running for days does not fill its terminal or journal.

#include <cstdint>
#include <string>

inline constexpr std::int64_t OVERLOAD_NOTICE_INTERVAL_MS = 60000;

struct OverloadNotice {
    std::int64_t toldBytes = 0;         // lost capture bytes already told of
    std::int64_t toldAtMs = INT64_MIN;  // steady-clock time of the last notice [ms]; none yet
};

// The line to print now, or an empty string: when more bytes were lost than
// last told and a minute has passed since the last notice.
std::string OverloadNoticeLine(OverloadNotice& notice, std::int64_t lostBytes, std::int64_t nowMs);
