#include "platform/run_deadline.h"

#include <chrono>
#include <cmath>

void InitRunDeadline(RunDeadline& deadline, double nowSeconds, double afterSeconds)
{
    deadline.endSeconds = nowSeconds + afterSeconds;
}

int RunDeadlineWaitMs(const RunDeadline& deadline, double nowSeconds)
{
    const double leftMs = (deadline.endSeconds - nowSeconds) * 1000.0;
    if (!(leftMs > 0.0))
        return 0;
    // Compared as a double first: a left time of 1e300 s must not be converted.
    if (leftMs >= kRunDeadlineStepMs)
        return kRunDeadlineStepMs;
    return static_cast<int>(std::ceil(leftMs));
}

double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
