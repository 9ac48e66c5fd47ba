/*
 * Formats the underrun notice from the count CountNoticeDue returns, with singular or plural
 * wording.
 */
#include "beacon/underrun_notice.h"

std::string UnderrunNoticeLine(UnderrunNotice& notice, std::int64_t underruns, std::int64_t nowMs)
{
    const std::int64_t since = CountNoticeDue(notice, underruns, nowMs);
    // Zero means no line now; e.g. since 3 with 10 in all reads "3 times since the last notice, 10
    // in all".
    if (since == 0)
        return {};
    return "the sound server ran out of beacon samples " + std::to_string(since) + (since == 1 ? " time" : " times") +
           " since the last notice, " + std::to_string(underruns) + " in all (a gap on the air each time)";
}
