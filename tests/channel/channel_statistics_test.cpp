// The channel proven on statistics: what comes out is measured with plain,
// independent code (channel_measure.h) and compared with the model's
// definitions, never with the channel's own intermediate values. Seeds are
// fixed; every margin is several standard deviations of its estimate (the
// spreads of the estimates over seeds were measured and are noted).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "band_limited.h"
#include "channel_measure.h"

using namespace channel_measure;

namespace {

// The power a tone offset by `hz` keeps through ToneGain's average over `samples`.
double AveragedPower(double hz, double samples, double rate)
{
    const double x = M_PI * hz * samples / rate;
    return x == 0.0 ? 1.0 : std::pow(std::sin(x) / x, 2);
}

constexpr int LOW_RATE = 2000;      // the long fading runs: fewer samples, same statistics
constexpr double LOW_TONE = 500.0;  // a quarter of that rate
constexpr int RATE = 9600;

ChannelParameters OnePath(double spreadHz, std::uint64_t seed)
{
    ChannelParameters p;
    p.sampleRate = LOW_RATE;
    p.paths = {PathSettings{0.0, 0.0, spreadHz, 0.0}};
    p.seed = seed;
    return p;
}

struct FadingCase {
    double spreadHz;
    std::uint64_t seed;
};

class FadingStatistics : public ::testing::TestWithParam<FadingCase> {};

// A tone through one path of spread D for 3000/D seconds (thousands of fades).
TEST_P(FadingStatistics, MatchTheGaussianDopplerModel)
{
    const double d = GetParam().spreadHz;
    const double seconds = 3000.0 / d;
    const std::size_t average = static_cast<std::size_t>(LOW_RATE / (100.0 * d));  // gains at 100 D per second
    const double gainRate = static_cast<double>(LOW_RATE) / static_cast<double>(average);
    const std::vector<Cx> g = StreamedToneGain(OnePath(d, GetParam().seed), seconds, LOW_TONE, average);

    // Spread: 2 sigma of the fitted Gaussian autocorrelation, from gains at
    // 20 D per second. Over seeds its estimate scatters by about 1 %; a filter
    // designed on the power spectrum instead of its square root would give
    // D / sqrt(2), 29 % low.
    std::vector<Cx> slow;
    for (std::size_t i = 0; i < g.size(); i += 5)
        slow.push_back(g[i]);
    EXPECT_NEAR(FittedSpread(slow, gainRate / 5.0), d, 0.05 * d);

    // Unit mean power (the path's gain is 0 dB); scatter about 0.07 dB.
    EXPECT_NEAR(10.0 * std::log10(MeanPower(g)), 0.0, 0.3);

    // Level crossings at the RMS level: sqrt(pi) D / e per second; scatter about 1.5 %.
    const double expectedRate = std::sqrt(M_PI) * d * std::exp(-1.0);
    EXPECT_NEAR(CrossingRate(g, gainRate, 1.0), expectedRate, 0.1 * expectedRate);

    // Rayleigh envelope: samples 1/D apart (correlation exp(-pi^2/2) = 0.007)
    // against F(r) = 1 - exp(-r^2); the limit is the 0.1 % critical value.
    std::vector<double> envelope;
    for (std::size_t i = 0; i < g.size(); i += 100)
        envelope.push_back(std::abs(g[i]));
    EXPECT_LT(RayleighDistance(envelope), 1.95 / std::sqrt(static_cast<double>(envelope.size())));
}

INSTANTIATE_TEST_SUITE_P(Spreads, FadingStatistics,
                         ::testing::Values(FadingCase{0.5, 11}, FadingCase{1.0, 12}, FadingCase{10.0, 13}),
                         [](const auto& info) { return "spread_" + std::to_string(info.index); });

// The uniform phase: a Rayleigh envelope alone would pass with a fixed phase.
TEST(Fading, PhaseIsUniform)
{
    const std::vector<Cx> g = StreamedToneGain(OnePath(10.0, 21), 300.0, LOW_TONE, 2);
    Cx mean = 0.0;
    Cx second = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < g.size(); i += 100, ++n) {
        mean += g[i];
        second += g[i] * g[i];
    }
    // Circular: E g = 0 and E g^2 = 0; each estimate has a standard deviation near 1/sqrt(n) = 0.018.
    EXPECT_LT(std::abs(mean) / static_cast<double>(n), 0.08);
    EXPECT_LT(std::abs(second) / static_cast<double>(n), 0.08);
}

// Two paths fade independently: the normalised correlation of their gains has
// a standard deviation of 1/sqrt(T sqrt(pi) D) = 0.012 over 4000 s at 1 Hz.
TEST(Fading, TwoPathsAreIndependent)
{
    ChannelParameters p = OnePath(1.0, 31);
    p.paths.push_back(PathSettings{1.0, 0.0, 1.0, 0.0});
    WattersonChannel channel;
    InitWattersonChannel(channel, p);
    std::vector<Complex> a(CHANNEL_BLOCK);
    std::vector<Complex> b(CHANNEL_BLOCK);
    Cx cross = 0.0;
    double pa = 0.0;
    double pb = 0.0;
    const std::size_t blocks = static_cast<std::size_t>(4000.0 * LOW_RATE) / CHANNEL_BLOCK;
    for (std::size_t k = 0; k < blocks; ++k) {
        NextFadingGains(channel.paths[0].fading, a.data(), a.size());
        NextFadingGains(channel.paths[1].fading, b.data(), b.size());
        const Cx ga(a[0].re, a[0].im);
        const Cx gb(b[0].re, b[0].im);
        cross += ga * std::conj(gb);
        pa += std::norm(ga);
        pb += std::norm(gb);
    }
    EXPECT_LT(std::abs(cross) / std::sqrt(pa * pb), 0.06);
    // Both really fade (a path stuck at a constant would correlate with nothing too).
    EXPECT_NEAR(pa / static_cast<double>(blocks), 1.0, 0.2);
    EXPECT_NEAR(pb / static_cast<double>(blocks), 1.0, 0.2);
}

// Band-limited interpolation of the output, +-48 samples.
double ValueAt(const std::vector<double>& y, double t) { return InterpolateAt(y, t, 48); }

// The largest value of y within a sample either side of `near`, by golden-section search.
double PeakTime(const std::vector<double>& y, double near)
{
    double a = near - 1.0;
    double b = near + 1.0;
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    while (b - a > 1e-6) {
        const double c = b - r * (b - a);
        const double d = a + r * (b - a);
        if (ValueAt(y, c) > ValueAt(y, d))
            b = d;
        else
            a = c;
    }
    return (a + b) / 2.0;
}

// An impulse, band-limited to the channel's band (a 1800 Hz burst under a
// Gaussian of 0.53 ms, symmetric, so its peak is its centre), through two
// fixed paths: each comes out at its stated delay to 1 us, with its gain.
TEST(Delay, PathsComeOutAtTheirDelaysAndGains)
{
    const double start = 0.1 * RATE;  // the pulse's centre [samples]
    std::vector<double> x(static_cast<std::size_t>(0.2 * RATE));
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = (static_cast<double>(n) - start) / RATE;
        x[n] = 0.5 * std::cos(2.0 * M_PI * 1800.0 * t) * std::exp(-0.5 * std::pow(t / 0.00053, 2));
    }
    struct Path {
        double delayMs;
        double gainDb;
    };
    const Path paths[] = {{0.5, 0.0}, {4.1234, -6.0}};
    const std::vector<double> y = Simulate({"--path", "0.5,0,0", "--path", "4.1234,-6,0"}, x, RATE);
    for (const Path& path : paths) {
        const double expected = start + path.delayMs * 1e-3 * RATE;
        const double peak = PeakTime(y, std::round(expected));
        EXPECT_NEAR((peak - expected) / RATE * 1e6, 0.0, 1.0) << "delay " << path.delayMs << " ms, error in us";
        EXPECT_NEAR(20.0 * std::log10(ValueAt(y, peak) / 0.5), path.gainDb, 0.01) << "delay " << path.delayMs;
    }
}

// An integer-sample fixed path of 0 dB passes the input unchanged.
TEST(Delay, SinglePlainPathIsTheInputItself)
{
    std::vector<double> x = Tone(1234.5, RATE, 1.0);
    x[100] = 0.9;
    EXPECT_EQ(Simulate({}, x, RATE), x);
    const std::vector<double> y = Simulate({"--path", "1.25,0,0"}, x, RATE);  // 12 samples at 9600 Hz
    for (std::size_t n = 12; n < x.size(); ++n)
        ASSERT_EQ(y[n], x[n - 12]) << n;
}

struct SnrCase {
    double snrDb;
    const char* preset;
};

class NoiseLevel : public ::testing::TestWithParam<SnrCase> {};

// The noise added is the difference of two runs with one seed, with and
// without --snr (the noise has its own random stream). Its power in the
// 3 kHz band 300-3300 Hz, measured by FFT, against the output signal's power
// over the whole run: the stated SNR to 0.2 dB (the band-power estimate over
// 60 s scatters by 0.01 dB).
TEST_P(NoiseLevel, SnrIn3kHzIsAsStated)
{
    const std::vector<double> x = Tone(1500.0, RATE, 60.0);
    std::vector<std::string> args = {"--preset", GetParam().preset};
    const std::vector<double> clean = Simulate(args, x, RATE, 5);
    args.insert(args.end(), {"--snr", std::to_string(GetParam().snrDb)});
    const std::vector<double> noisy = Simulate(args, x, RATE, 5);
    ASSERT_EQ(clean.size(), noisy.size());
    std::vector<double> noise(clean.size());
    double signalPower = 0.0;
    for (std::size_t n = 0; n < clean.size(); ++n) {
        noise[n] = noisy[n] - clean[n];
        signalPower += clean[n] * clean[n];
    }
    signalPower /= static_cast<double>(clean.size());
    const double measured = 10.0 * std::log10(signalPower / BandPower(noise, RATE, 300.0, 3300.0));
    EXPECT_NEAR(measured, GetParam().snrDb, 0.2);
    // White over the whole band: 0-300 Hz holds a tenth of what 300-3300 Hz holds.
    EXPECT_NEAR(BandPower(noise, RATE, 0.0, 300.0) / BandPower(noise, RATE, 300.0, 3300.0), 0.1, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Levels, NoiseLevel,
                         ::testing::Values(SnrCase{0.0, "ccir-poor"}, SnrCase{15.0, "mid-latitude-disturbed"},
                                           SnrCase{30.0, "ccir-good"}),
                         [](const auto& info) { return "snr_" + std::to_string(info.index); });

// At a high SNR the output is still the input: the correlation coefficient of
// a fixed path's output with its input is 1 / sqrt(1 + N/S), N the total noise.
TEST(Noise, OutputStaysCorrelatedWithTheInput)
{
    const std::vector<double> x = Tone(1000.0, RATE, 10.0);
    for (double snr : {30.0, 10.0}) {
        const std::vector<double> y = Simulate({"--snr", std::to_string(snr)}, x, RATE, 9);
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t n = 0; n < x.size(); ++n) {
            xy += x[n] * y[n];
            xx += x[n] * x[n];
            yy += y[n] * y[n];
        }
        const double noiseOverSignal = std::pow(10.0, -snr / 10.0) * (RATE / 2.0) / 3000.0;
        EXPECT_NEAR(xy / std::sqrt(xx * yy), 1.0 / std::sqrt(1.0 + noiseOverSignal), 0.003) << snr << " dB";
    }
}

struct ShiftCase {
    const char* frequencyOffset;
    const char* path;
    double expectedHz;
};

class FrequencyOffset : public ::testing::TestWithParam<ShiftCase> {};

// A tone's phase slope over 20 s gives its frequency to far below 1 mHz.
TEST_P(FrequencyOffset, ShiftsTheToneTo1mHz)
{
    const std::vector<double> x = Tone(1000.0, RATE, 20.0);
    const std::vector<double> y =
        Simulate({"--frequency-offset", GetParam().frequencyOffset, "--path", GetParam().path}, x, RATE);
    const std::vector<Cx> g = ToneGain(y, 1000.0, RATE, 0.25, 96);  // 96 samples: 20 cycles of 2000 Hz
    EXPECT_NEAR(PhaseSlopeHz(g, RATE / 96.0), GetParam().expectedHz, 0.001);
    EXPECT_NEAR(MeanPower(g), AveragedPower(GetParam().expectedHz, 96, RATE), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Offsets, FrequencyOffset,
                         ::testing::Values(ShiftCase{"1.5", "0,0,0", 1.5}, ShiftCase{"-0.37", "0,0,0", -0.37},
                                           ShiftCase{"0.25", "0,0,0,2.5", 2.75}, ShiftCase{"0", "0.3,0,0,-7", -7.0}),
                         [](const auto& info) { return "offset_" + std::to_string(info.index); });

class ClockOffset : public ::testing::TestWithParam<double> {};

// The output clock runs P ppm fast: 1 + P 1e-6 times the samples, and a tone
// of f Hz reads f / (1 + P 1e-6) on the output's nominal clock.
TEST_P(ClockOffset, StretchesLengthAndTone)
{
    const double ppm = GetParam();
    const std::vector<double> x = Tone(1000.0, RATE, 20.0);
    const std::vector<double> y = Simulate({"--clock-offset-ppm", std::to_string(ppm)}, x, RATE);
    EXPECT_EQ(static_cast<double>(y.size()), std::round(static_cast<double>(x.size()) * (1.0 + ppm * 1e-6)));
    // Away from the ends, where the converter starts and stops.
    const std::vector<double> middle(y.begin() + RATE, y.end() - RATE);
    const std::vector<Cx> g = ToneGain(middle, 1000.0, RATE, 0.25, 96);
    const double expected = 1000.0 / (1.0 + ppm * 1e-6) - 1000.0;
    EXPECT_NEAR(PhaseSlopeHz(g, RATE / 96.0), expected, 0.001);
    EXPECT_NEAR(MeanPower(g), AveragedPower(expected, 96, RATE), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Ppm, ClockOffset, ::testing::Values(120.0, -500.0, 3000.0));

}  // namespace
