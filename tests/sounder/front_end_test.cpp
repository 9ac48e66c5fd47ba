#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "sounder/dsp/front_end.h"
#include "common/pi.h"

namespace {

constexpr double RATE = 9600.0;
constexpr double CARRIER = 1800.0;

// Runs `blocks` blocks of a tone through the front end; returns the last block's 512 outputs.
std::vector<Complex> ToneThroughFrontEnd(double frequency, double amplitude, int blocks)
{
    auto fe = std::make_unique<FrontEnd>();
    std::vector<Complex> signal(BASEBAND_LENGTH + 1);
    InitFrontEnd(*fe, static_cast<double>(2 * PI_EXTENDED * CARRIER / RATE));
    double block[FRAME_SAMPLES];
    long n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (double& x : block)
            x = amplitude * std::cos(2 * M_PI * frequency * static_cast<double>(n++) / RATE);
        BasebandFrontEnd(*fe, block, signal.data());
    }
    return {signal.begin() + 2 * HALF_FRAME_SAMPLES, signal.begin() + BASEBAND_LENGTH};
}

double Magnitude(Complex z) { return std::hypot(z.re, z.im); }

}  // namespace

TEST(FrontEnd, LowpassTapsAreSymmetricWithTheStatedGain)
{
    for (int k = 0; k < FILTER_TAP_COUNT; ++k)
        EXPECT_EQ(LOWPASS_TAPS[k], LOWPASS_TAPS[FILTER_TAP_COUNT - 1 - k]) << k;
    EXPECT_NEAR(std::accumulate(LOWPASS_TAPS, LOWPASS_TAPS + FILTER_TAP_COUNT, 0.0), 0.984404, 1e-6);
}

TEST(FrontEnd, ToneAtTheCarrierGivesANearlyConstantLevel)
{
    // One half from the mixing, times the filter's gain at 0 Hz, raised by the normaliser.
    for (double amplitude : {0.1, 0.5, 1.0}) {
        const double mixed = amplitude / 2 * 0.984404;
        const double expected = mixed / std::sqrt(0.98 + 0.02 * mixed * mixed);
        const std::vector<Complex> out = ToneThroughFrontEnd(CARRIER, amplitude, 3);
        for (const Complex& z : out)  // the product at twice the carrier is ≥ 36 dB down: ≤ 1.6 %
            ASSERT_NEAR(Magnitude(z), expected, 0.016 * expected) << amplitude;
        EXPECT_NEAR(Magnitude(out[0]) / amplitude, 0.49 * 1.01, 0.01);
    }
}

TEST(FrontEnd, FilterStopsFrom1500HzToHalfTheRate)
{
    auto fe = std::make_unique<FrontEnd>();
    for (double frequency : {0.0, 1000.0, 1500.0, 2000.0, 3000.0, 4000.0, 4800.0}) {
        for (int n = 0; n < FILTER_TAP_COUNT; ++n)
            fe->mixBuffer[n] = {std::cos(2 * M_PI * frequency * n / RATE), std::sin(2 * M_PI * frequency * n / RATE)};
        const double gainDb = 20 * std::log10(Magnitude(LowpassAt(*fe, 0)) / 0.984404);
        if (frequency <= 1000.0)
            EXPECT_NEAR(gainDb, 0.0, 0.25) << frequency << " Hz";
        else
            EXPECT_LT(gainDb, -36.0) << frequency << " Hz";
    }
}

TEST(FrontEnd, TonesFarFromTheCarrierAreAttenuated)
{
    // Both mixing products of a real tone lie 1500 Hz or more from 0 Hz, each
    // at least 36 dB down; their sum peaks at most 6 dB above either.
    const double pass = Magnitude(ToneThroughFrontEnd(CARRIER, 1.0, 3)[100]);
    for (double frequency : {300.0, 200.0, 3300.0, 3900.0, 4700.0}) {
        double largest = 0.0;
        for (const Complex& z : ToneThroughFrontEnd(frequency, 1.0, 3))
            largest = std::max(largest, Magnitude(z));
        EXPECT_LT(20 * std::log10(largest / pass), -30.0) << frequency << " Hz";
    }
}

TEST(FrontEnd, SilenceGivesZeros)
{
    for (const Complex& z : ToneThroughFrontEnd(CARRIER, 0.0, 2))
        ASSERT_EQ(z, (Complex{0.0, 0.0}));
}

TEST(FrontEnd, SoftNormaliserLimitsLargeSamples)
{
    const double w = NORMALISER_WEIGHT;  // 0.02 in single precision
    struct Case {
        Complex y;
        double magnitude;
    } cases[] = {
        {{0.0, 0.0}, 0.0},
        {{0.01, 0.0}, 0.01 / std::sqrt(1 - w + w * 1e-4)},
        {{0.0, -1.0}, 1.0},
        {{300.0, 400.0}, 500.0 / std::sqrt(1 - w + w * 250000.0)},
        {{1e6, 0.0}, std::sqrt(50.0)},  // the soft limit
    };
    for (const Case& c : cases) {
        const Complex out = SoftNormalise(c.y);
        EXPECT_NEAR(Magnitude(out), c.magnitude, 1e-7 * (1 + c.magnitude));
        EXPECT_GE(out.re * c.y.re, 0.0);  // the phase is kept
        EXPECT_GE(out.im * c.y.im, 0.0);
    }
}

TEST(FrontEnd, FirstBlockFiltersAgainstZeroHistoryAndTheHistoryBridgesBlocks)
{
    // An impulse at the last sample of block 1 reaches filter output 0 of
    // block 2 through the 43 mixed samples carried over.
    auto fe = std::make_unique<FrontEnd>();
    InitFrontEnd(*fe, 0.0);
    std::vector<Complex> signal(BASEBAND_LENGTH + 1);
    double block[FRAME_SAMPLES] = {};
    block[0] = 1.0;
    BasebandFrontEnd(*fe, block, signal.data());
    // Output i has its first tap at mixBuffer[2i]; the impulse sits at 43.
    EXPECT_NEAR(signal[1024].re, 0.0, 0.0);
    EXPECT_NEAR(signal[1024 + 1].re, SoftNormalise({LOWPASS_TAPS[41], 0.0}).re, 1e-15);
    block[0] = 0.0;
    block[FRAME_SAMPLES - 1] = 1.0;
    BasebandFrontEnd(*fe, block, signal.data());
    BasebandFrontEnd(*fe, std::vector<double>(FRAME_SAMPLES).data(), signal.data());
    EXPECT_NEAR(signal[1024].re, SoftNormalise({LOWPASS_TAPS[42], 0.0}).re, 1e-15);
    EXPECT_NEAR(signal[1024 + 1].re, SoftNormalise({LOWPASS_TAPS[40], 0.0}).re, 1e-15);
    EXPECT_NEAR(signal[1024 + 21].re, SoftNormalise({LOWPASS_TAPS[0], 0.0}).re, 1e-15);
    EXPECT_EQ(signal[1024 + 22].re, 0.0) << "output 22 is the first without the previous block";
}

TEST(FrontEnd, EveryOutputIsBitForBitThePlainFilterAndNormaliser)
{
    // Noise of levels from 1e-310 (below the smallest normal double) to 1e6,
    // with stretches of exact zeros and negative zeros: each block's outputs
    // against LowpassAt and SoftNormalise of the same mixed samples.
    auto fe = std::make_unique<FrontEnd>();
    InitFrontEnd(*fe, static_cast<double>(2 * PI_EXTENDED * CARRIER / RATE));
    std::vector<Complex> signal(BASEBAND_LENGTH + 1);
    std::mt19937 random(77);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double levels[] = {1.0, 1e-310, 0.0, -0.0, 1e-3, 1e6, 0.3};
    double block[FRAME_SAMPLES];
    int compared = 0;
    for (double level : levels) {
        for (int b = 0; b < 3; ++b) {
            for (int n = 0; n < FRAME_SAMPLES; ++n)
                block[n] = level == 0.0 ? level : level * gauss(random);
            BasebandFrontEnd(*fe, block, signal.data());
            for (int i = 0; i < HALF_FRAME_SAMPLES; ++i) {
                const Complex expected = SoftNormalise(LowpassAt(*fe, 2 * i));
                const Complex got = signal[2 * HALF_FRAME_SAMPLES + i];
                ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << "level " << level << " output " << i;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 7 * 3 * HALF_FRAME_SAMPLES);
}

// The automatic frequency correction's shift: a tone off the carrier by the
// shift comes out at 0 Hz and keeps its phase across the block boundaries
// (an oscillator restarted every block would turn it by 2π·shift·1024/rate
// at each: 3.3 rad for 23.7 Hz).
TEST(FrontEnd, AShiftedMixerBringsAToneOffTheCarrierToAFixedPhase)
{
    for (double shiftHz : {23.7, -35.2, 0.4}) {
        SCOPED_TRACE(shiftHz);
        auto fe = std::make_unique<FrontEnd>();
        std::vector<Complex> signal(BASEBAND_LENGTH + 1);
        InitFrontEnd(*fe, static_cast<double>(2 * PI_EXTENDED * CARRIER / RATE));
        ShiftMixer(*fe, shiftHz, static_cast<int>(RATE));
        double block[FRAME_SAMPLES];
        long n = 0;
        double firstPhase = 0.0, largest = 0.0;
        for (int b = 0; b < 8; ++b) {
            for (double& x : block)
                x = 0.5 * std::cos(2 * M_PI * (CARRIER + shiftHz) * static_cast<double>(n++) / RATE + 0.3);
            BasebandFrontEnd(*fe, block, signal.data());
            if (b < 2)  // the filter's history starts at zero
                continue;
            for (int i = 2 * HALF_FRAME_SAMPLES; i < BASEBAND_LENGTH; ++i) {
                const double phase = std::atan2(signal[i].im, signal[i].re);
                if (b == 2 && i == 2 * HALF_FRAME_SAMPLES)
                    firstPhase = phase;
                largest = std::max(largest, std::fabs(std::remainder(phase - firstPhase, 2 * M_PI)));
            }
        }
        EXPECT_NEAR(firstPhase, 0.3, 0.02);  // e^(j0.3) of the tone, at 0 Hz
        // The image at twice the carrier plus the shift (3624 Hz for 23.7 Hz:
        // 33.7 dB down there) moves the phase by up to 0.021 rad.
        EXPECT_LT(largest, 0.025);
    }
}
