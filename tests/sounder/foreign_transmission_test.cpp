// A STANAG 4285 transmission, not our beacon, measured from its preamble and
// probes (--foreign): made by hf-channel --stanag4285-source, put through
// fixed and fading paths, replayed headless as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "run_command.h"

namespace {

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

}  // namespace
