#pragma once

#include "common/complex.h"

// The preamble repeats every 31 symbols (62 baseband samples, 124 input
// samples): the phase turned between the two copies gives the frequency offset.
inline constexpr int PREAMBLE_PERIOD_SAMPLES = 62;
// 1/124 to twelve significant digits: phase per 62 baseband samples → per input sample.
inline constexpr double PHASE_PER_INPUT_SAMPLE = 0.008064516129;

struct DopplerState {
    // rad; folded below 2π, but a negative step lets it run down without bound.
    double derotationPhase = 0.0;
};

// Sums x[p+n] × conj(x[p+n+62]) over even n ≤ floor(dopplerBitsScale × 49)
// (50, 25, 13 or 7 terms) and returns r = atan2(sim, sre) / 124 [rad per input
// sample], unambiguous to ±sampleRate/248; subtracts r from `accumulator`.
double EstimateDoppler(const Complex* basebandSignal, int framePos, float dopplerBitsScale, double& accumulator);
// Multiplies x[p..p+511] in place by e^(−jθ), θ advancing by `step` per sample
// and carried from frame to frame.
void DerotateFrame(DopplerState& doppler, Complex* basebandSignal, int framePos, double step);
// Hz for a phase step r [rad per input sample]; the negative of the received carrier's offset.
double DopplerHz(double r, int sampleRate);
