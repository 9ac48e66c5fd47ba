// The server's underruns of the beacon's output are told while they happen,
// at most once a minute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beacon/beacon_command_line.h"
#include "beacon/underrun_notice.h"

TEST(UnderrunNotice, AtMostOnceAMinuteAndOnlyWhenTheServerRanOutAgain)
{
    struct Step {
        std::int64_t underruns;
        std::int64_t nowMs;
        const char* line;  // empty: nothing told
    };
    const Step steps[] = {
        {0, 0, ""},
        {1, 1000,
         "the sound server ran out of beacon samples 1 time since the last notice, 1 in all (a gap on the air each "
         "time)"},
        {3, 2000, ""},   // within the minute
        {3, 60999, ""},  // still within it
        {4, 61000,
         "the sound server ran out of beacon samples 3 times since the last notice, 4 in all (a gap on the air each "
         "time)"},
        {4, 900000, ""},  // no new gap
    };
    UnderrunNotice notice;
    for (const Step& step : steps)
        EXPECT_EQ(UnderrunNoticeLine(notice, step.underruns, step.nowMs), step.line)
            << step.underruns << " underruns at " << step.nowMs << " ms";
}

TEST(BeaconCommandLine, HeadlessNeedsOnAndNoRecording)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;  // a part of the one-line reason
    };
    const Case cases[] = {
        {{"--headless", "--on"}, true, ""},
        {{"--headless", "--on", "--reconnect", "--quit-after", "5"}, true, ""},
        {{"--headless", "--list-devices"}, true, ""},
        {{"--headless"}, false, "--headless needs --on"},
        {{"--wav", "x.wav", "--seconds", "1", "--reconnect"}, false, "--headless and --reconnect do not apply"},
        {{"--on", "--reconnect"}, true, ""},  // the window switches on again too
    };
    for (const Case& c : cases) {
        BeaconOptions options;
        std::string error;
        EXPECT_EQ(ParseBeaconCommandLine(c.args, options, error), c.ok) << c.args[0] << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (c.ok && c.args[0] == "--headless" && c.args[1] == "--on") {
            EXPECT_TRUE(options.headless && options.switchOn);
        }
    }
}
