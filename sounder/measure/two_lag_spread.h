#pragma once

// The Doppler spread from the channel's estimates one and two frames apart.
// The spread over one frame's lag is the paths' correlation: their gains'
// lag products over their power less the noise in it. Where the paths' model
// misses part of the signal (a radio's filter, whose response is no set of
// discrete paths), the fit's residual is no measure of that noise: taken off
// the power it drove the correlation above 1 and the spread read 0. White
// noise adds nothing to a lag product in expectation, at one frame or at two,
// so their ratio gives the spread without the noise's power:
// ρ(τ) = exp(−2π²σ²τ²), and ρ(τ)/ρ(2τ) = exp(6π²σ²τ²). The products are taken
// over the whole estimate, lag by lag, not over the fitted paths: the fit
// shares a filter's response out among its paths differently from frame to
// frame, which reads as fading.
#include "common/complex.h"
#include "sounder/measure/reference_pulse.h"

// The channel's estimates of the two frames before, taken at one anchor.
struct EarlierEstimates {
    int held = 0;  // 0..2 estimates in a row at `anchor`
    int anchor = 0;
    Complex before[CHANNEL_LAGS] = {};  // one frame before
    Complex older[CHANNEL_LAGS] = {};   // two frames before
};

// Lag products of three estimates in a row.
struct TwoLagSums {
    int triples = 0;       // frames with the two before them at the same anchor
    Complex oneFrame;      // Σ over lags of (h(n) h*(n−1) + h(n−1) h*(n−2)) / 2
    Complex twoFrames;     // Σ over lags of h(n) h*(n−2)
    double scatter = 0.0;  // Σ of the one-frame terms' |·|²: the sum's square were their phases random
};

// Adds this frame's products (when the two frames before were estimated at
// the same anchor) and keeps its estimate for the next two.
void AddTwoLagProducts(EarlierEstimates& earlier, const Complex* estimate, int anchor, TwoLagSums& sums);
// The one-frame sum must stand this far above what terms of random phase
// would sum to (√scatter): below it the fading is too fast for two frames,
// or the noise too strong, and both lags' sums are mostly scatter.
inline constexpr double SCATTER_FACTOR = 3.0;
// Below this ratio of the two lags' sums the fading is too fast for them.
inline constexpr double TWO_LAG_FLOOR = 0.3;
// 2σ [Hz] of a Gaussian Doppler spectrum from a window's sums, frames
// `seconds` apart; NaN when the sums hold too little (fewer than `least`
// frames, or a one-frame sum within SCATTER_FACTOR of its scatter, or a ratio below TWO_LAG_FLOOR).
double SpreadFromTwoLags(const TwoLagSums& window, double seconds, int least);
