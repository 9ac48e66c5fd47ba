#pragma once

#include "common/complex.h"
#include "sounder/measure/reference_pulse.h"

// Joint least-squares fit of up to four discrete paths to the channel's
// correlation (CorrelateChannel): each path is the reference pulse as the
// correlation sees it, at a fractional delay with a complex gain.
// Paths are added one at a time at the strongest lag left in the residual
// while it stands above the noise floor by PATH_THRESHOLD_DB, and all delays are
// refined together after each (Gauss–Newton on the delays, gains by linear
// least squares), so two paths closer than the pulse's width come out as two.
inline constexpr int MAX_PATHS = 4;
// A path must stand 12 dB above the noise power of one lag: on noise alone
// a lag passes with probability e^−15.8 = 1.3e-7, a block of 62 lags about
// once in 1.2e5 when the floor is known well (the caller averages it over blocks).
inline constexpr double PATH_THRESHOLD_DB = 12.0;

struct PathFit {
    int count = 0;                 // paths found, 0..4, in no particular order
    double delay[MAX_PATHS] = {};  // baseband samples from the anchor, within ±31
    Complex gain[MAX_PATHS] = {};  // relative to the beacon's own level
    // Noise power of each gain per unit lag noise power: [(PᵀP)⁻¹]kk.
    double gainNoise[MAX_PATHS] = {};
    double residualPower = 0.0;  // Σ |estimate − model|² over the 62 lags
};

// Fits `estimate` (62 lags from FIRST_LAG); `lagNoise` is the noise power of one lag.
void FitPaths(const ReferencePulse& pulse, const Complex* estimate, double lagNoise, PathFit& fit);
// The noise power of one lag: from the quieter quarter of the lags, which
// paths rarely reach (an exponential's 25th percentile is 0.288 of its mean).
double LagNoiseFloor(const Complex* estimate);
