#include "channel/fading_process.h"

#include <algorithm>
#include <cmath>

#include "common/pi.h"

namespace {

// The shaping filter's impulse response is a Gaussian in time of standard
// deviation 1 / (sqrt(2) pi spread); it is cut at this many deviations
// (the cut tails weigh exp(-12.5), about 4e-6, of the peak).
constexpr double TAP_SPAN_DEVIATIONS = 5.0;

Complex ShapeNext(FadingProcess& fading)
{
    const int length = static_cast<int>(fading.taps.size());
    const Complex w = NextComplexGaussian(fading.random);
    fading.white[fading.whitePosition] = w;
    fading.white[fading.whitePosition + length] = w;
    fading.whitePosition = fading.whitePosition + 1 == length ? 0 : fading.whitePosition + 1;
    const Complex* x = &fading.white[fading.whitePosition];
    Complex sum;
    for (int k = 0; k < length; ++k) {
        sum.re += fading.taps[k] * x[k].re;
        sum.im += fading.taps[k] * x[k].im;
    }
    return sum;
}

void Advance(FadingProcess& fading)
{
    fading.points[0] = fading.points[1];
    fading.points[1] = fading.points[2];
    fading.points[2] = fading.points[3];
    fading.points[3] = ShapeNext(fading);
}

// Lagrange weights for the points at -1, 0, 1, 2 evaluated at mu in [0, 1).
void LagrangeWeights(double mu, double* w)
{
    w[0] = -mu * (mu - 1.0) * (mu - 2.0) / 6.0;
    w[1] = (mu + 1.0) * (mu - 1.0) * (mu - 2.0) / 2.0;
    w[2] = -(mu + 1.0) * mu * (mu - 2.0) / 2.0;
    w[3] = (mu + 1.0) * mu * (mu - 1.0) / 6.0;
}

}  // namespace

double MaxFadingSpread(double sampleRate) { return sampleRate / FADING_SAMPLES_PER_HZ; }

void InitFadingProcess(FadingProcess& fading, double spreadHz, double sampleRate, std::uint64_t seed,
                       std::uint64_t stream)
{
    fading.spreadHz = spreadHz;
    InitRandomSource(fading.random, seed, stream);
    fading.phase = 0;
    if (spreadHz <= 0.0) {
        fading.decimation = 1;
        fading.lowRate = sampleRate;
        fading.taps.clear();
        fading.white.clear();
        return;
    }
    fading.decimation = std::max(1, static_cast<int>(std::floor(sampleRate / (FADING_SAMPLES_PER_HZ * spreadHz))));
    fading.lowRate = sampleRate / fading.decimation;
    // h[k] = exp(-(pi spread k / lowRate)^2): the transform of exp(-f^2 / spread^2).
    const double deviation = fading.lowRate / (M_SQRT2 * PI * spreadHz);  // [low-rate samples]
    const int half = static_cast<int>(std::ceil(TAP_SPAN_DEVIATIONS * deviation));
    fading.taps.assign(2 * static_cast<std::size_t>(half) + 1, 0.0);
    double energy = 0.0;
    for (int k = -half; k <= half; ++k) {
        const double x = PI * spreadHz * k / fading.lowRate;
        const double h = std::exp(-x * x);
        fading.taps[static_cast<std::size_t>(k + half)] = h;
        energy += h * h;
    }
    for (double& h : fading.taps)
        h /= std::sqrt(energy);
    fading.white.assign(2 * fading.taps.size(), Complex{});
    fading.whitePosition = 0;
    // Fill the filter and the interpolation points so the first gain already
    // belongs to the stationary process.
    for (std::size_t k = 0; k < fading.taps.size(); ++k)
        ShapeNext(fading);
    for (int k = 0; k < 4; ++k)
        Advance(fading);
}

void NextFadingGains(FadingProcess& fading, Complex* gains, std::size_t count)
{
    if (fading.taps.empty()) {
        std::fill(gains, gains + count, Complex{1.0, 0.0});
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        double w[4];
        LagrangeWeights(static_cast<double>(fading.phase) / fading.decimation, w);
        const Complex* p = fading.points;
        gains[i] = {w[0] * p[0].re + w[1] * p[1].re + w[2] * p[2].re + w[3] * p[3].re,
                    w[0] * p[0].im + w[1] * p[1].im + w[2] * p[2].im + w[3] * p[3].im};
        if (++fading.phase == fading.decimation) {
            fading.phase = 0;
            Advance(fading);
        }
    }
}
