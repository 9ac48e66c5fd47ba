/*
 * Turns the running count of lost capture bytes into an operator line, or an empty string when
 * CountNoticeDue returns zero.
 */
#include "sounder/app/overload_notice.h"

std::string OverloadNoticeLine(OverloadNotice& notice, std::int64_t lostBytes, std::int64_t nowMs)
{
    const std::int64_t since = CountNoticeDue(notice, lostBytes, nowMs);
    if (since == 0)
        return {};
    return "processing falls behind capture: " + std::to_string(since) + " capture bytes lost since the last notice, " +
           std::to_string(lostBytes) + " in all";
}
