// The Doppler spread from the channel's estimates one and two frames apart:
// estimates of a path whose gain fades with a Gaussian Doppler spectrum of a
// known spread, the pulse spread over a few lags, and white noise on every lag.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "common/pi.h"
#include "sounder/measure/two_lag_spread.h"

namespace {

constexpr double FRAME_SECONDS = 1024.0 / 9600;

// Gains one frame apart with correlation exp(−2π²σ²τ²) (2σ = spreadHz):
// white noise through a Gaussian kernel of std s in time has a Gaussian
// correlation of std s√2, and that correlation is exp(−τ²/(4s²)).
std::vector<std::complex<double>> FadingGains(double spreadHz, int frames, std::mt19937& random)
{
    const double sigma = spreadHz / 2;
    const double s = 1.0 / (2 * PI * sigma * std::sqrt(2.0)) / FRAME_SECONDS;  // kernel std [frames]
    const int half = static_cast<int>(std::ceil(5 * s));
    std::normal_distribution<double> normal;
    std::vector<std::complex<double>> white(frames + 2 * half);
    for (auto& w : white)
        w = {normal(random), normal(random)};
    std::vector<std::complex<double>> gains(frames);
    double power = 0.0;
    for (int n = 0; n < frames; ++n) {
        for (int k = -half; k <= half; ++k)
            gains[n] += white[n + half + k] * std::exp(-0.5 * k * k / (s * s));
        power += std::norm(gains[n]);
    }
    for (auto& g : gains)
        g /= std::sqrt(power / frames);
    return gains;
}

// The window's sums over `frames` estimates of one fading path (a pulse over
// five lags around lag 30) in noise of `noisePower` per lag.
TwoLagSums SumsOfFadingPath(double spreadHz, double noisePower, int frames, unsigned seed)
{
    std::mt19937 random(seed);
    const auto gains = FadingGains(spreadHz, frames, random);
    std::normal_distribution<double> normal(0.0, std::sqrt(noisePower / 2));
    EarlierEstimates earlier;
    TwoLagSums sums;
    for (int n = 0; n < frames; ++n) {
        Complex estimate[CHANNEL_LAGS];
        for (int k = 0; k < CHANNEL_LAGS; ++k) {
            const double pulse = std::abs(k - 30) <= 2 ? 1.0 - 0.3 * std::abs(k - 30) : 0.0;
            estimate[k] = {pulse * gains[n].real() + normal(random), pulse * gains[n].imag() + normal(random)};
        }
        AddTwoLagProducts(earlier, estimate, 0, sums);
    }
    return sums;
}

}  // namespace

// The noise on every lag adds to neither lag's products in expectation: at
// 0 dB per lag the spread is what it is without noise. Over 188 frames
// (20 s) the spread of 0.5 to 1.5 Hz scatters by some 10 %; the margins
// hold 3 of those, seeds fixed.
TEST(TwoLagSpread, ReadsTheSpreadWhateverTheNoise)
{
    for (double spreadHz : {0.5, 1.0, 1.5}) {
        for (double noise : {0.001, 1.0}) {
            SCOPED_TRACE("spread " + std::to_string(spreadHz) + " Hz, noise " + std::to_string(noise));
            const TwoLagSums sums = SumsOfFadingPath(spreadHz, noise, 188, 11);
            EXPECT_EQ(sums.triples, 186);
            EXPECT_NEAR(SpreadFromTwoLags(sums, FRAME_SECONDS, 10), spreadHz, 0.3 * spreadHz);
        }
    }
}

// A steady path reads no spread (the ratio of the lags at 1 or within the
// noise of it). Fading too fast for two frames (10 Hz: the correlation one
// frame apart is 4e-3), a ratio under TWO_LAG_FLOOR, or too few frames give
// no value.
TEST(TwoLagSpread, SteadyPathReadsNoneAndTooLittleNoValue)
{
    EXPECT_LT(SpreadFromTwoLags(SumsOfFadingPath(0.01, 0.01, 188, 5), FRAME_SECONDS, 10), 0.1);
    EXPECT_TRUE(std::isnan(SpreadFromTwoLags(SumsOfFadingPath(10.0, 0.01, 188, 5), FRAME_SECONDS, 10)));
    EXPECT_TRUE(std::isnan(SpreadFromTwoLags(SumsOfFadingPath(0.5, 0.01, 11, 5), FRAME_SECONDS, 10)));
    TwoLagSums fast;
    fast.triples = 100;
    fast.scatter = 0.01;
    fast.oneFrame = {0.0, 1.0};
    fast.twoFrames = {0.29, 0.0};
    EXPECT_TRUE(std::isnan(SpreadFromTwoLags(fast, FRAME_SECONDS, 10)));
    fast.twoFrames = {0.31, 0.0};  // 2σ = √(2 ln(1/0.31)/3) / (πτ) = 2.64 Hz
    EXPECT_NEAR(SpreadFromTwoLags(fast, FRAME_SECONDS, 10), 2.64, 0.01);
}

// Estimates taken at another anchor lie elsewhere in the frame: no products
// across it, the count starting afresh.
TEST(TwoLagSpread, AnotherAnchorStartsAfresh)
{
    EarlierEstimates earlier;
    TwoLagSums sums;
    Complex estimate[CHANNEL_LAGS] = {};
    estimate[30] = {1.0, 0.0};
    const int anchors[] = {5, 5, 5, 6, 6, 5, 5, 5, 5};
    for (int anchor : anchors)
        AddTwoLagProducts(earlier, estimate, anchor, sums);
    EXPECT_EQ(sums.triples, 3);  // the third 5, and the third and fourth of the last run
    EXPECT_DOUBLE_EQ(sums.twoFrames.re, 3.0);
}
