#pragma once

// A frequency schedule shared by the two ends of a link: lines of
// `FREQUENCY_HZ DWELL_SECONDS [MODE]`, '#' starts a comment. The slots follow
// one another from 00:00:00 UTC and the cycle repeats; every day starts the
// cycle afresh at midnight, so that two stations agree on the slot from
// their clocks alone (a cycle that does not divide the day is cut short in
// its last run before midnight).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScheduleSlot {
    double frequencyHz = 0.0;  // dial frequency [Hz], > 0
    std::int64_t dwellMs = 0;  // time on this frequency [ms], >= 1000
    std::string mode;          // the radio's mode ("USB", "LSB", ...) or empty: left as it is
    int line = 0;              // line of the file, from 1, for messages
};

struct FrequencySchedule {
    std::string name;                     // the file, for messages
    std::vector<ScheduleSlot> timeSlots;  // in order of the file
    std::int64_t cycleMs = 0;             // sum of the dwells
};

inline constexpr std::int64_t DAY_MS = 86'400'000;

// Where a UTC instant falls: the slot, and the slot's start and end [ms since the epoch].
struct SlotAt {
    int index = -1;  // into FrequencySchedule::slots
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;  // the next boundary (the slot's end, or midnight)
};

// Reads `text` (a file's contents); false with a one-line reason naming
// `name` and the line when a line is not a schedule line.
bool ParseFrequencySchedule(const std::string& text, const std::string& name, FrequencySchedule& schedule,
                            std::string& error);
bool ReadFrequencySchedule(const std::string& path, FrequencySchedule& schedule, std::string& error);

SlotAt ScheduleSlotAt(const FrequencySchedule& schedule, std::int64_t utcMs);

// One line per slot for a start-up message: "14100000 Hz for 20 s (USB)";
// past SCHEDULE_SLOTS_SAID slots, one line on the rest, so that a schedule of
// a slot a second does not fill the terminal with 86,400 lines.
inline constexpr std::size_t SCHEDULE_SLOTS_SAID = 48;
std::string DescribeSchedule(const FrequencySchedule& schedule);
// A warning when the cycle does not divide the day (empty when it does).
std::string ScheduleDayWarning(const FrequencySchedule& schedule);
