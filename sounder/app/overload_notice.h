#pragma once

// Live capture that falls behind loses buffers; the operator hears of it while
// it happens, at most once a minute (CountNotice).

#include <cstdint>
#include <string>

#include "common/count_notice.h"

using OverloadNotice = CountNotice;  // the count: capture bytes lost

// The line to print now, or an empty string: when more bytes were lost than
// last told and a minute has passed since the last notice.
std::string OverloadNoticeLine(OverloadNotice& notice, std::int64_t lostBytes, std::int64_t nowMs);
