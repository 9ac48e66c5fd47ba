#include "window_fit.h"

#include <cmath>

#include "channel_estimate.h"
#include "frame_format.h"

namespace {

// Window sample i is baseband sample i of the estimate window (polyphase
// i mod 2, preamble symbol 24 + i/2): the period's cyclic convolution of the
// channel at lags 2d + polyphase, d = −15..15.
void ToWindow(const double* lags, double* window)
{
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        const int phase = i % 2;
        const int t = (ESTIMATE_FIRST_SYMBOL + i / 2) % PREAMBLE_PERIOD;
        double sum = 0.0;
        for (int d = -PREAMBLE_PERIOD / 2; d <= PREAMBLE_PERIOD / 2; ++d)
            sum += PREAMBLE[((t - d) % PREAMBLE_PERIOD + PREAMBLE_PERIOD) % PREAMBLE_PERIOD] *
                   lags[2 * d + phase - FIRST_LAG];
        window[i] = sum;
    }
}

// Time of window sample i from the window's centre, in half windows (−1..1).
double TimeFromCentre(int i) { return (i - 0.5 * (WINDOW_SAMPLES - 1)) / (0.5 * (WINDOW_SAMPLES - 1)); }

// The inverse of the n×n symmetric positive matrix g (Cholesky); false when
// it is singular.
bool InvertSymmetric(const double (&g)[WINDOW_COLUMNS][WINDOW_COLUMNS], int n,
                     double (&inverse)[WINDOW_COLUMNS][WINDOW_COLUMNS])
{
    double l[WINDOW_COLUMNS][WINDOW_COLUMNS] = {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = g[i][j];
            for (int m = 0; m < j; ++m)
                s -= l[i][m] * l[j][m];
            if (i == j) {
                if (s <= 1e-12 * g[i][i])
                    return false;
                l[i][i] = std::sqrt(s);
            } else {
                l[i][j] = s / l[j][j];
            }
        }
    // L⁻¹ column by column, then (L⁻¹)ᵀ L⁻¹.
    double li[WINDOW_COLUMNS][WINDOW_COLUMNS] = {};
    for (int c = 0; c < n; ++c)
        for (int i = c; i < n; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (int m = c; m < i; ++m)
                s -= l[i][m] * li[m][c];
            li[i][c] = s / l[i][i];
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int m = i; m < n; ++m)
                s += li[m][i] * li[m][j];
            inverse[i][j] = inverse[j][i] = s;
        }
    return true;
}

double Dot(const double* a, const double* b)
{
    double s = 0.0;
    for (int i = 0; i < WINDOW_SAMPLES; ++i)
        s += a[i] * b[i];
    return s;
}

// R·x for the front end's noise correlation R.
void Correlate(const WindowFitter& fitter, const double* x, double* out)
{
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        double s = 0.0;
        for (int j = 0; j < WINDOW_SAMPLES; ++j)
            s += fitter.noiseCorrelation[std::abs(i - j)] * x[j];
        out[i] = s;
    }
}

// The columns: each path's waveform in the window and its drift.
struct Columns {
    int n = 0;
    double q[WINDOW_COLUMNS][WINDOW_SAMPLES];
    double slope[MAX_PATHS][WINDOW_SAMPLES];  // the waveform's change with the path's delay
};

void BuildColumns(const ReferencePulse& pulse, const PathFit& paths, Columns& c)
{
    c.n = 2 * paths.count;
    for (int p = 0; p < paths.count; ++p) {
        double lags[CHANNEL_LAGS], slopes[CHANNEL_LAGS];
        for (int k = 0; k < CHANNEL_LAGS; ++k) {
            lags[k] = PulseAt(pulse, FIRST_LAG + k - paths.delay[p]);
            slopes[k] = PulseSlopeAt(pulse, FIRST_LAG + k - paths.delay[p]);
        }
        ToWindow(lags, c.q[2 * p]);
        ToWindow(slopes, c.slope[p]);
        for (int i = 0; i < WINDOW_SAMPLES; ++i)
            c.q[2 * p + 1][i] = TimeFromCentre(i) * c.q[2 * p][i];
    }
}

// Noise the delay fit took out of the residual: the delay is one real
// parameter per path, so half the noise power along the waveform's change with
// delay, once the columns' own share is removed.
double DelayNoise(const WindowFitter& fitter, const Columns& c, const double (&a)[WINDOW_COLUMNS][WINDOW_COLUMNS],
                  int paths)
{
    double total = 0.0;
    for (int p = 0; p < paths; ++p) {
        double projection[WINDOW_COLUMNS] = {};
        for (int k = 0; k < c.n; ++k) {
            const double qd = Dot(c.q[k], c.slope[p]);
            for (int j = 0; j < c.n; ++j)
                projection[j] += a[j][k] * qd;
        }
        double rest[WINDOW_SAMPLES], correlated[WINDOW_SAMPLES];
        for (int i = 0; i < WINDOW_SAMPLES; ++i) {
            rest[i] = c.slope[p][i];
            for (int j = 0; j < c.n; ++j)
                rest[i] -= projection[j] * c.q[j][i];
        }
        const double norm = Dot(rest, rest);
        if (norm <= 0.0)
            continue;
        Correlate(fitter, rest, correlated);
        total += 0.5 * Dot(rest, correlated) / norm;
    }
    return total;
}

}  // namespace

void InitWindowFitter(WindowFitter& fitter)
{
    for (int i = 0; i < WINDOW_SAMPLES; ++i)
        fitter.noiseCorrelation[i] = BasebandNoiseCorrelation(i);
}

void FitWindow(const WindowFitter& fitter, const ReferencePulse& pulse, const Complex* estimate,
               const PathFit& paths, WindowFit& fit)
{
    fit = WindowFit{};
    for (int i = 0; i < WINDOW_SAMPLES; ++i)
        fit.meanSquareTime += TimeFromCentre(i) * TimeFromCentre(i) / WINDOW_SAMPLES;
    double re[CHANNEL_LAGS], im[CHANNEL_LAGS], yRe[WINDOW_SAMPLES], yIm[WINDOW_SAMPLES];
    for (int k = 0; k < CHANNEL_LAGS; ++k) {
        re[k] = estimate[k].re;
        im[k] = estimate[k].im;
    }
    ToWindow(re, yRe);
    ToWindow(im, yIm);
    if (paths.count == 0)
        return;

    Columns c;
    BuildColumns(pulse, paths, c);
    double g[WINDOW_COLUMNS][WINDOW_COLUMNS] = {};
    double a[WINDOW_COLUMNS][WINDOW_COLUMNS] = {};
    double bRe[WINDOW_COLUMNS] = {}, bIm[WINDOW_COLUMNS] = {};
    for (int j = 0; j < c.n; ++j) {
        for (int k = 0; k <= j; ++k)
            g[j][k] = g[k][j] = Dot(c.q[j], c.q[k]);
        bRe[j] = Dot(c.q[j], yRe);
        bIm[j] = Dot(c.q[j], yIm);
    }
    if (!InvertSymmetric(g, c.n, a))
        return;
    Complex x[WINDOW_COLUMNS];
    for (int j = 0; j < c.n; ++j)
        for (int k = 0; k < c.n; ++k) {
            x[j].re += a[j][k] * bRe[k];
            x[j].im += a[j][k] * bIm[k];
        }
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        double r = yRe[i], s = yIm[i];
        for (int j = 0; j < c.n; ++j) {
            r -= x[j].re * c.q[j][i];
            s -= x[j].im * c.q[j][i];
        }
        fit.residualPower += r * r + s * s;
    }

    // Noise of the solution A·Qᵀy: A (QᵀRQ) A; the residual keeps tr R − tr(A QᵀRQ).
    double m[WINDOW_COLUMNS][WINDOW_COLUMNS];
    for (int j = 0; j < c.n; ++j) {
        double correlated[WINDOW_SAMPLES];
        Correlate(fitter, c.q[j], correlated);
        for (int k = 0; k < c.n; ++k)
            m[k][j] = Dot(c.q[k], correlated);
    }
    double removed = 0.0;
    double noise[WINDOW_COLUMNS] = {};
    for (int j = 0; j < c.n; ++j) {
        for (int k = 0; k < c.n; ++k) {
            removed += a[j][k] * m[k][j];
            double am = 0.0;  // (A M)[j][k]
            for (int l = 0; l < c.n; ++l)
                am += a[j][l] * m[l][k];
            noise[j] += am * a[k][j];
        }
    }
    fit.count = paths.count;
    for (int p = 0; p < paths.count; ++p) {
        fit.delay[p] = paths.delay[p];
        fit.gain[p] = x[2 * p];
        fit.drift[p] = x[2 * p + 1];
        fit.gainNoise[p] = noise[2 * p];
        fit.driftNoise[p] = noise[2 * p + 1];
    }
    fit.residualNoise = WINDOW_SAMPLES - removed - DelayNoise(fitter, c, a, paths.count);
    fit.noisePower = fit.residualNoise > 0 ? fit.residualPower / fit.residualNoise : 0.0;
}

double WindowSignalPower(const WindowFit& fit, const ReferencePulse& pulse)
{
    double signal = 0.0;
    for (int p = 0; p < fit.count; ++p) {
        const Complex g = fit.gain[p], d = fit.drift[p];
        signal += g.re * g.re + g.im * g.im - fit.gainNoise[p] * fit.noisePower;
        signal += fit.meanSquareTime * (d.re * d.re + d.im * d.im - fit.driftNoise[p] * fit.noisePower);
        for (int q = 0; q < p; ++q)
            signal += 2 * MulConj(g, fit.gain[q]).re * TransmitCorrelationAt(pulse, fit.delay[p] - fit.delay[q]);
    }
    return signal;
}
