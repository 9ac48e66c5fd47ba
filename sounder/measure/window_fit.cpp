#include "sounder/measure/window_fit.h"

#include <algorithm>
#include <cmath>

#include "sounder/measure/channel_estimate.h"
#include "sounder/measure/cholesky.h"
#include "common/frame_format.h"

namespace {

// Window sample i is baseband sample i of the estimate window (polyphase
// i mod 2, preamble symbol 24 + i/2): the period's cyclic convolution of the
// channel at lags 2d + polyphase, d = −15..15.
// Each window sample sums its delays in increasing order; the delays are the
// outer loop so that the 62 sums advance side by side (the 32nd of each
// polyphase, the circulant's padding, is thrown away).
__attribute__((target_clones("avx2", "default"))) void ToWindow(const WindowFitter& fitter, const double* lags,
                                                                double* window)
{
    constexpr int n = PREAMBLE_PERIOD;
    double sum[2][CIRCULANT_ROW] = {};  // by polyphase
    for (int d = 0; d < n; ++d)
        for (int phase = 0; phase < 2; ++phase) {
            const double h = lags[2 * d + phase];
            for (int j = 0; j < CIRCULANT_ROW; ++j)
                sum[phase][j] += fitter.circulant[d][j] * h;
        }
    for (int j = 0; j < n; ++j) {
        window[2 * j] = sum[0][j];
        window[2 * j + 1] = sum[1][j];
    }
}

// Time of window sample i from the window's centre, in half windows (−1..1).
double TimeFromCentre(int i) { return (i - 0.5 * (WINDOW_SAMPLES - 1)) / (0.5 * (WINDOW_SAMPLES - 1)); }

// Largest number of real parameters: per path a complex gain, a complex drift and a delay.
constexpr int MAX_PARAMETERS = 5 * MAX_PATHS;
using Matrix = double[MAX_PARAMETERS][MAX_PARAMETERS];

// The inverse of the n×n symmetric positive matrix g (Cholesky); false when
// it is singular.
bool InvertSymmetric(const Matrix& g, int n, Matrix& inverse)
{
    Matrix l = {};
    if (!FactorCholesky(&g[0][0], MAX_PARAMETERS, n, 0.0, &l[0][0]))
        return false;
    // L⁻¹ column by column, then (L⁻¹)ᵀ L⁻¹.
    Matrix li = {};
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

// out[k] = Dot(a[k], b) for the rows a[0..count), four at a time: each sum
// keeps Dot's order, and four chains of additions overlap where one would
// wait on each addition (a dot product is bound by that wait, not by its work).
void Dots(const double (*a)[WINDOW_SAMPLES], int count, const double* b, double* out)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int i = 0; i < WINDOW_SAMPLES; ++i) {
            s0 += a[k][i] * b[i];
            s1 += a[k + 1][i] * b[i];
            s2 += a[k + 2][i] * b[i];
            s3 += a[k + 3][i] * b[i];
        }
        out[k] = s0;
        out[k + 1] = s1;
        out[k + 2] = s2;
        out[k + 3] = s3;
    }
    for (; k + 2 <= count; k += 2) {
        double s0 = 0.0, s1 = 0.0;
        for (int i = 0; i < WINDOW_SAMPLES; ++i) {
            s0 += a[k][i] * b[i];
            s1 += a[k + 1][i] * b[i];
        }
        out[k] = s0;
        out[k + 1] = s1;
    }
    if (k < count)
        out[k] = Dot(a[k], b);
}

// R·x for the front end's noise correlation R. Each output adds its terms
// in the order i, i − 1, i + 1, i − 2, ...; x is padded with zeros, so a term
// beyond the window adds an exact zero, and the outputs advance side by side
// (two more than the window's, a whole number of vectors, thrown away).
constexpr int CORRELATED_OUTPUTS = WINDOW_SAMPLES + 2;

__attribute__((target_clones("avx2", "default"))) void Correlate(const WindowFitter& fitter, const double* x,
                                                                 double* out)
{
    double padded[WINDOW_SAMPLES + CORRELATED_OUTPUTS + WINDOW_SAMPLES] = {};
    std::copy(x, x + WINDOW_SAMPLES, padded + WINDOW_SAMPLES);
    const double* centre = padded + WINDOW_SAMPLES;
    double s[CORRELATED_OUTPUTS];
    for (int i = 0; i < CORRELATED_OUTPUTS; ++i)
        s[i] = fitter.noiseCorrelation[0] * centre[i];
    for (int k = 1; k <= fitter.correlationSpan; ++k) {
        const double r = fitter.noiseCorrelation[k];
        for (int i = 0; i < CORRELATED_OUTPUTS; ++i) {
            s[i] += r * centre[i - k];
            s[i] += r * centre[i + k];
        }
    }
    std::copy(s, s + WINDOW_SAMPLES, out);
}

// Per path three real waveforms in the window: the path's own (column 3p),
// its drift (3p + 1: the same times the time from the centre) and its change
// with the path's delay (3p + 2).
struct Columns {
    int paths = 0;
    double v[3 * MAX_PATHS][WINDOW_SAMPLES];
};

void BuildColumns(const WindowFitter& fitter, const ReferencePulse& pulse, const double* delay, int paths, Columns& c)
{
    c.paths = paths;
    for (int p = 0; p < paths; ++p) {
        double lags[CHANNEL_LAGS], slopes[CHANNEL_LAGS];
        for (int k = 0; k < CHANNEL_LAGS; ++k) {
            const TablePoint point = TablePointAt(FIRST_LAG + k - delay[p]);
            lags[k] = TableValue(pulse.cyclic, point);
            slopes[k] = -TableValue(pulse.slope, point);
        }
        ToWindow(fitter, lags, c.v[3 * p]);
        ToWindow(fitter, slopes, c.v[3 * p + 2]);
        for (int i = 0; i < WINDOW_SAMPLES; ++i)
            c.v[3 * p + 1][i] = fitter.timeFromCentre[i] * c.v[3 * p][i];
    }
}

// The waveforms' products with each other: plain[k][m] = v_k·v_m.
using Products = double[3 * MAX_PATHS][3 * MAX_PATHS];

void PlainProducts(const Columns& c, Products& plain)
{
    for (int m = 0; m < 3 * c.paths; ++m) {
        double column[3 * MAX_PATHS];
        Dots(c.v, m + 1, c.v[m], column);
        for (int k = 0; k <= m; ++k)
            plain[k][m] = plain[m][k] = column[k];
    }
}

// Gains and drifts by complex least squares for the columns' delays; the
// residual in `rRe`, `rIm`. False when the delays are degenerate.
bool FitGains(const Columns& c, const Products& plain, const double* yRe, const double* yIm, Complex* x, double* rRe,
              double* rIm)
{
    const int n = 2 * c.paths;
    const auto base = [](int j) { return 3 * (j / 2) + j % 2; };
    const auto column = [&c, &base](int j) { return c.v[base(j)]; };
    Matrix g = {}, a = {};
    double withRe[3 * MAX_PATHS], withIm[3 * MAX_PATHS];  // every waveform's, the delays' too
    Dots(c.v, 3 * c.paths, yRe, withRe);
    Dots(c.v, 3 * c.paths, yIm, withIm);
    double bRe[2 * MAX_PATHS] = {}, bIm[2 * MAX_PATHS] = {};
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k <= j; ++k)
            g[j][k] = g[k][j] = plain[base(j)][base(k)];
        bRe[j] = withRe[base(j)];
        bIm[j] = withIm[base(j)];
    }
    if (!InvertSymmetric(g, n, a))
        return false;
    for (int j = 0; j < n; ++j) {
        x[j] = {};
        for (int k = 0; k < n; ++k) {
            x[j].re += a[j][k] * bRe[k];
            x[j].im += a[j][k] * bIm[k];
        }
    }
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        rRe[i] = yRe[i];
        rIm[i] = yIm[i];
        for (int j = 0; j < n; ++j) {
            rRe[i] -= x[j].re * column(j)[i];
            rIm[i] -= x[j].im * column(j)[i];
        }
    }
    return true;
}

// The fit's real parameters: per path the gain's and the drift's real and
// imaginary parts and the delay. Parameter j's column in the window's real
// and imaginary parts is (re·v, im·v) for the waveform v of `base`.
struct Parameters {
    int n = 0;
    int base[MAX_PARAMETERS];
    double re[MAX_PARAMETERS], im[MAX_PARAMETERS];
};

Parameters RealParameters(const Columns& c, const Complex* x)
{
    Parameters q;
    for (int p = 0; p < c.paths; ++p) {
        const Complex gain = x[2 * p];
        const int base[5] = {3 * p, 3 * p, 3 * p + 1, 3 * p + 1, 3 * p + 2};
        const double re[5] = {1, 0, 1, 0, gain.re}, im[5] = {0, 1, 0, 1, gain.im};
        for (int k = 0; k < 5; ++k, ++q.n) {
            q.base[q.n] = base[k];
            q.re[q.n] = re[k];
            q.im[q.n] = im[k];
        }
    }
    return q;
}

// JᵀJ for the parameters' columns J, and JᵀRJ for noise of unit complex power
// (half of it in each part), from the waveforms' products.
// The noise's share only when `jrj` is given (it costs most of the fit).
void ParameterProducts(const WindowFitter& fitter, const Columns& c, const Products& plain, const Parameters& q,
                       Matrix& jj, Matrix* jrj)
{
    const int bases = 3 * c.paths;
    Products correlated;
    for (int m = 0; jrj && m < bases; ++m) {
        double rv[WINDOW_SAMPLES];
        Correlate(fitter, c.v[m], rv);
        double column[3 * MAX_PATHS];
        Dots(c.v, bases, rv, column);
        for (int k = 0; k < bases; ++k)
            correlated[k][m] = column[k];
    }
    for (int j = 0; j < q.n; ++j)
        for (int k = 0; k < q.n; ++k) {
            const double mix = q.re[j] * q.re[k] + q.im[j] * q.im[k];
            jj[j][k] = mix * plain[q.base[j]][q.base[k]];
            if (jrj)
                (*jrj)[j][k] = 0.5 * mix * correlated[q.base[j]][q.base[k]];
        }
}

// One Gauss–Newton step of the delays on the window's residual: the path fit
// weighed the estimate's lags alike, here the window's samples are, and the
// noise accounting below holds for this fit.
void RefineDelaysInWindow(const Columns& c, const Parameters& q, const double* rRe, const double* rIm, const Matrix& jj,
                          double* delay)
{
    Matrix a = {};
    if (!InvertSymmetric(jj, q.n, a))
        return;
    // Each waveform against the residual once; a parameter takes its own mix.
    double withRe[3 * MAX_PATHS], withIm[3 * MAX_PATHS];
    Dots(c.v, 3 * c.paths, rRe, withRe);
    Dots(c.v, 3 * c.paths, rIm, withIm);
    double jr[MAX_PARAMETERS];
    for (int j = 0; j < q.n; ++j)
        jr[j] = q.re[j] * withRe[q.base[j]] + q.im[j] * withIm[q.base[j]];
    for (int p = 0; p < c.paths; ++p) {
        const int j = 5 * p + 4;
        double step = 0.0;
        for (int k = 0; k < q.n; ++k)
            step += a[j][k] * jr[k];
        delay[p] += std::clamp(step, -0.5, 0.5);
    }
}

}  // namespace

void InitWindowFitter(WindowFitter& fitter)
{
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        fitter.noiseCorrelation[i] = BasebandNoiseCorrelation(i);
        if (fitter.noiseCorrelation[i] != 0.0)
            fitter.correlationSpan = i;
    }
    constexpr int n = PREAMBLE_PERIOD;
    for (int j = 0; j < n; ++j)
        for (int d = 0; d < n; ++d)
            fitter.circulant[d][j] = PREAMBLE[((ESTIMATE_FIRST_SYMBOL + j - (d - n / 2)) % n + n) % n];
    fitter.meanSquareTime = 0.0;
    for (int i = 0; i < WINDOW_SAMPLES; ++i) {
        fitter.timeFromCentre[i] = TimeFromCentre(i);
        fitter.meanSquareTime += TimeFromCentre(i) * TimeFromCentre(i) / WINDOW_SAMPLES;
    }
}

void FitWindow(const WindowFitter& fitter, const ReferencePulse& pulse, const Complex* estimate, const PathFit& paths,
               WindowFit& fit)
{
    fit = WindowFit{};
    fit.meanSquareTime = fitter.meanSquareTime;
    if (paths.count == 0)
        return;
    double re[CHANNEL_LAGS], im[CHANNEL_LAGS], yRe[WINDOW_SAMPLES], yIm[WINDOW_SAMPLES];
    for (int k = 0; k < CHANNEL_LAGS; ++k) {
        re[k] = estimate[k].re;
        im[k] = estimate[k].im;
    }
    ToWindow(fitter, re, yRe);
    ToWindow(fitter, im, yIm);

    double delay[MAX_PATHS];
    std::copy(paths.delay, paths.delay + paths.count, delay);
    Columns c;
    Complex x[2 * MAX_PATHS];
    double rRe[WINDOW_SAMPLES], rIm[WINDOW_SAMPLES];
    Matrix jj = {}, jrj = {}, a = {};
    Parameters q;
    Products plain;
    for (int pass = 0; pass < 2; ++pass) {
        BuildColumns(fitter, pulse, delay, paths.count, c);
        PlainProducts(c, plain);
        if (!FitGains(c, plain, yRe, yIm, x, rRe, rIm))
            return;
        q = RealParameters(c, x);
        ParameterProducts(fitter, c, plain, q, jj, pass == 1 ? &jrj : nullptr);
        if (pass == 0)
            RefineDelaysInWindow(c, q, rRe, rIm, jj, delay);
    }
    if (!InvertSymmetric(jj, q.n, a))
        return;

    // The parameters' noise: A (JᵀRJ) A with A = (JᵀJ)⁻¹; the residual keeps
    // tr R − tr(A JᵀRJ) of the noise.
    Matrix am = {};
    double removed = 0.0;
    for (int j = 0; j < q.n; ++j)
        for (int k = 0; k < q.n; ++k) {
            for (int l = 0; l < q.n; ++l)
                am[j][k] += a[j][l] * jrj[l][k];
            if (j == k)
                removed += am[j][k];
        }
    const auto noiseOf = [&](int j) {
        double v = 0.0;
        for (int k = 0; k < q.n; ++k)
            v += am[j][k] * a[k][j];
        return v;
    };
    fit.count = paths.count;
    for (int p = 0; p < paths.count; ++p) {
        fit.delay[p] = delay[p];
        fit.gain[p] = x[2 * p];
        fit.drift[p] = x[2 * p + 1];
        fit.gainNoise[p] = noiseOf(5 * p) + noiseOf(5 * p + 1);
        fit.driftNoise[p] = noiseOf(5 * p + 2) + noiseOf(5 * p + 3);
    }
    fit.residualPower = Dot(rRe, rRe) + Dot(rIm, rIm);
    fit.residualNoise = WINDOW_SAMPLES - removed;
    fit.noisePower = fit.residualNoise > 0 ? fit.residualPower / fit.residualNoise : 0.0;
}

void PathWaveform(const WindowFitter& fitter, const ReferencePulse& pulse, double delay, double* waveform)
{
    double lags[CHANNEL_LAGS];
    for (int k = 0; k < CHANNEL_LAGS; ++k)
        lags[k] = PulseAt(pulse, FIRST_LAG + k - delay);
    ToWindow(fitter, lags, waveform);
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
