// The measurement's own interpolator against the exact instants of a signal
// known in closed form, beside the chain's linear resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "sounder/receiver/clock_resampler.h"
#include "sounder/receiver/measurement_resampler.h"

namespace {

// Tones over the beacon's band (300 to 3300 Hz at 9600 Hz) at one sample per unit of t.
double Signal(double t)
{
    constexpr double RATE = 9600.0;
    double v = 0.0;
    int k = 0;
    for (double f = 300.0; f <= 3300.0; f += 375.0, ++k)
        v += 0.09 * std::cos(2 * M_PI * f / RATE * t + 0.7 * k);
    return v;
}

std::vector<std::int16_t> SignalSamples(std::size_t count)
{
    std::vector<std::int16_t> x(count);
    for (std::size_t n = 0; n < count; ++n)
        x[n] = static_cast<std::int16_t>(std::lrint(32767.0 * Signal(static_cast<double>(n))));
    return x;
}

struct Outputs {
    std::vector<double> chain, measurement;
    bool corrected = false;
};

// The samples through the capture path in buffers of the given sizes (cycled).
Outputs Resample(const std::vector<std::int16_t>& x, long double offset, const std::vector<std::size_t>& sizes)
{
    ClockResampler resampler;
    InitClockResampler(resampler, offset);
    Outputs out;
    for (std::size_t start = 0, b = 0; start < x.size(); start += sizes[b], b = (b + 1) % sizes.size()) {
        std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
        const std::size_t recorded = PackCaptureBuffer(x.data() + start, std::min(sizes[b], x.size() - start), bytes);
        ResampleWithMeasurementCopy(resampler, bytes, sizeof bytes, recorded, [&](double s, double m, int) {
            out.chain.push_back(s);
            out.measurement.push_back(m);
        });
    }
    out.corrected = resampler.measurementCopy.corrected;
    return out;
}

double RmsDb(double sumSquares, std::size_t n, double reference)
{
    return 10 * std::log10(sumSquares / static_cast<double>(n) / reference);
}

}  // namespace

// Output k of the chain stands for the instant k(1 + offset) − 1 (it runs one
// sample behind its input); the copy gives the instant MEASUREMENT_DELAY_SAMPLES
// outputs earlier. At the ±1 % the settings allow, at the offsets of real
// cards, and across the samples it drops or repeats.
TEST(MeasurementResampler, TheCopyIsTheSignalAtTheChainsInstants)
{
    const std::vector<std::int16_t> x = SignalSamples(40000);
    double power = 0.0;
    for (int n = 0; n < 40000; ++n)
        power += Signal(n) * Signal(n);
    power /= 40000;
    for (const long double offset : {120e-6L, -400e-6L, 0.01L, -0.01L, 3e-3L}) {
        SCOPED_TRACE(static_cast<double>(offset));
        const Outputs out = Resample(x, offset, {1024});
        EXPECT_TRUE(out.corrected);
        double copyError = 0.0, chainError = 0.0;
        std::size_t n = 0;
        // Away from the start (the taps reach before it) and the end.
        for (std::size_t k = 100; k + 100 < out.measurement.size(); ++k, ++n) {
            const double instant =
                static_cast<double>(k - MEASUREMENT_DELAY_SAMPLES) * static_cast<double>(1 + offset) - 1;
            copyError += std::pow(out.measurement[k] - Signal(instant), 2);
            const double chainInstant = static_cast<double>(k) * static_cast<double>(1 + offset) - 1;
            chainError += std::pow(out.chain[k] - Signal(chainInstant), 2);
        }
        // Measured −68.6 to −68.8 dB (the 16-bit samples' own rounding is
        // −93 dB); the chain's linear interpolation −12.7 to −14.0 dB.
        std::printf("offset %g: copy %.1f dB, chain %.1f dB\n", static_cast<double>(offset), RmsDb(copyError, n, power),
                    RmsDb(chainError, n, power));
        EXPECT_LT(RmsDb(copyError, n, power), -65.0);
        EXPECT_GT(RmsDb(chainError, n, power), -20.0);
    }
}

// Without an offset the phase stays 0: the copy is the chain's own stream,
// MEASUREMENT_DELAY_SAMPLES later, bit for bit, and nothing is taken up.
TEST(MeasurementResampler, WithoutAnOffsetTheCopyIsTheChainsStreamDelayed)
{
    const Outputs out = Resample(SignalSamples(5000), 0.0L, {1024});
    EXPECT_FALSE(out.corrected);
    ASSERT_EQ(out.measurement.size(), out.chain.size());
    for (std::size_t k = 0; k < out.chain.size(); ++k)
        ASSERT_EQ(out.measurement[k], k < MEASUREMENT_DELAY_SAMPLES ? 0.0 : out.chain[k - MEASUREMENT_DELAY_SAMPLES])
            << k;
}

// The copy follows the chain's drops and repeats wherever the buffers end,
// short buffers and a drop or repeat at a buffer's edge included: the same
// stream whatever the buffers' sizes.
TEST(MeasurementResampler, TheSameStreamForAnyBuffering)
{
    const std::vector<std::int16_t> x = SignalSamples(30000);
    for (const long double offset : {0.01L, -0.01L, 4e-4L}) {
        SCOPED_TRACE(static_cast<double>(offset));
        const Outputs whole = Resample(x, offset, {1024});
        const Outputs pieces = Resample(x, offset, {1, 1024, 7, 100, 2, 999, 1024, 3});
        ASSERT_EQ(whole.chain, pieces.chain);  // the chain's own promise
        EXPECT_EQ(whole.measurement, pieces.measurement);
    }
}

// Once the chain's phase has left 0 the pipeline measures the copy from the
// end of the block being collected on, and says which block was the first.
TEST(MeasurementResampler, ThePipelineTakesTheCopyUpAtTheBlockEnd)
{
    Settings settings;
    ApplySettingsDefaults(settings);
    auto dsp = std::make_unique<ReceiverDsp>();
    InitReceiverDsp(*dsp, settings);
    OperatorSwitches switches;
    for (int blocks = 0; blocks < 3;)
        blocks += ProcessSample(*dsp, switches, 0.1, 0.1) ? 1 : 0;
    EXPECT_FALSE(dsp->ownMeasurementInput);
    TakeUpMeasurementInput(*dsp, MEASUREMENT_DELAY_SAMPLES);
    for (int n = 0; n < 1023; ++n)
        ASSERT_FALSE(ProcessSample(*dsp, switches, 0.1, 0.1));
    EXPECT_FALSE(dsp->ownMeasurementInput);
    EXPECT_TRUE(ProcessSample(*dsp, switches, 0.1, 0.1));
    EXPECT_TRUE(dsp->ownMeasurementInput);
    EXPECT_TRUE(dsp->measurementInputTakenUp);
    EXPECT_EQ(dsp->measurementDelaySamples, MEASUREMENT_DELAY_SAMPLES);
    for (int n = 0; n < 1023; ++n)
        ASSERT_FALSE(ProcessSample(*dsp, switches, 0.1, 0.1));
    EXPECT_TRUE(ProcessSample(*dsp, switches, 0.1, 0.1));
    EXPECT_TRUE(dsp->ownMeasurementInput);
    EXPECT_FALSE(dsp->measurementInputTakenUp);
}
