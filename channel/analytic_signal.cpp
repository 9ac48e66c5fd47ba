#include "channel/analytic_signal.h"

#include <algorithm>
#include <cmath>

#include "common/pi.h"

namespace {

// Image rejection the design aims at: the ripple of the transformer's
// magnitude (1 - |H|) stays near 10^(-80/20), an image 86 dB down.
constexpr double DESIGN_ATTENUATION_DB = 80.0;

int WindowLength(AnalyticSignal& analytic) { return 2 * analytic.halfLength + 1; }

}  // namespace

double BesselI0(double x)
{
    // Power series; converges fast for the window's arguments (below 20).
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

void InitAnalyticSignal(AnalyticSignal& analytic, double sampleRate)
{
    // The ideal response jumps from -1 to +1 at 0 Hz (and back at rate/2); a
    // windowed design spreads each jump over a transition band as wide as
    // twice the band edge, centred on it (Kaiser's length formula).
    const double transition = 2.0 * PI * (2.0 * ANALYTIC_BAND_EDGE_HZ) / sampleRate;
    const double length = (DESIGN_ATTENUATION_DB - 7.95) / (2.285 * transition) + 1.0;
    analytic.halfLength = std::max(3, static_cast<int>(std::ceil((length - 1.0) / 2.0)));
    const double beta = 0.1102 * (DESIGN_ATTENUATION_DB - 8.7);
    const double windowNorm = BesselI0(beta);
    analytic.oddTaps.clear();
    for (int k = 1; k <= analytic.halfLength; k += 2) {
        const double r = static_cast<double>(k) / analytic.halfLength;
        const double window = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / windowNorm;
        analytic.oddTaps.push_back(2.0 / (PI * k) * window);
    }
    analytic.history.assign(2 * static_cast<std::size_t>(WindowLength(analytic)), 0.0);
    analytic.position = 0;
}

void ProcessAnalyticSignal(AnalyticSignal& analytic, const double* in, Complex* out, std::size_t count)
{
    const int window = WindowLength(analytic);
    const int half = analytic.halfLength;
    const std::size_t taps = analytic.oddTaps.size();
    for (std::size_t i = 0; i < count; ++i) {
        analytic.history[analytic.position] = in[i];
        analytic.history[analytic.position + window] = in[i];
        analytic.position = analytic.position + 1 == window ? 0 : analytic.position + 1;
        // x[0] is the oldest sample of the window, x[2*half] the newest.
        const double* x = &analytic.history[analytic.position];
        double imag = 0.0;
        for (std::size_t t = 0; t < taps; ++t) {
            const int k = 2 * static_cast<int>(t) + 1;
            imag += analytic.oddTaps[t] * (x[half - k] - x[half + k]);
        }
        out[i] = {x[half], imag};
    }
}
