#include "sounder/receiver/measurement_resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/pcm16.h"
#include "common/pi.h"

namespace {

constexpr int TAPS = 2 * MEASUREMENT_HALF_TAPS;
// Phases the sinc is tabulated at; between two of them it is interpolated
// linearly, which is good to 1e-5 of a tap (the sinc's curvature is at most π²/3).
constexpr int TABLE_PHASES = 256;
// Kaiser window: sidelobes about 60 dB down; with 24 taps the response stays
// flat to that over 0..0.42 of the sample rate (4 kHz at 9600 Hz).
constexpr double KAISER_BETA = 6.0;

double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// Tap j of phase m weighs input sample base − HALF + 1 + j for the instant
// base + m / TABLE_PHASES, at distance u = m / TABLE_PHASES + HALF − 1 − j.
// Each row sums to 1 (unit gain at 0 Hz); row 0 is exactly the sample itself.
std::vector<double> MakeTable()
{
    std::vector<double> table(static_cast<std::size_t>((TABLE_PHASES + 1) * TAPS));
    const double half = MEASUREMENT_HALF_TAPS;
    for (int m = 0; m <= TABLE_PHASES; ++m) {
        double* row = table.data() + static_cast<std::size_t>(m * TAPS);
        double sum = 0.0;
        for (int j = 0; j < TAPS; ++j) {
            const double u = static_cast<double>(m) / TABLE_PHASES + half - 1 - j;
            const double r = u / half;
            const double window =
                r * r < 1.0 ? BesselI0(KAISER_BETA * std::sqrt(1.0 - r * r)) / BesselI0(KAISER_BETA) : 0.0;
            const double sinc = u == 0.0 ? 1.0 : std::sin(PI * u) / (PI * u);
            row[j] = sinc * window;
            sum += row[j];
        }
        for (int j = 0; j < TAPS; ++j)
            row[j] /= sum;
        if (m == 0 || m == TABLE_PHASES) {  // at an input sample: that sample alone
            std::fill(row, row + TAPS, 0.0);
            row[m == 0 ? MEASUREMENT_HALF_TAPS - 1 : MEASUREMENT_HALF_TAPS] = 1.0;
        }
    }
    return table;
}

const std::vector<double>& Table()
{
    static const std::vector<double> table = MakeTable();
    return table;
}

double HistoryAt(const MeasurementResampler& r, std::int64_t n)
{
    return n < 0 ? 0.0 : r.history[n & (MEASUREMENT_HISTORY - 1)];
}

}  // namespace

void InitMeasurementResampler(MeasurementResampler& resampler)
{
    resampler = MeasurementResampler{};
    Table();  // built here rather than on the first interpolated sample
}

void AppendCaptureSamples(MeasurementResampler& r, const std::uint8_t* buffer, std::size_t bufferBytes,
                          std::size_t recordedBytes)
{
    // The chain reads at most 1024 samples of a buffer (CAPTURE_BUFFER_BYTES).
    const std::size_t samples = std::min<std::size_t>(recordedBytes, 2048) / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        r.history[r.received & (MEASUREMENT_HISTORY - 1)] = Pcm16At(buffer, bufferBytes, i) / 32767.0;
        ++r.received;
    }
}

double InterpolateAt(const MeasurementResampler& r, std::int64_t index, double fraction)
{
    const std::int64_t base = index - 1;
    if (fraction == 0.0)
        return HistoryAt(r, base);
    const double position = fraction * TABLE_PHASES;
    const int m = std::min(static_cast<int>(position), TABLE_PHASES - 1);
    const double w = position - m;
    const double* lower = Table().data() + static_cast<std::size_t>(m * TAPS);
    const double* upper = lower + TAPS;
    const std::int64_t first = base - MEASUREMENT_HALF_TAPS + 1;
    double sum = 0.0;
    for (int j = 0; j < TAPS; ++j)
        sum += (lower[j] + w * (upper[j] - lower[j])) * HistoryAt(r, first + j);
    return sum;
}

double NextMeasurementSample(MeasurementResampler& r, double phase)
{
    // The chain's `current` moves on by one input sample per output, by two
    // where it dropped one (its phase fell by 1) and not at all where it
    // repeated one (its phase rose by 1); the offset itself moves the phase by
    // under 0.01 per output.
    r.currentIndex += 1 + std::lround(r.lastPhase - phase);
    r.lastPhase = phase;
    if (phase != 0.0)
        r.corrected = true;
    const int slot = static_cast<int>(r.outputs % MEASUREMENT_DELAY_SAMPLES);
    double sample = 0.0;
    if (r.outputs >= MEASUREMENT_DELAY_SAMPLES)
        sample = InterpolateAt(r, r.instantIndex[slot], r.instantPhase[slot]);
    r.instantIndex[slot] = r.currentIndex;
    r.instantPhase[slot] = phase;
    ++r.outputs;
    return sample;
}
