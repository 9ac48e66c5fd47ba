#pragma once

// The end of an unattended run (--quit-after), counted on a monotonic clock.
// A toolkit timer takes a signed 32-bit count of milliseconds (24.8 days at
// most), and a campaign runs for months: the wait is taken in steps of at
// most an hour, each one measured afresh from the clock, so the run ends on
// time however long it is and a late step is made up by the next.

struct RunDeadline {
    double endSeconds = 0.0;  // monotonic clock reading at which the run ends [s]; +inf: never
};

// The longest single wait [ms]: an hour, far inside a 32-bit timer interval.
constexpr int kRunDeadlineStepMs = 3600 * 1000;

// The run ends `afterSeconds` (>= 0) after the clock reads `nowSeconds`.
void InitRunDeadline(RunDeadline& deadline, double nowSeconds, double afterSeconds);
// The next wait [ms], 1 to kRunDeadlineStepMs, with the clock at `nowSeconds`;
// 0 once the end is due. Never ends early: a part of a millisecond left is one.
int RunDeadlineWaitMs(const RunDeadline& deadline, double nowSeconds);
// The monotonic clock [s] (steady_clock).
double MonotonicSeconds();
