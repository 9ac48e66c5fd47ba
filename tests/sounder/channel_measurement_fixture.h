#pragma once
// What the measurement tests share: the test channel's samples through the
// capture path and the block pipeline, one measurement per block, and the
// reading of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "sounder/receiver/clock_resampler.h"
#include "sounder/measure/channel_measurement.h"
#include "sounder/receiver/receive_pipeline.h"
#include "test_channel.h"
#include "platform/wav_input.h"

namespace {

// The mixer's shift before block `block` (from 1) [Hz].
using ShiftSchedule = double (*)(int block);

// `restartAfter`: the block (from 1) after which the radio changes frequency.
inline std::vector<BlockMeasurement> Measure(const std::vector<std::int16_t>& samples, double clockOffsetPpm = 0.0,
                                             ShiftSchedule shift = nullptr, std::size_t restartAfter = 0)
{
    Settings settings;
    settings.sampleRate = test_channel::SAMPLE_RATE;
    settings.carrierFrequency = test_channel::CARRIER;
    settings.kalmanLength = 3;
    settings.sampleRateOffset = static_cast<long double>(clockOffsetPpm) / 1000000.0L;
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    ClockResampler resampler;
    InitClockResampler(resampler, settings.sampleRateOffset);
    std::vector<BlockMeasurement> blocks;
    OperatorSwitches switches;
    for (std::size_t start = 0; start < samples.size(); start += CAPTURE_BUFFER_SAMPLES) {
        std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
        const std::size_t recorded = PackCaptureBuffer(samples.data() + start, samples.size() - start, bytes);
        HandleFilledBuffer(resampler, *dsp, switches, bytes, sizeof bytes, recorded, [&](int) {
            blocks.push_back(dsp->result.measurement);
            if (blocks.size() == restartAfter)
                RestartChannelMeasurement(*dsp->measurementState);
            if (shift)
                ShiftMixingFrequency(*dsp, shift(static_cast<int>(blocks.size()) + 1));
        });
    }
    return blocks;
}

inline test_channel::ChannelSetup Channel(double seconds, double snrDb)
{
    test_channel::ChannelSetup channel;
    channel.seconds = seconds;
    channel.snrDb = snrDb;
    channel.echoAmplitude = std::sqrt(0.5);  // −3 dB
    std::printf("channel seed %u\n", channel.seed);
    return channel;
}

inline void ClearToNoValues(BlockMeasurement& b)
{
    b.timingMs = b.snrDb = b.carrierOffsetHz = b.dopplerSpreadHz = std::nan("");
    b.delaySpreadMs = b.delayWindowMs = b.clockOffsetPpm = std::nan("");
    for (int k = 0; k < MAX_PATHS; ++k)
        b.pathDelayMs[k] = b.pathPowerDb[k] = std::nan("");
}

// The paths of the test channel are placed (the evidence of where their
// preambles lie gathered) within this many blocks of the start: about a second.
inline constexpr std::size_t FIRST_TRACKING_BLOCK = 12;

inline const BlockMeasurement& Last(const std::vector<BlockMeasurement>& blocks) { return blocks.back(); }

// Median of one field over the detected blocks from `first` on.
template <typename Field> double Median(const std::vector<BlockMeasurement>& blocks, Field field, std::size_t first = 0)
{
    std::vector<double> v;
    for (std::size_t i = first; i < blocks.size(); ++i)
        if (blocks[i].detected && std::isfinite(static_cast<double>(field(blocks[i]))))
            v.push_back(static_cast<double>(field(blocks[i])));
    if (v.empty())
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace
