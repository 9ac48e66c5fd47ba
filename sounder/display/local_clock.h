#pragma once

#include <cstdint>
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

// A replay's labels show the recording's own time, not the wall clock of a
// replay that may run many times faster: the time at the end of the block
// being drawn, counted from the recording's start, plus the time of day it
// began when the file tells (otherwise the labels read elapsed time).
struct RecordingClock {
    double startSecondsOfDay = 0.0;             // [s] since midnight; 0: labels show elapsed time
    double secondsPerBlock = 0.0;               // samples per block / sample rate [s]
    const std::int64_t* blocksDrawn = nullptr;  // blocks drawn before the one being drawn
};

// A clock that reads `recording`, which must outlive it.
LocalClock RecordingLocalClock(const RecordingClock& recording);
// The time of day `seconds` after midnight, wrapping every 24 hours.
ClockTime ClockTimeOfDay(double seconds);
// Seconds after local midnight of the instant `utcMs` [ms since the epoch]:
// a recording's labels read the local time they would have read live.
double LocalSecondsOfDay(std::int64_t utcMs);

ClockTime ReadSystemLocalTime();
ClockTime ReadLocalClock(const LocalClock& clock);
// "hh:mm:ss", 24-hour clock, two digits each; fields outside their range are
// limited to it.
std::string FormatClockTime(ClockTime time);
