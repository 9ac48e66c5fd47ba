/*
 * Turns schedule text into an ordered list of slots and finds which slot a UTC instant falls in.
 * ReadFrequencySchedule loads a file whole and hands it to ParseFrequencySchedule. That function
 * checks each line through ParseSlotLine, tags each slot with its file line and sums the dwells
 * into the cycle length. ScheduleSlotAt needs only that list and cycle length, and restarts the
 * cycle at each UTC midnight. DescribeSchedule and ScheduleDayWarning turn a parsed schedule into
 * start-up text.
 */
#include "radio/frequency_schedule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/number_text.h"
#include "radio/rig_control.h"

namespace {

std::string LineError(const std::string& name, int line, const std::string& what)
{
    return "the schedule '" + name + "', line " + std::to_string(line) + ": " + what;
}

// One schedule line (comment removed); false with a reason.
bool ParseSlotLine(const std::string& content, ScheduleSlot& slot, std::string& reason)
{
    std::istringstream words(content);
    std::string frequency, dwell, mode, extra;
    // Reads at most four words: a fourth lands in extra and is rejected, and fewer than two leave
    // dwell empty. A trailing CR counts as whitespace here, so CRLF lines parse.
    words >> frequency >> dwell >> mode >> extra;
    double hz = 0.0, seconds = 0.0;
    // The checks run in this order and only the first failing one sets the reason, so a line with
    // both a bad frequency and a bad dwell reports the frequency.
    if (dwell.empty())
        reason = "expected 'FREQUENCY_HZ DWELL_SECONDS [MODE]'";
    else if (!ParseNumber(frequency, hz) || hz < 1.0 || hz > 1e11)
        reason = "the frequency '" + frequency + "' is not a number of hertz from 1 to 1e11";
    else if (hz != std::floor(hz))  // a radio's dial steps in whole hertz: a fraction would be cut off unseen
        reason = "the frequency '" + frequency + "' is not a whole number of hertz";
    else if (!ParseNumber(dwell, seconds) || seconds < 1.0 || seconds > 86400.0)
        reason = "the dwell '" + dwell + "' is not a number of seconds from 1 to 86400";
    else if (!extra.empty())
        reason = "unexpected '" + extra + "' after the mode";
    else if (!mode.empty() && !KnownRigMode(mode))
        reason = "the mode '" + mode + "' is not one the radio-control library knows (USB, LSB, PKTUSB...)";
    if (!reason.empty())
        return false;
    slot.frequencyHz = hz;
    // Fractional seconds are kept to the millisecond: 1.5 becomes 1500. The range check above
    // makes every dwell at least 1000 ms.
    slot.dwellMs = std::llround(seconds * 1000.0);
    slot.mode = mode;
    return true;
}

}  // namespace

bool ParseFrequencySchedule(const std::string& text, const std::string& name, FrequencySchedule& schedule,
                            std::string& error)
{
    // Reset first, so that a failed parse never leaves slots from an earlier schedule in place.
    schedule = FrequencySchedule{};
    schedule.name = name;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // Everything from the first '#' is dropped before any check, so a comment may hold any
        // bytes; with no '#' the whole line stays.
        std::string content = line.substr(0, line.find('#'));
        // A byte no text line holds (a NUL, an escape) says the file is not a schedule.
        const auto control = std::find_if(content.begin(), content.end(), [](char c) {
            // Tab and CR pass so that indented and CRLF lines are accepted. Bytes from 0x80 up are
            // not below 0x20 as unsigned char, so they pass this test.
            return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r';
        });
        if (control != content.end()) {
            error = LineError(name, number,
                              "a control byte (" + std::to_string(static_cast<int>(*control)) +
                                  ") where text was expected");
            return false;
        }
        // Lines of blanks or of only a comment are skipped but still counted, so later line
        // numbers match the file.
        if (content.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        ScheduleSlot slot;
        std::string reason;
        if (!ParseSlotLine(content, slot, reason)) {
            error = LineError(name, number, reason);
            return false;
        }
        slot.line = number;
        schedule.cycleMs += slot.dwellMs;
        schedule.timeSlots.push_back(slot);
    }
    if (schedule.timeSlots.empty()) {
        error = "the schedule '" + name + "' has no slot (lines 'FREQUENCY_HZ DWELL_SECONDS [MODE]')";
        return false;
    }
    // Each dwell alone may last a whole day, so the sum is limited too: in a cycle longer than the
    // day, the slots past midnight would never be reached before the daily restart.
    if (schedule.cycleMs > DAY_MS) {
        error = "the schedule '" + name + "' lasts longer than a day";
        return false;
    }
    return true;
}

bool ReadFrequencySchedule(const std::string& path, FrequencySchedule& schedule, std::string& error)
{
    // Binary mode keeps CRs as they are; the parser accepts them.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the schedule '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = "cannot read the schedule '" + path + "': " + std::strerror(errno);
        return false;
    }
    // The path doubles as the schedule's name in every message.
    return ParseFrequencySchedule(text.str(), path, schedule, error);
}

SlotAt ScheduleSlotAt(const FrequencySchedule& schedule, std::int64_t utcMs)
{
    SlotAt at;
    if (schedule.timeSlots.empty() || schedule.cycleMs <= 0)
        return at;
    // Floor division, so that instants before 1970 still fall in their day.
    const std::int64_t dayStart = utcMs - (((utcMs % DAY_MS) + DAY_MS) % DAY_MS);
    const std::int64_t sinceMidnight = utcMs - dayStart;
    // Rounds down to the last whole cycle since midnight. With slots of 20 s and 40 s (cycleMs
    // 60000) and 130000 ms past midnight, the cycle began at 120000, and the 20 s slot, ending at
    // 140000, is returned.
    const std::int64_t cycleStart = dayStart + sinceMidnight / schedule.cycleMs * schedule.cycleMs;
    std::int64_t start = cycleStart;
    for (std::size_t i = 0; i < schedule.timeSlots.size(); ++i) {
        const std::int64_t end = start + schedule.timeSlots[i].dwellMs;
        if (utcMs < end) {
            at.index = static_cast<int>(i);
            at.startMs = start;
            // In a cycle that does not divide the day, the last slot is cut at midnight, where the
            // next day restarts at slot 0.
            at.endMs = std::min(end, dayStart + DAY_MS);
            return at;
        }
        start = end;
    }
    at.index = 0;  // not reached: the cycle's slots cover it
    at.startMs = cycleStart;
    at.endMs = cycleStart + schedule.timeSlots[0].dwellMs;
    return at;
}

std::string DescribeSchedule(const FrequencySchedule& schedule)
{
    std::string text;
    // E.g. 50 slots give 48 slot lines and then "and 2 more slots, a cycle of ... s in all".
    const std::size_t said = std::min(schedule.timeSlots.size(), SCHEDULE_SLOTS_SAID);
    for (std::size_t i = 0; i < said; ++i) {
        const ScheduleSlot& slot = schedule.timeSlots[i];
        char line[128];
        std::snprintf(line, sizeof line, "%.0f Hz for %g s%s%s%s\n", slot.frequencyHz, slot.dwellMs / 1000.0,
                      slot.mode.empty() ? "" : " (", slot.mode.c_str(), slot.mode.empty() ? "" : ")");
        text += line;
    }
    if (said < schedule.timeSlots.size()) {
        char rest[128];
        std::snprintf(rest, sizeof rest, "and %zu more slots, a cycle of %g s in all\n",
                      schedule.timeSlots.size() - said, schedule.cycleMs / 1000.0);
        text += rest;
    }
    return text;
}

std::string ScheduleDayWarning(const FrequencySchedule& schedule)
{
    // A 60 s cycle divides 86400000 ms and gives no warning; a 70 s cycle does not divide it and
    // gets one. An empty or zero-length cycle gives none either.
    if (schedule.cycleMs <= 0 || DAY_MS % schedule.cycleMs == 0)
        return {};
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", schedule.cycleMs / 1000.0);
    return "the schedule '" + schedule.name + "': its cycle of " + seconds +
           " s does not divide the day, so its last run before 00:00 UTC is cut short";
}
