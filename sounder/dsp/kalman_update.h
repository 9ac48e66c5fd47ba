#pragma once

#include <cstddef>
#include <vector>

#include "complex.h"

// Square-root-free (U D Uᴴ) Kalman measurement update of the equaliser weights,
// with a measurement noise enlarged by q × the innovation variance and the
// covariance inflated by 1 + q after every update so that it keeps tracking.
//
// U is unit upper-triangular; only its strict upper triangle is stored, packed
// column by column (column j holds rows 0..j-1 from offset j(j-1)/2), as
// separate contiguous arrays of real and imaginary parts so that the column
// update runs over contiguous memory.
inline constexpr double PROCESS_NOISE = static_cast<double>(0.008f);      // q
inline constexpr double MEASUREMENT_NOISE = static_cast<double>(0.01f);   // R

struct KalmanState {
    int span = 0;                     // T: taps on the signal + feedback taps
    std::vector<double> unitRe;       // U(i, j), i < j, packed by columns
    std::vector<double> unitIm;
    std::vector<double> diagFactor;   // D(0..T-1), positive
    std::vector<double> projectedRe;  // f(j): conj(u) projected through U
    std::vector<double> projectedIm;
    std::vector<double> gainRe;       // v(j): on return the unscaled gain
    std::vector<double> gainIm;
    std::vector<double> innovationSums;  // α(j): R + partial quadratic form
    std::vector<double> regressorRe;  // u(j) split into parts, for whole-vector loads
    std::vector<double> regressorIm;
    std::vector<double> columnGains;  // γ(j) = 1 / (b + α(j)) of this update
    std::vector<double> stepRe;       // c(j) = −f(j)·γ(j−1), j >= 1: column j's step constant
    std::vector<double> stepIm;
    double gainScale = 0.0;           // γ = 1 / (b + α(T-1)) on return
};

inline std::size_t UnitColumnStart(int column)
{
    return static_cast<std::size_t>(column) * static_cast<std::size_t>(column - 1) / 2;
}

// Allocates every array for `span` taps (the only allocation) and resets the covariance.
void InitKalman(KalmanState& kalman, int span);
// P = identity: U = I, D = 1.
void ResetCovariance(KalmanState& kalman);
// Updates U and D with the regressor u (span entries); leaves the gain in
// gainRe/gainIm and its scale in gainScale.
void KalmanGain(KalmanState& kalman, const Complex* regressor);
// KalmanGain on `regressor`, then e ← γ·e and weights[i] += e × v(i) (no conjugation).
void UpdateWeights(KalmanState& kalman, const Complex* regressor, Complex* weights, Complex& error);
