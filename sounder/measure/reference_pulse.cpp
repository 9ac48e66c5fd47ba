#include "sounder/measure/reference_pulse.h"

#include <cmath>
#include <vector>

#include "common/frame_format.h"
#include "sounder/dsp/front_end.h"
#include "common/waveform.h"
#include "common/pi.h"

namespace {

// 16-bit full scale as the capture path reads it.
constexpr double INPUT_FULL_SCALE = 32767.0;

// c(t) of a band-limited sequence at a fractional index: windowed sinc, ±32 samples.
double InterpolateSequence(const std::vector<double>& c, double t)
{
    const long centre = static_cast<long>(std::floor(t));
    double sum = 0.0;
    for (long n = centre - 31; n <= centre + 32; ++n) {
        if (n < 0 || n >= static_cast<long>(c.size()))
            continue;
        const double d = t - static_cast<double>(n);
        const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(PI * d) / (PI * d);
        const double w = 0.42 + 0.5 * std::cos(PI * d / 33.0) + 0.08 * std::cos(2 * PI * d / 33.0);
        sum += c[static_cast<std::size_t>(n)] * sinc * w;
    }
    return sum;
}

// Envelope of one unit symbol at the input rate: output sample 4m + k takes
// the symbol sent m calls earlier with polyphase tap k + 4(11 − m), m = 1..11.
std::vector<double> TransmitPulse()
{
    Waveform waveform;
    InitWaveform(waveform, 9600, 0.0);
    std::vector<double> q(4 * 12, 0.0);
    for (int m = 1; m <= 11; ++m)
        for (int k = 0; k < SAMPLES_PER_SYMBOL; ++k)
            q[static_cast<std::size_t>(4 * m + k)] = waveform.polyphaseTaps[k + 4 * (11 - m)];
    return q;
}

// The correlation with the preamble's period, an m-sequence whose cyclic
// autocorrelation is 31 at 0 and −1 elsewhere, shows each path as
// (32·p(u) − Σₖ p(u + 2k)) / 32: its pulse less a floor 30 dB down. Tables
// hold one period of 62 baseband samples at PULSE_STEPS a sample.
void RemoveCorrelationFloor(const double* table, double* seen)
{
    constexpr int symbolSteps = 2 * PULSE_STEPS;  // a symbol is two baseband samples
    double floor[symbolSteps] = {};
    for (int i = 0; i < PULSE_TABLE; ++i)
        floor[i % symbolSteps] += table[i] / (PREAMBLE_PERIOD + 1);
    for (int i = 0; i <= PULSE_TABLE; ++i)
        seen[i] = table[i] - floor[i % symbolSteps];
}

}  // namespace

void InitReferencePulse(ReferencePulse& pulse)
{
    const std::vector<double> q = TransmitPulse();
    const double scale = OUTPUT_SCALE / INPUT_FULL_SCALE;
    std::vector<double> c(q.size() + FILTER_TAP_COUNT - 1, 0.0);
    for (std::size_t i = 0; i < q.size(); ++i)
        for (int k = 0; k < FILTER_TAP_COUNT; ++k)
            c[i + static_cast<std::size_t>(k)] += 0.5 * scale * q[i] * LOWPASS_TAPS[k];

    // The pulse is symmetric: its centre is the centroid of its energy.
    double energy = 0.0, moment = 0.0;
    for (std::size_t n = 0; n < c.size(); ++n) {
        energy += c[n] * c[n];
        moment += static_cast<double>(n) * c[n] * c[n];
    }
    const double centre = moment / energy;

    // x baseband samples are 2x input samples; sum the shifts that alias into one period.
    const auto pulseAt = [&](double x) {
        double sum = 0.0;
        for (int j = -2; j <= 2; ++j)
            sum += InterpolateSequence(c, centre + 2.0 * (x + CHANNEL_LAGS * j));
        return sum;
    };
    for (int i = 0; i <= PULSE_TABLE; ++i)
        pulse.cyclic[i] = pulseAt(-CHANNEL_LAGS / 2 + static_cast<double>(i) / PULSE_STEPS);
    const double h = 1e-3;
    for (int i = 0; i <= PULSE_TABLE; ++i) {
        const double x = -CHANNEL_LAGS / 2 + static_cast<double>(i) / PULSE_STEPS;
        pulse.slope[i] = (pulseAt(x + h) - pulseAt(x - h)) / (2 * h);
    }
    RemoveCorrelationFloor(pulse.cyclic, pulse.seen);
    RemoveCorrelationFloor(pulse.slope, pulse.seenSlope);
    pulse.peak = SeenPulseAt(pulse, 0.0);

    double q2 = 0.0;
    for (double v : q)
        q2 += v * v;
    // Re{e · carrier}: half the envelope's power; four samples per unit-power symbol.
    pulse.transmitPower = scale * scale * q2 / SAMPLES_PER_SYMBOL / 2;
    // Symbols are independent: the signal's correlation is the pulse's own.
    const std::size_t span = q.size() - 1;
    std::vector<double> correlation(2 * span + 1, 0.0);
    for (std::size_t m = 0; m <= 2 * span; ++m)
        for (std::size_t n = 0; n < q.size(); ++n) {
            const std::size_t k = n + m;
            if (k >= span && k - span < q.size())
                correlation[m] += q[n] * q[k - span] / q2;
        }
    for (int i = 0; i <= PULSE_TABLE; ++i) {
        const double x = -CHANNEL_LAGS / 2 + static_cast<double>(i) / PULSE_STEPS;
        pulse.transmitCorrelation[i] = InterpolateSequence(correlation, static_cast<double>(span) + 2.0 * x);
    }
    double l2 = 0.0;
    for (double v : LOWPASS_TAPS)
        l2 += v * v;
    pulse.noiseGain = l2;
}
