#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "common/complex.h"

// Square-root-free (U D Uᴴ) Kalman measurement update of the equaliser weights,
// with a measurement noise enlarged by q × the innovation variance and the
// covariance inflated by 1 + q after every update so that it keeps tracking.
// KalmanGainPlain (kalman_update_plain.cpp) is the recipe, its steps numbered
// and written as plain loops; KalmanGain is the same arithmetic in vector
// lanes and its results are the plain recipe's bit for bit.
//
// U is unit upper-triangular; only its strict upper triangle is stored, column
// by column (column j holds rows 0..j-1), as separate contiguous arrays of real
// and imaginary parts so that the column update runs over contiguous memory.
// Every column starts on a 64-byte cache line (its rows padded to a multiple
// of eight), so that threads sharing out the rows at multiples of eight never
// write the same cache line.
inline constexpr double PROCESS_NOISE = static_cast<double>(0.008f);     // q
inline constexpr double MEASUREMENT_NOISE = static_cast<double>(0.01f);  // R

inline constexpr std::size_t CACHE_LINE_BYTES = 64;

// Storage on cache-line boundaries.
template <typename T> struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <typename U> CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{CACHE_LINE_BYTES}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{CACHE_LINE_BYTES}); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};
using AlignedDoubles = std::vector<double, CacheLineAllocator<double>>;

struct KalmanState {
    int span = 0;           // T: taps on the signal + feedback taps
    AlignedDoubles unitRe;  // U(i, j), i < j, column by column (UnitColumnStart)
    AlignedDoubles unitIm;
    AlignedDoubles diagFactor;   // D(0..T-1), positive
    AlignedDoubles projectedRe;  // f(j): conj(u) projected through U
    AlignedDoubles projectedIm;
    AlignedDoubles gainRe;  // v(j): on return the unscaled gain (zeros after T, to a multiple of 8)
    AlignedDoubles gainIm;
    AlignedDoubles innovationSums;  // α(j): R + partial quadratic form
    AlignedDoubles regressorRe;     // u(j) split into parts, for whole-vector loads
    AlignedDoubles regressorIm;
    AlignedDoubles columnGains;  // γ(j) = 1 / (b + α(j)) of this update
    AlignedDoubles stepRe;       // c(j) = −f(j)·γ(j−1), j >= 1: column j's step constant
    AlignedDoubles stepIm;
    AlignedDoubles multiplierRe;  // v(j) as the projection left it: column j's multiplier, which
    AlignedDoubles multiplierIm;  // the column update changes in v(j) itself while it runs
    double gainScale = 0.0;       // γ = 1 / (b + α(T-1)) on return
};

// Where column j's rows start in unitRe/unitIm: the columns before it, each
// padded to a multiple of eight rows. With j = 8q + r, the q whole groups of
// eight columns hold 8q(4q + 3) entries (group m: one column of 8m rows and
// seven of 8(m + 1)), and the r columns after them 8(q + (r − 1)(q + 1)).
inline std::size_t UnitColumnStart(int column)
{
    const std::size_t q = static_cast<std::size_t>(column) / 8, r = static_cast<std::size_t>(column) % 8;
    const std::size_t whole = 8 * q * (4 * q + 3);
    return r == 0 ? whole : whole + 8 * (q + (r - 1) * (q + 1));
}

// Up to this span the update runs row by row (UpdateRowGroups), which keeps
// each row's v(i) in registers and is faster while U stays in the first-level
// cache; above it column by column, which streams U through memory once,
// where the rows' strided walk over all columns is slower (bench_kalman).
inline constexpr int MAX_ROW_GROUP_SPAN = 64;

// Every column has fewer than this many rows: a count of columns fits in ten bits.
inline constexpr int MAX_KALMAN_SPAN = 1023;

// Allocates every array for `span` taps (the only allocation) and resets the covariance.
void InitKalman(KalmanState& kalman, int span);
// P = identity: U = I, D = 1.
void ResetCovariance(KalmanState& kalman);
// Updates U and D with the regressor u (span entries); leaves the gain in
// gainRe/gainIm and its scale in gainScale.
void KalmanGain(KalmanState& kalman, const Complex* regressor);
// The same update as seven plain steps, one loop each; KalmanGain's results
// are these bit for bit. For reading and for tests; the receiver runs KalmanGain.
void KalmanGainPlain(KalmanState& kalman, const Complex* regressor);
// The pieces of KalmanGain, for a caller that splits one update over threads
// by columns of U (kalman_threads.h). Called in this order, over column
// ranges that cover every column, they give KalmanGain's result bit for bit.
//
// Copies the regressor into the state.
void LoadRegressor(KalmanState& kalman, const Complex* regressor);
// Step 1, the projection sums f(j), of the columns [columnLow, columnHigh), each over
// its rows in order. Each sum is independent of the others. The range's ends
// are multiples of four, or lie above the last multiple of four below the span.
void ProjectColumns(KalmanState& kalman, int columnLow, int columnHigh);
// From the projection sums (all of them done): steps 2 to 5 and the constants
// of step 6 for every column (v, α, c, D and γ).
void PrepareColumnUpdate(KalmanState& kalman);
// Step 6.5 of KalmanGainPlain on the rows [rowBegin, rowEnd) of the columns
// [columnBegin, columnEnd). Row i's v(i) changes with every column in turn,
// in increasing order, so a row must see the column ranges in increasing
// order; different rows are independent of each other.
void UpdateColumns(KalmanState& kalman, int rowBegin, int rowEnd, int columnBegin, int columnEnd);

// After an update (KalmanGain or its split): e ← γ·e, then weights[i] += e × v(i)
// (no conjugation) for i = 0 .. T − 1.
void ApplyKalmanGain(const KalmanState& kalman, Complex* weights, Complex& error);
// KalmanGain on `regressor`, then ApplyKalmanGain.
void UpdateWeights(KalmanState& kalman, const Complex* regressor, Complex* weights, Complex& error);
// The plain recipe of UpdateWeights: KalmanGainPlain, then the weights one at a time.
void UpdateWeightsPlain(KalmanState& kalman, const Complex* regressor, Complex* weights, Complex& error);
