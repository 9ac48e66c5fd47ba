/*
 * Checks how a text schedule of frequency slots is parsed, summarised for people and followed in
 * time. Parse wraps ParseFrequencySchedule for texts meant to be good, and records a test failure
 * with the parser's error otherwise, so tests can go straight to the returned FrequencySchedule.
 * ScheduleSlotAt finds the slot in force from a UTC time in milliseconds, counting whole cycles
 * from midnight. Error cases call the parser directly, since they need its message with the line
 * number and the file name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "radio/frequency_schedule.h"

using namespace std::string_view_literals;

namespace {

constexpr std::int64_t H = 3'600'000;
// 2026-12-13T00:00:00Z [ms since the epoch]
constexpr std::int64_t MIDNIGHT = 1'797'120'000'000;

// EXPECT rather than ASSERT, as gtest's ASSERT cannot be used in a function that returns a value.
FrequencySchedule Parse(const std::string& text)
{
    FrequencySchedule schedule;
    std::string error;
    EXPECT_TRUE(ParseFrequencySchedule(text, "bands.txt", schedule, error)) << error;
    return schedule;
}

}  // namespace

TEST(FrequencySchedule, ReadsSlotsCommentsAndModes)
{
    const FrequencySchedule s = Parse("# three bands, 20 s each\n"
                                      "7100000 20 LSB\r\n"
                                      "\n"
                                      "  14100000\t20   # no mode: the radio's stays\n"
                                      "21100000 20.5 USB\n");
    ASSERT_EQ(s.timeSlots.size(), 3u);
    EXPECT_EQ(s.timeSlots[0].frequencyHz, 7'100'000.0);
    EXPECT_EQ(s.timeSlots[0].mode, "LSB");
    EXPECT_EQ(s.timeSlots[1].mode, "");
    EXPECT_EQ(s.timeSlots[1].line, 4);
    EXPECT_EQ(s.timeSlots[2].dwellMs, 20'500);
    // The cycle is the sum of the dwells: 20,000 + 20,000 + 20,500 = 60,500 ms.
    EXPECT_EQ(s.cycleMs, 60'500);
    // No mode gives no parenthesis, and a dwell shows a fraction only when it has one.
    EXPECT_EQ(DescribeSchedule(s), "7100000 Hz for 20 s (LSB)\n14100000 Hz for 20 s\n21100000 Hz for 20.5 s (USB)\n");
}

// A slot a second for a day is said in its first slots and one line on the rest.
TEST(FrequencySchedule, ALongScheduleIsSaidInItsFirstSlotsAndOneLine)
{
    std::string text;
    // 86,400 one-second slots make a cycle of exactly one day, the longest the parser takes.
    for (int i = 0; i < 86'400; ++i)
        text += std::to_string(7'000'000 + i) + " 1\n";
    const std::string said = DescribeSchedule(Parse(text));
    const std::string lastShown = std::to_string(7'000'000 + SCHEDULE_SLOTS_SAID - 1) + " Hz for 1 s\n";
    // SCHEDULE_SLOTS_SAID slot lines and one summary line, each ending in a newline.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), static_cast<long>(SCHEDULE_SLOTS_SAID) + 1) << said;
    EXPECT_NE(said.find(lastShown + "and " + std::to_string(86'400 - SCHEDULE_SLOTS_SAID) +
                        " more slots, a cycle of 86400 s in all\n"),
              std::string::npos)
        << said;
    // The first slot past those shown must appear nowhere in the text.
    EXPECT_EQ(said.find(std::to_string(7'000'000 + SCHEDULE_SLOTS_SAID) + " Hz"), std::string::npos) << said;
}

TEST(FrequencySchedule, BadLinesAreNamedWithTheirNumber)
{
    struct Case {
        std::string_view text;
        const char* error;
    } cases[] = {
        {"7100000\n", "line 1: expected 'FREQUENCY_HZ DWELL_SECONDS [MODE]'"},
        {"# c\n7.1MHz 20\n", "line 2: the frequency '7.1MHz' is not a number of hertz"},
        {"7100000 0\n", "line 1: the dwell '0' is not a number of seconds from 1 to 86400"},
        {"7100000 -5\n", "the dwell '-5'"},
        {"7100000 nan\n", "the dwell 'nan'"},
        {"7100000 20 USB extra\n", "unexpected 'extra' after the mode"},
        {"7100000 20 FOO\n", "line 1: the mode 'FOO' is not one the radio-control library knows"},
        {"7038600.5 20\n", "line 1: the frequency '7038600.5' is not a whole number of hertz"},
        {"7100000 20\n7100000\0 20\n"sv, "line 2: a control byte (0) where text was expected"},
        {"7100000 20 U\x1bSB\n", "line 1: a control byte (27)"},
        {"# nothing\n\n", "has no slot"},
        {"7100000 86400\n7100000 1\n", "lasts longer than a day"},
    };
    for (const Case& c : cases) {
        FrequencySchedule schedule;
        std::string error;
        // Building the string from the string_view with its length keeps the embedded NUL of the
        // control-byte case; a char pointer would end there.
        EXPECT_FALSE(ParseFrequencySchedule(std::string(c.text), "bands.txt", schedule, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find("'bands.txt'"), std::string::npos) << error;
    }
    FrequencySchedule schedule;
    std::string error;
    EXPECT_FALSE(ReadFrequencySchedule("/nonexistent/bands.txt", schedule, error));
    // A file that cannot be opened is named together with the system's error text.
    EXPECT_EQ(error, "cannot read the schedule '/nonexistent/bands.txt': No such file or directory");
}

// Both ends find the slot from UTC alone: the cycle starts at midnight.
TEST(FrequencySchedule, SlotsFollowUtcFromMidnight)
{
    // Three 20 s slots give a 60 s cycle. 13 * H is 46,800 s, or 780 whole cycles, so 41 s past it
    // falls in slot 2 (40 to 60 s); the day before is 86,400 s, or 1,440 cycles, so it ends on
    // slot 2 too.
    const FrequencySchedule s = Parse("7100000 20\n14100000 20\n21100000 20\n");
    struct Case {
        std::int64_t at;
        int index;
        std::int64_t start, end;
    } cases[] = {
        {MIDNIGHT, 0, MIDNIGHT, MIDNIGHT + 20'000},
        {MIDNIGHT + 19'999, 0, MIDNIGHT, MIDNIGHT + 20'000},
        {MIDNIGHT + 20'000, 1, MIDNIGHT + 20'000, MIDNIGHT + 40'000},
        {MIDNIGHT + 59'999, 2, MIDNIGHT + 40'000, MIDNIGHT + 60'000},
        {MIDNIGHT + 60'000, 0, MIDNIGHT + 60'000, MIDNIGHT + 80'000},
        {MIDNIGHT + 13 * H + 41'000, 2, MIDNIGHT + 13 * H + 40'000, MIDNIGHT + 13 * H + 60'000},
        {MIDNIGHT - 1, 2, MIDNIGHT - 20'000, MIDNIGHT},  // the day before ends on its last slot
    };
    for (const Case& c : cases) {
        const SlotAt at = ScheduleSlotAt(s, c.at);
        EXPECT_EQ(at.index, c.index) << c.at - MIDNIGHT;
        EXPECT_EQ(at.startMs, c.start) << c.at - MIDNIGHT;
        EXPECT_EQ(at.endMs, c.end) << c.at - MIDNIGHT;
    }
    // 60 s divides 86,400 s, so there is no warning.
    EXPECT_EQ(ScheduleDayWarning(s), "");
}

// A cycle of 7 s does not divide the day: the last run is cut at midnight
// and the next day starts again with the first slot.
TEST(FrequencySchedule, ACycleThatDoesNotDivideTheDayRestartsAtMidnight)
{
    const FrequencySchedule s = Parse("7100000 3\n14100000 4\n");
    const std::int64_t lastRun = MIDNIGHT + 86'400'000 / 7'000 * 7'000;  // 86,394 s after midnight
    // 5 s into the last run is past the 3 s first slot, so this is slot 1, which would run to
    // 86,401 s but is cut at midnight.
    SlotAt at = ScheduleSlotAt(s, lastRun + 5'000);
    EXPECT_EQ(at.index, 1);
    EXPECT_EQ(at.startMs, lastRun + 3'000);
    EXPECT_EQ(at.endMs, MIDNIGHT + 86'400'000);
    // Continuing the cycle would put midnight 6 s into it, in slot 1; the restart gives slot 0
    // instead.
    at = ScheduleSlotAt(s, MIDNIGHT + 86'400'000);
    EXPECT_EQ(at.index, 0);
    EXPECT_NE(ScheduleDayWarning(s).find("cycle of 7 s does not divide the day"), std::string::npos);
}
