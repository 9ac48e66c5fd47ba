// The command line: the presets as ITU-R F.1487 and CCIR 520 define them,
// paths added to a preset, and a clear one-line error for every bad option.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel_command_line.h"
#include "channel/channel_presets.h"

namespace {

// Expects the arguments to parse. It still returns whatever options the parser filled in when
// parsing fails, so the caller's checks then report against them.
ChannelOptions Parse(const std::vector<std::string>& args)
{
    ChannelOptions options;
    std::string error;
    EXPECT_TRUE(ParseChannelCommandLine(args, options, error)) << error;
    return options;
}

struct PresetCase {
    const char* name;
    double delayMs;
    double spreadHz;
};

// The published conditions (F.1487 table 1 and the CCIR 520 set).
const PresetCase PUBLISHED[] = {
    {"low-latitude-quiet", 0.5, 0.5},
    {"low-latitude-moderate", 2, 1.5},
    {"low-latitude-disturbed", 6, 10},
    {"mid-latitude-quiet", 0.5, 0.1},
    {"mid-latitude-moderate", 1, 0.5},
    {"mid-latitude-disturbed", 2, 1},
    {"mid-latitude-disturbed-nvis", 7, 1},
    {"high-latitude-quiet", 1, 0.5},
    {"high-latitude-moderate", 3, 10},
    {"high-latitude-disturbed", 7, 30},
    {"ccir-good", 0.5, 0.1},
    {"ccir-moderate", 1, 0.5},
    {"ccir-poor", 2, 1},
    {"ccir-flutter", 0.5, 10},
};

// Every preset is exactly two paths: one at 0 ms and one at the published delay. Both have the
// published spread, no shift, and −3.0103 dB, that is 10·log10(0.5), so two equal powers add up to
// the input's power.
TEST(ChannelCommandLine, PresetsAreThePublishedConditions)
{
    // The preset list must hold exactly the 14 published conditions, no more and no fewer.
    EXPECT_EQ(ChannelPresets().size(), std::size(PUBLISHED));
    for (const PresetCase& c : PUBLISHED) {
        const ChannelOptions options = Parse({"in.wav", "out.wav", "--preset", c.name});
        ASSERT_EQ(options.paths.size(), 2u) << c.name;
        EXPECT_EQ(options.paths[0].delayMs, 0.0) << c.name;
        EXPECT_EQ(options.paths[1].delayMs, c.delayMs) << c.name;
        for (const PathSettings& path : options.paths) {
            EXPECT_EQ(path.spreadHz, c.spreadHz) << c.name;
            EXPECT_EQ(path.shiftHz, 0.0) << c.name;
            EXPECT_NEAR(path.gainDb, -3.0103, 1e-4) << c.name;  // equal powers summing to the input's
        }
        // The text that lists the presets must name each one.
        EXPECT_NE(PresetTable().find(c.name), std::string::npos);
    }
}

TEST(ChannelCommandLine, PathsAddToAPresetAndDefaultToOneFixedPath)
{
    // With no path options there is one path with no delay and no fading, and no noise is added.
    const ChannelOptions plain = Parse({"a.wav", "b.wav"});
    ASSERT_EQ(plain.paths.size(), 1u);
    EXPECT_EQ(plain.paths[0].delayMs, 0.0);
    EXPECT_EQ(plain.paths[0].spreadHz, 0.0);
    EXPECT_FALSE(plain.noise);
    EXPECT_EQ(plain.inputPath, "a.wav");
    EXPECT_EQ(plain.outputPath, "b.wav");

    // Options and the two file names may be mixed in any order. The preset's two paths come first,
    // so the --path given before them still lands at index 2.
    const ChannelOptions mixed =
        Parse({"--path", "2,-3,1,0.5", "a.wav", "--preset", "ccir-poor", "b.wav", "--snr", "15", "--seed", "7"});
    ASSERT_EQ(mixed.paths.size(), 3u);
    EXPECT_EQ(mixed.paths[2].delayMs, 2.0);
    EXPECT_EQ(mixed.paths[2].gainDb, -3.0);
    EXPECT_EQ(mixed.paths[2].spreadHz, 1.0);
    EXPECT_EQ(mixed.paths[2].shiftHz, 0.5);
    // Giving --snr turns the noise on.
    EXPECT_TRUE(mixed.noise);
    EXPECT_EQ(mixed.snrDb, 15.0);
    EXPECT_TRUE(mixed.seedGiven);
    EXPECT_EQ(mixed.seed, 7u);

    const ChannelOptions live = Parse({"--input-device", "loopsrc", "--output-device", "default", "--preset",
                                       "ccir-good", "--seconds", "5", "--rate", "8000"});
    // Device names in place of files select the live mode. --seconds and --rate are accepted
    // there.
    EXPECT_TRUE(IsLiveMode(live));
    EXPECT_EQ(live.rate, 8000);
    EXPECT_EQ(live.seconds, 5.0);
    // The spelling of the other two programs; a month is a normal run.
    const ChannelOptions month =
        Parse({"--input-device", "loopsrc", "--output-device", "default", "--quit-after", "2592000"});
    // A month of seconds is accepted as a run length.
    EXPECT_EQ(month.seconds, 2592000.0);
}

struct BadCase {
    std::vector<std::string> args;
    const char* expectedText;  // part of the one-line error
};

// Every bad command line must be refused. The error must contain the expected text and must stay
// on one line, with no newline.
TEST(ChannelCommandLine, BadOptionsGiveAOneLineReason)
{
    // The cases cover the wrong number of files, --path with the wrong field count or with values
    // out of range, NaN, infinity and overflowing numbers, a second --preset, more than four paths
    // (the preset's two plus three), options used in the wrong mode, and wrong use of the source
    // options.
    const BadCase cases[] = {
        {{}, "give IN.wav OUT.wav"},
        {{"a.wav"}, "two files"},
        {{"a.wav", "b.wav", "c.wav"}, "two files"},
        {{"a.wav", "b.wav", "--path"}, "--path needs a value"},
        {{"a.wav", "b.wav", "--path", "1,2"}, "DELAY_MS,GAIN_DB,SPREAD_HZ"},
        {{"a.wav", "b.wav", "--path", "1,2,3,4,5"}, "DELAY_MS,GAIN_DB,SPREAD_HZ"},
        {{"a.wav", "b.wav", "--path", "1,x,3"}, "DELAY_MS,GAIN_DB,SPREAD_HZ"},
        {{"a.wav", "b.wav", "--path", "1,2,3,"}, "DELAY_MS,GAIN_DB,SPREAD_HZ"},
        {{"a.wav", "b.wav", "--path", "-1,0,0"}, "delay"},
        {{"a.wav", "b.wav", "--path", "0,0,-1"}, "spread"},
        {{"a.wav", "b.wav", "--path", "0,0,0.001"}, "spread must be 0 (no fading) or 0.01 to 200 Hz"},
        {{"a.wav", "b.wav", "--path", "0,0,nan"}, "DELAY_MS"},
        {{"a.wav", "b.wav", "--path", "0,500,0"}, "gain"},
        {{"a.wav", "b.wav", "--path", "0,0,0,5000"}, "shift"},
        {{"a.wav", "b.wav", "--preset", "ccir-awful"}, "unknown preset 'ccir-awful'"},
        {{"a.wav", "b.wav", "--preset", "ccir-good", "--preset", "ccir-poor"}, "only one --preset"},
        {{"a.wav", "b.wav", "--preset", "ccir-good", "--path", "1,0,0", "--path", "2,0,0", "--path", "3,0,0"},
         "at most 4 paths"},
        {{"a.wav", "b.wav", "--snr", "loud"}, "--snr needs a number"},
        {{"a.wav", "b.wav", "--snr", "inf"}, "--snr needs a number"},
        {{"a.wav", "b.wav", "--frequency-offset", "1e9"}, "--frequency-offset needs a number"},
        {{"a.wav", "b.wav", "--clock-offset-ppm", "20000"}, "--clock-offset-ppm needs a number"},
        {{"a.wav", "b.wav", "--seed", "-1"}, "--seed needs a whole number"},
        {{"a.wav", "b.wav", "--seed", "99999999999999999999"}, "--seed needs a whole number"},
        {{"a.wav", "b.wav", "--seed", "1.5"}, "--seed needs a whole number"},
        {{"a.wav", "b.wav", "--bogus"}, "unknown option '--bogus'"},
        {{"a.wav", "b.wav", "--seconds", "3"}, "belong to the live mode"},
        {{"a.wav", "b.wav", "--quit-after", "3"}, "--rate and --quit-after belong to the live mode"},
        {{"--input-device", "x", "--output-device", "y", "--quit-after", "-1"}, "--quit-after needs a number"},
        {{"--input-device", "x"}, "needs both --input-device and --output-device"},
        {{"--input-device", "x", "--output-device", "y", "a.wav"}, "not both"},
        {{"--input-device", "x", "--output-device", "y", "--clock-offset-ppm", "5"}, "applies to files"},
        {{"--input-device", "x", "--output-device", "y", "--rate", "9600.5"}, "--rate needs"},
        {{"--input-device", ""}, "needs a device name"},
        {{"--stanag4285-source", "4800", "b.wav"}, "needs a data rate (75, 150, 300, 600, 1200, 2400, 1200u"},
        {{"--stanag4285-source"}, "--stanag4285-source needs a value"},
        {{"--stanag4285-source", "600", "a.wav", "b.wav"}, "give only OUT, not 2 files"},
        {{"--stanag4285-source", "600"}, "give only OUT, not 0 files"},
        {{"--stanag4285-source", "600", "b.wav", "--source-seconds", "0"}, "--source-seconds needs a number"},
        {{"a.wav", "b.wav", "--source-seconds", "5"}, "belong to --stanag4285-source"},
        {{"a.wav", "b.wav", "--source-data", "d.bin"}, "belong to --stanag4285-source"},
        {{"--stanag4285-source", "600", "b.wav", "--source-data", ""}, "--source-data needs a file name"},
        {{"--input-device", "x", "--output-device", "y", "--stanag4285-source", "600"}, "live mode takes its input"},
    };
    for (const BadCase& c : cases) {
        ChannelOptions options;
        std::string error;
        EXPECT_FALSE(ParseChannelCommandLine(c.args, options, error)) << c.expectedText;
        EXPECT_NE(error.find(c.expectedText), std::string::npos) << "got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(ChannelCommandLine, SpreadTooWideForTheRateIsRefused)
{
    // A 100 Hz spread parses, but whether the sample rate can carry it is checked only later, in
    // MakeChannelParameters.
    const ChannelOptions options = Parse({"a.wav", "b.wav", "--path", "0,0,100"});
    ChannelParameters parameters;
    std::string error;
    EXPECT_TRUE(MakeChannelParameters(options, 9600, 1, parameters, error)) << error;
    // The same options pass at 9600 Hz and are refused at 4000 Hz, and the message names the least
    // rate, 6400 Hz.
    EXPECT_FALSE(MakeChannelParameters(options, 4000, 1, parameters, error));
    EXPECT_NE(error.find("sample rate of at least 6400 Hz"), std::string::npos) << error;
}

}  // namespace
