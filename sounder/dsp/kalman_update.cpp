#include "kalman_update.h"

void InitKalman(KalmanState& kalman, int span)
{
    const std::size_t n = static_cast<std::size_t>(span);
    kalman.span = span;
    kalman.unitRe.assign(UnitColumnStart(span) + 1, 0.0);
    kalman.unitIm.assign(UnitColumnStart(span) + 1, 0.0);
    kalman.diagFactor.assign(n, 1.0);
    kalman.projectedRe.assign(n, 0.0);
    kalman.projectedIm.assign(n, 0.0);
    kalman.gainRe.assign(n, 0.0);
    kalman.gainIm.assign(n, 0.0);
    kalman.innovationSums.assign(n, 0.0);
    kalman.gainScale = 0.0;
    ResetCovariance(kalman);
}

void ResetCovariance(KalmanState& kalman)
{
    const std::size_t packed = UnitColumnStart(kalman.span);
    for (std::size_t k = 0; k < packed; ++k) {
        kalman.unitRe[k] = 0.0;
        kalman.unitIm[k] = 0.0;
    }
    for (int j = 0; j < kalman.span; ++j)
        kalman.diagFactor[static_cast<std::size_t>(j)] = 1.0;
}

namespace {

// f(j) = conj(u(j)) + Σ_{i<j} U(i,j) × conj(u(i)), terms added in order of i.
// Four columns run side by side: their sums are independent chains, so the
// additions overlap while each keeps its own order.
void Project(KalmanState& k, const Complex* u)
{
    const int span = k.span;
    const double* __restrict uRe = k.unitRe.data();
    const double* __restrict uIm = k.unitIm.data();
    double* __restrict fRe = k.projectedRe.data();
    double* __restrict fIm = k.projectedIm.data();
    int j = 0;
    for (; j + 3 < span; j += 4) {
        const double* c0r = uRe + UnitColumnStart(j);
        const double* c0i = uIm + UnitColumnStart(j);
        const double* c1r = uRe + UnitColumnStart(j + 1);
        const double* c1i = uIm + UnitColumnStart(j + 1);
        const double* c2r = uRe + UnitColumnStart(j + 2);
        const double* c2i = uIm + UnitColumnStart(j + 2);
        const double* c3r = uRe + UnitColumnStart(j + 3);
        const double* c3i = uIm + UnitColumnStart(j + 3);
        double r0 = u[j].re, i0 = -u[j].im;
        double r1 = u[j + 1].re, i1 = -u[j + 1].im;
        double r2 = u[j + 2].re, i2 = -u[j + 2].im;
        double r3 = u[j + 3].re, i3 = -u[j + 3].im;
        for (int i = 0; i < j; ++i) {
            const double ar = u[i].re, ai = u[i].im;
            r0 += c0r[i] * ar + c0i[i] * ai;
            i0 += c0i[i] * ar - c0r[i] * ai;
            r1 += c1r[i] * ar + c1i[i] * ai;
            i1 += c1i[i] * ar - c1r[i] * ai;
            r2 += c2r[i] * ar + c2i[i] * ai;
            i2 += c2i[i] * ar - c2r[i] * ai;
            r3 += c3r[i] * ar + c3i[i] * ai;
            i3 += c3i[i] * ar - c3r[i] * ai;
        }
        // The remaining rows of the three wider columns, still in order.
        for (int i = j; i < j + 3; ++i) {
            const double ar = u[i].re, ai = u[i].im;
            if (i < j + 1) {
                r1 += c1r[i] * ar + c1i[i] * ai;
                i1 += c1i[i] * ar - c1r[i] * ai;
            }
            if (i < j + 2) {
                r2 += c2r[i] * ar + c2i[i] * ai;
                i2 += c2i[i] * ar - c2r[i] * ai;
            }
            r3 += c3r[i] * ar + c3i[i] * ai;
            i3 += c3i[i] * ar - c3r[i] * ai;
        }
        fRe[j] = r0, fIm[j] = i0;
        fRe[j + 1] = r1, fIm[j + 1] = i1;
        fRe[j + 2] = r2, fIm[j + 2] = i2;
        fRe[j + 3] = r3, fIm[j + 3] = i3;
    }
    for (; j < span; ++j) {
        const double* cr = uRe + UnitColumnStart(j);
        const double* ci = uIm + UnitColumnStart(j);
        double r = u[j].re, im = -u[j].im;
        for (int i = 0; i < j; ++i) {
            r += cr[i] * u[i].re + ci[i] * u[i].im;
            im += ci[i] * u[i].re - cr[i] * u[i].im;
        }
        fRe[j] = r, fIm[j] = im;
    }
}

// Column j of step 6: U(i,j) += c × conj(v(i)), then v(i) += v(j) × conj(old U(i,j)).
// Rows are independent within a column, so this loop vectorises; where the
// processor has AVX2 a four-wide copy is chosen at load time (no fused
// multiply-add either way, so the results are the same bit for bit).
__attribute__((target_clones("avx2", "default")))
void UpdateColumn(double* __restrict colRe, double* __restrict colIm, double* __restrict vRe,
                  double* __restrict vIm, int rows, double cRe, double cIm, double vjRe, double vjIm)
{
    for (int i = 0; i < rows; ++i) {
        const double tRe = colRe[i];
        const double tIm = colIm[i];
        const double viRe = vRe[i];
        const double viIm = vIm[i];
        colRe[i] = tRe + (cRe * viRe + cIm * viIm);
        colIm[i] = tIm + (cIm * viRe - cRe * viIm);
        vRe[i] = viRe + (vjRe * tRe + vjIm * tIm);
        vIm[i] = viIm + (vjIm * tRe - vjRe * tIm);
    }
}

}  // namespace

void KalmanGain(KalmanState& k, const Complex* u)
{
    const int span = k.span;
    Project(k, u);

    double* fRe = k.projectedRe.data();
    double* fIm = k.projectedIm.data();
    double* vRe = k.gainRe.data();
    double* vIm = k.gainIm.data();
    double* d = k.diagFactor.data();
    double* alpha = k.innovationSums.data();

    for (int j = 0; j < span; ++j) {
        vRe[j] = d[j] * fRe[j];
        vIm[j] = d[j] * fIm[j];
    }
    alpha[0] = (vRe[0] * fRe[0] + vIm[0] * fIm[0]) + MEASUREMENT_NOISE;
    for (int j = 1; j < span; ++j)
        alpha[j] = alpha[j - 1] + (vRe[j] * fRe[j] + vIm[j] * fIm[j]);

    const double s = 1.0 + PROCESS_NOISE;
    const double b = PROCESS_NOISE * alpha[span - 1];
    double gamma = 1.0 / (b + alpha[0]);
    d[0] = s * d[0] * (b + MEASUREMENT_NOISE) * gamma;

    for (int j = 1; j < span; ++j) {
        const double beta = b + alpha[j - 1];
        const double cRe = -fRe[j] * gamma;
        const double cIm = -fIm[j] * gamma;
        gamma = 1.0 / (b + alpha[j]);
        d[j] = s * d[j] * beta * gamma;
        const std::size_t start = UnitColumnStart(j);
        UpdateColumn(k.unitRe.data() + start, k.unitIm.data() + start, vRe, vIm, j, cRe, cIm, vRe[j], vIm[j]);
    }
    k.gainScale = gamma;
}

void UpdateWeights(KalmanState& kalman, const Complex* regressor, Complex* weights, Complex& error)
{
    KalmanGain(kalman, regressor);
    error.re = error.re * kalman.gainScale;
    error.im = error.im * kalman.gainScale;
    const double* vRe = kalman.gainRe.data();
    const double* vIm = kalman.gainIm.data();
    for (int i = 0; i < kalman.span; ++i) {
        weights[i].re += error.re * vRe[i] - error.im * vIm[i];
        weights[i].im += error.re * vIm[i] + error.im * vRe[i];
    }
}
