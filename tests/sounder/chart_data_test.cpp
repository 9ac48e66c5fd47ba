// The measurements' history and plots: bins over the chosen span, gaps kept
// as gaps, a day of blocks in bounded rings, round tick times, and report or
// log files read back as a user's old files come.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "sounder/campaign/chart_csv.h"
#include "sounder/campaign/chart_data.h"
#include "common/utc_time.h"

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

// Blocks on several dial frequencies: each point carries its frequency, the
// frequencies are listed lowest first, and a bin never averages two of them
// (a bin across a change gives a point for each, at the same time).
TEST(ChartHistory, EachPointKeepsItsDialFrequency)
{
    // 20 s on 14.1 MHz, 20 s on 7.1 MHz, 20 s on 10.14 MHz, an SNR of its own on each.
    const double bands[3] = {14100000.0, 7100000.0, 10140000.0};
    const double snr[3] = {20.0, 10.0, 15.0};
    std::vector<ChartSample> samples;
    MeasurementHistory history;
    ResetMeasurementHistory(history);
    for (int i = 0; i < 600; ++i) {
        ChartSample s = Sample(T0 + 550 + i * 100, snr[i / 200]);  // changes inside a second
        s.dialHz = bands[i / 200];
        samples.push_back(s);
        AddToHistory(history, s);
    }
    struct Case {
        const char* name;
        ChartPoints points;
    };
    // 7 bins of 8.6 s: the changes at 20 s and 40 s fall inside bins 2 and 4.
    const Case cases[] = {{"a whole recording", BinSamples(samples, 7)}, {"live, 10 min", HistoryPoints(history, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChartPoints& points = c.points;
        ASSERT_EQ(points.bandsHz, (std::vector<double>{7100000.0, 10140000.0, 14100000.0}));
        const auto& series = points.series[SERIES_SNR];
        ASSERT_EQ(points.band[SERIES_SNR].size(), series.size());
        int perBand[3] = {};
        for (std::size_t k = 0; k < series.size(); ++k) {
            const int band = points.band[SERIES_SNR][k];
            ASSERT_TRUE(band >= 0 && band < 3);
            ++perBand[band];
            // Never an average of two frequencies' values.
            EXPECT_EQ(series[k].second, band == 0 ? 10.0 : band == 1 ? 15.0 : 20.0) << k;
        }
        for (int b = 0; b < 3; ++b)
            EXPECT_GT(perBand[b], 0) << b;
    }
    // The whole recording keeps both halves of a bin across a change: 7 bins, 2 of them split.
    EXPECT_EQ(cases[0].points.series[SERIES_SNR].size(), 9u);
    EXPECT_EQ(cases[0].points.series[SERIES_SNR][2].first, cases[0].points.series[SERIES_SNR][3].first);
    // Live, 1 s bins: a change starts its bin afresh; 61 bins, each of one frequency.
    EXPECT_EQ(cases[1].points.series[SERIES_SNR].size(), 61u);
    // No frequency at all: one band, 0, as before.
    const ChartPoints plain = BinSamples({Sample(T0, 1.0), Sample(T0 + 100, 2.0)}, 10);
    EXPECT_EQ(plain.bandsHz, std::vector<double>{0.0});
    EXPECT_EQ(MegahertzText(7100000.0), "7.1 MHz");
    EXPECT_EQ(MegahertzText(14095600.0), "14.0956 MHz");
    EXPECT_EQ(MegahertzText(10140000.0), "10.14 MHz");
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

// A recording that names no start: its times count from its first sample,
// the span starts there rather than before it, and the ticks say how long
// after the start they stand (hours count on past a day).
TEST(TimeAxis, ElapsedTimeStartsAtTheRecordingAndIsLabelledAsSuch)
{
    MeasurementHistory history;
    ResetMeasurementHistory(history);
    history.elapsed = true;
    for (int b = 0; b * BLOCK_MS < 45000; ++b)
        AddToHistory(history, Sample(static_cast<std::int64_t>(b * BLOCK_MS), 12.0));
    const ChartPoints points = HistoryPoints(history, 0);
    EXPECT_TRUE(points.elapsed);
    EXPECT_EQ(points.fromUtcMs, 0);
    EXPECT_EQ(points.toUtcMs, 600000);
    ASSERT_EQ(points.series[SERIES_SNR].size(), 45u);

    struct Case {
        std::int64_t from, to;
        std::vector<std::string> labels;
    } cases[] = {
        {0, 600000, {"0:00", "0:02", "0:04", "0:06", "0:08", "0:10"}},
        {1500, 9000, {"0:00:02", "0:00:03", "0:00:04", "0:00:05", "0:00:06", "0:00:07", "0:00:08", "0:00:09"}},
        {0, 2 * 86400000LL, {"0:00", "12:00", "24:00", "36:00", "48:00"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const TimeTick& tick : TimeTicks(c.from, c.to, 8, true))
            labels.push_back(tick.label);
        EXPECT_EQ(labels, c.labels) << c.to;
    }
    EXPECT_EQ(FormatChartTime(160000, true), "0:02:40 from the start");
    EXPECT_EQ(FormatChartTime(T0 + 160000, false), "00:02:40 UTC");
}

TEST(TimeAxis, APlotsHeadingGivesTheStationTheDateAndTheSpan)
{
    ChartPoints points;
    points.fromUtcMs = T0 + 2 * 3600000LL + 45 * 60000;
    points.toUtcMs = points.fromUtcMs + 30 * 60000;
    EXPECT_EQ(ChartHeading("TEST", points), "TEST   2026-12-13 02:45:00 to 03:15:00 UTC (30 min)");
    points.toUtcMs = points.fromUtcMs + 25 * 3600000LL;
    EXPECT_EQ(ChartHeading("", points), "2026-12-13 02:45:00 to 2026-12-14 03:45:00 UTC (1 d 1 h)");
    // A span of 2.5 min is said as it is, not rounded to 3 min.
    const struct {
        std::int64_t ms;
        const char* says;
    } spans[] = {{150000, "(2 min 30 s)"}, {149600, "(2 min 30 s)"},   {179999, "(3 min)"},
                 {59999, "(1 min)"},       {3599000, "(59 min 59 s)"}, {5430000, "(1 h 30 min)"}};
    for (const auto& span : spans) {
        points.toUtcMs = points.fromUtcMs + span.ms;
        const std::string heading = ChartHeading("", points);
        EXPECT_EQ(heading.substr(heading.rfind('(')), span.says) << span.ms;
    }
    points.elapsed = true;
    points.fromUtcMs = 0;
    points.toUtcMs = 45000;
    EXPECT_EQ(ChartHeading("G4ABC", points),
              "G4ABC   0:00:00 to 0:00:45 from the start of the recording, no date recorded (45 s)");
}

// Value axes end on round ticks with the decimals their step needs, and a
// delay or spread never gets a negative axis, a path power never a positive one.
TEST(ValueAxis, RoundTicksWithJustTheDecimalsNeeded)
{
    struct Case {
        double low, high;
        AxisSign sign;
        std::vector<std::string> labels;
    } cases[] = {
        {10.2, 19.7, AxisSign::Any, {"10", "12", "14", "16", "18", "20"}},
        {-0.31, 0.42, AxisSign::Any, {"-0.4", "-0.2", "0.0", "0.2", "0.4", "0.6"}},
        {0.0, 2.1, AxisSign::NotNegative, {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5"}},
        {0.5, 0.5, AxisSign::NotNegative, {"0.46", "0.48", "0.50", "0.52", "0.54"}},
        {-14.0, 0.0, AxisSign::NotPositive, {"-15", "-10", "-5", "0"}},
        {15.0, 15.0, AxisSign::Any, {"14.6", "14.8", "15.0", "15.2", "15.4"}},
        {NAN, NAN, AxisSign::NotNegative, {"0.0", "0.5", "1.0", "1.5"}},
    };
    // A damaged file's values give an axis still, of a few ticks.
    for (const auto& [low, high] : {std::pair{-1e308, 1e308}, std::pair{1e300, 1e301}, std::pair{-5e-300, 5e-300}}) {
        const ValueAxisLayout axis = NiceValueAxis(low, high, 6, AxisSign::Any);
        EXPECT_GE(axis.ticks.size(), 2u) << low << ".." << high;
        EXPECT_LE(axis.ticks.size(), 6u) << low << ".." << high;
    }
    for (const Case& c : cases) {
        const ValueAxisLayout axis = NiceValueAxis(c.low, c.high, 6, c.sign);
        std::vector<std::string> labels;
        for (const ValueTick& tick : axis.ticks)
            labels.push_back(tick.label);
        EXPECT_EQ(labels, c.labels) << c.low << ".." << c.high;
        EXPECT_LE(axis.ticks.size(), 6u);
        EXPECT_EQ(axis.low, axis.ticks.front().value);
        EXPECT_EQ(axis.high, axis.ticks.back().value);
        if (std::isfinite(c.low)) {
            EXPECT_LE(axis.low, c.low);
            EXPECT_GE(axis.high, c.high);
        }
        if (c.sign == AxisSign::NotNegative) {
            EXPECT_GE(axis.low, 0.0);
        }
        if (c.sign == AxisSign::NotPositive) {
            EXPECT_LE(axis.high, 0.0);
        }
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

// The dial frequency of each row, empty (none known) as 0.
TEST_F(ChartCsv, EachRowsDialFrequencyIsRead)
{
    int skipped = 0;
    const auto samples = Read("utc,block,snr_db,measurement_state,dial_frequency_hz\n"
                              "2026-12-13T00:00:00.107Z,1,12.5,tracking,7100000\n"
                              "2026-12-13T00:00:00.213Z,2,13.5,tracking,\n"
                              "2026-12-13T00:00:00.320Z,3,,acquiring,14100000\n",
                              skipped);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].dialHz, 7100000.0);
    EXPECT_EQ(samples[1].dialHz, 0.0);
    EXPECT_EQ(samples[2].dialHz, 14100000.0);
}

// Blocks out of tracking are gaps whatever they hold; the station is the
// message read most often; path powers are read by their names.
TEST_F(ChartCsv, BlocksNotTrackingAreGapsAndTheStationIsTheCommonestMessage)
{
    std::ofstream(file, std::ios::binary)
        << "utc,block,message,snr_db,path1_power_db,path2_power_db,measurement_state\n"
           "2026-12-13T00:00:01.000Z,1,\"\",3.0,,,searching\n"
           "2026-12-13T00:00:02.000Z,2,\"G4ABC   \",12.5,0,-6.5,tracking\n"
           "2026-12-13T00:00:03.000Z,3,\"G4ABC   \",12.0,0,-7.0,tracking\n"
           "2026-12-13T00:00:04.000Z,4,\"G4AB?   \",11.0,0,-7.5,lost\n";
    std::vector<ChartSample> samples;
    int skipped = 0;
    std::string error;
    ChartCsvFacts facts;
    ASSERT_TRUE(ReadChartCsv(file.string(), samples, skipped, error, facts)) << error;
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(skipped, 0);
    EXPECT_FALSE(facts.elapsed);
    EXPECT_EQ(facts.station, "G4ABC");
    EXPECT_TRUE(std::isnan(samples[0].values[SERIES_SNR])) << "searching: a gap";
    EXPECT_EQ(samples[1].values[SERIES_SNR], 12.5);
    EXPECT_EQ(samples[1].values[SERIES_PATH2_POWER], -6.5);
    EXPECT_TRUE(std::isnan(samples[1].values[SERIES_PATH3_POWER]));
    EXPECT_TRUE(std::isnan(samples[3].values[SERIES_SNR])) << "lost: a gap";
}

// A log of a window replay of a recording that named no start has utc times
// from the epoch: they are time from the start, not dates of 1970.
TEST_F(ChartCsv, UtcTimesOfTheEpochAreTimeFromTheStart)
{
    struct Case {
        const char* rows;
        bool elapsed;
    } cases[] = {
        {"1970-01-01T00:00:00.107Z,1\n1970-01-01T00:02:00.000Z,2\n", true},
        {"1970-01-01T00:00:00.107Z,1\n2026-12-13T00:00:00.000Z,2\n", false},
        {"2026-12-13T00:00:00.107Z,1\n", false},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary) << "utc,block\n" << c.rows;
        std::vector<ChartSample> samples;
        int skipped = 0;
        std::string error;
        ChartCsvFacts facts;
        ASSERT_TRUE(ReadChartCsv(file.string(), samples, skipped, error, facts)) << error;
        EXPECT_EQ(facts.elapsed, c.elapsed) << c.rows;
    }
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
    std::vector<ChartSample> again;
    std::string error;
    ChartCsvFacts facts;
    ASSERT_TRUE(ReadChartCsv(file.string(), again, skipped, error, facts));
    EXPECT_TRUE(facts.elapsed) << "no utc column: time from the start";
    EXPECT_EQ(facts.station, "x");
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

// A headless replay's plot reads its rows as they are made, line by line: the
// same samples, counts and facts as the file holding those lines gives.
TEST_F(ChartCsv, RowsReadLineByLineAreTheFileRead)
{
    const std::vector<std::string> lines = {"utc,block,message,snr_db,path1_power_db,path2_power_db,measurement_state",
                                            "# a note between rows",
                                            "2026-12-13T00:00:01.000Z,1,\"\",3.0,,,searching",
                                            "2026-12-13T00:00:02.000Z,2,\"G4ABC   \",12.5,0,-6.5,tracking",
                                            "not a time,3,\"\",1,0,0,tracking",
                                            "utc,block,message,snr_db,path1_power_db,path2_power_db,measurement_state",
                                            "2026-12-13T00:00:03.000Z,4,\"G4ABC   \",12.0,0,-7.0,tracking"};
    {
        std::ofstream out(file, std::ios::binary);
        for (const std::string& line : lines)
            out << line << '\n';
    }
    std::vector<ChartSample> fromFile;
    int skipped = 0;
    std::string error;
    ChartCsvFacts facts;
    ASSERT_TRUE(ReadChartCsv(file.string(), fromFile, skipped, error, facts)) << error;

    ChartCsvReading rows;
    InitChartCsvReading(rows, "rx.wav");
    for (const std::string& line : lines)
        ReadChartCsvLine(rows, line);
    ASSERT_TRUE(FinishChartCsv(rows, error)) << error;
    ASSERT_EQ(rows.samples.size(), fromFile.size());
    EXPECT_EQ(rows.samples.size(), 3u);
    for (std::size_t i = 0; i < fromFile.size(); ++i) {
        EXPECT_EQ(rows.samples[i].utcMs, fromFile[i].utcMs) << i;
        for (int s = 0; s < SERIES_COUNT; ++s)
            EXPECT_TRUE(rows.samples[i].values[s] == fromFile[i].values[s] ||
                        (std::isnan(rows.samples[i].values[s]) && std::isnan(fromFile[i].values[s])))
                << i << ' ' << s;
    }
    EXPECT_EQ(rows.skippedRows, skipped);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(rows.facts.station, facts.station);
    EXPECT_EQ(rows.facts.elapsed, facts.elapsed);
}

TEST_F(ChartCsv, RowsWithoutATimeColumnAreRefusedNamingTheirSource)
{
    ChartCsvReading rows;
    InitChartCsvReading(rows, "rx.wav");
    ReadChartCsvLine(rows, "block,snr_db");
    ReadChartCsvLine(rows, "1,3.0");
    std::string error;
    EXPECT_FALSE(FinishChartCsv(rows, error));
    EXPECT_EQ(error, "'rx.wav' has no utc or time_s column: not a report or log of the receiver");
    EXPECT_TRUE(rows.samples.empty());
    InitChartCsvReading(rows, "rx.wav");
    EXPECT_FALSE(FinishChartCsv(rows, error));
    EXPECT_EQ(error, "'rx.wav' holds no column line");
}
