// The receiver's channel recording (--channel-out), as a user makes it: the
// beacon through two fixed paths, replayed headless; the recording holds a
// frame per report row in the same state, the paths where the report puts
// them, the noise it states, and the report is the same without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "channel_record/channel_record_file.h"
#include "run_command.h"
#include "sounder/receiver/report_row.h"

namespace {

namespace fs = std::filesystem;

class ChannelOut : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("channel_out_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
        ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx.wav --seconds 12").status, 0);
        ASSERT_EQ(Run("'" HF_CHANNEL_EXE "' tx.wav rx.wav --seed 7 --path 0,0,0 --path 2,-3,0 --snr 20").status, 0);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Run(const std::string& command) { return RunCommand("cd '" + dir.string() + "' && " + command); }
    std::vector<std::vector<std::string>> Rows(const std::string& name)
    {
        std::ifstream in(dir / name);
        std::vector<std::vector<std::string>> rows;
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line))
            rows.push_back(SplitCsvLine(line));
        return rows;
    }
};

// Report columns used here.
constexpr int TIMING = 7, STATE = 23;

TEST_F(ChannelOut, TheRecordingHoldsWhatTheReceiverMeasured)
{
    const CommandResult with = Run("'" SOUNDER_EXE "' --replay rx.wav --headless --report a.csv --channel-out ch.h5");
    ASSERT_EQ(with.status, 0) << with.output;
    const CommandResult without = Run("'" SOUNDER_EXE "' --replay rx.wav --headless --report b.csv");
    ASSERT_EQ(without.status, 0) << without.output;
    EXPECT_EQ(with.output, without.output);
    const auto rows = Rows("a.csv");
    EXPECT_EQ(rows, Rows("b.csv"));
    EXPECT_FALSE(fs::exists(dir / "ch.h5.part"));

    ChannelRecordReader reader;
    std::string error;
    ASSERT_TRUE(OpenChannelRecordReader(reader, (dir / "ch.h5").string(), error)) << error;
    const ChannelRecordSettings& s = reader.settings;
    EXPECT_EQ(s.sampleRateHz, 9600.0);
    EXPECT_EQ(s.carrierHz, 1800.0);
    EXPECT_EQ(s.tapCount, 62);
    EXPECT_DOUBLE_EQ(s.tapSpacingS, 2.0 / 9600);
    EXPECT_DOUBLE_EQ(s.systemPulse[s.pulseCentre], *std::max_element(s.systemPulse.begin(), s.systemPulse.end()));
    ASSERT_EQ(reader.frames, static_cast<std::int64_t>(rows.size()));
    std::vector<ChannelFrame> frames;
    ASSERT_TRUE(ReadChannelFrames(reader, 0, reader.frames, frames, error)) << error;
    CloseChannelRecordReader(reader);

    const double spacingMs = s.tapSpacingS * 1e3;
    int tracking = 0;
    double quiet = 0.0, stated = 0.0, ratioDb = 0.0;
    int quietTaps = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const ChannelFrame& f = frames[i];
        const std::string state = rows[i][STATE];
        const std::vector<std::string> names = {"acquiring", "tracking", "gap", "ambiguous"};
        EXPECT_EQ(state, names[static_cast<int>(f.state)]) << i;
        // A frame apart once tracking, give or take the span's moves (a tap: two samples).
        if (i > 0 && state == "tracking") {
            EXPECT_NEAR(f.utcSeconds - frames[i - 1].utcSeconds, 1024 / 9600.0, 4.5 / 9600) << i;
        }
        if (state != "tracking")
            continue;
        ++tracking;
        // The paths where the report puts them: the earliest at timing_ms, the echo 2 ms later.
        const double first = (std::atof(rows[i][TIMING].c_str()) - f.firstTapMs) / spacingMs;
        const double second = first + 2.0 / spacingMs;
        const auto peak = [&f](double at) {
            double most = 0.0;
            for (int k = static_cast<int>(std::floor(at)); k <= static_cast<int>(std::ceil(at)); ++k)
                most = std::max(most, Power(f.taps[(k % 62 + 62) % 62]));
            return most;
        };
        ratioDb += 10 * std::log10(peak(second) / peak(first));
        for (int k = 0; k < 62; ++k)
            if (std::fabs(k - first) > 8 && std::fabs(k - second) > 8 && std::fabs(k - first + 62) > 8 &&
                std::fabs(k - second - 62) > 8) {
                quiet += Power(f.taps[k]);
                ++quietTaps;
            }
        stated += f.noisePower;
    }
    ASSERT_GT(tracking, 80);
    // The echo's peak 3 dB under the direct path's (the pulse sampled off its
    // peak by up to half a tap on either).
    EXPECT_NEAR(ratioDb / tracking, -3.0, 1.0);
    // The taps away from the paths hold the noise the frames state.
    const double noiseRatio = (quiet / quietTaps) / (stated / tracking);
    EXPECT_GT(noiseRatio, 0.5);
    EXPECT_LT(noiseRatio, 2.0);
}

TEST_F(ChannelOut, RefusedWhereItCannotBeWritten)
{
    CommandResult r = Run("'" SOUNDER_EXE "' --headless --channel-out ch.h5");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("--channel-out goes with --replay FILE"), std::string::npos) << r.output;
    r = Run("'" SOUNDER_EXE "' --replay rx.wav --headless --report a.csv --channel-out missing/ch.h5");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("missing/ch.h5"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "a.csv"));
    EXPECT_FALSE(fs::exists(dir / "a.csv.part"));
}

}  // namespace
