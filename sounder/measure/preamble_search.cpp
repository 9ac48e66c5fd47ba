/*
 * Averages, per anchor, the lag-62 products of the estimator's history over blocks. BestAnchor
 * picks the strongest anchor and SearchOffsetHz reads that anchor's phase. TurnPreambleSearch
 * rotates the averages when the mixer moves, so older blocks stay in phase with newer ones.
 */
#include "sounder/measure/preamble_search.h"

#include <cmath>

#include "common/pi.h"

namespace {

constexpr int LAG = 2 * PREAMBLE_PERIOD;  // one period [baseband samples]

}  // namespace

void InitPreambleSearch(PreambleSearch& search) { search = PreambleSearch{}; }

void UpdatePreambleSearch(PreambleSearch& search, const ChannelEstimator& estimator)
{
    const Complex* y = estimator.history;
    // Running sum over the 98 pairs; the newest anchor reaches sample 511 + 97 + 62.
    Complex sum;
    for (int n = 0; n < SEARCH_PAIRS; ++n)
        sum = Add(sum, MulConj(y[n + LAG], y[n]));
    // Each anchor blends in its sum with weight 0.125, so a steady sum reaches 1 − 0.875⁸ ≈ 0.66
    // of itself after 8 blocks. Then the window slides one sample: the pair at a + 98 enters and
    // the pair at a leaves.
    for (int a = 0; a < HALF_FRAME_SAMPLES; ++a) {
        Complex& p = search.profile[a];
        p.re += SEARCH_SMOOTHING * (sum.re - p.re);
        p.im += SEARCH_SMOOTHING * (sum.im - p.im);
        sum = Sub(Add(sum, MulConj(y[a + SEARCH_PAIRS + LAG], y[a + SEARCH_PAIRS])), MulConj(y[a + LAG], y[a]));
    }
}

int BestAnchor(const PreambleSearch& search)
{
    int best = 0;
    double bestPower = -1.0;
    for (int a = 0; a < HALF_FRAME_SAMPLES; ++a) {
        const Complex p = search.profile[a];
        const double power = p.re * p.re + p.im * p.im;
        // The comparison is strict, so when powers are equal the lowest anchor wins.
        if (power > bestPower) {
            bestPower = power;
            best = a;
        }
    }
    return best;
}

double SearchOffsetHz(const PreambleSearch& search, int anchor, int sampleRate)
{
    const Complex p = search.profile[anchor];
    // atan2 spans ±π, so the result spans ±rate/(2·2·62) = ±rate/248.
    return std::atan2(p.im, p.re) * sampleRate / (2 * PI * 2 * LAG);
}

void TurnPreambleSearch(PreambleSearch& search, double hz, int sampleRate)
{
    const double turn = 2 * PI * hz * 2 * LAG / sampleRate;
    const Complex by{std::cos(turn), std::sin(turn)};
    for (Complex& p : search.profile)
        p = Mul(p, by);
}
