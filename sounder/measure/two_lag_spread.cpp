/*
 * Builds up, frame by frame, lag products of three channel estimates in a row taken at one anchor,
 * then turns a window's sums into a Doppler spread. AddTwoLagProducts must be given the frames in
 * order, and a changed anchor makes it gather two new estimates before it adds again.
 */
#include "sounder/measure/two_lag_spread.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pi.h"

void AddTwoLagProducts(EarlierEstimates& earlier, const Complex* estimate, int anchor, TwoLagSums& sums)
{
    if (anchor != earlier.anchor)
        earlier.held = 0;
    if (earlier.held == 2) {
        for (int k = 0; k < CHANNEL_LAGS; ++k) {
            const Complex a = MulConj(estimate[k], earlier.before[k]);
            const Complex b = MulConj(earlier.before[k], earlier.older[k]);
            const Complex c = MulConj(estimate[k], earlier.older[k]);
            const Complex term = {0.5 * (a.re + b.re), 0.5 * (a.im + b.im)};
            sums.oneFrame.re += term.re;
            sums.oneFrame.im += term.im;
            sums.scatter += Power(term);
            sums.twoFrames.re += c.re;
            sums.twoFrames.im += c.im;
        }
        ++sums.triples;
    }
    std::copy(earlier.before, earlier.before + CHANNEL_LAGS, earlier.older);
    std::copy(estimate, estimate + CHANNEL_LAGS, earlier.before);
    earlier.anchor = anchor;
    earlier.held = std::min(earlier.held + 1, 2);
}

double SpreadFromTwoLags(const TwoLagSums& window, double seconds, int least)
{
    const double one = std::sqrt(Power(window.oneFrame)), two = std::sqrt(Power(window.twoFrames));
    if (window.triples < least || !(one > 0.0) || one < SCATTER_FACTOR * std::sqrt(window.scatter) ||
        two < TWO_LAG_FLOOR * one || !(seconds > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    // If the two-frame sum is at or above the one-frame sum, the logarithm would be zero or
    // negative, so it reads as no spread. For example, with one/two = e^1.5 and frames 0.1 s
    // apart, √(2·1.5/3)/(π·0.1) ≈ 3.18 Hz.
    if (two >= one)
        return 0.0;
    // ln(ρ(τ)/ρ(2τ)) = 6π²σ²τ²; 2σ = √(2 ln(ρ(τ)/ρ(2τ)) / 3) / (πτ).
    return std::sqrt(2.0 * std::log(one / two) / 3.0) / (PI * seconds);
}
