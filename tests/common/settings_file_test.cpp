/*
 * Tests the settings file read by the receiver and the beacon. It covers parsing the six value
 * lines with their defaults, limits and field-shifting rules, and formatting numbers and the
 * message so that a saved file reads back identically. It also covers reporting fields that are
 * not numbers, and saving with a .bad copy of a file that held such fields. Tests that touch disk
 * work in a TempDir unique to the test, and ReadAll compares written bytes exactly, carriage
 * returns included.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "common/settings_file.h"

namespace {

// Every line, the last included, ends with CR LF, the line ending the saved files use.
std::string Crlf(std::initializer_list<const char*> lines)
{
    std::string out;
    for (const char* line : lines)
        out += std::string(line) + "\r\n";
    return out;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The directory name carries the run's random seed and the test's name, so no two tests share a
// directory. Anything left under that name is removed before use, and the whole tree is removed on
// destruction.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        path = std::filesystem::temp_directory_path() /
               ("settings_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// This is the trailer SaveSettings writes after the six values: three empty lines, then one note
// per value line. Written files are compared against it byte for byte.
const char* const NOTES_BLOCK = "\r\n\r\n\r\nNOTES:\r\n"
                                "1st line is soundcard sample rate \r\n"
                                "2nd line is transmit carrier frequency\r\n"
                                "3rd line is beacon message (no commas and max 18 characters)\r\n"
                                "4th line is Kalman filter length (= multipath spread in symbols)\r\n"
                                "5th line is correlogram time scale factor (slows it down if >1)\r\n"
                                "6th line is soundcard samplerate offset\r\n";

}  // namespace

TEST(SettingsFile, MissingFileGivesDefaultsAndWritesThem)
{
    TempDir dir;
    const auto file = dir.path / "STANAG.SET";
    Settings s = LoadSettings(file.string());
    EXPECT_EQ(s.sampleRate, 9600);
    EXPECT_EQ(s.carrierFrequency, 1800.0);
    EXPECT_EQ(s.messageText, "");
    EXPECT_EQ(s.kalmanLength, 3);
    EXPECT_EQ(s.correlogramTimeScale, 1);
    EXPECT_EQ(s.sampleRateOffset, 0.0L);
    ASSERT_TRUE(SaveSettings(s, file.string()));
    EXPECT_EQ(ReadAll(file), "9600\r\n1800\r\n\r\n3\r\n1\r\n0\r\n" + std::string(NOTES_BLOCK));

    Settings beacon = LoadBeaconSettings((dir.path / "absent").string());
    EXPECT_EQ(beacon.sampleRate, 9600);
    EXPECT_EQ(beacon.carrierFrequency, 1800.0);
    EXPECT_EQ(beacon.messageText, "");
}

TEST(SettingsFile, FieldRulesAndLimits)
{
    struct Case {
        const char* name;
        std::string file;
        std::int32_t rate;
        double carrier;
        const char* message;
        std::int32_t kalman;
        std::int32_t timeScale;
        long double offset;
    };
    // The rows show these rules. A zero rate or carrier reads as 9600 or 1800. A Kalman length
    // below 3 reads as 3 and one above 513 as 513, a time scale below 1 reads as 1, and the offset
    // is clamped to ±0.01. Halves round to even. A number prefix is taken, and a field without one
    // reads as its default. D works as E in exponents, and a negative rate or carrier is kept.
    const Case cases[] = {
        {"plain", Crlf({"8000", "1500.5", "HELLO WORLD", "20", "2", ".0000012"}), 8000, 1500.5, "HELLO WORLD", 20, 2,
         0.0000012L},
        {"kalman 2 is 3", Crlf({"0", "0", "", "2", "0", "0"}), 9600, 1800, "", 3, 1, 0},
        {"kalman -5 is 3", Crlf({"0", "0", "", "-5", "0", "0"}), 9600, 1800, "", 3, 1, 0},
        {"kalman 4.5 ties to even", Crlf({"0", "0", "", "4.5", "5.5", "0"}), 9600, 1800, "", 4, 6, 0},
        {"kalman above 513 is limited", Crlf({"0", "0", "", "2000", "1", "0"}), 9600, 1800, "", 513, 1, 0},
        {"negative rate stays", Crlf({"-8000", "-5", "", "3", "1", "0"}), -8000, -5, "", 3, 1, 0},
        {"time scale below 1 is 1", Crlf({"0", "0", "", "3", "-4", "0"}), 9600, 1800, "", 3, 1, 0},
        {"offset limited to 10000 ppm", Crlf({"0", "0", "", "3", "1", "0.5"}), 9600, 1800, "", 3, 1, 0.01L},
        {"negative offset limited", Crlf({"0", "0", "", "3", "1", "-3"}), 9600, 1800, "", 3, 1, -0.01L},
        {"number prefix 12abc", Crlf({"12abc", "x", "", "3", "1", "0"}), 12, 1800, "", 3, 1, 0},
        {"D exponent", Crlf({"96D2", "1.8e3", "", "3", "1", "-2d-6"}), 9600, 1800, "", 3, 1, -0.000002L},
        {"comma in message shifts", Crlf({"9600", "1800", "ABC, DEF", "20", "4", ".000001"}), 9600, 1800, "ABC", 3, 20,
         0.01L},
        {"quoted message keeps comma", Crlf({"9600", "1800", "\"ABC, DEF\"", "20", "4", ".000001"}), 9600, 1800,
         "ABC, DEF", 20, 4, 0.000001L},
        {"trailing text shifts", Crlf({"9600 1800", "2000", "MSG", "20", "4", "0"}), 9600, 1800, "2000", 3, 20, 0.01L},
        {"leading blanks skipped, message blanks kept", Crlf({"  9600", " 1800", "  AB C ", "7", "1", "0"}), 9600, 1800,
         "AB C ", 7, 1, 0},
        {"tabs dropped", Crlf({"96\t00", "1800", "A\tB", "7", "1", "0"}), 9600, 1800, "AB", 7, 1, 0},
        {"short file", Crlf({"8000", "2000"}), 8000, 2000, "", 3, 1, 0},
        {"end-of-file byte", Crlf({"8000", "2000", "MSG"}) + "\x1A" + "20\r\n", 8000, 2000, "MSG", 3, 1, 0},
        {"line feeds only", "8000\n2000\n\n20\n4\n.000001\n", 8000, 2000, "", 20, 4, 0.000001L},
        {"line feeds only, message", "8000\n2000\nCQ DE TEST\n20\n4\n-.000001\n", 8000, 2000, "CQ DE TEST", 20, 4,
         -0.000001L},
        {"huge carrier reads as absent", Crlf({"9600", "1e999", "", "3", "1", "0"}), 9600, 1800, "", 3, 1, 0},
        {"rate beyond 32 bits is limited", Crlf({"1e12", "0", "", "3", "1", "0"}), 2147483647, 1800, "", 3, 1, 0},
    };
    // Lines split into fields at commas and at a blank after a number, so an unquoted comma or a
    // second number pushes every later value down a field. In "ABC, DEF" the Kalman field gets "
    // DEF" (read as 3), the time scale gets 20, and the offset gets 4, clamped to 0.01. Leading
    // blanks are skipped, tabs are dropped and reading stops at byte 0x1A. A value too large for a
    // double reads as absent, and a rate beyond 32 bits becomes 2147483647.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = ParseReceiverSettings(c.file);
        EXPECT_EQ(s.sampleRate, c.rate);
        EXPECT_EQ(s.carrierFrequency, c.carrier);
        EXPECT_EQ(s.messageText, c.message);
        EXPECT_EQ(s.kalmanLength, c.kalman);
        EXPECT_EQ(s.correlogramTimeScale, c.timeScale);
        EXPECT_NEAR(static_cast<double>(s.sampleRateOffset), static_cast<double>(c.offset), 1e-18);
    }
}

TEST(SettingsFile, LineFeedFileReadsLikeCrLfFile)
{
    const std::string crlf = Crlf({"4800", "1650", "", "11", "3", ".0000004", "", "", "", "NOTES:"});
    std::string lf = crlf;
    for (std::size_t p; (p = lf.find("\r\n")) != std::string::npos;)
        lf.replace(p, 2, "\n");
    Settings a = ParseReceiverSettings(crlf);
    Settings b = ParseReceiverSettings(lf);
    // Formatting both results covers every field at once, so any value the LF-only file reads
    // differently shows up as a text difference.
    EXPECT_EQ(FormatSettingsFile(a), FormatSettingsFile(b));
    EXPECT_EQ(b.kalmanLength, 11);
}

TEST(SettingsFile, BeaconReadsThreeLinesOnly)
{
    // Zeros still read as the 9600 and 1800 defaults, and lines from the fourth on, junk included,
    // are skipped.
    Settings s = ParseBeaconSettings(Crlf({"0", "0", "TEST", "1", "0", "junk"}));
    EXPECT_EQ(s.sampleRate, 9600);
    EXPECT_EQ(s.carrierFrequency, 1800.0);
    EXPECT_EQ(s.messageText, "TEST");
    EXPECT_EQ(s.kalmanLength, 0);  // never looked at
}

// The rows show the writing rules. Numbers keep at most 15 significant digits, rounded, so 2/3
// gives .666666666666667. There is no zero before the point and no trailing zeros or point. Plain
// notation is used while 15 digits after the point or 15 before it suffice; otherwise E with a
// signed exponent is used, as 1.2E-15 and 1.23456789012346E+15 show.
TEST(SettingsFile, NumberFormat)
{
    const std::pair<long double, const char*> cases[] = {
        {9600, "9600"},
        {1800.0L, "1800"},
        {0, "0"},
        {0.5L, ".5"},
        {-0.25L, "-.25"},
        {0.0000012L, ".0000012"},
        {0.0000006L, ".0000006"},
        {1.5e-16L, "1.5E-16"},
        {1e20L, "1E+20"},
        {123456789012345.0L, "123456789012345"},
        {1234567890123456.0L, "1.23456789012346E+15"},
        {0.000000000000001L, ".000000000000001"},
        {0.0000000000000012L, "1.2E-15"},
        {-7.25L, "-7.25"},
        {3.0L, "3"},
        {2.0L / 3.0L, ".666666666666667"},
        // the digit after the fifteenth is exactly 5: half to even
        {1000000000000002.5L, "1E+15"},
        {100000000000000.25L, "100000000000000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FormatSettingsNumber(value), text) << static_cast<double>(value);
}

TEST(SettingsFile, WrittenFileReadsBackAndShiftedValuesAreKept)
{
    TempDir dir;
    const auto file = (dir.path / "STANAG.SET").string();
    {
        std::ofstream(file, std::ios::binary) << Crlf({"9600", "1800.0", "ABC, DEF", "20", "4", ".000001"});
    }
    Settings s = LoadSettings(file);
    ASSERT_TRUE(SaveSettings(s, file));
    // The comma shifted the file's values on load, and the save writes the shifted values: message
    // ABC, Kalman 3, time scale 20 and offset 4 clamped to .01. The 31 characters reach through
    // the first empty notes line.
    EXPECT_EQ(ReadAll(file).substr(0, 31), "9600\r\n1800\r\nABC\r\n3\r\n20\r\n.01\r\n\r\n");

    Settings offset = ParseReceiverSettings(Crlf({"9600", "1800", "X", "3", "1", "0"}));
    // Three additions of 1/5000000 give an offset near 6e-7 that need not equal it exactly. The
    // 15-digit rounding must still write .0000006, and the loaded file must format back to the
    // same text.
    offset.sampleRateOffset = offset.sampleRateOffset + 1 / 5000000.0L + 1 / 5000000.0L + 1 / 5000000.0L;
    ASSERT_TRUE(SaveSettings(offset, file));
    const std::string text = ReadAll(file);
    EXPECT_NE(text.find("\r\n1\r\n.0000006\r\n"), std::string::npos) << text;
    Settings again = LoadSettings(file);
    EXPECT_EQ(FormatSettingsFile(again), text);
}

// A field that is not a number as a whole is read as the file's rules read
// it, and said: the line, the field as found, the value it is read as.
TEST(SettingsFile, WhatIsNotUnderstoodIsSaidWithItsLine)
{
    // Each report reads "name line N: 'field' is not a number; read as V", using the name passed
    // in. Bytes such as 0x01, 0x8F and 0xFF appear as uppercase \xHH, and a long field is cut and
    // ended with "...". A D exponent or a missing line is not reported, and the beacon's lines
    // from the fourth on are not checked.
    struct Case {
        const char* name;
        std::string file;
        bool receiver;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"well formed", Crlf({"8000", "1500.5", "\"HELLO, WORLD\"", "20", "2", "-2d-6"}), true, {}},
        {"short file", Crlf({"8000", "2000"}), true, {}},
        {"empty", "", true, {}},
        {"a rate abc, an offset nan",
         Crlf({"abc", "1800", "TEST", "20", "1", "nan"}),
         true,
         {"S line 1: 'abc' is not a number; read as 9600", "S line 6: 'nan' is not a number; read as 0"}},
        {"a number prefix",
         Crlf({"12abc", "1e999", "", "x4", "1", "0"}),
         true,
         {"S line 1: '12abc' is not a number; read as 12", "S line 2: '1e999' is not a number; read as 1800",
          "S line 4: 'x4' is not a number; read as 3"}},
        {"random bytes",
         std::string("\x8f\x01Z\xff\r\n"),
         true,
         {"S line 1: '\\x8F\\x01Z\\xFF' is not a number; read as 9600"}},
        {"a long field is cut",
         Crlf({"0", "x123456789012345678901234567890"}),
         true,
         {"S line 2: 'x12345678901234567890123...' is not a number; read as 1800"}},
        {"the beacon reads two numbers", Crlf({"0", "0", "TEST", "x", "y", "junk"}), false, {}},
        {"the beacon's rate", Crlf({"9k6", "0", "TEST"}), false, {"S line 1: '9k6' is not a number; read as 9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsNotUnderstood(c.file, c.receiver, "S"), c.said);
    }
}

// A file that held lines not understood is kept beside the one written over
// it; a well-formed file is replaced with no copy.
TEST(SettingsFile, AFileNotUnderstoodIsKeptWhenWrittenOver)
{
    TempDir dir;
    const std::string file = (dir.path / "STANAG.SET").string();
    const std::string bad = Crlf({"abc", "1800", "TEST", "20", "1", "nan"});
    std::ofstream(file, std::ios::binary) << bad;
    EXPECT_EQ(SettingsFileNotUnderstood(file, true).size(), 2u);
    Settings s = LoadSettings(file);
    // This save first copies the file as it stood to BadSettingsCopyPath, the path with .bad
    // appended, then writes the formatted settings.
    ASSERT_TRUE(SaveSettings(s, file));
    EXPECT_EQ(BadSettingsCopyPath(file), file + ".bad");
    EXPECT_EQ(ReadAll(file + ".bad"), bad);
    EXPECT_EQ(ReadAll(file), FormatSettingsFile(s));
    EXPECT_TRUE(SettingsFileNotUnderstood(file, true).empty());
    s.kalmanLength = 30;  // written over again: the copy stays the bad file's
    // The file is now well formed, so this save makes no new copy and the .bad file still holds
    // the original bytes.
    ASSERT_TRUE(SaveSettings(s, file));
    EXPECT_EQ(ReadAll(file + ".bad"), bad);

    TempDir other;
    const std::string good = (other.path / "STANAG.SET").string();
    ASSERT_TRUE(SaveSettings(s, good));
    s.kalmanLength = 40;
    ASSERT_TRUE(SaveSettings(s, good));
    EXPECT_FALSE(std::filesystem::exists(good + ".bad"));

    // Where no copy can be kept, the file is not written over.
    std::ofstream(good, std::ios::binary) << bad;
    // A non-empty directory at the .bad path means the copy cannot be made. SaveSettings then
    // returns false, leaves the file's bytes as they were, and reports a failure starting with
    // "cannot write <path>: ".
    std::filesystem::create_directories(good + ".bad/keep");
    std::string failure;
    EXPECT_FALSE(SaveSettings(s, good, &failure));
    EXPECT_EQ(ReadAll(good), bad);
    EXPECT_EQ(failure.rfind("cannot write " + good + ": ", 0), 0u) << failure;
}

TEST(SettingsFile, FailedWriteLeavesNothingBehind)
{
    TempDir dir;
    // A missing parent directory makes the save fail; it is not created.
    EXPECT_FALSE(SaveSettings(Settings{}, (dir.path / "missing" / "STANAG.SET").string()));
    // A directory standing where the file should go cannot be replaced.
    const auto blocked = dir.path / "STANAG.SET";
    std::filesystem::create_directories(blocked / "keep");
    EXPECT_FALSE(SaveSettings(Settings{}, blocked.string()));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "keep"));
    // The only entry left is the blocking directory, so the failed save leaves no partial or
    // temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

// The receiver reads the file at start and writes it back at the end: over
// several such runs a message must come back unchanged and push no later line.
TEST(SettingsFile, MessageSurvivesRepeatedRuns)
{
    struct Case {
        const char* line3;    // as typed into the file
        const char* message;  // as every run must read it
    };
    const Case cases[] = {
        {"\"HELLO, WORLD\"", "HELLO, WORLD"},
        {"\"A,B,,C\"", "A,B,,C"},
        {"CQ DE TEST", "CQ DE TEST"},
        {"SAYS \"HI\" TWICE", "SAYS \"HI\" TWICE"},
        {"\"  LEADING BLANKS\"", "  LEADING BLANKS"},
        {"TRAILING BLANKS  ", "TRAILING BLANKS  "},
        {"\"   \"", "   "},
        {"\"A\tB\"", "A\tB"},
        {"\"\"", ""},
        {"", ""},
    };
    TempDir dir;
    const auto file = (dir.path / "STANAG.SET").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line3);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << Crlf({"9600", "1800", c.line3, "20", "4", ".000001"});
        std::string firstWrite;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            Settings s = LoadSettings(file);
            EXPECT_EQ(s.messageText, c.message);
            EXPECT_EQ(LoadBeaconSettings(file).messageText, c.message);
            EXPECT_EQ(s.kalmanLength, 20);
            EXPECT_EQ(s.correlogramTimeScale, 4);
            EXPECT_NEAR(static_cast<double>(s.sampleRateOffset), 0.000001, 1e-18);
            ASSERT_TRUE(SaveSettings(s, file));
            if (run == 1)
                firstWrite = ReadAll(file);
            EXPECT_EQ(ReadAll(file), firstWrite);
        }
    }
}

// A quote that is never closed takes the rest of the file as the message; the
// file that run writes must then read back the same, run after run.
TEST(SettingsFile, UnclosedQuoteSettlesAfterOneRun)
{
    TempDir dir;
    const auto file = (dir.path / "STANAG.SET").string();
    const std::string rest = "20\r\n4\r\n.000001\r\n";
    std::ofstream(file, std::ios::binary) << Crlf({"9600", "1800", "\"HELLO, WORLD"}) + rest;
    const Settings first = LoadSettings(file);
    // Without a closing quote the message runs on through the CR LFs and the lines meant for the
    // later fields, so those read as defaults (Kalman 3).
    EXPECT_EQ(first.messageText, "HELLO, WORLD\r\n" + rest);
    EXPECT_EQ(first.kalmanLength, 3);
    // The save quotes the message because it holds CR LF, which closes the quote, so later runs
    // read it back whole and write the same bytes.
    ASSERT_TRUE(SaveSettings(first, file));
    const std::string written = ReadAll(file);
    for (int run = 2; run <= 3; ++run) {
        Settings s = LoadSettings(file);
        EXPECT_EQ(s.messageText, first.messageText);
        EXPECT_EQ(s.kalmanLength, 3);
        ASSERT_TRUE(SaveSettings(s, file));
        EXPECT_EQ(ReadAll(file), written);
    }
}

TEST(SettingsFile, MessageQuotedOnlyWhenNeeded)
{
    // A message is quoted when it holds a comma, a tab or CR LF, or starts with a blank; inner
    // quotes alone need no quoting. A message whose first character after any blanks is a quote
    // gets a leading tab instead, and it still reads back exactly as given.
    const std::pair<const char*, const char*> cases[] = {
        {"HELLO", "HELLO"},       {"", ""},
        {"A \"B\"", "A \"B\""},   {"A, B", "\"A, B\""},
        {" A", "\" A\""},         {"A\tB", "\"A\tB\""},
        {"A\r\nB", "\"A\r\nB\""}, {"\"HELLO", "\t\"HELLO"},
        {" \"A\"", "\t \"A\""},
    };
    for (const auto& [message, written] : cases) {
        EXPECT_EQ(FormatSettingsText(message), written) << message;
        const Settings back = ParseReceiverSettings(std::string("9600\r\n1800\r\n") + written + "\r\n");
        EXPECT_EQ(back.messageText, message) << written;
    }
}

TEST(SettingsFile, UnusableRatesAndCarriersAreNamedWithTheirLine)
{
    struct Case {
        std::int32_t rate;
        double carrier;
        const char* error;  // empty: usable
    };
    // A usable rate is 8000 to 192000 inclusive. The carrier's absolute value must be strictly
    // below half the rate, so 3999.5 passes at 8000 and ±4800 fails at 9600. Each failure names
    // its line of STANAG.SET.
    const Case cases[] = {
        {9600, 1800, ""},
        {8000, 3999.5, ""},
        {192000, 1800, ""},
        {9600, -1800, ""},
        {7999, 1800, "STANAG.SET line 1: sample rate 7999 is not a rate a sound card offers (8000 to 192000)"},
        {2, 1800, "STANAG.SET line 1: sample rate 2 is not a rate a sound card offers (8000 to 192000)"},
        {-9600, 1800, "STANAG.SET line 1: sample rate -9600 is not a rate a sound card offers (8000 to 192000)"},
        {192001, 1800, "STANAG.SET line 1: sample rate 192001 is not a rate a sound card offers (8000 to 192000)"},
        {8000, 4000, "STANAG.SET line 2: carrier 4000 Hz is not below half the sample rate (4000 Hz)"},
        {9600, 6000.25, "STANAG.SET line 2: carrier 6000.25 Hz is not below half the sample rate (4800 Hz)"},
        {9600, -4800, "STANAG.SET line 2: carrier -4800 Hz is not below half the sample rate (4800 Hz)"},
    };
    for (const Case& c : cases) {
        Settings s;
        s.sampleRate = c.rate;
        s.carrierFrequency = c.carrier;
        std::string error;
        EXPECT_EQ(CheckSettingsUsable(s, error), *c.error == '\0') << c.rate << " " << c.carrier;
        EXPECT_EQ(error, c.error);
    }
    // The defaults a file of zeros gives are usable.
    std::string error;
    EXPECT_TRUE(CheckSettingsUsable(ParseReceiverSettings(Crlf({"0", "0"})), error)) << error;
}

// The beacon's band, a quarter of the rate in symbols a second and 0.625 of
// that either side of the carrier, must lie between 0 Hz and half the rate.
TEST(SignalBand, FitsBetweenZeroAndHalfTheRateOrIsNamed)
{
    struct Case {
        int rate;
        double carrier;
        const char* says;  // "" when it fits
    };
    // At a rate of 9600 the beacon sends 2400 symbols a second, with a half-width of 0.625 × 2400
    // = 1500 Hz. The carrier must therefore lie from 1500 to 4800 − 1500 = 3300 Hz. At 48000 the
    // half-width is 7500 Hz, so 1800 fails and 12000 fits.
    const Case cases[] = {
        {9600, 1800, ""},  // 300 to 3300 Hz
        {8000, 1800, ""},  // 550 to 3050 Hz
        {9600, 1500, ""},  // the lowest that fits: 0 to 3000 Hz
        {9600, 3300, ""},  // the highest: 1800 to 4800 Hz
        {9600, 1499, "reaches below 0 Hz; a carrier from 1500 to 3300 Hz fits"},
        {9600, 3301, "reaches above half the rate (4800 Hz); a carrier from 1500 to 3300 Hz fits"},
        {48000, 1800, "at a sample rate of 48000 Hz the beacon sends 12000 symbols a second"},
        {48000, 12000, ""},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.sampleRate = c.rate;
        settings.carrierFrequency = c.carrier;
        const std::string problem = SignalBandProblem(settings, "my.SET");
        if (*c.says == '\0') {
            EXPECT_EQ(problem, "") << c.rate << " " << c.carrier;
        } else {
            EXPECT_EQ(problem.rfind("my.SET lines 1 and 2: ", 0), 0u) << problem;
            EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        }
    }
}

// Numbers for people: a value that rounds to zero has no minus sign.
TEST(NumberText, ZeroNeverPrintsNegative)
{
    // The rows show a minus dropped only before a number whose digits are all zero. A nonzero
    // digit, an exponent, a letter just before the minus or a blank just after it keeps the sign.
    const std::pair<const char*, const char*> cases[] = {
        {"-0.00 ppm", "0.00 ppm"},
        {"median Doppler: -0.000 Hz", "median Doppler: 0.000 Hz"},
        {"-0", "0"},
        {"(-0.0)", "(0.0)"},
        {"-0.01 ppm", "-0.01 ppm"},
        {"-10.00", "-10.00"},
        {"1e-07", "1e-07"},
        {"-0.0e-5", "-0.0e-5"},
        {"a -0.0 and -0.5", "a 0.0 and -0.5"},
        {"RX-000", "RX-000"},
        {"- 0", "- 0"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WithoutNegativeZeros(in), out) << in;
}
