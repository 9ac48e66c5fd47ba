#include "sounder/app/overload_notice.h"

std::string OverloadNoticeLine(OverloadNotice& notice, std::int64_t lostBytes, std::int64_t nowMs)
{
    if (lostBytes <= notice.toldBytes)
        return {};
    if (notice.toldAtMs != INT64_MIN && nowMs - notice.toldAtMs < OVERLOAD_NOTICE_INTERVAL_MS)
        return {};
    const std::int64_t since = lostBytes - notice.toldBytes;
    notice.toldBytes = lostBytes;
    notice.toldAtMs = nowMs;
    return "processing falls behind capture: " + std::to_string(since) + " capture bytes lost since the last notice, " +
           std::to_string(lostBytes) + " in all";
}
