// A STANAG 4285 transmission, not our beacon, measured from its preamble and
// probes (--foreign): made by hf-channel --stanag4285-source, put through
// fixed and fading paths, replayed headless as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

#include "run_command.h"
#include "sounder/measure/source_judge.h"

namespace {

// The verdict over the last 16 frames' probes, their noise taken off: none
// before 16 frames with probes at 6 dB or more (a frame without probes or
// under 6 dB is not one), then as the
// residual beyond the noise stands against what the fits model.
TEST(SourceJudge, SaysWhatTheLastFramesProbesSay)
{
    const struct {
        double excess;  // the residual beyond the noise over the modelled power
        SourceVerdict verdict;
    } cases[] = {
        {0.0, SourceVerdict::Stanag4285}, {0.19, SourceVerdict::Stanag4285}, {0.21, SourceVerdict::Unsure},
        {0.39, SourceVerdict::Unsure},    {0.41, SourceVerdict::Beacon},     {0.8, SourceVerdict::Beacon},
    };
    const double noise = 0.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.excess);
        ProbeGains gains;
        gains.valid = true;
        gains.modelled = 40.0;
        gains.freedom = 70;
        gains.residual = gains.freedom * noise + c.excess * gains.modelled;
        ProbeGains none;  // paths too far apart for the probes
        none.residual = 1e9;
        SourceJudge judge;
        for (int frame = 0; frame < SOURCE_JUDGE_FRAMES - 1; ++frame) {
            EXPECT_EQ(JudgeSource(judge, gains, noise, 10.0), SourceVerdict::Unsure);
            EXPECT_EQ(JudgeSource(judge, none, noise, 10.0), SourceVerdict::Unsure);
            EXPECT_EQ(JudgeSource(judge, gains, noise, 5.9), SourceVerdict::Unsure);
        }
        EXPECT_EQ(JudgeSource(judge, gains, noise, 6.0), c.verdict);
        // The verdict of the last 16: one frame as contrary as can be does not turn it over.
        if (c.verdict == SourceVerdict::Unsure)
            continue;
        const bool beacon = c.verdict == SourceVerdict::Beacon;
        ProbeGains other = gains;
        other.residual = gains.freedom * noise + (beacon ? -0.2 : 1.0) * gains.modelled;
        EXPECT_NE(JudgeSource(judge, other, noise, 30.0), beacon ? SourceVerdict::Stanag4285 : SourceVerdict::Beacon);
    }
}

class ForeignTransmission : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        dir =
            std::filesystem::temp_directory_path() / ("foreign_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string FileText(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    CommandResult Run(const std::string& command) { return RunCommand("cd '" + dir.string() + "' && " + command); }
    // The summary's number after `label` (NaN when it is missing).
    static double SummaryValue(const std::string& summary, const std::string& label)
    {
        const std::size_t at = summary.find(label);
        EXPECT_NE(at, std::string::npos) << label << " in " << summary;
        return at == std::string::npos ? std::nan("") : std::atof(summary.c_str() + at + label.size());
    }
    // A transmission of `mode` through the channel, replayed with `sounderOptions`.
    std::string Replay(const std::string& mode, double seconds, const std::string& channelOptions,
                       const std::string& sounderOptions = "--foreign")
    {
        const CommandResult made = Run("'" HF_CHANNEL_EXE "' --stanag4285-source " + mode + " --source-seconds " +
                                       std::to_string(seconds) + " rx.wav --seed 7 " + channelOptions);
        EXPECT_EQ(made.status, 0) << made.output;
        const CommandResult r = Run("'" SOUNDER_EXE "' --replay rx.wav --headless " + sounderOptions);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
};

// Fast fading, which the frame-to-frame comparison (9.4 frames a second)
// cannot follow: the probes' gains 20 ms apart give the spread. Two paths 1 ms
// apart, the second 3 dB down, 20 dB.
TEST_F(ForeignTransmission, FastFadingSpreadFromTheProbes)
{
    for (const double spread : {10.0, 20.0}) {
        SCOPED_TRACE(spread);
        const std::string summary = Replay(
            "600", 12, "--path 0,0," + std::to_string(spread) + " --path 1,-3," + std::to_string(spread) + " --snr 20");
        EXPECT_NE(summary.find("measured as: a STANAG 4285 transmission"), std::string::npos) << summary;
        EXPECT_NEAR(SummaryValue(summary, "median Doppler spread: "), spread, 0.15 * spread);
        EXPECT_NEAR(SummaryValue(summary, "median path 2: delay "), 1.0, 0.03);
        // (The paths' powers over 12 s of fading are the realisation's, -1.9 dB
        // here for the set -3: they are checked on the fixed paths below.)
        EXPECT_NEAR(SummaryValue(summary, "mean SNR: "), 20.0, 2.5);
    }
}

// Fixed paths at each constellation, and 30 Hz off with the automatic
// frequency correction: delays, powers, SNR, carrier and no spread.
TEST_F(ForeignTransmission, FixedPathsAtEveryConstellation)
{
    const struct {
        const char* mode;
        const char* channel;
        const char* sounder;
        double snrDb, carrierHz;
    } cases[] = {
        {"75", "--path 0,0,0 --path 2,-3,0 --snr 10", "--foreign", 10.0, 0.0},
        {"1200", "--path 0,0,0 --path 2,-3,0 --snr 20", "--foreign", 20.0, 0.0},
        {"3600u", "--path 0,0,0 --path 2,-3,0 --snr 10 --frequency-offset 30", "--foreign --afc", 10.0, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string summary = Replay(c.mode, 12, c.channel, c.sounder);
        EXPECT_NEAR(SummaryValue(summary, "median path 2: delay "), 2.0, 0.01);
        EXPECT_NEAR(SummaryValue(summary.substr(summary.find("median path 2: ")), "ms, power "), -3.0, 0.3);
        EXPECT_NEAR(SummaryValue(summary, "median SNR: "), c.snrDb, 0.5);
        EXPECT_NEAR(SummaryValue(summary, "median carrier offset: "), c.carrierHz, 0.05);
        EXPECT_LT(SummaryValue(summary, "median Doppler spread: "), 0.1);
    }
}

// --detect-foreign tells a STANAG 4285 transmission by its probes: measured
// as one after the first judged frames, every rate alike; our beacon never,
// weak or strong, fixed or fading: its report stays what it was without it.
TEST_F(ForeignTransmission, DetectedByItsProbesAndOurBeaconNever)
{
    const struct {
        const char* mode;  // null: our beacon
        const char* channel;
    } cases[] = {
        {"600", "--path 0,0,0 --path 1,-3,0 --snr 10"},  {"2400", "--path 0,0,1 --path 2,-3,1 --snr 20"},
        {"75", "--path 0,0,10 --path 1,-3,10 --snr 20"}, {nullptr, "--path 0,0,0 --snr 30"},
        {nullptr, "--path 0,0,0 --path 1,-3,0 --snr 0"}, {nullptr, "--path 0,0,10 --path 1,-3,10 --snr 20"},
    };
    ASSERT_EQ(Run("'" BEACON_EXE "' --wav beacon.wav --seconds 12").status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode ? c.mode : "beacon") + " " + c.channel);
        const std::string source =
            c.mode ? std::string("--stanag4285-source ") + c.mode + " --source-seconds 12" : std::string("beacon.wav");
        ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' " + source + " rx.wav --seed 7 " + c.channel).status, 0);
        const CommandResult plain = Run("'" SOUNDER_EXE "' --replay rx.wav --headless --report plain.csv");
        const CommandResult told =
            Run("'" SOUNDER_EXE "' --replay rx.wav --headless --detect-foreign --report told.csv");
        ASSERT_EQ(told.status, 0) << told.output;
        const std::size_t line = told.output.find("measured as: a STANAG 4285 transmission");
        // The told report is the plain one with the source column after it.
        std::istringstream plainRows(FileText("plain.csv")), toldRows(FileText("told.csv"));
        std::string plainRow, toldRow;
        int rows = 0, stanag = 0;
        for (; std::getline(plainRows, plainRow) && std::getline(toldRows, toldRow); ++rows) {
            const std::size_t comma = toldRow.rfind(',');
            ASSERT_NE(comma, std::string::npos);
            const std::string source = toldRow.substr(comma + 1);
            stanag += source == "stanag4285" ? 1 : 0;
            if (!c.mode) {
                EXPECT_EQ(toldRow.substr(0, comma), plainRow);
            }
            EXPECT_TRUE(rows == 0 ? source == "source" : source == "beacon" || source == "stanag4285" || source.empty())
                << toldRow;
        }
        EXPECT_GT(rows, 100);
        EXPECT_FALSE(std::getline(toldRows, toldRow));
        if (!c.mode) {
            EXPECT_EQ(line, std::string::npos) << told.output;
            EXPECT_EQ(told.output, plain.output);
            EXPECT_EQ(stanag, 0);
            continue;
        }
        ASSERT_NE(line, std::string::npos) << told.output;
        // Measured as one from the judged frames on: 16 frames and the acquisition's.
        const double measured = SummaryValue(told.output.substr(line), "probes) in ");
        const double detected = SummaryValue(told.output.substr(line), " of ");
        EXPECT_GE(measured, detected - 24) << told.output;
        EXPECT_EQ(stanag, measured);
        EXPECT_NE(told.output.find("last message: (none: a STANAG 4285 transmission's data is not decoded)"),
                  std::string::npos)
            << told.output;
    }
}

}  // namespace
