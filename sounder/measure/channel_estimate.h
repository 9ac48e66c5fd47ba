#pragma once

#include <cstdint>

#include "common/complex.h"
#include "sounder/dsp/dsp_constants.h"
#include "common/frame_format.h"
#include "sounder/measure/reference_pulse.h"

// Least-squares channel estimate from the known preamble. The preamble
// repeats every 31 symbols, so the samples of symbols 24..54 (counted from
// the anchor: the frame as the preamble search or the path tracking puts it)
// are a cyclic convolution of the channel with one period, for every path
// within ±15 symbols (±6.2 ms at 9600 Hz) of the anchor: inverting that
// circulant gives the channel at every half-symbol lag with no sidelobes,
// where the 80-symbol correlation has ambiguity peaks 31 symbols away.

inline constexpr int ESTIMATE_FIRST_SYMBOL = 24;  // first preamble symbol of the estimate window
// Symbols 15..64 see only preamble symbols through any path within ±15 symbols:
// the region for the periodicity sums (pairs 31 symbols apart).
inline constexpr int PURE_FIRST_SYMBOL = 15;
inline constexpr int PURE_LAST_SYMBOL = 64;
inline constexpr int PERIOD_PAIRS = 2 * (PURE_LAST_SYMBOL - PREAMBLE_PERIOD - PURE_FIRST_SYMBOL) + 1;  // 37

struct ChannelEstimator {
    // The pipeline's baseband history before its Doppler correction, three
    // blocks of 512, oldest first, with the front end's oscillator made
    // continuous (it restarts at phase 0 every block).
    Complex history[BASEBAND_LENGTH] = {};
    double blockPhaseStep = 0.0;  // rad the oscillator would have turned in one block, folded below 2π
    double blockPhase = 0.0;      // rad, folded below 2π: the continuous oscillator at this block's start
    // Inverse of the circulant S[t][d] = preamble[(t − d) mod 31].
    double inverse[PREAMBLE_PERIOD][PREAMBLE_PERIOD] = {};
    // The same stored [t][d], and the period S[t][d] itself, so that one
    // symbol t's contributions to all 31 delays lie side by side.
    double inverseBySymbol[PREAMBLE_PERIOD][PREAMBLE_PERIOD] = {};
    double periodBySymbol[PREAMBLE_PERIOD][PREAMBLE_PERIOD] = {};
    // Noise power of one estimate lag per unit baseband noise power (the
    // front end's low-pass correlates the noise of neighbouring samples).
    double lagNoiseGain = 0.0;
};

// What one preamble gives besides the estimate.
struct PeriodSums {
    Complex lagged;       // Σ conj(y[n]) y[n + 62] over the pure region's pairs
    double power = 0.0;   // Σ (|y[n]|² + |y[n + 62]|²) / 2 over the same pairs
    double first = 0.0;   // Σ |y[n]|² alone
    double second = 0.0;  // Σ |y[n + 62]|² alone
};

// Correlation of white input noise between baseband samples `lag` apart after
// the front end's low-pass, per unit baseband noise power (1 at lag 0).
double BasebandNoiseCorrelation(int lag);

void InitChannelEstimator(ChannelEstimator& estimator, double carrierPhaseStep);
// Appends the newest 512 baseband samples (before any derotation) to the history.
void AppendBasebandBlock(ChannelEstimator& estimator, const Complex* newest);
PeriodSums SumPeriodPairs(const ChannelEstimator& estimator, int anchor);
// The channel at lags FIRST_LAG..FIRST_LAG+61 around `anchor` (0..511), the
// window first derotated by `offsetCyclesPerSample` about its centre.
void EstimateChannel(const ChannelEstimator& estimator, int anchor, double offsetCyclesPerSample, Complex* estimate);

// The channel for finding paths, by correlation. The period is an m-sequence,
// so any 31 of the symbols 15..64 give the cyclic convolution too: the
// correlation takes two such periods (symbols 15..45 and 34..64, all 50 that
// see only the preamble) and correlates each with the period at every
// half-symbol lag. No sidelobes either, only a known floor of 1/32 of each
// path (the m-sequence's −1 against 31), which the reference pulse's `seen`
// table carries; and half the noise of the inverse, which amplifies the
// period's poorly seen constant 32-fold, with 1.6 dB less again from the
// second period.
inline constexpr int CORRELATION_FIRST_PERIOD = PURE_FIRST_SYMBOL;
inline constexpr int CORRELATION_SECOND_PERIOD = PURE_LAST_SYMBOL + 1 - PREAMBLE_PERIOD;  // 34
// The channel as the correlation sees it, lags as in EstimateChannel, the
// symbols 15..64 first derotated by `offsetCyclesPerSample` about their centre.
void CorrelateChannel(const ChannelEstimator& estimator, int anchor, double offsetCyclesPerSample,
                      Complex* correlation);
