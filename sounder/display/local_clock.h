#pragma once

#include <string>

// The local wall-clock time of the time-axis labels. The receiver reads the
// system clock; tests put in a clock of their own so labels are predictable.
struct ClockTime {
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..60 (a leap second reads 60)
};

struct LocalClock {
    ClockTime (*read)(const void* context) = nullptr;  // nullptr: the system's local time
    const void* context = nullptr;                     // handed to `read`
};

ClockTime ReadSystemLocalTime();
ClockTime ReadLocalClock(const LocalClock& clock);
// "hh:mm:ss", 24-hour clock, two digits each; fields outside their range are
// limited to it.
std::string FormatClockTime(ClockTime time);
