/*
 * Decides whether a growing count is due to be told again and, if so, returns how much it grew and
 * records the notice.
 */
#include "common/count_notice.h"

std::int64_t CountNoticeDue(CountNotice& notice, std::int64_t count, std::int64_t nowMs)
{
    if (count <= notice.told)
        return 0;
    if (notice.toldAtMs != INT64_MIN && nowMs - notice.toldAtMs < COUNT_NOTICE_INTERVAL_MS)
        return 0;
    const std::int64_t since = count - notice.told;
    notice.told = count;
    notice.toldAtMs = nowMs;
    return since;
}
