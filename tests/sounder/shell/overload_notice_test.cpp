// Lost capture buffers are told while they happen, but at most once a minute.
#include <gtest/gtest.h>

#include "sounder/app/overload_notice.h"

TEST(OverloadNotice, AtMostOnceAMinuteAndOnlyWhenMoreWasLost)
{
    struct Step {
        std::int64_t lostBytes;
        std::int64_t nowMs;
        const char* line;  // empty: nothing told
    };
    const Step steps[] = {
        {0, 0, ""},
        {4096, 1000, "processing falls behind capture: 4096 capture bytes lost since the last notice, 4096 in all"},
        {8192, 2000, ""},   // within the minute
        {8192, 60999, ""},  // still within it
        {12288, 61000, "processing falls behind capture: 8192 capture bytes lost since the last notice, 12288 in all"},
        {12288, 500000, ""},  // nothing more lost
        {12289, 500001, "processing falls behind capture: 1 capture bytes lost since the last notice, 12289 in all"},
    };
    OverloadNotice notice;
    for (const Step& step : steps)
        EXPECT_EQ(OverloadNoticeLine(notice, step.lostBytes, step.nowMs), step.line)
            << step.lostBytes << " bytes at " << step.nowMs << " ms";
}
