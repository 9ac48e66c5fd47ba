// The measurements' history and plots: bins over the chosen span, gaps kept
// as gaps, a day of blocks in bounded rings, round tick times, and report or
// log files read back as a user's old files come.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "chart_csv.h"
#include "chart_data.h"
#include "utc_time.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t T0 = 1797120000000;  // 2026-12-13T00:00:00Z
constexpr double BLOCK_MS = 1024.0 / 9.6;

ChartSample Sample(std::int64_t utcMs, double snr)
{
    ChartSample s = EmptyChartSample(utcMs);
    s.values[SERIES_SNR] = snr;
    return s;
}

TEST(ChartHistory, TenMinutesInOneSecondBinsWithTheGapLeftEmpty)
{
    MeasurementHistory history;
    ResetMeasurementHistory(history);
    // Blocks for 10 minutes except from 120 s to 180 s; SNR = the whole second it falls in.
    for (int b = 0; b * BLOCK_MS < 600000; ++b) {
        const auto t = T0 + static_cast<std::int64_t>(b * BLOCK_MS);
        if (t - T0 < 120000 || t - T0 >= 180000)
            AddToHistory(history, Sample(t, static_cast<double>((t - T0) / 1000)));
    }
    const ChartPoints points = HistoryPoints(history, 0);
    EXPECT_EQ(points.toUtcMs - points.fromUtcMs, 600000);
    const auto& snr = points.series[SERIES_SNR];
    ASSERT_EQ(snr.size(), 540u);  // 600 one-second bins less the 60 of the gap
    for (const auto& [t, value] : snr) {
        EXPECT_FALSE(t - T0 >= 120000 && t - T0 < 180000) << t - T0;
        EXPECT_EQ(value, static_cast<double>((t - T0) / 1000)) << "the mean of one second's blocks";
        EXPECT_EQ((t - T0) % 1000, 500) << "at the bin's middle";
    }
    EXPECT_TRUE(points.series[SERIES_CARRIER_OFFSET].empty());
}

TEST(ChartHistory, ADayAndAnHourOfBlocksKeepsTheLastDayInEachSpan)
{
    MeasurementHistory history;
    ResetMeasurementHistory(history);
    const std::int64_t end = 25 * 3600000LL;
    for (double t = 0; t < end; t += BLOCK_MS)
        AddToHistory(history, Sample(T0 + static_cast<std::int64_t>(t), 10.0));
    for (int span = 0; span < CHART_SPANS; ++span) {
        const ChartPoints points = HistoryPoints(history, span);
        EXPECT_EQ(points.series[SERIES_SNR].size(), static_cast<std::size_t>(CHART_BINS)) << span;
        EXPECT_GE(points.series[SERIES_SNR].front().first, T0 + end - CHART_SPAN_MS[span]) << span;
        EXPECT_LE(points.series[SERIES_SNR].back().first, T0 + end) << span;
    }
}

TEST(ChartHistory, BinningAWholeRecording)
{
    std::vector<ChartSample> samples;
    for (int i = 0; i < 1000; ++i)
        samples.push_back(Sample(T0 + i * 100, i < 500 ? 1.0 : 3.0));
    const ChartPoints points = BinSamples(samples, 10);
    ASSERT_EQ(points.series[SERIES_SNR].size(), 10u);
    EXPECT_EQ(points.series[SERIES_SNR][0].second, 1.0);
    EXPECT_EQ(points.series[SERIES_SNR][9].second, 3.0);
    EXPECT_TRUE(BinSamples({}, 10).series[SERIES_SNR].empty());
}

TEST(TimeAxis, TicksAtRoundUtcTimes)
{
    struct Case {
        std::int64_t from, to;
        int maxTicks;
        std::vector<std::string> labels;
    } cases[] = {
        {T0 + 1500, T0 + 9000, 5, {"00:00:02", "00:00:04", "00:00:06", "00:00:08"}},
        {T0 - 600000, T0, 8, {"23:50", "23:52", "23:54", "23:56", "23:58", "00:00"}},
        {T0, T0 + 3600000, 8, {"00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:00"}},
        {T0 + 1, T0 + 86400000, 8, {"03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00", "00:00"}},
        // A month: every fourth midnight; not a tick a day past maxTicks.
        {T0, T0 + 30 * 86400000LL, 8, {"00:00", "00:00", "00:00", "00:00", "00:00", "00:00", "00:00", "00:00"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        const std::vector<TimeTick> ticks = TimeTicks(c.from, c.to, c.maxTicks);
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i].utcMs - ticks[i - 1].utcMs, ticks[1].utcMs - ticks[0].utcMs) << "even steps";
        for (const TimeTick& tick : ticks) {
            labels.push_back(tick.label);
            EXPECT_GE(tick.utcMs, c.from);
            EXPECT_LE(tick.utcMs, c.to);
        }
        EXPECT_EQ(labels, c.labels) << FormatUtcIso(c.from);
    }
}

class ChartCsv : public ::testing::Test {
protected:
    fs::path file = fs::temp_directory_path() / ("chart_csv_" + std::to_string(::getpid()) + ".csv");
    void TearDown() override { fs::remove(file); }
    std::vector<ChartSample> Read(const std::string& text, int& skipped, bool expectOk = true)
    {
        std::ofstream(file, std::ios::binary) << text;
        std::vector<ChartSample> samples;
        std::string error;
        EXPECT_EQ(ReadChartCsv(file.string(), samples, skipped, error), expectOk) << error;
        return samples;
    }
};

TEST_F(ChartCsv, ALogWithCommentsARestartAndACutRow)
{
    const std::string columns = "utc,block,time_s,doppler_hz,message,snr_db,carrier_offset_hz,path2_delay_ms\n";
    int skipped = 0;
    const auto samples =
        Read("# header\n" + columns + "2026-12-13T00:00:00.107Z,1,0.1,0.5,\"A, \"\"B\"\"\",12.5,-0.5,\n" +
                 "# 2026-12-13T00:00:01.000Z The connection to the sound server was lost.\n# header again\n" + columns +
                 "2026-12-13T00:00:05.000Z,2,0.2,0.25,\"\",,-0.25,1.03\n2026-12-13T00:0",
             skipped);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(samples[0].utcMs, T0 + 107);
    EXPECT_EQ(samples[0].values[SERIES_SNR], 12.5);
    EXPECT_EQ(samples[0].values[SERIES_CARRIER_OFFSET], -0.5);
    EXPECT_TRUE(std::isnan(samples[0].values[SERIES_PATH2_DELAY]));
    EXPECT_TRUE(std::isnan(samples[1].values[SERIES_SNR]));
    EXPECT_EQ(samples[1].values[SERIES_PATH2_DELAY], 1.03);
    EXPECT_TRUE(std::isnan(samples[1].values[SERIES_DOPPLER_SPREAD]));
}

TEST_F(ChartCsv, AnOldReportWithoutUtcCountsFromTheStartAndTakesTheDopplerReading)
{
    int skipped = 0;
    const auto samples = Read("block,time_s,frame_pos,peak_power,doppler_hz,message,bits\n"
                              "1,0.1065625,0,0,1.5,\"\",0101\n2,0.21322916666666666,0,0,-2,\"x\",0101\n",
                              skipped);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].utcMs, 107);
    EXPECT_EQ(samples[1].values[SERIES_CARRIER_OFFSET], 2.0);
}

// Times no recording has (past year 9999 either way) are rows that cannot be
// read: the rest keep a span whose length fits in milliseconds.
TEST_F(ChartCsv, TimesBeyondAnyRecordingAreSkippedRows)
{
    int skipped = 0;
    const auto samples = Read("time_s,snr_db\n-9e15,1\n0.5,2\n9e15,3\n1e300,4\ninf,5\n-1e12,6\n", skipped);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(skipped, 4);
    EXPECT_EQ(samples[0].utcMs, 500);
    EXPECT_EQ(samples[1].utcMs, -1000000000000000LL);
}

TEST_F(ChartCsv, FilesThatAreNoReportGiveAClearError)
{
    int skipped = 0;
    std::ofstream(file, std::ios::binary) << "a,b,c\n1,2,3\n";
    std::vector<ChartSample> samples;
    std::string error;
    EXPECT_FALSE(ReadChartCsv(file.string(), samples, skipped, error));
    EXPECT_NE(error.find("no utc or time_s column"), std::string::npos) << error;
    EXPECT_FALSE(ReadChartCsv("/nonexistent/x.csv", samples, skipped, error));
    EXPECT_NE(error.find("cannot read '/nonexistent/x.csv'"), std::string::npos) << error;
}

}  // namespace
