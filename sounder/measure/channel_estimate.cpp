#include "sounder/measure/channel_estimate.h"

#include <cmath>
#include <utility>

#include "sounder/dsp/front_end.h"
#include "common/pi.h"

namespace {

// Gauss–Jordan with partial pivoting; the preamble period's circulant is well conditioned.
void InvertCirculant(double (&inverse)[PREAMBLE_PERIOD][PREAMBLE_PERIOD])
{
    constexpr int n = PREAMBLE_PERIOD;
    double a[n][2 * n] = {};
    for (int t = 0; t < n; ++t) {
        for (int d = 0; d < n; ++d)
            a[t][d] = PREAMBLE[((t - d) % n + n) % n];
        a[t][n + t] = 1.0;
    }
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        for (int k = 0; k < 2 * n; ++k)
            std::swap(a[col][k], a[pivot][k]);
        const double p = a[col][col];
        for (int k = 0; k < 2 * n; ++k)
            a[col][k] /= p;
        for (int r = 0; r < n; ++r) {
            if (r == col || a[r][col] == 0.0)
                continue;
            const double f = a[r][col];
            for (int k = 0; k < 2 * n; ++k)
                a[r][k] -= f * a[col][k];
        }
    }
    for (int d = 0; d < n; ++d)
        for (int t = 0; t < n; ++t)
            inverse[d][t] = a[d][n + t];
}

}  // namespace

double BasebandNoiseCorrelation(int lag)
{
    double sum = 0.0, norm = 0.0;
    for (int k = 0; k < FILTER_TAP_COUNT; ++k) {
        norm += LOWPASS_TAPS[k] * LOWPASS_TAPS[k];
        const int j = k + 2 * lag;  // decimation by two: 2·lag input samples
        if (j >= 0 && j < FILTER_TAP_COUNT)
            sum += LOWPASS_TAPS[k] * LOWPASS_TAPS[j];
    }
    return sum / norm;
}

void InitChannelEstimator(ChannelEstimator& estimator, double carrierPhaseStep)
{
    estimator = ChannelEstimator{};
    estimator.blockPhaseStep = std::fmod(carrierPhaseStep * FRAME_SAMPLES, 2 * PI);
    InvertCirculant(estimator.inverse);
    constexpr int n = PREAMBLE_PERIOD;
    for (int t = 0; t < n; ++t)
        for (int d = 0; d < n; ++d) {
            estimator.inverseBySymbol[t][d] = estimator.inverse[d][t];
            estimator.periodBySymbol[t][d] = PREAMBLE[(t - d + n) % n];
        }
    // Samples of one polyphase are a symbol (two baseband samples) apart.
    double sum = 0.0;
    for (int d = 0; d < PREAMBLE_PERIOD; ++d)
        for (int t = 0; t < PREAMBLE_PERIOD; ++t)
            for (int u = 0; u < PREAMBLE_PERIOD; ++u)
                sum += estimator.inverse[d][t] * estimator.inverse[d][u] * BasebandNoiseCorrelation(2 * (t - u));
    estimator.lagNoiseGain = sum / PREAMBLE_PERIOD;
}

void AppendBasebandBlock(ChannelEstimator& e, const Complex* newest)
{
    for (int i = 0; i < 2 * HALF_FRAME_SAMPLES; ++i)
        e.history[i] = e.history[HALF_FRAME_SAMPLES + i];
    // Continuous oscillator = this block's oscillator × e^(−j·blockPhase).
    const Complex turn{std::cos(e.blockPhase), -std::sin(e.blockPhase)};
    for (int i = 0; i < HALF_FRAME_SAMPLES; ++i)
        e.history[2 * HALF_FRAME_SAMPLES + i] = Mul(newest[i], turn);
    e.blockPhase = std::fmod(e.blockPhase + e.blockPhaseStep, 2 * PI);
}

PeriodSums SumPeriodPairs(const ChannelEstimator& e, int anchor)
{
    PeriodSums sums;
    const Complex* y = e.history + anchor + 2 * PURE_FIRST_SYMBOL;
    for (int n = 0; n < PERIOD_PAIRS; ++n) {
        const Complex a = y[n];
        const Complex b = y[n + 2 * PREAMBLE_PERIOD];
        const Complex p = MulConj(b, a);
        sums.lagged.re += p.re;
        sums.lagged.im += p.im;
        sums.power += 0.5 * (a.re * a.re + a.im * a.im + b.re * b.re + b.im * b.im);
        sums.first += a.re * a.re + a.im * a.im;
        sums.second += b.re * b.re + b.im * b.im;
    }
    return sums;
}

namespace {

// `count` samples from `y`, derotated by `offsetCyclesPerSample` about their centre.
void Derotate(const Complex* y, int count, double offsetCyclesPerSample, Complex* out)
{
    const double centre = 0.5 * (count - 1);
    const Complex step{std::cos(-2 * PI * offsetCyclesPerSample), std::sin(-2 * PI * offsetCyclesPerSample)};
    Complex turn{std::cos(2 * PI * offsetCyclesPerSample * centre), std::sin(2 * PI * offsetCyclesPerSample * centre)};
    for (int i = 0; i < count; ++i) {
        out[i] = Mul(y[i], turn);
        turn = Mul(turn, step);
    }
}

// Weight of symbol t (15..64) in the correlation: 2 where its two periods overlap.
int SymbolWeight(int t)
{
    return (t < CORRELATION_FIRST_PERIOD + PREAMBLE_PERIOD ? 1 : 0) + (t >= CORRELATION_SECOND_PERIOD ? 1 : 0);
}

// Lag k's delay d symbols (mod 31) and polyphase: lag 2d + φ, d from −15 to 15.
void LagAt(int k, int& d, int& phase)
{
    const int lag = FIRST_LAG + k;
    phase = ((lag % 2) + 2) % 2;
    d = ((lag - phase) / 2 % PREAMBLE_PERIOD + PREAMBLE_PERIOD) % PREAMBLE_PERIOD;
}

// out[k] = Σ_t m[d][t]·window[φ][t] for lag k's delay d and polyphase φ,
// each sum in increasing t; `bySymbol` holds m as [t][d], so that one t
// advances all 31 sums of a polyphase side by side.
void ApplyBySymbol(const double (&bySymbol)[PREAMBLE_PERIOD][PREAMBLE_PERIOD],
                   const Complex (&window)[2][PREAMBLE_PERIOD], double scale, Complex* out)
{
    constexpr int n = PREAMBLE_PERIOD;
    double re[2][n] = {}, im[2][n] = {};
    for (int phase = 0; phase < 2; ++phase)
        for (int t = 0; t < n; ++t) {
            const double wRe = window[phase][t].re, wIm = window[phase][t].im;
            for (int d = 0; d < n; ++d)
                re[phase][d] += bySymbol[t][d] * wRe;
            for (int d = 0; d < n; ++d)
                im[phase][d] += bySymbol[t][d] * wIm;
        }
    for (int k = 0; k < CHANNEL_LAGS; ++k) {
        int d = 0, phase = 0;
        LagAt(k, d, phase);
        out[k] = {re[phase][d] * scale, im[phase][d] * scale};
    }
}

}  // namespace

void EstimateChannel(const ChannelEstimator& e, int anchor, double offsetCyclesPerSample, Complex* estimate)
{
    constexpr int n = PREAMBLE_PERIOD;
    // Window samples by polyphase and by t mod 31, derotated about the window's centre.
    Complex derotated[2 * n];
    Derotate(e.history + anchor + 2 * ESTIMATE_FIRST_SYMBOL, 2 * n, offsetCyclesPerSample, derotated);
    Complex window[2][PREAMBLE_PERIOD];
    for (int i = 0; i < 2 * n; ++i)
        window[i % 2][(ESTIMATE_FIRST_SYMBOL + i / 2) % n] = derotated[i];
    // Unscaled: a factor of 1 leaves every sum as it is.
    ApplyBySymbol(e.inverseBySymbol, window, 1.0, estimate);
}

void CorrelateChannel(const ChannelEstimator& e, int anchor, double offsetCyclesPerSample, Complex* correlation)
{
    constexpr int n = PREAMBLE_PERIOD;
    constexpr int samples = 2 * (PURE_LAST_SYMBOL + 1 - PURE_FIRST_SYMBOL);  // 100
    // Two periods, each giving 32 × the channel less its floor.
    constexpr double scale = 1.0 / (2 * (PREAMBLE_PERIOD + 1));
    Complex derotated[samples];
    Derotate(e.history + anchor + 2 * PURE_FIRST_SYMBOL, samples, offsetCyclesPerSample, derotated);
    // Samples summed by polyphase and by t mod 31 with their weights.
    Complex window[2][PREAMBLE_PERIOD] = {};
    for (int i = 0; i < samples; ++i) {
        const int t = PURE_FIRST_SYMBOL + i / 2;
        const double w = SymbolWeight(t);
        window[i % 2][t % n].re += w * derotated[i].re;
        window[i % 2][t % n].im += w * derotated[i].im;
    }
    ApplyBySymbol(e.periodBySymbol, window, scale, correlation);
}
