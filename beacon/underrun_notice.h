#pragma once

// The sound server found the beacon's output empty (a gap on the air): said
// while it happens, on standard error, at most once a minute (CountNotice).

#include <cstdint>
#include <string>

#include "common/count_notice.h"

using UnderrunNotice = CountNotice;  // the count: underruns

// The line to print now, or an empty string: when there were more underruns
// than last told and a minute has passed since the last notice.
std::string UnderrunNoticeLine(UnderrunNotice& notice, std::int64_t underruns, std::int64_t nowMs);
