/*
 * Checks the sounder's command-line parser: the defaults it leaves, the values each option sets,
 * the one-line errors for bad values and clashing options, and how --replay gathers several files.
 * It also checks that the figures describing the automatic clock and frequency corrections in
 * --help, the man page and docs/radio.md are worked out from the constants the code runs on. Each
 * case splits a string into words, parses them into a fresh SounderOptions, and inspects its
 * fields or the error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sounder/app/command_line.h"
#include "sounder/measure/clock_track.h"
#include "sounder/receiver/clock_correction.h"
#include "sounder/receiver/frequency_correction.h"

namespace {

// Splits on runs of whitespace, as a shell does with unquoted words, so no test argument can
// contain a space.
std::vector<std::string> Split(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty string, which the size
// check in the figures test turns into a clear failure.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(CommandLine, DefaultsAreTheWindowsStartValues)
{
    // A parse with no words must succeed and leave the start values. Both dfe and crc stay at -1,
    // unlike the 1 that "on" sets, and no clock offset is given.
    SounderOptions o;
    std::string error;
    ASSERT_TRUE(ParseSounderCommandLine({}, o, error));
    EXPECT_EQ(o.switches.dfeEnabled, -1);
    EXPECT_EQ(o.switches.crcEnabled, -1);
    EXPECT_EQ(o.switches.dataBitAverage, 1);
    EXPECT_EQ(o.switches.dopplerBitsScale, 2.0f);
    EXPECT_EQ(o.switches.inputGain, 1.0f);
    EXPECT_FALSE(o.clockOffsetPpm.has_value());
    EXPECT_FALSE(o.headless);
    EXPECT_FALSE(o.autoClock);
    EXPECT_EQ(o.threads, 0) << "every core";
}

TEST(CommandLine, OptionsSetTheirValues)
{
    SounderOptions o;
    std::string error;
    // --user-data-folder takes no value, so the --threads after it is still read as an option.
    // --doppler-bits 4 becomes a scale of 0.25.
    ASSERT_TRUE(ParseSounderCommandLine(
        Split("--replay rx.wav --headless --dfe on --crc on --average 100 --doppler-bits 4 --gain 2.5 "
              "--clock-offset-ppm -12.4 --report rx.csv --snapshot s.png --input-device hw1 "
              "--settings other.SET --user-data-folder --threads 3 --auto-clock"),
        o, error))
        << error;
    EXPECT_EQ(o.replayPath, "rx.wav");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.switches.dfeEnabled, 1);
    EXPECT_EQ(o.switches.crcEnabled, 1);
    EXPECT_EQ(o.switches.dataBitAverage, 100);
    EXPECT_EQ(o.switches.dopplerBitsScale, 0.25f);
    EXPECT_EQ(o.switches.inputGain, 2.5f);
    EXPECT_EQ(*o.clockOffsetPpm, -12.4);
    EXPECT_EQ(o.reportPath, "rx.csv");
    EXPECT_EQ(o.snapshotPath, "s.png");
    EXPECT_EQ(o.inputDevice, "hw1");
    EXPECT_EQ(o.settingsPath, "other.SET");
    EXPECT_TRUE(o.userDataFolder);
    EXPECT_EQ(o.threads, 3);
    EXPECT_TRUE(o.autoClock);

    // A fresh options object is used because --record, --log-dir and --reconnect go with live
    // capture only and are refused next to --replay.
    SounderOptions live;
    ASSERT_TRUE(ParseSounderCommandLine(Split("--record rx.wav --log-dir logs --reconnect"), live, error)) << error;
    EXPECT_EQ(live.recordPath, "rx.wav");
    EXPECT_EQ(live.logFolder, "logs");
    EXPECT_TRUE(live.reconnect);

    // The scale is the bit count over 16: 32 gives 2 and 8 gives 0.5.
    struct Case {
        const char* bits;
        float scale;
    } cases[] = {{"32", 2.0f}, {"16", 1.0f}, {"8", 0.5f}, {"4", 0.25f}};
    for (const Case& c : cases) {
        SounderOptions d;
        ASSERT_TRUE(ParseSounderCommandLine({"--doppler-bits", c.bits}, d, error));
        EXPECT_EQ(d.switches.dopplerBitsScale, c.scale);
    }
}

TEST(CommandLine, BadValuesGiveOneLineErrors)
{
    // Each argument string must fail, name the problem and keep the error to one line. Text after
    // a number ("1x") and nan get the same range message as 5.5. --threads 0 is refused although 0
    // is the default, so every core is had only by leaving the option out.
    struct Case {
        const char* args;
        const char* mentions;
    } cases[] = {
        {"--dfe maybe", "--dfe needs on or off, not 'maybe'"},
        {"--crc", "--crc needs on or off"},
        {"--average 5", "1, 10 or 100"},
        {"--doppler-bits 12", "32, 16, 8 or 4"},
        {"--gain 5.5", "0 to 5"},
        {"--gain -0.1", "0 to 5"},
        {"--gain nan", "0 to 5"},
        {"--gain 1x", "0 to 5"},
        {"--clock-offset-ppm 20000", "-10000 to 10000"},
        {"--clock-offset-ppm abc", "ppm"},
        {"--threads 0", "--threads needs a number of threads from 1 to 256, not '0'"},
        {"--threads 257", "1 to 256"},
        {"--threads 1.5", "1 to 256"},
        {"--threads two", "1 to 256"},
        {"--replay", "--replay needs a file name"},
        {"--settings", "--settings needs a file name"},
        {"--report r.csv", "--report goes with --replay"},
        {"--replay rx.wav --foreign --detect-foreign", "--foreign or --detect-foreign, not both"},
        {"--frobnicate", "unknown option '--frobnicate'"},
        {"--log-columns utc,snr_db", "--log-columns goes with --log FILE.csv or --log-dir DIR"},
        {"--log a.csv --log-compress", "--log-compress goes with --log-dir DIR"},
        {"--log a.csv --log-dir logs", "--log and --log-dir cannot go together"},
        {"--record a.wav --record-dir hours", "--record and --record-dir cannot go together"},
        {"--replay rx.wav --record copy.wav", "--record goes with live capture"},
        {"--replay rx.wav --log a.csv", "--log goes with live capture"},
        {"--replay rx.wav --reconnect", "--reconnect goes with live capture"},
        {"--record", "--record needs a file name"},
        // Unattended station.
        {"--record-dir", "--record-dir needs a folder"},
        {"--replay rx.wav --record-dir rec", "--record-dir goes with live capture"},
        {"--record-dir rec --record-format mp3", "--record-format needs flac or wav, not 'mp3'"},
        {"--record-format wav", "--record-format goes with --record-dir DIR"},
        {"--status-file", "--status-file needs a file name"},
        {"--status-file s.txt", "--status-file goes with a live --headless run"},
        {"--replay rx.wav --headless --status-file s.txt", "--status-file goes with a live --headless run"},
    };
    for (const Case& c : cases) {
        SounderOptions o;
        std::string error;
        EXPECT_FALSE(ParseSounderCommandLine(Split(c.args), o, error)) << c.args;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.args << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// --replay takes every word up to the next option: files or folders replayed as one stream.
TEST(CommandLine, ReplayTakesSeveralFilesUpToTheNextOption)
{
    struct Case {
        const char* args;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"--replay rx.wav --headless", {"rx.wav"}},
        {"--replay 00.flac 01.flac 02.flac --headless --report r.csv", {"00.flac", "01.flac", "02.flac"}},
        {"--headless --replay rec", {"rec"}},
        {"--replay -odd.wav b.wav --dfe on", {"-odd.wav", "b.wav"}},
    };
    // replayPath is set as well, to the first file.
    for (const Case& c : cases) {
        SounderOptions o;
        std::string error;
        ASSERT_TRUE(ParseSounderCommandLine(Split(c.args), o, error)) << c.args << ": " << error;
        EXPECT_EQ(ReplayedFiles(o), c.files) << c.args;
        EXPECT_EQ(o.replayPath, c.files.front()) << c.args;
    }
    // ReplayedFiles is empty when nothing is replayed, and falls back to replayPath alone when
    // only that field is filled in.
    SounderOptions plain;
    EXPECT_TRUE(ReplayedFiles(plain).empty());
    plain.replayPath = "set.wav";  // as a caller fills it in
    EXPECT_EQ(ReplayedFiles(plain), std::vector<std::string>{"set.wav"});
}

TEST(CommandLine, AutomaticFrequencyCorrectionIsOffUnlessAskedFor)
{
    SounderOptions o;
    std::string error;
    ASSERT_TRUE(ParseSounderCommandLine({}, o, error));
    EXPECT_FALSE(o.afc);
    // --afc is a bare flag with no value.
    ASSERT_TRUE(ParseSounderCommandLine(Split("--replay rx.wav --headless --afc"), o, error)) << error;
    EXPECT_TRUE(o.afc);
    // The usage must list --afc on an option line indented by two spaces.
    EXPECT_NE(std::string(SounderUsage()).find("  --afc "), std::string::npos);
    SounderOptions bad;
    // The "on" after the flag is read as a word of its own and refused as an unknown option, with
    // exactly this text.
    EXPECT_FALSE(ParseSounderCommandLine(Split("--afc on"), bad, error));
    EXPECT_EQ(error, "unknown option 'on' (see --help)");
}

// What the automatic corrections do is said with the same figures in --help,
// the man page and the radio page, each worked out here from the constants
// the code runs on, so that a change to one shows in all.
TEST(CommandLine, TheCorrectionsFiguresAreTheCodesInHelpManAndDocs)
{
    // A block is 1024 samples at 9600 Hz, about 0.1067 s, and each figure is rounded to whole
    // seconds. For example, 1000 blocks would be 106.67 s, printed as 107.
    const double blockSeconds = 1024.0 / 9600.0;  // a block at the default rate
    // The first step needs CLOCK_MIN_SECONDS plus SETTLE_BLOCKS blocks, counted from the start or
    // from the last step.
    const long firstStep = std::lround(CLOCK_MIN_SECONDS + SETTLE_BLOCKS * blockSeconds);
    const long fineStep = std::lround(FINE_STEP_WAIT_BLOCKS * blockSeconds);
    char afc[64];
    // %g writes the limit without trailing zeros, for example 0.5 as "0.5" and 2 as "2".
    std::snprintf(afc, sizeof afc, "at most %g Hz a", MAX_SHIFT_CHANGE_HZ);
    const std::string figures[] = {
        std::to_string(firstStep) + " s or more after the start or the last step",
        std::to_string(fineStep) + " s for a step under " + std::to_string(std::lround(FINE_STEP_PPM)) + " ppm",
        afc,
    };
    // The source tree is taken as three levels above TEST_DATA_DIR, and the man page and
    // docs/radio.md are read from there.
    const std::string source = std::filesystem::path(TEST_DATA_DIR).parent_path().parent_path().parent_path().string();
    const struct {
        const char* where;
        std::string text;
    } places[] = {
        {"--help", SounderUsage()},
        {"the man page", ReadFile(source + "/packaging/man/sounder.1")},
        {"docs/radio.md", ReadFile(source + "/docs/radio.md")},
    };
    for (const auto& place : places) {
        // A file that failed to read comes out empty. Without this check it would show only as
        // missing figures.
        ASSERT_GT(place.text.size(), 1000u) << place.where;
        std::string text = place.text;  // one line: a figure may wrap
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        // Runs of spaces are cut down to single spaces, so the indentation after a wrapped line
        // does not split a figure.
        for (std::size_t at; (at = text.find("  ")) != std::string::npos;)
            text.erase(at, 1);
        for (const std::string& figure : figures)
            EXPECT_NE(text.find(figure), std::string::npos) << place.where << " lacks: " << figure;
    }
}
