// The display filter: the vectorised loops give the plain loop's bits, and the
// plain loop is the convolution it says it is.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sounder/dsp/display_filter.h"
#include "common/settings_file.h"

namespace {

std::vector<std::uint64_t> Bits(const std::vector<Complex>& values)
{
    std::vector<std::uint64_t> bits;
    for (const Complex& v : values) {
        bits.push_back(std::bit_cast<std::uint64_t>(v.re));
        bits.push_back(std::bit_cast<std::uint64_t>(v.im));
    }
    return bits;
}

// Taps from the shortest equaliser to the longest, with a signal that spans
// ten orders of magnitude (and some zeros), so that a change of summation
// order shows in the last bits.
TEST(DisplayFilter, VectorisedLoopsGiveThePlainLoopsBits)
{
    const std::uint32_t seed = 31;
    std::printf("display filter seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> decade(-5, 5);
    for (int taps : {1, 3, 4, 20, 57, 200, MAX_KALMAN_LENGTH}) {
        SCOPED_TRACE("taps " + std::to_string(taps));
        std::vector<Complex> signal(static_cast<std::size_t>(DISPLAY_FILTER_OUTPUTS + taps - 1));
        for (std::size_t k = 0; k < signal.size(); ++k) {
            const double scale = k % 41 == 7 ? 0.0 : std::pow(10.0, decade(random));
            signal[k] = {scale * normal(random), scale * normal(random)};
        }
        std::vector<Complex> weights(static_cast<std::size_t>(taps));
        for (Complex& w : weights)
            w = {0.1 * normal(random), 0.1 * normal(random)};
        std::vector<Complex> fast(DISPLAY_FILTER_OUTPUTS), plain(DISPLAY_FILTER_OUTPUTS);
        FilterDisplaySignal(signal.data(), weights.data(), taps, fast.data());
        FilterDisplaySignalPlain(signal.data(), weights.data(), taps, plain.data());
        ASSERT_EQ(Bits(fast), Bits(plain));
        // The plain loop against the convolution in std::complex (within
        // rounding: the sum of |terms| bounds its error).
        for (int k = 0; k < DISPLAY_FILTER_OUTPUTS; k += 37) {
            std::complex<double> sum = 0.0;
            double size = 0.0;
            for (int i = 0; i < taps; ++i) {
                const std::complex<double> term = std::complex<double>(signal[k + i].re, signal[k + i].im) *
                                                  std::complex<double>(weights[i].re, weights[i].im);
                sum += term;
                size += std::abs(term);
            }
            EXPECT_NEAR(plain[k].re, sum.real(), 1e-13 * size) << k;
            EXPECT_NEAR(plain[k].im, sum.imag(), 1e-13 * size) << k;
        }
    }
}

// One weight of (0, 1) at tap 2: every output is its input two places on,
// turned by 90°.
TEST(DisplayFilter, OneWeightShiftsAndTurnsTheSignal)
{
    std::vector<Complex> signal(static_cast<std::size_t>(DISPLAY_FILTER_OUTPUTS + 4));
    for (std::size_t k = 0; k < signal.size(); ++k)
        signal[k] = {static_cast<double>(k), -0.5 * static_cast<double>(k)};
    const std::vector<Complex> weights = {{0, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 0}};
    std::vector<Complex> out(DISPLAY_FILTER_OUTPUTS);
    FilterDisplaySignal(signal.data(), weights.data(), 5, out.data());
    for (int k = 0; k < DISPLAY_FILTER_OUTPUTS; ++k) {
        ASSERT_EQ(out[k].re, 0.5 * (k + 2)) << k;
        ASSERT_EQ(out[k].im, static_cast<double>(k + 2)) << k;
    }
}

}  // namespace
