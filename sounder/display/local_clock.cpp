#include "local_clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

ClockTime ReadSystemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return {};
    return {local.tm_hour, local.tm_min, local.tm_sec};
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
