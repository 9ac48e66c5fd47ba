/*
 * Tests the frame search. CorrelationPower gives the squared magnitude of the sum of reference
 * weights times every second baseband sample from a lag. SearchFrame stores, for each lag, the
 * square root of that power as a float in lagMagnitude. It sets framePos to the strongest lag,
 * taking the lowest of equal ones, and peakPower to that lag's power. Each call shifts
 * correlogramHistory back by one row of 512 entries and writes the newest row at 1024. That row's
 * level is 255 − 5000 · magnitude, not clamped, averaged over timeScale blocks.
 */
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <random>

#include "common/frame_format.h"
#include "sounder/dsp/frame_search.h"

namespace {

struct Fixture {
    std::vector<Complex> signal = std::vector<Complex>(BASEBAND_LENGTH + 1);
    // The weights are the single-precision 0.01 widened to double, times each preamble symbol. The
    // tests below take the sum of the squared symbols to be 80.
    double reference[PREAMBLE_LENGTH] = {};
    std::unique_ptr<FrameSearch> search = std::make_unique<FrameSearch>();
    Fixture()
    {
        for (int k = 0; k < PREAMBLE_LENGTH; ++k)
            reference[k] = static_cast<double>(0.01f) * PREAMBLE[k];
    }
    // The preamble, one symbol every second sample, from `lag` on.
    void PlacePreamble(int lag, Complex scale)
    {
        // The last symbol lands at lag + 2·(PREAMBLE_LENGTH − 1), which must stay inside the
        // signal.
        for (int k = 0; k < PREAMBLE_LENGTH; ++k)
            signal[lag + 2 * k] = {scale.re * PREAMBLE[k], scale.im * PREAMBLE[k]};
    }
};

}  // namespace

TEST(FrameSearch, PowerIsTheSquaredCorrelationWithThePreamble)
{
    Fixture f;
    // A fixed seed, printed, so a failing draw can be reproduced.
    std::mt19937 random(7);
    std::printf("signal seed 7\n");
    std::normal_distribution<double> normal(0.0, 1.0);
    for (Complex& z : f.signal)
        z = {normal(random), normal(random)};
    // Lags of both parities, including 0 and 511.
    for (int lag : {0, 1, 255, 510, 511}) {
        std::complex<double> sum = 0.0;
        for (int k = 0; k < PREAMBLE_LENGTH; ++k)
            sum += f.reference[k] * std::complex<double>(f.signal[lag + 2 * k].re, f.signal[lag + 2 * k].im);
        // A relative tolerance, since the two sums may add their terms in a different order.
        EXPECT_NEAR(CorrelationPower(f.signal.data(), f.reference, lag), std::norm(sum), 1e-12 * std::norm(sum));
    }
    // The search computes every lag's power bit for bit as CorrelationPower does.
    SearchFrame(*f.search, f.signal.data(), f.reference, 1);
    for (int lag = 0; lag < HALF_FRAME_SAMPLES; ++lag) {
        // The power is rounded to float before the square root, as the search stores it, so
        // equality can be exact.
        const float power = static_cast<float>(CorrelationPower(f.signal.data(), f.reference, lag));
        ASSERT_EQ(f.search->lagMagnitude[lag], std::sqrt(power)) << lag;
        if (lag == f.search->framePos)
            EXPECT_EQ(f.search->peakPower, power);
        else
            EXPECT_LE(power, f.search->peakPower);
    }
}

// With no lag above another, the lowest lag, 0, wins. A zero magnitude gives the level 255 − 5000
// · 0 = 255.
TEST(FrameSearch, AllZeroSignalFindsNothing)
{
    Fixture f;
    SearchFrame(*f.search, f.signal.data(), f.reference, 1);
    EXPECT_EQ(f.search->framePos, 0);
    EXPECT_EQ(f.search->peakPower, 0.0);
    for (int i = 0; i < HALF_FRAME_SAMPLES; ++i) {
        EXPECT_EQ(f.search->lagMagnitude[i], 0.0f);
        EXPECT_EQ(f.search->correlogramHistory[1024 + i], 255.0f);  // white
    }
}

TEST(FrameSearch, StrongestLagWinsAndTheLowestOfEqualOnes)
{
    // The second preamble sits on the imaginary part only. The power is a magnitude, so either
    // part counts alike. Equal amplitudes pick the lower lag, 100.
    struct Case {
        double first, second;  // amplitudes of the preamble at lags 100 and 300
        int framePos;
    } cases[] = {{1.0, 1.0, 100}, {1.0, 1.001, 300}, {1.001, 1.0, 100}, {0.0, 0.5, 300}};
    for (const Case& c : cases) {
        Fixture f;
        f.PlacePreamble(100, {c.first, 0.0});
        f.PlacePreamble(300, {0.0, c.second});
        SearchFrame(*f.search, f.signal.data(), f.reference, 1);
        EXPECT_EQ(f.search->framePos, c.framePos) << c.first << " " << c.second;
        const double amplitude = c.framePos == 100 ? c.first : c.second;
        // Example: amplitude 1.001 gives sum 0.8008 and peakPower 0.64128.
        const double sum = 80 * 0.01 * amplitude;  // Σ r_k · a · PREAMBLE[k]
        EXPECT_NEAR(f.search->peakPower, sum * sum, 1e-6 * sum * sum);
    }
}

// The newest row is ((t − 1) · previous newest + level) / t. For t = 4 the rows read 51.25, then
// 89.6875, then 118.515625. Rows 512 and 0 hold the previous one and the one before.
TEST(FrameSearch, HistoryShiftsEveryBlockAndAveragesWithTheTimeScale)
{
    // Preamble amplitude 0.0125 at lag 0 gives m = 80 · 0.01 · 0.0125 = 0.01 and level 255 − 50 = 205.
    for (int timeScale : {1, 4}) {
        Fixture f;
        f.PlacePreamble(0, {0.0125, 0.0});
        const double t = timeScale;
        double average = 0.0;
        float last = 0.0f, beforeLast = 0.0f;
        for (int block = 0; block < 3; ++block) {
            SearchFrame(*f.search, f.signal.data(), f.reference, timeScale);
            beforeLast = last;
            last = static_cast<float>(average);
            // Rounded to float at each step, as the history stores it.
            average = static_cast<float>(((t - 1) * average + 205.0) / t);
            EXPECT_NEAR(f.search->lagMagnitude[0], 0.01f, 1e-7f);
            EXPECT_FLOAT_EQ(f.search->correlogramHistory[1024], static_cast<float>(average)) << block;
            EXPECT_FLOAT_EQ(f.search->correlogramHistory[512], last);
            EXPECT_FLOAT_EQ(f.search->correlogramHistory[0], beforeLast);
        }
        // The row after the newest is never written, so it stays zero.
        EXPECT_EQ(f.search->correlogramHistory[1536], 0.0f);
    }
}

TEST(FrameSearch, LevelsAreNotLimited)
{
    Fixture f;
    // m = 80 · 0.01 · 1.0 = 0.8.
    f.PlacePreamble(7, {1.0, 0.0});  // m = 0.8: level 255 − 4000 = −3745
    SearchFrame(*f.search, f.signal.data(), f.reference, 1);
    EXPECT_EQ(f.search->correlogramHistory[1024 + 7], -3745.0f);
}
