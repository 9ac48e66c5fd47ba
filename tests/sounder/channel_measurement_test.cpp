// The measurement stage against channels made here: the beacon's samples
// with a second path, a carrier offset, noise and a clock offset (see
// test_channel.h), through the capture path and the block pipeline: the
// paths, timing, carrier, SNR, spread and clock, and the report's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

#include "sounder/receiver/report_row.h"
#include "sounder/receiver/clock_resampler.h"
#include "sounder/measure/channel_measurement.h"
#include "sounder/campaign/chart_csv.h"
#include "sounder/receiver/receive_pipeline.h"
#include "run_command.h"
#include "test_channel.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"

#include "channel_measurement_fixture.h"

TEST(ChannelMeasurement, ResolvesTwoPathsAtEachSpacing)
{
    for (double delayMs : {0.5, 1.0, 2.0, 6.0}) {
        SCOPED_TRACE(delayMs);
        test_channel::ChannelSetup channel = Channel(5.0, 20.0);
        channel.echoDelaySeconds = delayMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        EXPECT_EQ(Median(blocks, [](const BlockMeasurement& b) { return b.pathCount; }), 2);
        // Measured 1 µs or less at 20 dB; the target is 30 µs.
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[1]; }), delayMs, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathPowerDb[1]; }), -3.01, 0.3);
        EXPECT_EQ(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[0]; }), 0.0);
        EXPECT_EQ(Median(blocks, [](const BlockMeasurement& b) { return b.pathPowerDb[0]; }), 0.0);
        // Powers 2/3 and 1/3: RMS spread √2/3 of the delay; 90 % needs both paths.
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.delaySpreadMs; }),
                    delayMs * std::sqrt(2.0) / 3, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.delayWindowMs; }), delayMs, 0.01);
    }
}

TEST(ChannelMeasurement, TimingIsTheFirstPathsArrivalInTheFrame)
{
    test_channel::ChannelSetup channel = Channel(3.0, 20.0);
    const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
    // The beacon's first frame starts at input sample 0 of the recording: its
    // first preamble symbol peaks after the transmit and receive filters, 44.5
    // samples later (4.636 ms; the frame search finds lag 22, 4.58 ms).
    const double timing = Median(blocks, [](const BlockMeasurement& b) { return b.timingMs; });
    EXPECT_NEAR(timing, 4.636, 0.005);
    // Every block once the paths are placed (within a second), and no value before.
    for (std::size_t i = 3; i < blocks.size(); ++i) {
        if (i >= FIRST_TRACKING_BLOCK) {
            EXPECT_EQ(blocks[i].state, MeasurementState::Tracking) << "block " << i;
        }
        if (blocks[i].state == MeasurementState::Tracking) {
            EXPECT_NEAR(blocks[i].timingMs, timing, 0.01) << "block " << i;
        } else {
            EXPECT_TRUE(std::isnan(blocks[i].timingMs)) << "block " << i;
        }
    }
}

TEST(ChannelMeasurement, CarrierOffsetOverItsWindow)
{
    for (double offsetHz : {-20.0, -1.5, 0.0, 1.5, 20.0}) {
        SCOPED_TRACE(offsetHz);
        test_channel::ChannelSetup channel = Channel(12.0, 10.0);
        channel.carrierOffsetHz = offsetHz;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        // Measured within 1 mHz; the target is 50 mHz over 10 s at 10 dB.
        EXPECT_NEAR(Last(blocks).carrierOffsetHz, offsetHz, 0.02);
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }, 20),
                    offsetHz, 0.02);
    }
}

// The automatic frequency correction's mixer shift is added back: the
// offset reported is the received one, the shift held or moving (by the
// steps the correction takes, 2 Hz a block, and by a slow drift).
TEST(ChannelMeasurement, CarrierOffsetIsTheReceivedOneWhateverTheMixersShift)
{
    const ShiftSchedule schedules[] = {
        [](int) { return 26.0; }, [](int block) { return std::min(30.0, 2.0 * std::max(0, block - 15)); },
        [](int block) { return 0.05 * block; },  // 4.9 Hz by the end
    };
    for (const ShiftSchedule shift : schedules) {
        SCOPED_TRACE(shift(100));
        test_channel::ChannelSetup channel = Channel(12.0, 10.0);
        channel.carrierOffsetHz = 30.0;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel), 0.0, shift);
        // Measured within 1 mHz; what the mixer left of it would read 0 to 25 Hz.
        EXPECT_NEAR(Last(blocks).carrierOffsetHz, 30.0, 0.02);
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }, 20),
                    30.0, 0.02);
        // The spread of a fixed path stays near 0 with the shift moving under it.
        EXPECT_LT(Last(blocks).dopplerSpreadHz, 0.1);
    }
}

// The carrier offset over its window against the Cramér–Rao bound for the
// window's 94 preambles of 80 symbols on one fixed path (docs/method.md, "How close
// to the bound"): var ≥ 1/(8π²·(E_p/N₀)·[T_f²K(K²−1)/12 + K·T_p²/12]),
// E_p/N₀ = 100·SNR. Measured 1.65 times the bound at 20 dB over these two
// 60 s recordings (1.3 through hf-channel); the plain mean of the window's
// phase steps was 6.4 times.
TEST(ChannelMeasurement, CarrierOffsetWithinTwoAndAHalfTimesItsBoundAtTwentyDecibels)
{
    constexpr double snrDb = 20.0, K = CARRIER_WINDOW_BLOCKS, frame = 1024.0 / 9600, preamble = 80.0 / 2400;
    const double ep = 100.0 * std::pow(10.0, snrDb / 10);
    const double bound =
        1.0 / std::sqrt(8 * M_PI * M_PI * ep * (frame * frame * K * (K * K - 1) / 12 + K * preamble * preamble / 12));
    double square = 0.0;
    int count = 0;
    for (std::uint32_t seed : {11u, 12u}) {
        test_channel::ChannelSetup channel = Channel(60.0, snrDb);
        channel.echoAmplitude = 0.0;
        channel.carrierOffsetHz = 0.0;
        channel.seed = seed;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        for (std::size_t i = 200; i < blocks.size(); ++i)
            if (std::isfinite(blocks[i].carrierOffsetHz)) {
                square += blocks[i].carrierOffsetHz * blocks[i].carrierOffsetHz;
                ++count;
            }
    }
    ASSERT_GT(count, 600);
    const double rms = std::sqrt(square / count);
    std::printf("carrier offset: RMS %.4f mHz, bound %.4f mHz\n", 1e3 * rms, 1e3 * bound);
    EXPECT_LT(rms, 2.5 * bound);
}

// A recording starts with the beacon's silent buffers, so the frame lies
// anywhere in the block; at tens of hertz the pipeline's frame search (not
// derotated) cannot find it, and the measurements must find it themselves.
TEST(ChannelMeasurement, LargeCarrierOffsetAfterSilentStart)
{
    for (double offsetHz : {-30.0, -20.0, 20.0, 30.0}) {
        SCOPED_TRACE(offsetHz);
        test_channel::ChannelSetup channel = Channel(12.0, 10.0);
        channel.carrierOffsetHz = offsetHz;
        channel.silentStart = true;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        const auto detected =
            std::count_if(blocks.begin() + 20, blocks.end(), [](const BlockMeasurement& b) { return b.detected; });
        // Measured 97 to 98 of 98 blocks (a third before the search was the measurements' own).
        EXPECT_GE(static_cast<double>(detected), 0.95 * static_cast<double>(blocks.size() - 20));
        EXPECT_NEAR(Last(blocks).carrierOffsetHz, offsetHz, 0.02);
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }, 20),
                    offsetHz, 0.02);
    }
}

TEST(ChannelMeasurement, FindsTheBeaconAtZeroDecibels)
{
    test_channel::ChannelSetup channel = Channel(8.0, 0.0);
    channel.echoAmplitude = 0.0;
    const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
    const auto detected =
        std::count_if(blocks.begin() + 3, blocks.end(), [](const BlockMeasurement& b) { return b.detected; });
    // Measured every block; a one-period estimate by the circulant's inverse found 40 to 60 %.
    EXPECT_GE(static_cast<double>(detected), 0.95 * static_cast<double>(blocks.size() - 3));
}

TEST(ChannelMeasurement, SignalToNoiseInThreeKilohertz)
{
    // The echo 0.5 ms after the direct path overlaps its pulse: the received
    // power is not the sum of the paths' powers.
    struct Case {
        double snrDb, echoMs;
    };
    for (const Case c : {Case{10, 2}, Case{20, 2}, Case{10, 0.5}, Case{20, 0.5}}) {
        SCOPED_TRACE(c.snrDb);
        SCOPED_TRACE(c.echoMs);
        test_channel::ChannelSetup channel = Channel(5.0, c.snrDb);
        channel.echoDelaySeconds = c.echoMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        // One block's noise estimate scatters by about 0.8 dB; the median of 45
        // by about 0.15 dB. Measured within 0.2 dB.
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.snrDb; }), c.snrDb, 0.5);
    }
    // Without noise the estimate stops at the model's own accuracy: finite.
    const std::vector<BlockMeasurement> clean = Measure(test_channel::Receive(Channel(3.0, -300.0)));
    for (std::size_t i = FIRST_TRACKING_BLOCK; i < clean.size(); ++i) {
        EXPECT_TRUE(std::isfinite(clean[i].snrDb));
        EXPECT_GT(clean[i].snrDb, 30.0);
        EXPECT_LE(clean[i].snrDb, SNR_CEILING_DB);
    }
}

TEST(ChannelMeasurement, DopplerSpreadOfAFixedChannelIsNearZero)
{
    // The gains' noise must be removed to within a few per cent of itself:
    // 0.1 Hz over one frame is a correlation of 0.9994.
    struct Case {
        double snrDb, echoMs;
    };
    for (const Case c : {Case{10, 2}, Case{20, 2}, Case{10, 0.5}}) {
        SCOPED_TRACE(c.snrDb);
        SCOPED_TRACE(c.echoMs);
        test_channel::ChannelSetup channel = Channel(10.0, c.snrDb);
        channel.echoDelaySeconds = c.echoMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        EXPECT_LE(Median(
                      blocks, [](const BlockMeasurement& b) { return b.dopplerSpreadHz; }, 20),
                  0.1);
        EXPECT_LE(Last(blocks).dopplerSpreadHz, 0.1);
    }
}

TEST(ChannelMeasurement, ClockOffsetWithAndWithoutTheCorrection)
{
    struct Case {
        double channelPpm, correctionPpm;
    };
    for (const Case c : {Case{120, 0}, Case{-400, 0}, Case{-400, -400}}) {
        SCOPED_TRACE(c.channelPpm);
        SCOPED_TRACE(c.correctionPpm);
        test_channel::ChannelSetup channel = Channel(30.0, 10.0);
        channel.clockOffsetPpm = c.channelPpm;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel), c.correctionPpm);
        EXPECT_NEAR(Last(blocks).clockOffsetPpm, c.channelPpm - c.correctionPpm, 1.0);
        // Nothing before CLOCK_MIN_SECONDS of data.
        EXPECT_TRUE(std::isnan(blocks[static_cast<std::size_t>(CLOCK_MIN_SECONDS * 9600 / 1024) - 2].clockOffsetPpm));
    }
}

// The measurement's part of the report: its columns, timing_ms to measurement_state.
std::vector<int> MeasurementColumnList()
{
    std::vector<int> columns;
    for (int c = ReportColumnIndex("timing_ms"); c <= ReportColumnIndex("measurement_state"); ++c)
        columns.push_back(c);
    return columns;
}

std::string MeasurementHeader() { return FormatHeader(MeasurementColumnList()); }

// ",v,v,...,state": the block's measurement as a report row has it.
std::string MeasurementColumns(const BlockMeasurement& m)
{
    BlockResult result;
    result.measurement = m;
    ReportRowInput in;
    in.result = &result;
    std::string row = ",";
    AppendRow(row, MeasurementColumnList(), in);
    return row;
}

TEST(ChannelMeasurement, NoBeaconGivesNoPathsAndEmptyFields)
{
    // White noise, and digital silence (a recording's lead-in through a
    // noiseless channel; a dropout to the measurements, with no path count).
    for (double sigma : {300.0, 0.0}) {
        SCOPED_TRACE(sigma);
        std::mt19937 random(77);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<std::int16_t> samples(9600 * 8);
        for (auto& v : samples)
            v = static_cast<std::int16_t>(std::lrint(sigma * noise(random)));
        const std::vector<BlockMeasurement> blocks = Measure(samples);
        for (const BlockMeasurement& b : blocks) {
            EXPECT_FALSE(b.detected);
            EXPECT_EQ(b.pathCount, 0);
            EXPECT_EQ(MeasurementColumns(b), sigma > 0 ? ",,,,,,,,0,,,,,,,,,acquiring" : ",,,,,,,,,,,,,,,,,gap");
        }
    }
}

TEST(ChannelMeasurement, ReportColumnsInTheirOrder)
{
    BlockMeasurement b;
    b.state = MeasurementState::Tracking;
    b.detected = true;
    b.timingMs = 4.5;
    b.snrDb = 12.25;
    b.carrierOffsetHz = -1.5;
    b.dopplerSpreadHz = 0.5;
    b.delaySpreadMs = 0.25;
    b.delayWindowMs = 1;
    b.clockOffsetPpm = std::nan("");
    b.pathCount = 2;
    b.pathDelayMs[0] = 0;
    b.pathPowerDb[0] = 0;
    b.pathDelayMs[1] = 1;
    b.pathPowerDb[1] = -3;
    for (int k = 2; k < MAX_PATHS; ++k)
        b.pathDelayMs[k] = b.pathPowerDb[k] = std::nan("");
    EXPECT_EQ(MeasurementColumns(b), ",4.5,12.25,-1.5,0.5,0.25,1,,2,0,0,1,-3,,,,,tracking");
    EXPECT_EQ(MeasurementHeader(),
              "timing_ms,snr_db,carrier_offset_hz,doppler_spread_hz,delay_spread_ms,delay_window_ms,clock_offset_ppm,"
              "path_count,path1_delay_ms,path1_power_db,path2_delay_ms,path2_power_db,path3_delay_ms,path3_power_db,"
              "path4_delay_ms,path4_power_db,measurement_state");
    // A beacon found but not placed beyond doubt, or a dropout: no values, not even a path count.
    const std::pair<MeasurementState, const char*> untrusted[] = {{MeasurementState::Acquiring, "acquiring"},
                                                                  {MeasurementState::Gap, "gap"},
                                                                  {MeasurementState::Ambiguous, "ambiguous"}};
    for (const auto& [state, name] : untrusted) {
        BlockMeasurement u;
        u.state = state;
        u.detected = state != MeasurementState::Gap;
        ClearToNoValues(u);
        EXPECT_EQ(MeasurementColumns(u), std::string(",,,,,,,,,,,,,,,,,") + name);
    }
}

// The report's numbers are written as "%.17g" writes them, whatever writes them.
TEST(ChannelMeasurement, ReportNumbersAreWrittenAsPrintfWritesThem)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.5,
                                  0.1,
                                  1e-5,
                                  123456789012345678.0,
                                  1e21,
                                  1e-300,
                                  4.9e-324,
                                  std::numeric_limits<double>::max(),
                                  599.99989583333331,
                                  0.0023249643854796886,
                                  std::numeric_limits<double>::infinity(),
                                  std::nan("")};
    std::mt19937_64 random(3);
    for (int i = 0; i < 2000; ++i) {  // any bit pattern: every exponent, subnormals, both signs
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    for (const double v : values) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "%.17g", v);
        std::string written = "x";
        AppendG17(written, v);
        EXPECT_EQ(written, std::string("x") + expected);
    }
}
