#pragma once

#include <cmath>

#include "sounder/dsp/dsp_constants.h"

// The beacon's symbol pulse as the measurement stage sees it in baseband:
// the transmitter's shaping (each symbol held four samples, then the 43 base
// taps, scaled to 16-bit samples), the receiver's 1/32767 input scaling, the
// mixer's factor 1/2 and the front end's 43-tap low-pass, at two samples per
// symbol. A path of gain a (relative to the beacon's own level) at delay x
// adds a × p(lag − x) to the channel estimate.

// Channel-estimate lags: one preamble period of 31 symbols at two lags per
// symbol; lag index 0 is −30 baseband samples from the anchor, 61 is +31.
inline constexpr int CHANNEL_LAGS = 62;
inline constexpr int FIRST_LAG = -30;
inline constexpr int PULSE_STEPS = 32;  // table points per baseband sample
inline constexpr int PULSE_TABLE = CHANNEL_LAGS * PULSE_STEPS;

struct ReferencePulse {
    // p summed over shifts of 62 baseband samples (the estimate is cyclic),
    // at x = −31 + i / 32 baseband samples, i = 0..1984 (the last repeats the first).
    double cyclic[PULSE_TABLE + 1] = {};
    double slope[PULSE_TABLE + 1] = {};  // dp/dx at the same points [per baseband sample]
    // The same as the correlation over the preamble's periods sees a path:
    // less a floor of 1/32 of the pulse's sum over a period's symbols.
    double seen[PULSE_TABLE + 1] = {};
    double seenSlope[PULSE_TABLE + 1] = {};
    double peak = 0.0;  // seen at 0
    // Transmitted power of a unit path: mean square of the 16-bit output over
    // 32767² for unit-power symbols (the real passband signal, full band).
    double transmitPower = 0.0;
    // Baseband noise power per unit of real input noise variance: Σ low-pass taps².
    double noiseGain = 0.0;
    // Correlation of the transmitted signal (independent symbols) between
    // instants x baseband samples apart, over its power, at the points of `cyclic`:
    // two paths' powers do not simply add when their pulses overlap.
    double transmitCorrelation[PULSE_TABLE + 1] = {};
};

void InitReferencePulse(ReferencePulse& pulse);
// Where x falls in a table of one period (PULSE_TABLE + 1 points from
// x = −31): the point below it and the weight of the one above. Inline: the
// fits read the tables some 1500 times a block, often two tables at one x.
struct TablePoint {
    int index = 0;      // 0..PULSE_TABLE − 1
    double weight = 0;  // 0..1
};

inline TablePoint TablePointAt(double x)
{
    double u = (x + CHANNEL_LAGS / 2) / CHANNEL_LAGS;
    // floor(u) by truncation where that is exact: the library's floor is a
    // call on the baseline instruction set and cost a fifth of the lookup.
    double whole = std::fabs(u) < 1e15 ? static_cast<double>(static_cast<long long>(u)) : std::floor(u);
    if (whole > u)
        whole -= 1.0;
    u -= whole;  // one period, 0 ≤ u < 1
    const double f = u * PULSE_TABLE;
    int i = static_cast<int>(f);
    if (i >= PULSE_TABLE)
        i = PULSE_TABLE - 1;
    return {i, f - i};
}

// Linear interpolation between the table's points.
inline double TableValue(const double* table, TablePoint p)
{
    return table[p.index] + p.weight * (table[p.index + 1] - table[p.index]);
}

inline double TableAt(const double* table, double x) { return TableValue(table, TablePointAt(x)); }

// p at x [baseband samples], cyclic with period 62; linear between table points.
inline double PulseAt(const ReferencePulse& pulse, double x) { return TableAt(pulse.cyclic, x); }
// The same as the correlation sees it (CorrelateChannel).
inline double SeenPulseAt(const ReferencePulse& pulse, double x) { return TableAt(pulse.seen, x); }
// The transmitted signal's correlation at x [baseband samples]; 0 from |x| = 31 on.
inline double TransmitCorrelationAt(const ReferencePulse& pulse, double x)
{
    return std::fabs(x) < CHANNEL_LAGS / 2 ? TableAt(pulse.transmitCorrelation, x) : 0.0;
}
