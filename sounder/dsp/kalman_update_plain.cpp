// The Kalman update written as its recipe: one plain loop per step, in the
// order the fast code (kalman_update.cpp) must keep. Every sum adds its terms
// in the order given here and every product is formed as written, so the fast
// code, which only spreads these operations over vector lanes and threads,
// gives the same bits. No fused multiply-add (the library is built without
// contraction), or the last bits would differ.
#include "sounder/dsp/kalman_update.h"

void KalmanGainPlain(KalmanState& k, const Complex* u)
{
    const int span = k.span;
    double* fRe = k.projectedRe.data();
    double* fIm = k.projectedIm.data();
    double* vRe = k.gainRe.data();
    double* vIm = k.gainIm.data();
    double* d = k.diagFactor.data();
    double* alpha = k.innovationSums.data();

    // Step 1, projection: f(j) = conj(u(j)) + Σ_{i<j} U(i,j) × conj(u(i)),
    // the terms added in order of i.
    for (int j = 0; j < span; ++j) {
        const double* colRe = k.unitRe.data() + UnitColumnStart(j);
        const double* colIm = k.unitIm.data() + UnitColumnStart(j);
        double re = u[j].re, im = -u[j].im;
        for (int i = 0; i < j; ++i) {
            re += colRe[i] * u[i].re + colIm[i] * u[i].im;
            im += colIm[i] * u[i].re - colRe[i] * u[i].im;
        }
        fRe[j] = re, fIm[j] = im;
    }

    // Step 2, weighted projection: v(j) = D(j) × f(j).
    for (int j = 0; j < span; ++j) {
        vRe[j] = d[j] * fRe[j];
        vIm[j] = d[j] * fIm[j];
    }

    // Step 3, innovation sums: α(j) = R + Σ_{i<=j} Re(v(i) × conj(f(i))), all
    // of them before step 5 (b needs the last one).
    alpha[0] = (vRe[0] * fRe[0] + vIm[0] * fIm[0]) + MEASUREMENT_NOISE;
    for (int j = 1; j < span; ++j)
        alpha[j] = alpha[j - 1] + (vRe[j] * fRe[j] + vIm[j] * fIm[j]);

    // Step 4, this update's constants: the inflation s and the extra
    // measurement noise b, q × the innovation variance.
    const double s = 1.0 + PROCESS_NOISE;
    const double b = PROCESS_NOISE * alpha[span - 1];

    // Step 5, first column.
    double gamma = 1.0 / (b + alpha[0]);
    d[0] = s * d[0] * (b + MEASUREMENT_NOISE) * gamma;

    // Step 6, the other columns in increasing order.
    for (int j = 1; j < span; ++j) {
        const double beta = b + alpha[j - 1];  // 6.1
        const double cRe = -fRe[j] * gamma;    // 6.2, with γ still 1 / (b + α(j − 1))
        const double cIm = -fIm[j] * gamma;
        gamma = 1.0 / (b + alpha[j]);    // 6.3
        d[j] = s * d[j] * beta * gamma;  // 6.4
        // 6.5: U(i,j) += c × conj(v(i)), then v(i) += v(j) × conj(old U(i,j)).
        // Only columns after j change v(j), so here it is still D(j) × f(j).
        double* colRe = k.unitRe.data() + UnitColumnStart(j);
        double* colIm = k.unitIm.data() + UnitColumnStart(j);
        const double vjRe = vRe[j], vjIm = vIm[j];
        for (int i = 0; i < j; ++i) {
            const double tRe = colRe[i], tIm = colIm[i];
            const double viRe = vRe[i], viIm = vIm[i];
            colRe[i] = tRe + (cRe * viRe + cIm * viIm);
            colIm[i] = tIm + (cIm * viRe - cRe * viIm);
            vRe[i] = viRe + (vjRe * tRe + vjIm * tIm);
            vIm[i] = viIm + (vjIm * tRe - vjRe * tIm);
        }
    }

    // Step 7: the gain is γ × v.
    k.gainScale = gamma;
}

void UpdateWeightsPlain(KalmanState& k, const Complex* regressor, Complex* weights, Complex& error)
{
    KalmanGainPlain(k, regressor);
    error.re = error.re * k.gainScale;
    error.im = error.im * k.gainScale;
    const double* vRe = k.gainRe.data();
    const double* vIm = k.gainIm.data();
    for (int i = 0; i < k.span; ++i) {
        weights[i].re += error.re * vRe[i] - error.im * vIm[i];
        weights[i].im += error.re * vIm[i] + error.im * vRe[i];
    }
}
