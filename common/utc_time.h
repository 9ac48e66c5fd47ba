#pragma once

#include <cstdint>
#include <optional>
#include <string>

// UTC instants as milliseconds since 1970-01-01T00:00:00Z (no leap seconds,
// as the system clock counts them), and their ISO 8601 texts.

// "2026-12-13T02:45:00.123Z": milliseconds, always the Z.
std::string FormatUtcIso(std::int64_t utcMs);
// "2026-12-13": the UTC day, e.g. for a file name.
std::string FormatUtcDay(std::int64_t utcMs);
// "02:45:00" or, with `withSeconds` false, "02:45".
std::string FormatUtcTimeOfDay(std::int64_t utcMs, bool withSeconds);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff]Z" (a space may stand for the T; up to
// three decimals); anything else gives nothing.
std::optional<std::int64_t> ParseUtcIso(const std::string& text);
// The UTC midnight that starts the day holding `utcMs`.
std::int64_t UtcDayStart(std::int64_t utcMs);
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
// The system clock now.
std::int64_t UtcNowMs();

// The time of capture samples: the clock read when the first buffer arrived,
// less that buffer's duration, is the time of sample 0; every later sample
// lies a whole sample period after the one before, so the times do not
// jitter with scheduling.
struct CaptureClock {
    bool anchored = false;         // the first buffer has been seen
    std::int64_t anchorUtcMs = 0;  // time of sample 0 [ms since the epoch]
    std::int32_t sampleRate = 0;   // samples per second
};

// Anchors at the first buffer: `nowUtcMs` when `samplesInBuffer` had been captured.
void AnchorCaptureClock(CaptureClock& clock, std::int64_t nowUtcMs, std::int64_t samplesInBuffer,
                        std::int32_t sampleRate);
// The time of sample `sampleIndex` (counted from sample 0) [ms since the epoch].
std::int64_t CaptureSampleUtcMs(const CaptureClock& clock, std::int64_t sampleIndex);
