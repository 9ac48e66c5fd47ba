#pragma once

#include <cstdint>

#include "common/complex.h"
#include "sounder/dsp/dsp_constants.h"

// Correlation of the baseband history with the 80-symbol preamble at each of
// the 512 lags of the oldest block held. The preamble is matched at every
// second sample (two samples per symbol) and spans 159 samples.
struct FrameSearch {
    // Grey levels (255 − 5000·m, unclamped) in three segments of 512 lags:
    // 0..511 the block before last, 512..1023 the last block, 1024..1535 the
    // running average up to this block (weight 1/T for the newest); 1536 stays 0.
    float correlogramHistory[BASEBAND_LENGTH + 1] = {};
    float lagMagnitude[HALF_FRAME_SAMPLES] = {};  // m = sqrt(power) per lag, this block
    std::int32_t framePos = 0;                    // lag of the largest power, 0..511 (lowest on ties)
    double peakPower = 0.0;                       // that power (single precision widened)
};

// Power at `lag` (0..511): (Σ r_k·x[lag+2k].im)² + (Σ r_k·x[lag+2k].re)², k = 0..79
// in order; reads x[lag] to x[lag + 158].
double CorrelationPower(const Complex* basebandSignal, const double* preambleReferenceRe, int lag);

// The largest power over the 512 lags and its lag (the lowest on ties), as
// SearchFrame finds them, touching nothing else.
double PeakCorrelationPower(const Complex* basebandSignal, const double* preambleReferenceRe, int& lag);

// Searches all 512 lags, fills lagMagnitude, framePos and peakPower, and shifts
// and averages correlogramHistory with time scale `timeScale` (below 1 counts as 1).
void SearchFrame(FrameSearch& search, const Complex* basebandSignal, const double* preambleReferenceRe,
                 std::int32_t timeScale);
