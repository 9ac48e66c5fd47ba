#pragma once

// A count that grows while something goes wrong (capture bytes lost, the
// beacon's output run empty), told while it happens and not only at exit, but
// at most once a minute, so that a program left running for months neither
// hides it nor fills its terminal or journal.

#include <cstdint>

inline constexpr std::int64_t COUNT_NOTICE_INTERVAL_MS = 60000;

struct CountNotice {
    std::int64_t told = 0;              // the count already told of
    std::int64_t toldAtMs = INT64_MIN;  // steady-clock time of the last notice [ms]; none yet
};

// How much the count grew since the last notice when one is due at `nowMs`
// (the count is above the one told and a minute has passed since the last
// notice), and then the notice is taken as told; 0 when none is due.
std::int64_t CountNoticeDue(CountNotice& notice, std::int64_t count, std::int64_t nowMs);
