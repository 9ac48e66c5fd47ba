// The analytic signal: a tone comes out as one complex exponential, its
// image at the negative frequency more than 60 dB down across 300-3300 Hz,
// and the real part is the input itself.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "channel/analytic_signal.h"

namespace {

struct ToneCase {
    double sampleRate;
    double frequency;
};

class ImageRejection : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ImageRejection, Beyond60dB)
{
    const double rate = GetParam().sampleRate;
    const double f = GetParam().frequency;
    AnalyticSignal analytic;
    InitAnalyticSignal(analytic, rate);
    const std::size_t n = static_cast<std::size_t>(rate);  // 1 s: whole cycles of any whole-hertz tone
    std::vector<double> x(n + 2 * static_cast<std::size_t>(analytic.halfLength));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::cos(2.0 * M_PI * f * static_cast<double>(i) / rate + 0.3);
    std::vector<Complex> z(x.size());
    ProcessAnalyticSignal(analytic, x.data(), z.data(), x.size());
    // Wanted and image components over 1 s once the filter is full.
    std::complex<double> wanted = 0.0;
    std::complex<double> image = 0.0;
    for (std::size_t i = 2 * static_cast<std::size_t>(analytic.halfLength); i < x.size(); ++i) {
        const std::complex<double> v(z[i].re, z[i].im);
        const double w = 2.0 * M_PI * f * static_cast<double>(i) / rate;
        wanted += v * std::polar(1.0, -w);
        image += v * std::polar(1.0, w);
        ASSERT_EQ(z[i].re, x[i - static_cast<std::size_t>(analytic.halfLength)]);
    }
    EXPECT_LT(20.0 * std::log10(std::abs(image) / std::abs(wanted)), -60.0) << f << " Hz at " << rate;
    EXPECT_NEAR(std::abs(wanted) / static_cast<double>(n), 1.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Band, ImageRejection,
                         ::testing::Values(ToneCase{9600, 300}, ToneCase{9600, 700}, ToneCase{9600, 1800},
                                           ToneCase{9600, 3300}, ToneCase{8000, 300}, ToneCase{8000, 3300},
                                           ToneCase{48000, 300}, ToneCase{48000, 3300}));

}  // namespace
