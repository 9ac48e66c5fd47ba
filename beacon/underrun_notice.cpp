#include "beacon/underrun_notice.h"

std::string UnderrunNoticeLine(UnderrunNotice& notice, std::int64_t underruns, std::int64_t nowMs)
{
    if (underruns <= notice.toldUnderruns)
        return {};
    if (notice.toldAtMs != INT64_MIN && nowMs - notice.toldAtMs < UNDERRUN_NOTICE_INTERVAL_MS)
        return {};
    const std::int64_t since = underruns - notice.toldUnderruns;
    notice.toldUnderruns = underruns;
    notice.toldAtMs = nowMs;
    return "the sound server ran out of beacon samples " + std::to_string(since) + (since == 1 ? " time" : " times") +
           " since the last notice, " + std::to_string(underruns) + " in all (a gap on the air each time)";
}
