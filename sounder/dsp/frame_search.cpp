/*
 * Finds where the preamble starts in the oldest block of baseband history by correlating the real
 * preamble references against every second sample, at each of 512 lags. AllCorrelationPowers
 * computes all lags in one vectorised pass, and CorrelationPower computes a single lag with the
 * same sums in the same order. SearchFrame takes the strongest lag, records per-lag magnitudes,
 * and rolls the grey-level correlogram forward one block with a running average.
 */
#include "sounder/dsp/frame_search.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/frame_format.h"

double CorrelationPower(const Complex* basebandSignal, const double* preambleReferenceRe, int lag)
{
    const Complex* x = basebandSignal + lag;
    // The sum starts from the k = 0 product, as AllCorrelationPowers does, so that the additions
    // run in the same order.
    double sumRe = preambleReferenceRe[0] * x[0].re;
    double sumIm = preambleReferenceRe[0] * x[0].im;
    for (int k = 1; k < PREAMBLE_LENGTH; ++k) {
        sumRe += preambleReferenceRe[k] * x[2 * k].re;
        sumIm += preambleReferenceRe[k] * x[2 * k].im;
    }
    return sumIm * sumIm + sumRe * sumRe;
}

namespace {

// Baseband samples the search reads: lags 0..511 and the preamble's 159 samples after each.
constexpr int SEARCHED_SAMPLES = HALF_FRAME_SAMPLES + 2 * (PREAMBLE_LENGTH - 1);

// CorrelationPower for all lags at once: each lag's sums keep their order of
// k, and the lags side by side (real and imaginary parts apart, so that
// neighbouring lags are neighbours in memory) run in vector lanes.
__attribute__((target_clones("avx2", "default"))) void AllCorrelationPowers(const Complex* __restrict x,
                                                                            const double* __restrict r,
                                                                            double* __restrict power)
{
    // Together with the sums this takes about 19 KB of stack. Every lag's samples x[lag..lag+158]
    // fall within 0..669.
    double xRe[SEARCHED_SAMPLES], xIm[SEARCHED_SAMPLES];
    for (int n = 0; n < SEARCHED_SAMPLES; ++n)
        xRe[n] = x[n].re, xIm[n] = x[n].im;
    double sumRe[HALF_FRAME_SAMPLES];
    double sumIm[HALF_FRAME_SAMPLES];
    for (int lag = 0; lag < HALF_FRAME_SAMPLES; ++lag) {
        sumRe[lag] = r[0] * xRe[lag];
        sumIm[lag] = r[0] * xIm[lag];
    }
    for (int k = 1; k < PREAMBLE_LENGTH; ++k) {
        const double rk = r[k];
        const double* __restrict a = xRe + 2 * k;
        const double* __restrict b = xIm + 2 * k;
        for (int lag = 0; lag < HALF_FRAME_SAMPLES; ++lag) {
            sumRe[lag] += rk * a[lag];
            sumIm[lag] += rk * b[lag];
        }
    }
    for (int lag = 0; lag < HALF_FRAME_SAMPLES; ++lag)
        power[lag] = sumIm[lag] * sumIm[lag] + sumRe[lag] * sumRe[lag];
}

}  // namespace

double PeakCorrelationPower(const Complex* basebandSignal, const double* preambleReferenceRe, int& lag)
{
    double powers[HALF_FRAME_SAMPLES];
    AllCorrelationPowers(basebandSignal, preambleReferenceRe, powers);
    // max_element returns the first of equal maxima, so ties go to the lowest lag.
    lag = static_cast<int>(std::max_element(std::begin(powers), std::end(powers)) - std::begin(powers));
    return powers[lag];
}

void SearchFrame(FrameSearch& search, const Complex* basebandSignal, const double* preambleReferenceRe,
                 std::int32_t timeScale)
{
    const double scale = timeScale < 1 ? 1.0 : static_cast<double>(timeScale);
    double powers[HALF_FRAME_SAMPLES];
    AllCorrelationPowers(basebandSignal, preambleReferenceRe, powers);
    float* history = search.correlogramHistory;
    // Because best starts at 0 and the comparison is strict, framePos stays 0 and peakPower stays
    // 0 when no power exceeds 0.
    double best = 0.0;
    search.framePos = 0;
    for (int i = 0; i < HALF_FRAME_SAMPLES; ++i) {
        // The comparison, peakPower and the magnitude all use the power rounded to single
        // precision.
        const float power = static_cast<float>(powers[i]);
        if (power > best) {  // strictly greater: the lowest of equal maxima wins
            best = power;
            search.framePos = i;
        }
        const float m = std::sqrt(power);
        search.lagMagnitude[i] = m;
        // Example: m = 0.01 gives 255 − 50 = 205, and m = 0 gives 255. Any m above 0.051 gives a
        // negative level, which is kept.
        const double level = std::nearbyint(255.0 - 5000.0 * static_cast<double>(m));
        // Each segment takes the next one's old value, then segment 2 blends in the new level.
        // With T = 4, an old value of 200 and a level of 100 give (3·200 + 100)/4 = 175; T = 1
        // keeps the level alone.
        history[i] = history[HALF_FRAME_SAMPLES + i];
        history[HALF_FRAME_SAMPLES + i] = history[2 * HALF_FRAME_SAMPLES + i];
        history[2 * HALF_FRAME_SAMPLES + i] =
            static_cast<float>(((scale - 1.0) * history[2 * HALF_FRAME_SAMPLES + i] + level) / scale);
    }
    search.peakPower = best;
}
