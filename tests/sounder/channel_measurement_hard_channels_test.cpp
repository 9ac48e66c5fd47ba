// Channels that once led the measurements astray, made here as in
// channel_measurement_test.cpp: a dropout in the capture, echoes longer than
// the frame search looks, an earlier weaker path with the carrier far off, and
// a new frequency of a schedule.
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

// A dropout (a lost capture buffer: silence inserted, or samples missing)
// moves the frame. Before the measurements checked where the paths' preambles
// lie, a 0.1 s gap left the anchor one preamble period off for good: SNR read
// 3 dB for 30 and the carrier one frame rate away. Now the rows across the
// gap are empty and the measurements are right again within two seconds,
// the Doppler spread too.
TEST(ChannelMeasurement, RecoversAfterADropout)
{
    struct Case {
        double seconds;  // of silence inserted (> 0) or samples missing (< 0) at 4 s
    };
    for (const Case c : {Case{0.1}, Case{0.2}, Case{-0.05}}) {
        SCOPED_TRACE(c.seconds);
        test_channel::ChannelSetup channel = Channel(10.0, 30.0);
        std::vector<std::int16_t> samples = test_channel::Receive(channel);
        const std::size_t at = 4 * 9600, count = static_cast<std::size_t>(std::fabs(c.seconds) * 9600);
        if (c.seconds > 0)
            samples.insert(samples.begin() + static_cast<long>(at), count, 0);
        else
            samples.erase(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + count));
        const std::vector<BlockMeasurement> blocks = Measure(samples);
        const std::size_t gapBlock = at / 1024;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const BlockMeasurement& b = blocks[i];
            if (b.state != MeasurementState::Tracking) {
                EXPECT_TRUE(std::isnan(b.snrDb) && std::isnan(b.carrierOffsetHz)) << "block " << i;
                EXPECT_TRUE(i < FIRST_TRACKING_BLOCK || i < gapBlock + 20) << "block " << i;
                continue;
            }
            EXPECT_NEAR(b.snrDb, 30.0, 3.0) << "block " << i;
            if (std::isfinite(b.carrierOffsetHz)) {
                EXPECT_NEAR(b.carrierOffsetHz, channel.carrierOffsetHz, 0.05) << "block " << i;
            }
            EXPECT_EQ(b.pathCount, 2) << "block " << i;
            // A fixed channel: samples missing once paired the paths' last
            // gains with the data where they had been (0.16 Hz for 20 s).
            if (std::isfinite(b.dopplerSpreadHz)) {
                EXPECT_LT(b.dopplerSpreadHz, 0.05) << "block " << i;
            }
        }
        EXPECT_NEAR(Median(
                        blocks, [](const BlockMeasurement& b) { return b.snrDb; }, gapBlock + 20),
                    30.0, 1.0);
    }
}

// The estimate is cyclic over one preamble period (12.9 ms): an echo 7 ms
// after the direct path looked like one 5.9 ms before it (read 5.905 ms and
// 0 dB), 10 ms like 2.9 ms. The preamble's ends place it; an echo further
// than the span can hold is flagged, not folded.
TEST(ChannelMeasurement, LongEchoesAreNotFolded)
{
    for (const double echoMs : {7.0, 8.0, 10.0}) {
        SCOPED_TRACE(echoMs);
        test_channel::ChannelSetup channel = Channel(6.0, 20.0);
        channel.echoDelaySeconds = echoMs / 1000;
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[1]; }), echoMs, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathPowerDb[1]; }), -3.01, 0.3);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.snrDb; }), 20.0, 0.5);
        const auto tracking = std::count_if(blocks.begin(), blocks.end(), [](const BlockMeasurement& b) {
            return b.state == MeasurementState::Tracking;
        });
        EXPECT_GE(tracking, static_cast<long>(blocks.size() - 2 * FIRST_TRACKING_BLOCK));
    }
    test_channel::ChannelSetup channel = Channel(6.0, 20.0);
    channel.echoDelaySeconds = 0.012;
    for (const BlockMeasurement& b : Measure(test_channel::Receive(channel)))
        EXPECT_NE(b.state, MeasurementState::Tracking);
}

// Two fixed paths, the earlier 6 dB weaker, the carrier tens of hertz off,
// the recording starting with the beacon already on. Before the paths'
// placement was checked, half the blocks or more read the carrier up to
// 1.4 Hz off (median −18.6 for −20 Hz, 2 ms), with the path count or the SNR
// wrong with it in most of them; with a silent start, the stronger path
// first, or a few hertz, they measured right.
TEST(ChannelMeasurement, EarlierWeakerPathWithTheCarrierFarOff)
{
    struct Case {
        double carrierHz, laterMs;
    };
    for (const Case c : {Case{-20, 2}, Case{-20, 3}, Case{-30, 4}, Case{-35, 2}}) {
        SCOPED_TRACE(c.carrierHz);
        SCOPED_TRACE(c.laterMs);
        test_channel::ChannelSetup channel = Channel(12.0, 14.0);
        channel.carrierOffsetHz = c.carrierHz;
        channel.echoDelaySeconds = c.laterMs / 1000;
        channel.echoAmplitude = 2.0;  // the later path 6 dB stronger
        const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel));
        std::size_t tracking = 0, wrong = 0;
        for (const BlockMeasurement& b : blocks) {
            if (b.state != MeasurementState::Tracking)
                continue;
            ++tracking;
            const bool carrierWrong =
                std::isfinite(b.carrierOffsetHz) && std::fabs(b.carrierOffsetHz - c.carrierHz) > 0.05;
            wrong += b.pathCount != 2 || !(b.snrDb > 10.0) || carrierWrong ? 1 : 0;
        }
        EXPECT_GE(tracking, blocks.size() - 2 * FIRST_TRACKING_BLOCK);
        // One block's SNR scatters by about 0.8 dB: 4 dB low is 5 of those.
        EXPECT_LE(wrong, 1u);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.carrierOffsetHz; }), c.carrierHz, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.pathDelayMs[1]; }), c.laterMs, 0.01);
        EXPECT_NEAR(Median(blocks, [](const BlockMeasurement& b) { return b.snrDb; }), 14.0, 0.5);
    }
}

// A new frequency of a schedule: the channel's measurements start afresh
// (nothing of the old band's paths, carrier or spread carries over), the
// clock estimate goes on and keeps its value.
TEST(ChannelMeasurement, ANewFrequencyRestartsTheChannelButNotTheClock)
{
    test_channel::ChannelSetup channel = Channel(36.0, 20.0);
    channel.clockOffsetPpm = 120;
    constexpr std::size_t RESTART = 250;  // 26.7 s: the clock's line is under way
    const std::vector<BlockMeasurement> blocks = Measure(test_channel::Receive(channel), 0.0, nullptr, RESTART);
    ASSERT_GT(blocks.size(), RESTART + 60);
    const BlockMeasurement& before = blocks[RESTART - 1];
    EXPECT_EQ(before.state, MeasurementState::Tracking);
    EXPECT_TRUE(std::isfinite(before.carrierOffsetHz));
    ASSERT_TRUE(std::isfinite(before.clockOffsetPpm));
    const BlockMeasurement& after = blocks[RESTART];
    EXPECT_NE(after.state, MeasurementState::Tracking);
    EXPECT_TRUE(std::isnan(after.carrierOffsetHz));
    // Tracking again within two seconds; the carrier's window refills.
    std::size_t again = RESTART;
    while (again < blocks.size() && blocks[again].state != MeasurementState::Tracking)
        ++again;
    EXPECT_LT(again, RESTART + 19);
    EXPECT_TRUE(std::isnan(blocks[again].carrierOffsetHz)) << "the old band's carrier carried over";
    // (The uncorrected 120 ppm reads the 1800 Hz carrier 0.216 Hz low.)
    EXPECT_NEAR(Last(blocks).carrierOffsetHz, channel.carrierOffsetHz - 1800 * 120e-6, 0.05);
    // The clock's estimate was not restarted: its value right after the
    // channel is found again is the one before, not a fresh 20 s wait.
    ASSERT_TRUE(std::isfinite(blocks[again].clockOffsetPpm));
    EXPECT_NEAR(blocks[again].clockOffsetPpm, 120, 1.0);
    EXPECT_NEAR(Last(blocks).clockOffsetPpm, 120, 1.0);
}
