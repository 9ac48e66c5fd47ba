/*
 * Turns clock sources into hh:mm:ss labels. A LocalClock calls its own read function with its
 * context, or reads the system's local time when it has none. RecordingLocalClock builds one whose
 * reader works out a replay's time from a start offset, a block duration and a block counter it
 * points at. ClockTimeOfDay wraps any second count into one day, and FormatClockTime clamps the
 * fields and prints them.
 */
#include "sounder/display/local_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

ClockTime ReadSystemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failed conversion reads 00:00:00.
    if (localtime_r(&now, &local) == nullptr)
        return {};
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

ClockTime ClockTimeOfDay(double seconds)
{
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    // The double modulo keeps negative counts in 0..86399: -1 s gives (-1 + 86400) % 86400 =
    // 86399, which reads 23:59:59.
    const std::int64_t ofDay = ((whole % 86400) + 86400) % 86400;
    return {static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60)};
}

double LocalSecondsOfDay(std::int64_t utcMs)
{
    // Rounds towards minus infinity so that the millisecond remainder stays 0..999: -1 ms gives -1
    // s plus 999 ms, and -1000 ms gives -1 s plus 0 ms.
    const std::int64_t wholeSeconds = utcMs >= 0 ? utcMs / 1000 : -((999 - utcMs) / 1000);
    const std::int64_t milliseconds = utcMs - wholeSeconds * 1000;  // 0..999
    const auto seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0.0;
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(milliseconds) / 1000.0;
}

namespace {

ClockTime ReadRecordingClock(const void* context)
{
    const auto& recording = *static_cast<const RecordingClock*>(context);
    // The block being drawn is one past those drawn before, so the label shows the time at its
    // end; with no counter the start time itself is shown.
    const std::int64_t block = recording.blocksDrawn ? *recording.blocksDrawn + 1 : 0;
    return ClockTimeOfDay(recording.startSecondsOfDay + static_cast<double>(block) * recording.secondsPerBlock);
}

}  // namespace

LocalClock RecordingLocalClock(const RecordingClock& recording)
{
    LocalClock clock;
    clock.read = ReadRecordingClock;
    clock.context = &recording;
    return clock;
}

ClockTime ReadLocalClock(const LocalClock& clock)
{
    return clock.read != nullptr ? clock.read(clock.context) : ReadSystemLocalTime();
}

std::string FormatClockTime(ClockTime time)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", std::clamp(time.hour, 0, 23), std::clamp(time.minute, 0, 59),
                  std::clamp(time.second, 0, 60));
    return text;
}
