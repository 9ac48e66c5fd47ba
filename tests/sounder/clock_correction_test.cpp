// The automatic clock correction: its rules on made-up estimates, then a
// recording with a 300 ppm clock offset through hf-channel, replayed with
// --auto-clock headless and through the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "sounder/receiver/report_row.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/receiver/clock_correction.h"
#include "run_command.h"
#include "shared_recording.h"
#include "common/settings_file.h"

namespace {

struct Outcome {
    double finalPpm = 0.0;  // the correction at the end [ppm]
    std::int64_t steps = 0;
    int movedBlocks = 0;          // blocks in which the correction moved
    double largestMovePpm = 0.0;  // the largest change in one block [ppm]
    int clockPointsAtEnd = 0;     // the measurement's clock window after the last block
};

// Feeds `blocks` blocks whose estimate of what is left is `estimate(block,
// correction)` (NaN: none) through the correction, starting at `startPpm`.
Outcome Correct(int blocks, double startPpm, const std::function<double(int, double)>& estimate)
{
    auto measurement = std::make_unique<ChannelMeasurement>();
    InitChannelMeasurement(*measurement, 9600, 0.0);
    measurement->clock.count = 50;  // as if the clock window held points
    ClockCorrection correction;
    InitClockCorrection(correction, true);
    long double offset = static_cast<long double>(startPpm) / 1e6L;
    Outcome o;
    for (int b = 0; b < blocks; ++b) {
        BlockMeasurement m;
        m.clockOffsetPpm = estimate(b, static_cast<double>(offset * 1e6L));
        const long double before = offset;
        if (ClockCorrectionBlock(correction, m, offset, *measurement) != ClockCorrectionChange::None) {
            ++o.movedBlocks;
            o.largestMovePpm = std::max(o.largestMovePpm, std::fabs(static_cast<double>((offset - before) * 1e6L)));
        }
    }
    o.finalPpm = static_cast<double>(offset * 1e6L);
    o.steps = correction.steps;
    o.clockPointsAtEnd = measurement->clock.count;
    return o;
}

// A sound card TRUE_PPM fast: what is left is the truth less the correction, plus `noise`.
std::function<double(int, double)> Truth(double truePpm, double noisePpm = 0.0)
{
    return [=](int block, double correction) { return truePpm - correction + (block % 2 ? noisePpm : -noisePpm); };
}

TEST(ClockCorrection, Rules)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int blocks;
        double startPpm;
        std::function<double(int, double)> estimate;
        double expectedPpm;
        std::int64_t expectedSteps;
    };
    const Case cases[] = {
        // Settled after SETTLE_BLOCKS, then 300 blocks of ramp at 1 ppm.
        {"settled 300 ppm is taken whole", 600, 0.0, Truth(300.0), 300.0, 1},
        {"from a correction already in use", 600, 250.0, Truth(300.0), 300.0, 1},
        {"negative offsets", 600, 0.0, Truth(-120.0), -120.0, 1},
        {"not yet settled: no step before SETTLE_BLOCKS", SETTLE_BLOCKS - 1, 0.0, Truth(300.0), 0.0, 0},
        {"estimates 3 ppm apart are not settled", 2000, 0.0, Truth(5.0, 1.5), 0.0, 0},
        {"within 5 % of a large offset counts as settled", 600, 0.0, Truth(300.0, 4.0), 300.0, 1},
        {"less than the smallest step is left alone", 2000, 0.0, Truth(0.05), 0.0, 0},
        {"a fine step waits for a longer line", FINE_STEP_WAIT_BLOCKS - 1, 0.0, Truth(3.0), 0.0, 0},
        {"and is then taken", FINE_STEP_WAIT_BLOCKS + 10, 0.0, Truth(3.0), 3.0, 1},
        {"no estimate at all: nothing moves", 2000, 0.0, [nan](int, double) { return nan; }, 0.0, 0},
        // Blocks without an estimate neither count nor break the run.
        {"gaps in the estimates", 1200, 0.0, [](int b, double c) { return b % 3 ? 40.0 - c : std::nan(""); }, 40.0, 1},
        {"at the limit of ±10,000 ppm", 3000, 9990.0, Truth(10500.0), 10000.0, 1},
    };
    for (const Case& c : cases) {
        const Outcome o = Correct(c.blocks, c.startPpm, c.estimate);
        EXPECT_NEAR(o.finalPpm, c.expectedPpm, 1e-9) << c.name;
        EXPECT_EQ(o.steps, c.expectedSteps) << c.name;
        EXPECT_LE(o.largestMovePpm, MAX_CHANGE_PER_BLOCK_PPM + 1e-9) << c.name;
    }
}

TEST(ClockCorrection, RampsInSmallStepsAndRestartsTheEstimateAfterIt)
{
    // 300 ppm: settled at the SETTLE_BLOCKS-th estimate, which takes the
    // ramp's first 1 ppm; 299 blocks more finish it.
    const Outcome o = Correct(SETTLE_BLOCKS + 299, 0.0, Truth(300.0));
    EXPECT_EQ(o.movedBlocks, 300);
    EXPECT_NEAR(o.largestMovePpm, MAX_CHANGE_PER_BLOCK_PPM, 1e-9);
    EXPECT_EQ(o.steps, 1);
    EXPECT_EQ(o.clockPointsAtEnd, 0) << "the estimate's line starts again after the step";
    const Outcome halfway = Correct(SETTLE_BLOCKS + 149, 0.0, Truth(300.0));
    EXPECT_NEAR(halfway.finalPpm, 150.0, 1e-9);
    EXPECT_EQ(halfway.steps, 0);
    EXPECT_EQ(halfway.clockPointsAtEnd, 50) << "no restart during the ramp";
}

TEST(ClockCorrection, SwitchedOffItStopsWhereItIsAndDoesNothing)
{
    auto measurement = std::make_unique<ChannelMeasurement>();
    InitChannelMeasurement(*measurement, 9600, 0.0);
    ClockCorrection correction;
    InitClockCorrection(correction, false);
    long double offset = 0.0L;
    BlockMeasurement m;
    m.clockOffsetPpm = 300.0;
    for (int b = 0; b < 2 * SETTLE_BLOCKS; ++b)
        EXPECT_EQ(ClockCorrectionBlock(correction, m, offset, *measurement), ClockCorrectionChange::None);
    EXPECT_EQ(offset, 0.0L);

    SetClockCorrectionEnabled(correction, true, *measurement);
    for (int b = 0; b < SETTLE_BLOCKS + 10; ++b)
        ClockCorrectionBlock(correction, m, offset, *measurement);
    EXPECT_NEAR(static_cast<double>(offset * 1e6L), 11.0, 1e-9) << "on its ramp";
    measurement->clock.count = 50;
    SetClockCorrectionEnabled(correction, false, *measurement);
    EXPECT_EQ(measurement->clock.count, 0) << "the estimate starts again from the offset now in use";
    ClockCorrectionBlock(correction, m, offset, *measurement);
    EXPECT_NEAR(static_cast<double>(offset * 1e6L), 11.0, 1e-9);
}

// --- Through hf-channel -----------------------------------------------------

constexpr double CLOCK_PPM = 300.0;  // the simulated sound card's offset

class AutoClockReplay : public ::testing::Test {
protected:
    static std::filesystem::path dir;
    static void SetUpTestSuite()
    {
        dir = std::filesystem::temp_directory_path() / ("auto_clock_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        WriteSettings();
        // 200 s through the channel, made once for all the cases here.
        std::string error;
        const std::filesystem::path recording = SharedRecording(
            SHARED_RECORDINGS_DIR, "auto_clock_200s_seed7_snr10_300ppm.wav", {BEACON_EXE, HF_CHANNEL_EXE},
            "printf '9600\\r\\n1800\\r\\nTEST\\r\\n20\\r\\n1\\r\\n0\\r\\n' > STANAG.SET && '" BEACON_EXE
            "' --wav tx.wav --seconds 200 && '" HF_CHANNEL_EXE
            "' tx.wav out.wav --seed 7 --snr 10 --clock-offset-ppm 300",
            error);
        ASSERT_FALSE(recording.empty()) << error;
        std::filesystem::create_symlink(recording, dir / "rx.wav");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
    static void WriteSettings()
    {
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
    }
    static CommandResult Run(const std::string& command)
    {
        return RunCommand("cd '" + dir.string() + "' && " + command);
    }
    static double ClockOffsetInSettingsPpm()
    {
        return static_cast<double>(LoadSettings((dir / "STANAG.SET").string()).sampleRateOffset * 1e6L);
    }
    // The report's column `name` (time_s, value) over the rows from `fromSeconds` on that have a value.
    static std::vector<std::pair<double, double>> Column(const std::string& report, const std::string& name,
                                                         double fromSeconds)
    {
        std::ifstream in(dir / report);
        std::string line;
        std::getline(in, line);
        const std::vector<std::string> header = SplitCsvLine(line);
        const auto at = [&header](const std::string& n) {
            return static_cast<std::size_t>(std::find(header.begin(), header.end(), n) - header.begin());
        };
        const std::size_t column = at(name), time = at("time_s");
        std::vector<std::pair<double, double>> values;
        while (std::getline(in, line)) {
            const std::vector<std::string> fields = SplitCsvLine(line);
            if (fields.size() > std::max(column, time) && std::atof(fields[time].c_str()) >= fromSeconds &&
                !fields[column].empty())
                values.emplace_back(std::atof(fields[time].c_str()), std::atof(fields[column].c_str()));
        }
        return values;
    }
};

std::filesystem::path AutoClockReplay::dir;

// The least-squares slope of the values over their times.
double Slope(const std::vector<std::pair<double, double>>& points)
{
    const double n = static_cast<double>(points.size());
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (const auto& [t, y] : points) {
        st += t;
        sy += y;
        stt += t * t;
        sty += t * y;
    }
    return (n * sty - st * sy) / (n * stt - st * st);
}

// The largest less the smallest value.
double Range(const std::vector<std::pair<double, double>>& points)
{
    const auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return high->second - low->second;
}

TEST_F(AutoClockReplay, HeadlessEndsOnTheOffsetWithTheTraceStandingStill)
{
    WriteSettings();
    const CommandResult r =
        Run("'" SOUNDER_EXE "' --replay rx.wav --headless --auto-clock --save-clock --report auto.csv");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NEAR(ClockOffsetInSettingsPpm(), CLOCK_PPM, 1.0) << r.output;
    EXPECT_EQ(r.output.find("suggested clock offset"), std::string::npos) << "it was written: " << r.output;
    EXPECT_NE(r.output.find("automatic clock correction: 300."), std::string::npos) << r.output;
    // Over the last 40 s the earliest path's timing stays put: its slope
    // would be 300 ppm (0.3 ms a second) uncorrected; within 1 ppm of flat.
    const auto timing = Column("auto.csv", "timing_ms", 160.0);
    ASSERT_GT(timing.size(), 300u);
    EXPECT_NEAR(Slope(timing) * 1000.0, 0.0, 1.0) << "ppm";
    EXPECT_LE(Range(Column("auto.csv", "frame_pos", 160.0)), 1.0) << "the correl-o-gram trace stands still";
}

// The correction steers the resampler by each block's measurement before the
// next sample, so the replay measures each block before going on whatever
// the number of threads: the same steps, report and summary byte for byte.
TEST_F(AutoClockReplay, TheSameStepsOnAnyNumberOfThreads)
{
    std::string reports[2], summaries[2];
    double settled[2] = {};
    const char* threads[2] = {"1", "3"};
    for (int i = 0; i < 2; ++i) {
        WriteSettings();
        const CommandResult r =
            Run(std::string("'" SOUNDER_EXE "' --replay rx.wav --headless --auto-clock --save-clock --threads ") +
                threads[i] + " --report threads.csv");
        ASSERT_EQ(r.status, 0) << r.output;
        summaries[i] = r.output;
        settled[i] = ClockOffsetInSettingsPpm();
        std::ifstream in(dir / "threads.csv", std::ios::binary);
        reports[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(summaries[0].find("automatic clock correction: 300."), std::string::npos) << summaries[0];
    EXPECT_EQ(summaries[1], summaries[0]);
    EXPECT_EQ(settled[1], settled[0]);
    EXPECT_GT(reports[0].size(), 100000u);
    EXPECT_TRUE(reports[1] == reports[0]) << "the reports differ";
}

TEST_F(AutoClockReplay, WithoutTheOptionNothingIsCorrected)
{
    WriteSettings();
    const CommandResult r = Run("'" SOUNDER_EXE "' --replay rx.wav --headless --report plain.csv");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ClockOffsetInSettingsPpm(), 0.0);
    EXPECT_EQ(r.output.find("automatic clock correction"), std::string::npos);
    EXPECT_GT(Range(Column("plain.csv", "frame_pos", 160.0)), 30.0) << "the trace runs at 300 ppm";
    EXPECT_NEAR(Slope(Column("plain.csv", "timing_ms", 160.0)) * 1000.0, CLOCK_PPM, 3.0) << "ppm";
}

TEST_F(AutoClockReplay, TheWindowCorrectsAsTheHeadlessReplayDoes)
{
    WriteSettings();
    ASSERT_EQ(Run("'" SOUNDER_EXE "' --replay rx.wav --headless --auto-clock --save-clock --report auto.csv").status,
              0);
    const double headless = ClockOffsetInSettingsPpm();
    WriteSettings();
    // A snapshot keeps the window: the replay runs through it.
    const CommandResult r =
        Run("'" SOUNDER_EXE "' --replay rx.wav --headless --auto-clock --save-clock --snapshot window.png");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ClockOffsetInSettingsPpm(), headless) << "the same blocks take the same steps";
}

// Without --save-clock a replay leaves line 6 as it was, headless or through
// the window, and prints what it found instead: a later run in the folder is
// not silently corrected by an old recording's clock.
TEST_F(AutoClockReplay, WithoutSaveClockTheOffsetFoundIsOnlySuggested)
{
    for (const char* mode : {"--report kept.csv", "--snapshot kept.png"}) {
        SCOPED_TRACE(mode);
        WriteSettings();
        const CommandResult r = Run(std::string("'" SOUNDER_EXE "' --replay rx.wav --headless --auto-clock ") + mode);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ClockOffsetInSettingsPpm(), 0.0) << r.output;
        const std::size_t at = r.output.find("sounder: suggested clock offset: ");
        ASSERT_NE(at, std::string::npos) << r.output;
        const double suggested = std::atof(r.output.c_str() + at + std::strlen("sounder: suggested clock offset: "));
        EXPECT_NEAR(suggested, CLOCK_PPM, 1.0) << r.output;
        EXPECT_NE(r.output.find("STANAG.SET keeps 0.00 ppm: replay with --save-clock, or give --clock-offset-ppm"),
                  std::string::npos)
            << r.output;
    }
}

}  // namespace
