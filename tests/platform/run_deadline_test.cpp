// The end of an unattended run, waited out in steps on a fake clock: a month
// is a normal campaign, and a 32-bit millisecond timer holds only 24.8 days.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/run_deadline.h"

namespace {

struct Waited {
    double endedAt = 0.0;  // fake clock when the end came due [s]
    long steps = 0;        // timer waits taken
    int longestMs = 0;     // longest single wait [ms]
};

// Runs the waits as a timer would, each one firing `lateMs` after it was due.
Waited WaitOut(double startSeconds, double afterSeconds, double lateMs)
{
    RunDeadline deadline;
    InitRunDeadline(deadline, startSeconds, afterSeconds);
    Waited w;
    double now = startSeconds;
    for (int waitMs = RunDeadlineWaitMs(deadline, now); waitMs > 0; waitMs = RunDeadlineWaitMs(deadline, now)) {
        EXPECT_LE(waitMs, kRunDeadlineStepMs);
        w.longestMs = std::max(w.longestMs, waitMs);
        now += (waitMs + lateMs) / 1000.0;
        if (++w.steps > 100000)
            break;
    }
    w.endedAt = now;
    return w;
}

}  // namespace

TEST(RunDeadline, EndsOnTimeForAnyLengthInStepsATimerTakes)
{
    struct Case {
        double seconds;  // --quit-after
        double lateMs;   // how late each timer fires
    };
    const Case cases[] = {
        {0.0, 0.0},          {0.3, 0.0},          {1.0, 0.4},
        {3600.0, 0.0},       {2147483.0, 0.0},  // just under the 32-bit millisecond limit
        {2147484.0, 0.0},                       // just over it: the value that never fired
        {30 * 86400.0, 0.0}, {30 * 86400.0, 7.0}, {400 * 86400.0, 0.0},
    };
    const double start = 12345.678;  // a monotonic clock does not start at 0
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, timer " << c.lateMs << " ms late");
        const Waited w = WaitOut(start, c.seconds, c.lateMs);
        // Never early; late by no more than one millisecond of rounding and one step's lateness.
        EXPECT_GE(w.endedAt, start + c.seconds - 1e-9);
        EXPECT_LE(w.endedAt, start + c.seconds + 0.001 + c.lateMs / 1000.0 + 1e-6);
        EXPECT_EQ(w.longestMs > 0, c.seconds > 0);
        // One step an hour (and the last part): 721 for 30 days.
        const long hourSteps = static_cast<long>(std::ceil(c.seconds / 3600.0));
        if (c.lateMs == 0)
            EXPECT_EQ(w.steps, hourSteps);
        else
            EXPECT_LE(w.steps, hourSteps);
    }
}

TEST(RunDeadline, AHugeOrNeverEndingTimeWaitsAnHourAtATime)
{
    for (double seconds : {1e12, 1e300, static_cast<double>(INFINITY)}) {
        RunDeadline deadline;
        InitRunDeadline(deadline, 5.0, seconds);
        EXPECT_EQ(RunDeadlineWaitMs(deadline, 5.0), kRunDeadlineStepMs) << seconds;
        EXPECT_EQ(RunDeadlineWaitMs(deadline, 5.0 + 86400.0 * 365), kRunDeadlineStepMs) << seconds;
    }
}

TEST(RunDeadline, AClockPastTheEndIsDueAndAFractionOfAMillisecondIsWaited)
{
    RunDeadline deadline;
    InitRunDeadline(deadline, 100.0, 10.0);
    EXPECT_EQ(RunDeadlineWaitMs(deadline, 110.0), 0);
    EXPECT_EQ(RunDeadlineWaitMs(deadline, 200.0), 0);
    EXPECT_EQ(RunDeadlineWaitMs(deadline, 109.9999), 1);
    EXPECT_EQ(RunDeadlineWaitMs(deadline, 108.5), 1500);
}
