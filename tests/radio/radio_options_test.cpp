/*
 * Checks the command-line options for the radio that a receiving and a transmitting program share.
 * The helper Parse feeds the words to ParseRadioOption, which consumes an option's value by moving
 * the index forward, and then calls CheckRadioOptions once on the whole set. The transmitter flag
 * decides whether the PTT and transmit-limit options belong to the program, and RadioUsage is
 * checked for the same split.
 */
#include <gtest/gtest.h>

#include "radio/radio_options.h"

namespace {

// Parses the words as a program's loop does: radio options taken, any other word an error.
bool Parse(const std::vector<std::string>& words, bool transmitter, RadioOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        switch (ParseRadioOption(words, i, options, transmitter, error)) {
        // i already points at the last word the option consumed, so the loop's increment moves on
        // to the next option.
        case RadioOption::Taken: continue;
        case RadioOption::Bad: return false;
        // NotOurs leaves the message to the caller; here any such word is an error.
        case RadioOption::NotOurs: error = "not a radio option: " + words[i]; return false;
        }
    }
    return CheckRadioOptions(options, error);
}

}  // namespace

TEST(RadioOptions, BothProgramsReadTheRadioTheSameWay)
{
    // The same words must give the same settings in either program.
    for (bool transmitter : {false, true}) {
        RadioOptions o;
        std::string error;
        ASSERT_TRUE(Parse({"--rig", "3073", "--rig-port", "/dev/ttyUSB0", "--rig-speed", "19200", "--schedule",
                           "bands.txt", "--settle", "250"},
                          transmitter, o, error))
            << error;
        EXPECT_EQ(o.rig.model, 3073);
        EXPECT_EQ(o.rig.port, "/dev/ttyUSB0");
        EXPECT_EQ(o.rig.speed, 19200);
        EXPECT_EQ(o.schedulePath, "bands.txt");
        EXPECT_EQ(o.settleMs, 250.0);
    }
    RadioOptions o;
    std::string error;
    // Only the transmitter takes --ptt and its timings.
    ASSERT_TRUE(Parse(
        {"--rigctld", "localhost:4532", "--ptt", "rig", "--ptt-lead", "50", "--ptt-tail", "200", "--tx-limit", "10"},
        true, o, error))
        << error;
    EXPECT_EQ(o.rig.rigctld, "localhost:4532");
    EXPECT_EQ(o.rig.ptt, PttMethod::Rig);
    EXPECT_EQ(o.pttLeadMs, 50.0);
    EXPECT_EQ(o.pttTailMs, 200.0);
    EXPECT_EQ(o.txLimitMinutes, 10.0);
}

TEST(RadioOptions, BadValuesAndCombinationsAreNamed)
{
    struct Case {
        std::vector<std::string> words;
        bool transmitter;
        const char* error;
    } cases[] = {
        {{"--rig", "x"}, false, "--rig needs a model number of the radio-control library (see --list-rigs), not 'x'"},
        {{"--rig"}, false, "--rig needs a model number"},
        {{"--rigctld", "localhost"}, false, "--rigctld needs HOST:PORT of a running rigctld, not 'localhost'"},
        {{"--rigctld", "h:70000"}, false, "--rigctld needs HOST:PORT of a running rigctld, not 'h:70000'"},
        {{"--rig-speed", "9600.5"}, true, "--rig-speed needs a serial speed"},
        {{"--ptt", "rig"}, false, "not a radio option: --ptt"},  // the receiver has no transmitter
        {{"--ptt", "RTS"}, true, "--ptt needs rig, rts, dtr or vox, not 'RTS'"},
        {{"--tx-limit", "0"}, true, "--tx-limit needs a number of minutes above 0"},
        {{"--rigctld", "h:4532", "--rig", "1"}, true, "--rigctld names the radio already"},
        {{"--rig-port", "/dev/ttyS0"}, true, "--rig-port and --rig-speed need --rig MODEL"},
        {{"--ptt", "rig"}, true, "--ptt rig needs a radio"},
        {{"--ptt", "dtr"}, true, "--ptt dtr needs a serial line"},
        {{"--ptt-port", "/dev/ttyS0"}, true, "--ptt-port goes with --ptt rts or --ptt dtr"},
        {{"--rig", "999999"}, false, "--rig 999999: the radio-control library has no such model (see --list-rigs)"},
        {{"--rig", "999999", "--ptt", "rig"}, true, "--rig 999999: the radio-control library has no such model"},
    };
    for (const Case& c : cases) {
        RadioOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.words, c.transmitter, o, error)) << c.words[0];
        // rfind at 0 tests that the error starts with the expected text, so the shorter entries
        // match just a prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(RadioOptions, TheHelpListsWhatEachProgramTakes)
{
    // The second argument is the column where descriptions start; the receiver's help has no PTT
    // option at all.
    EXPECT_EQ(RadioUsage(false, 27).find("--ptt"), std::string::npos);
    // The space after --rig keeps --rig-port or --rig-speed from matching; --ptt in the next loop
    // does the same.
    for (const char* option : {"--rig ", "--rigctld", "--list-rigs", "--schedule", "--settle"}) {
        EXPECT_NE(RadioUsage(false, 27).find(option), std::string::npos) << option;
        EXPECT_NE(RadioUsage(true, 26).find(option), std::string::npos) << option;
    }
    for (const char* option : {"--ptt ", "--ptt-port", "--ptt-lead", "--ptt-tail", "--tx-limit"})
        EXPECT_NE(RadioUsage(true, 26).find(option), std::string::npos) << option;
    // Descriptions line up with the program's own.
    EXPECT_NE(RadioUsage(true, 26).find("\n  --settle MS             the radio's"), std::string::npos);
    // '  --settle MS' is 13 characters, padded with 13 spaces to column 26 for the transmitter and
    // with 14 to column 27 for the receiver.
    EXPECT_NE(RadioUsage(false, 27).find("\n  --settle MS              the radio's"), std::string::npos);
}
