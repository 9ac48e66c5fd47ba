/*
 * Converts between UTC instants held as milliseconds since the epoch and calendar dates and ISO
 * texts. Split floors the instant to a day count, turns that into a date with CivilFromDays and
 * breaks the remainder into hour, minute, second and millisecond, which the three formatters
 * print. ParseUtcIso reads fixed character positions and rebuilds the instant with DaysFromCivil.
 * The capture clock ties sample 0 to one clock reading and derives every later sample's time from
 * its index alone.
 */
#include "common/utc_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::int64_t MS_PER_DAY = 86400000;

// Rounds toward minus infinity where C++ division truncates: FloorDiv(-1, 86400000) is -1, not 0.
// b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct UtcParts {
    int year, month, day, hour, minute, second, millisecond;
};

UtcParts Split(std::int64_t utcMs)
{
    // Flooring keeps rest within 0 to 86399999 even before the epoch: -1 ms gives day -1
    // (1969-12-31) and rest 86399999, so 23:59:59.999.
    const std::int64_t days = FloorDiv(utcMs, MS_PER_DAY);
    std::int64_t rest = utcMs - days * MS_PER_DAY;
    UtcParts p{};
    CivilFromDays(days, p.year, p.month, p.day);
    p.hour = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    p.minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    p.second = static_cast<int>(rest / 1000);
    p.millisecond = static_cast<int>(rest % 1000);
    return p;
}

// True only when all `count` characters from `at` exist and are decimal digits; on false, value
// may hold a partial result.
bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Howard Hinnant's days-from-civil: proleptic Gregorian, exact for any year.
std::int64_t DaysFromCivil(int year, int month, int day)
{
    // Counts years from March, so January and February belong to the year before and the leap day
    // ends the year. Example 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; 4 × 146097 +
    // 135080 - 719468 = 0.
    const std::int64_t y = year - (month <= 2);
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // March maps to day 0 ((153 × 0 + 2) / 5), January to 306 ((153 × 10 + 2) / 5).
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day)
{
    // Counts from 0000-03-01 instead of 1970-01-01, the inverse of the 719468 subtracted in
    // DaysFromCivil.
    days += 719468;
    const std::int64_t era = FloorDiv(days, 146097);
    const std::int64_t doe = days - era * 146097;
    // Removes the era's leap days before dividing by 365, so yoe comes out 0 to 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted in the March-based year before, hence the added year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

std::string FormatUtcIso(std::int64_t utcMs)
{
    const UtcParts p = Split(utcMs);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return text;
}

std::string FormatUtcDay(std::int64_t utcMs)
{
    const UtcParts p = Split(utcMs);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
    return text;
}

std::string FormatUtcTimeOfDay(std::int64_t utcMs, bool withSeconds)
{
    const UtcParts p = Split(utcMs);
    char text[16];
    if (withSeconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", p.hour, p.minute);
    return text;
}

std::optional<std::int64_t> ParseUtcIso(const std::string& text)
{
    int year, month, day, hour, minute, second;
    // The length check guards the direct indexing up to text[19]; the shortest accepted text is 20
    // characters, as in "2026-12-13T02:45:00Z".
    if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
        !Digits(text, 17, 2, second))
        return std::nullopt;
    // Second 60 passes and counts as second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    int millisecond = 0;
    // Digits are weighted 100, 10, 1: ".5" gives 500 ms, ".12" 120 ms. A fourth digit stops the
    // loop and then fails the 'Z' check.
    if (text[at] == '.') {
        int scale = 100;
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 3) {
            millisecond += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first)
            return std::nullopt;
    }
    // Exactly one 'Z' must end the text.
    if (at + 1 != text.size() || text[at] != 'Z')
        return std::nullopt;
    return DaysFromCivil(year, month, day) * MS_PER_DAY + hour * 3600000LL + minute * 60000LL + second * 1000LL +
           millisecond;
}

// Floors, so an instant before the epoch maps to the midnight before it.
std::int64_t UtcDayStart(std::int64_t utcMs) { return FloorDiv(utcMs, MS_PER_DAY) * MS_PER_DAY; }

std::int64_t UtcNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void AnchorCaptureClock(CaptureClock& clock, std::int64_t nowUtcMs, std::int64_t samplesInBuffer,
                        std::int32_t sampleRate)
{
    clock.sampleRate = sampleRate;
    // Sample 0 lies one buffer before the reading: 4800 samples at 9600 per second put it 500 ms
    // earlier. sampleRate must not be 0.
    clock.anchorUtcMs = nowUtcMs - static_cast<std::int64_t>(std::llround(1000.0 * samplesInBuffer / sampleRate));
    clock.anchored = true;
}

std::int64_t CaptureSampleUtcMs(const CaptureClock& clock, std::int64_t sampleIndex)
{
    // Rounded to the millisecond from the exact sample time; no accumulated error.
    return clock.anchorUtcMs +
           static_cast<std::int64_t>(std::llround(1000.0 * static_cast<double>(sampleIndex) / clock.sampleRate));
}
