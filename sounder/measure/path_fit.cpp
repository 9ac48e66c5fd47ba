#include "sounder/measure/path_fit.h"

#include <algorithm>
#include <cmath>

#include "sounder/measure/cholesky.h"

namespace {

// Solves the K×K symmetric positive system g·x = b in place (Cholesky);
// false when it is singular.
bool SolveSymmetric(double (&g)[MAX_PATHS][MAX_PATHS], int k, double* b, int rhsCount)
{
    double l[MAX_PATHS][MAX_PATHS] = {};
    if (!FactorCholesky(&g[0][0], MAX_PATHS, k, 1.0, &l[0][0]))
        return false;
    for (int r = 0; r < rhsCount; ++r) {
        double* x = b + r * MAX_PATHS;
        for (int i = 0; i < k; ++i) {
            double s = x[i];
            for (int m = 0; m < i; ++m)
                s -= l[i][m] * x[m];
            x[i] = s / l[i][i];
        }
        for (int i = k - 1; i >= 0; --i) {
            double s = x[i];
            for (int m = i + 1; m < k; ++m)
                s -= l[m][i] * x[m];
            x[i] = s / l[i][i];
        }
    }
    // The inverse's diagonal, for the gains' noise: back in g's diagonal.
    for (int c = 0; c < k; ++c) {
        double e[MAX_PATHS] = {};
        e[c] = 1.0;
        for (int i = 0; i < k; ++i) {
            double s = e[i];
            for (int m = 0; m < i; ++m)
                s -= l[i][m] * e[m];
            e[i] = s / l[i][i];
        }
        double d = 0.0;
        for (int i = 0; i < k; ++i)
            d += e[i] * e[i];
        g[c][c] = d;
    }
    return true;
}

// The last gain fit: each path's pulse at the lags, where its delay put
// the lags in the tables (the delay's slope is read at the same points),
// and the residual. RefineDelays and FitPaths read these instead of
// computing them again for the same delays and gains.
struct Model {
    double p[MAX_PATHS][CHANNEL_LAGS];
    TablePoint point[MAX_PATHS][CHANNEL_LAGS];
    Complex residual[CHANNEL_LAGS];
};

// Gains for fixed delays; the residual's power, or −1 when the delays are degenerate.
double FitGains(const ReferencePulse& pulse, const Complex* h, PathFit& fit, Model& m)
{
    const int k = fit.count;
    for (int i = 0; i < k; ++i)
        for (int l = 0; l < CHANNEL_LAGS; ++l) {
            m.point[i][l] = TablePointAt(FIRST_LAG + l - fit.delay[i]);
            m.p[i][l] = TableValue(pulse.seen, m.point[i][l]);
        }
    double g[MAX_PATHS][MAX_PATHS] = {};
    double b[2 * MAX_PATHS] = {};
    // Row i's sums in one sweep over the lags, each in increasing lag: their
    // chains of additions overlap instead of waiting on each other.
    for (int i = 0; i < k; ++i) {
        double s[MAX_PATHS] = {}, re = 0.0, im = 0.0;
        for (int l = 0; l < CHANNEL_LAGS; ++l) {
            for (int j = 0; j <= i; ++j)
                s[j] += m.p[i][l] * m.p[j][l];
            re += m.p[i][l] * h[l].re;
            im += m.p[i][l] * h[l].im;
        }
        for (int j = 0; j <= i; ++j)
            g[i][j] = g[j][i] = s[j];
        b[i] = re;
        b[MAX_PATHS + i] = im;
    }
    if (!SolveSymmetric(g, k, b, 2))
        return -1.0;
    for (int i = 0; i < k; ++i) {
        fit.gain[i] = {b[i], b[MAX_PATHS + i]};
        fit.gainNoise[i] = g[i][i];
    }
    double cost = 0.0;
    for (int l = 0; l < CHANNEL_LAGS; ++l) {
        double re = h[l].re, im = h[l].im;
        for (int i = 0; i < k; ++i) {
            re -= fit.gain[i].re * m.p[i][l];
            im -= fit.gain[i].im * m.p[i][l];
        }
        m.residual[l] = {re, im};
        cost += re * re + im * im;
    }
    return cost;
}

double Wrap(double x)  // into [−31, 31)
{
    return x - CHANNEL_LAGS * std::floor((x + CHANNEL_LAGS / 2) / CHANNEL_LAGS);
}

// Gauss–Newton on the delays with the gains eliminated; returns the final
// residual power. `m` is left as the last fit's, for the final delays.
double RefineDelays(const ReferencePulse& pulse, const Complex* h, PathFit& fit, Model& m)
{
    double cost = FitGains(pulse, h, fit, m);
    if (cost < 0)
        return cost;
    const int k = fit.count;
    for (int iteration = 0; iteration < 12; ++iteration) {
        // r = h − Σ a p(l − x) (the last gain fit's); ∂r/∂x_i = a_i p'(l − x_i).
        const Complex* r = m.residual;
        double jac[MAX_PATHS][CHANNEL_LAGS][2];
        for (int i = 0; i < k; ++i)
            for (int l = 0; l < CHANNEL_LAGS; ++l) {
                const double s = TableValue(pulse.seenSlope, m.point[i][l]);
                jac[i][l][0] = fit.gain[i].re * s;
                jac[i][l][1] = fit.gain[i].im * s;
            }
        double hess[MAX_PATHS][MAX_PATHS] = {};
        double step[MAX_PATHS] = {};
        for (int i = 0; i < k; ++i) {  // one sweep per row, as in FitGains
            double s[MAX_PATHS] = {}, toResidual = 0.0;
            for (int l = 0; l < CHANNEL_LAGS; ++l) {
                for (int j = 0; j <= i; ++j)
                    s[j] += jac[i][l][0] * jac[j][l][0] + jac[i][l][1] * jac[j][l][1];
                toResidual += jac[i][l][0] * r[l].re + jac[i][l][1] * r[l].im;
            }
            for (int j = 0; j <= i; ++j)
                hess[i][j] = hess[j][i] = s[j];
            step[i] = -toResidual;
        }
        if (!SolveSymmetric(hess, k, step, 1))
            break;
        double largest = 0.0;
        for (int i = 0; i < k; ++i) {
            step[i] = std::clamp(step[i], -1.0, 1.0);
            largest = std::max(largest, std::fabs(step[i]));
        }
        const PathFit before = fit;
        double scale = 1.0;
        bool improved = false;
        for (int tries = 0; tries < 5 && !improved; ++tries, scale *= 0.5) {
            for (int i = 0; i < k; ++i)
                fit.delay[i] = Wrap(before.delay[i] + scale * step[i]);
            const double trial = FitGains(pulse, h, fit, m);
            if (trial >= 0 && trial <= cost) {
                cost = trial;
                improved = true;
            }
        }
        if (!improved) {
            fit = before;
            FitGains(pulse, h, fit, m);
            break;
        }
        if (largest * scale < 1e-4)
            break;
    }
    return cost;
}

void RemovePath(PathFit& fit, int index)
{
    for (int i = index; i + 1 < fit.count; ++i) {
        fit.delay[i] = fit.delay[i + 1];
        fit.gain[i] = fit.gain[i + 1];
    }
    --fit.count;
}

// Drops the weakest path while two sit closer than half a lag or a path has
// fallen below the floor; refits after each drop.
void PrunePaths(const ReferencePulse& pulse, const Complex* h, double floorPower, PathFit& fit, Model& m)
{
    for (bool dropped = true; dropped && fit.count > 0;) {
        dropped = false;
        int weakest = -1;
        for (int i = 0; i < fit.count; ++i) {
            bool bad = Power(fit.gain[i]) * pulse.peak * pulse.peak < floorPower;
            for (int j = 0; j < fit.count; ++j)
                if (j != i && std::fabs(Wrap(fit.delay[i] - fit.delay[j])) < 0.5 &&
                    Power(fit.gain[i]) <= Power(fit.gain[j]))
                    bad = true;
            if (bad && (weakest < 0 || Power(fit.gain[i]) < Power(fit.gain[weakest])))
                weakest = i;
        }
        if (weakest >= 0) {
            RemovePath(fit, weakest);
            fit.residualPower = fit.count > 0 ? RefineDelays(pulse, h, fit, m) : 0.0;
            dropped = true;
        }
    }
}

}  // namespace

double LagNoiseFloor(const Complex* estimate)
{
    double p[CHANNEL_LAGS];
    for (int l = 0; l < CHANNEL_LAGS; ++l)
        p[l] = Power(estimate[l]);
    const int q = CHANNEL_LAGS / 4;
    std::nth_element(p, p + q, p + CHANNEL_LAGS);
    return p[q] / 0.2877;
}

void FitPaths(const ReferencePulse& pulse, const Complex* h, double lagNoise, PathFit& fit)
{
    fit = PathFit{};
    const double floorPower = lagNoise * std::pow(10.0, PATH_THRESHOLD_DB / 10);
    Complex r[CHANNEL_LAGS];
    std::copy(h, h + CHANNEL_LAGS, r);
    Model m;
    double total = 0.0;
    for (int l = 0; l < CHANNEL_LAGS; ++l)
        total += Power(h[l]);
    fit.residualPower = total;
    while (fit.count < MAX_PATHS) {
        int best = 0;
        for (int l = 1; l < CHANNEL_LAGS; ++l)
            if (Power(r[l]) > Power(r[best]))
                best = l;
        if (!(Power(r[best]) > floorPower))  // digital silence has a floor of 0
            break;
        // Start at the vertex of a parabola through the peak's magnitudes.
        const double a = std::sqrt(Power(r[(best + CHANNEL_LAGS - 1) % CHANNEL_LAGS]));
        const double b = std::sqrt(Power(r[best]));
        const double c = std::sqrt(Power(r[(best + 1) % CHANNEL_LAGS]));
        const double denominator = a - 2 * b + c;
        const double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
        const PathFit before = fit;
        fit.delay[fit.count] = Wrap(FIRST_LAG + best + offset);
        ++fit.count;
        const double cost = RefineDelays(pulse, h, fit, m);
        if (cost < 0) {
            fit = before;
            break;
        }
        fit.residualPower = cost;
        const int countBefore = fit.count;
        PrunePaths(pulse, h, floorPower, fit, m);
        if (fit.count < countBefore)
            break;  // the new path did not hold: what is left is not a path
        // Nothing was dropped, so the last gain fit is this fit's.
        std::copy(m.residual, m.residual + CHANNEL_LAGS, r);
    }
}
