#include "sounder/dsp/kalman_update.h"

#include <algorithm>
#include <cstring>

void InitKalman(KalmanState& kalman, int span)
{
    const std::size_t n = static_cast<std::size_t>(span);
    kalman.span = span;
    kalman.unitRe.assign(UnitColumnStart(span) + 1, 0.0);
    kalman.unitIm.assign(UnitColumnStart(span) + 1, 0.0);
    kalman.diagFactor.assign(n, 1.0);
    kalman.projectedRe.assign(n, 0.0);
    kalman.projectedIm.assign(n, 0.0);
    // Whole groups of eight rows for the row-by-row update.
    kalman.gainRe.assign((n + 7) & ~std::size_t{7}, 0.0);
    kalman.gainIm.assign((n + 7) & ~std::size_t{7}, 0.0);
    kalman.innovationSums.assign(n, 0.0);
    kalman.regressorRe.assign(n, 0.0);
    kalman.regressorIm.assign(n, 0.0);
    kalman.columnGains.assign(n, 0.0);
    kalman.stepRe.assign(n, 0.0);
    kalman.stepIm.assign(n, 0.0);
    kalman.multiplierRe.assign(n, 0.0);
    kalman.multiplierIm.assign(n, 0.0);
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

// Four doubles, one per lane; GCC and clang map it onto whatever the clone's
// instruction set offers (two SSE2 registers, or one AVX register).
using Lanes4 = double __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void Load4(Lanes4& to, const double* from) { std::memcpy(&to, from, sizeof to); }

// Turns four vectors whose lanes are rows into four whose lanes are columns:
// p[k][s] → p[s][k].
inline __attribute__((always_inline)) void Transpose4(Lanes4 (&p)[4])
{
    const Lanes4 lo01 = __builtin_shufflevector(p[0], p[1], 0, 4, 2, 6);
    const Lanes4 hi01 = __builtin_shufflevector(p[0], p[1], 1, 5, 3, 7);
    const Lanes4 lo23 = __builtin_shufflevector(p[2], p[3], 0, 4, 2, 6);
    const Lanes4 hi23 = __builtin_shufflevector(p[2], p[3], 1, 5, 3, 7);
    p[0] = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
    p[1] = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
    p[2] = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
    p[3] = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
}

// Lanes of a vector that take part in a step: all bits set, or none.
using Mask4 = long long __attribute__((vector_size(32)));

// Lanes k > s: the columns j + k of a group of four that hold row j + s.
constexpr Mask4 ColumnsBelow[3] = {{0, -1, -1, -1}, {0, 0, -1, -1}, {0, 0, 0, -1}};

// The terms U(i,j) × conj(u(i)) of rows i .. i + 3 in four columns, the
// lanes of termRe[s], termIm[s] being the columns' terms of row i + s: each
// column's four rows are loaded as they lie (lanes = rows) and transposed.
inline __attribute__((always_inline)) void RowTerms(const double* const (&colRe)[4], const double* const (&colIm)[4],
                                                    const double* uRe, const double* uIm, int i, Lanes4 (&termRe)[4],
                                                    Lanes4 (&termIm)[4])
{
    Lanes4 ar, ai;
    Load4(ar, uRe + i);
    Load4(ai, uIm + i);
    for (int k = 0; k < 4; ++k) {
        Lanes4 tr, ti;
        Load4(tr, colRe[k] + i);
        Load4(ti, colIm[k] + i);
        termRe[k] = tr * ar + ti * ai;
        termIm[k] = ti * ar - tr * ai;
    }
    Transpose4(termRe);
    Transpose4(termIm);
}

// Step 1 of KalmanGainPlain, f(j) = conj(u(j)) + Σ_{i<j} U(i,j) × conj(u(i)),
// terms added in order of i, for the columns [columnLow, columnHigh).
// Each sum is a chain that must keep its order, so the chains of four
// neighbouring columns run in the four lanes of one vector. A column is
// contiguous over rows, so four rows of four columns are loaded as they lie,
// multiplied by conj(u) lane by lane (lanes = rows), then transposed so that
// the lanes become columns and the four products are added one row at a time.
__attribute__((target_clones("avx2", "default"))) void ProjectColumnRange(
    const double* __restrict unitRe, const double* __restrict unitIm, const double* __restrict uRe,
    const double* __restrict uIm, double* __restrict fRe, double* __restrict fIm, int span, int columnLow,
    int columnHigh)
{
    // Columns are independent here, so they are taken from the last down: the
    // update that ran before left its last (widest) columns in cache, and the
    // update that follows starts on the first ones this pass touches last.
    const int grouped = span - span % 4;
    for (int j = columnHigh - 1; j >= std::max(grouped, columnLow); --j) {
        const double* cr = unitRe + UnitColumnStart(j);
        const double* ci = unitIm + UnitColumnStart(j);
        double r = uRe[j], im = -uIm[j];
        for (int i = 0; i < j; ++i) {
            r += cr[i] * uRe[i] + ci[i] * uIm[i];
            im += ci[i] * uRe[i] - cr[i] * uIm[i];
        }
        fRe[j] = r, fIm[j] = im;
    }
    for (int j = std::min(grouped, columnHigh) - 4; j >= columnLow; j -= 4) {
        const double* colRe[4];
        const double* colIm[4];
        std::size_t start = UnitColumnStart(j);
        for (int k = 0; k < 4; ++k) {
            colRe[k] = unitRe + start;
            colIm[k] = unitIm + start;
            start += static_cast<std::size_t>((j + k + 7) & ~7);  // column j + k's rows, padded
        }
        Lanes4 sumRe = {uRe[j], uRe[j + 1], uRe[j + 2], uRe[j + 3]};
        Lanes4 sumIm = {-uIm[j], -uIm[j + 1], -uIm[j + 2], -uIm[j + 3]};
        // j is a multiple of four, so whole blocks of four rows reach row j − 1
        // in every one of the four columns.
        for (int i = 0; i < j; i += 4) {
            Lanes4 termRe[4], termIm[4];
            RowTerms(colRe, colIm, uRe, uIm, i, termRe, termIm);
            for (int s = 0; s < 4; ++s) {
                sumRe = sumRe + termRe[s];
                sumIm = sumIm + termIm[s];
            }
        }
        // The triangle below the blocks: column j + k has rows j .. j + k − 1
        // as well. Four rows are read from every column as in a block (past
        // column j's end they are the next column's, in the array and masked
        // off); row j + s adds only to the columns that hold it.
        {
            Lanes4 termRe[4], termIm[4];
            RowTerms(colRe, colIm, uRe, uIm, j, termRe, termIm);
            for (int s = 0; s < 3; ++s) {
                sumRe = ColumnsBelow[s] ? sumRe + termRe[s] : sumRe;
                sumIm = ColumnsBelow[s] ? sumIm + termIm[s] : sumIm;
            }
        }
        for (int k = 0; k < 4; ++k)
            fRe[j + k] = sumRe[k], fIm[j + k] = sumIm[k];
    }
}

// Column j of step 6.5 (KalmanGainPlain): U(i,j) += c × conj(v(i)), then
// v(i) += v(j) × conj(old U(i,j)). Rows are independent within a column, so
// this loop vectorises; where the processor has AVX2 a four-wide copy is
// chosen at load time (no fused multiply-add either way, so the results are
// the same bit for bit). No eight-wide AVX-512 copy: it measured slower
// (bench_kalman).
__attribute__((target_clones("avx2", "default"))) void UpdateColumn(double* __restrict colRe, double* __restrict colIm,
                                                                    double* __restrict vRe, double* __restrict vIm,
                                                                    int rows, double cRe, double cIm, double vjRe,
                                                                    double vjIm)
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

// Columns j and j + 1 in one pass over the rows, so that v(i) is loaded and
// stored once for both: per row, column j is applied before column j + 1 as
// in the column-by-column order. The pointers start at the range's first row;
// `rows` rows belong to both columns, and when `lastRow` is set the row after
// them is row j, which belongs to column j + 1 only. The multipliers v(j),
// v(j + 1) are those the projection left, whatever the rows have done to v since.
__attribute__((target_clones("avx2", "default"))) void UpdateColumnPair(double* __restrict aRe, double* __restrict aIm,
                                                                        double* __restrict bRe, double* __restrict bIm,
                                                                        double* __restrict vRe, double* __restrict vIm,
                                                                        int rows, bool lastRow, const double (&c)[4],
                                                                        const double (&vj)[4])
{
    for (int i = 0; i < rows; ++i) {
        const double tRe = aRe[i], tIm = aIm[i];
        double viRe = vRe[i], viIm = vIm[i];
        aRe[i] = tRe + (c[0] * viRe + c[1] * viIm);
        aIm[i] = tIm + (c[1] * viRe - c[0] * viIm);
        viRe = viRe + (vj[0] * tRe + vj[1] * tIm);
        viIm = viIm + (vj[1] * tRe - vj[0] * tIm);
        const double sRe = bRe[i], sIm = bIm[i];
        bRe[i] = sRe + (c[2] * viRe + c[3] * viIm);
        bIm[i] = sIm + (c[3] * viRe - c[2] * viIm);
        vRe[i] = viRe + (vj[2] * sRe + vj[3] * sIm);
        vIm[i] = viIm + (vj[3] * sRe - vj[2] * sIm);
    }
    if (!lastRow)
        return;
    const double sRe = bRe[rows], sIm = bIm[rows];
    const double viRe = vRe[rows], viIm = vIm[rows];
    bRe[rows] = sRe + (c[2] * viRe + c[3] * viIm);
    bIm[rows] = sIm + (c[3] * viRe - c[2] * viIm);
    vRe[rows] = viRe + (vj[2] * sRe + vj[3] * sIm);
    vIm[rows] = viIm + (vj[3] * sRe - vj[2] * sIm);
}

inline __attribute__((always_inline)) void Store4(double* to, const Lanes4& from)
{
    std::memcpy(to, &from, sizeof from);
}

// One column's step for the four rows in the lanes, whose v(i) are in vRe,
// vIm: U(i,j) += c(j) × conj(v(i)), then v(i) += m(j) × conj(old U(i,j)),
// the same expressions as UpdateColumn. Lanes outside `active` keep their U
// and v as they were.
template <bool MASKED>
inline __attribute__((always_inline)) void StepRows(double* uRe, double* uIm, Lanes4& vRe, Lanes4& vIm, double cRe,
                                                    double cIm, double mRe, double mIm, const Mask4& active = Mask4{})
{
    Lanes4 tRe, tIm;
    Load4(tRe, uRe);
    Load4(tIm, uIm);
    const Lanes4 newRe = tRe + (cRe * vRe + cIm * vIm);
    const Lanes4 newIm = tIm + (cIm * vRe - cRe * vIm);
    const Lanes4 nextRe = vRe + (mRe * tRe + mIm * tIm);
    const Lanes4 nextIm = vIm + (mIm * tRe - mRe * tIm);
    if constexpr (MASKED) {
        Store4(uRe, active ? newRe : tRe);
        Store4(uIm, active ? newIm : tIm);
        vRe = active ? nextRe : vRe;
        vIm = active ? nextIm : vIm;
    } else {
        Store4(uRe, newRe);
        Store4(uIm, newIm);
        vRe = nextRe;
        vIm = nextIm;
    }
}

// Lanes k < r of the first and second four rows of a group: the rows that
// column low + r holds.
constexpr Mask4 FirstRowsIn[8] = {
    {0, 0, 0, 0},     {-1, 0, 0, 0},    {-1, -1, 0, 0},   {-1, -1, -1, 0},
    {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1},
};
constexpr Mask4 SecondRowsIn[8] = {
    {0, 0, 0, 0}, {0, 0, 0, 0},  {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0},
};

// The whole of step 6.5 (KalmanGainPlain) taken row by row: row i's v(i)
// takes columns i + 1 .. T − 1 in increasing order, as it does column by
// column, and rows never meet, so every entry comes out the same bit for bit. Eight rows (a
// cache line of each column) run in the lanes of two vectors with their v(i)
// held in registers across all the columns, where column by column v is
// loaded and stored once per column. The seven columns that start inside a
// group hold only its first rows: there the other lanes are masked off (what
// they read is the column's padding up to the line's end, and v's beyond the
// last row). The last group, short of eight rows, has only those columns.
__attribute__((target_clones("avx2", "default"))) void UpdateRowGroups(
    double* __restrict unitRe, double* __restrict unitIm, double* __restrict vRe, double* __restrict vIm,
    const double* __restrict cRe, const double* __restrict cIm, const double* __restrict mRe,
    const double* __restrict mIm, int span)
{
    std::size_t groupStart = 0;  // where column `low` starts
    for (int low = 0; low + 1 < span; low += 8) {
        Lanes4 aRe, aIm, bRe, bIm;  // v of rows low .. low + 3 and low + 4 .. low + 7
        Load4(aRe, vRe + low);
        Load4(aIm, vIm + low);
        Load4(bRe, vRe + low + 4);
        Load4(bIm, vIm + low + 4);
        std::size_t at = groupStart + static_cast<std::size_t>(low);  // column j's row `low`
        const int inside = std::min(8, span - low);
        for (int r = 1; r < inside; ++r) {
            const int j = low + r;
            at += static_cast<std::size_t>((j - 1 + 7) & ~7);  // past column j − 1
            StepRows<true>(unitRe + at, unitIm + at, aRe, aIm, cRe[j], cIm[j], mRe[j], mIm[j], FirstRowsIn[r]);
            if (r > 4)
                StepRows<true>(unitRe + at + 4, unitIm + at + 4, bRe, bIm, cRe[j], cIm[j], mRe[j], mIm[j],
                               SecondRowsIn[r]);
        }
        for (int j = low + 8; j < span; ++j) {
            at += static_cast<std::size_t>((j - 1 + 7) & ~7);
            StepRows<false>(unitRe + at, unitIm + at, aRe, aIm, cRe[j], cIm[j], mRe[j], mIm[j]);
            StepRows<false>(unitRe + at + 4, unitIm + at + 4, bRe, bIm, cRe[j], cIm[j], mRe[j], mIm[j]);
        }
        Store4(vRe + low, aRe);
        Store4(vIm + low, aIm);
        Store4(vRe + low + 4, bRe);
        Store4(vIm + low + 4, bIm);
        groupStart = UnitColumnStart(low + 8);
    }
}

// Steps 5 and 6.1 to 6.4 (KalmanGainPlain) of every column, side by side
// (each the same expression as one column at a time): γ(j) = 1 / (b + α(j));
// c(j) = −f(j)·γ(j−1); D(j) ← s·D(j)·(b + α(j−1))·γ(j), with b + R in place
// of b + α(−1).
__attribute__((target_clones("avx2", "default"))) void ColumnConstants(
    const double* __restrict fRe, const double* __restrict fIm, const double* __restrict alpha, double* __restrict d,
    double* __restrict gamma, double* __restrict cRe, double* __restrict cIm, double b, double s, int span)
{
    for (int j = 0; j < span; ++j)
        gamma[j] = 1.0 / (b + alpha[j]);
    d[0] = s * d[0] * (b + MEASUREMENT_NOISE) * gamma[0];
    for (int j = 1; j < span; ++j) {
        cRe[j] = -fRe[j] * gamma[j - 1];
        cIm[j] = -fIm[j] * gamma[j - 1];
        d[j] = s * d[j] * (b + alpha[j - 1]) * gamma[j];
    }
}

// Step 2, v(j) = D(j)·f(j), kept also as the columns' multipliers m(j).
__attribute__((target_clones("avx2", "default"))) void ScaleByDiagonal(
    const double* __restrict d, const double* __restrict fRe, const double* __restrict fIm, double* __restrict vRe,
    double* __restrict vIm, double* __restrict mRe, double* __restrict mIm, int span)
{
    for (int j = 0; j < span; ++j) {
        mRe[j] = vRe[j] = d[j] * fRe[j];
        mIm[j] = vIm[j] = d[j] * fIm[j];
    }
}

// w(i) += e × v(i), element by element as written below the loop (and in
// UpdateWeightsPlain); four at a time, their parts interleaved as Complex
// stores them.
__attribute__((target_clones("avx2", "default"))) void AddScaledGain(Complex* __restrict weights,
                                                                     const double* __restrict vRe,
                                                                     const double* __restrict vIm, double eRe,
                                                                     double eIm, int span)
{
    static_assert(sizeof(Complex) == 2 * sizeof(double));
    int i = 0;
    for (; i + 4 <= span; i += 4) {
        Lanes4 vr, vi, w01, w23;
        Load4(vr, vRe + i);
        Load4(vi, vIm + i);
        const Lanes4 dRe = eRe * vr - eIm * vi;
        const Lanes4 dIm = eRe * vi + eIm * vr;
        std::memcpy(&w01, weights + i, sizeof w01);
        std::memcpy(&w23, weights + i + 2, sizeof w23);
        w01 = w01 + __builtin_shufflevector(dRe, dIm, 0, 4, 1, 5);
        w23 = w23 + __builtin_shufflevector(dRe, dIm, 2, 6, 3, 7);
        std::memcpy(static_cast<void*>(weights + i), &w01, sizeof w01);
        std::memcpy(static_cast<void*>(weights + i + 2), &w23, sizeof w23);
    }
    for (; i < span; ++i) {
        weights[i].re += eRe * vRe[i] - eIm * vIm[i];
        weights[i].im += eRe * vIm[i] + eIm * vRe[i];
    }
}

}  // namespace

void LoadRegressor(KalmanState& k, const Complex* u)
{
    for (int i = 0; i < k.span; ++i) {
        k.regressorRe[static_cast<std::size_t>(i)] = u[i].re;
        k.regressorIm[static_cast<std::size_t>(i)] = u[i].im;
    }
}

void ProjectColumns(KalmanState& k, int columnLow, int columnHigh)
{
    ProjectColumnRange(k.unitRe.data(), k.unitIm.data(), k.regressorRe.data(), k.regressorIm.data(),
                       k.projectedRe.data(), k.projectedIm.data(), k.span, columnLow, columnHigh);
}

void PrepareColumnUpdate(KalmanState& k)
{
    const int span = k.span;
    const double* fRe = k.projectedRe.data();
    const double* fIm = k.projectedIm.data();
    double* vRe = k.gainRe.data();
    double* vIm = k.gainIm.data();
    double* d = k.diagFactor.data();
    double* alpha = k.innovationSums.data();

    ScaleByDiagonal(d, fRe, fIm, vRe, vIm, k.multiplierRe.data(), k.multiplierIm.data(), span);
    // Steps 3 and 4 as KalmanGainPlain writes them.
    alpha[0] = (vRe[0] * fRe[0] + vIm[0] * fIm[0]) + MEASUREMENT_NOISE;
    for (int j = 1; j < span; ++j)
        alpha[j] = alpha[j - 1] + (vRe[j] * fRe[j] + vIm[j] * fIm[j]);

    const double s = 1.0 + PROCESS_NOISE;
    const double b = PROCESS_NOISE * alpha[span - 1];
    ColumnConstants(fRe, fIm, alpha, d, k.columnGains.data(), k.stepRe.data(), k.stepIm.data(), b, s, span);
    k.gainScale = k.columnGains[static_cast<std::size_t>(span - 1)];
}

void UpdateColumns(KalmanState& k, int rowBegin, int rowEnd, int columnBegin, int columnEnd)
{
    const double* cRe = k.stepRe.data();
    const double* cIm = k.stepIm.data();
    const double* mRe = k.multiplierRe.data();
    const double* mIm = k.multiplierIm.data();
    double* vRe = k.gainRe.data() + rowBegin;
    double* vIm = k.gainIm.data() + rowBegin;
    double* unitRe = k.unitRe.data() + rowBegin;
    double* unitIm = k.unitIm.data() + rowBegin;
    // Column j holds rows 0 .. j − 1: the first with a row in the range is rowBegin + 1.
    int j = std::max({1, rowBegin + 1, columnBegin});
    for (; j + 1 < columnEnd; j += 2) {
        const double c[4] = {cRe[j], cIm[j], cRe[j + 1], cIm[j + 1]};
        const double vj[4] = {mRe[j], mIm[j], mRe[j + 1], mIm[j + 1]};
        const std::size_t a = UnitColumnStart(j), next = UnitColumnStart(j + 1);
        UpdateColumnPair(unitRe + a, unitIm + a, unitRe + next, unitIm + next, vRe, vIm, std::min(rowEnd, j) - rowBegin,
                         j < rowEnd, c, vj);
    }
    if (j < columnEnd) {
        const std::size_t start = UnitColumnStart(j);
        UpdateColumn(unitRe + start, unitIm + start, vRe, vIm, std::min(rowEnd, j) - rowBegin, cRe[j], cIm[j], mRe[j],
                     mIm[j]);
    }
}

void KalmanGain(KalmanState& k, const Complex* u)
{
    LoadRegressor(k, u);
    ProjectColumns(k, 0, k.span);
    PrepareColumnUpdate(k);
    if (k.span <= MAX_ROW_GROUP_SPAN)
        UpdateRowGroups(k.unitRe.data(), k.unitIm.data(), k.gainRe.data(), k.gainIm.data(), k.stepRe.data(),
                        k.stepIm.data(), k.multiplierRe.data(), k.multiplierIm.data(), k.span);
    else
        UpdateColumns(k, 0, k.span, 0, k.span);
}

void ApplyKalmanGain(const KalmanState& kalman, Complex* weights, Complex& error)
{
    error.re = error.re * kalman.gainScale;
    error.im = error.im * kalman.gainScale;
    AddScaledGain(weights, kalman.gainRe.data(), kalman.gainIm.data(), error.re, error.im, kalman.span);
}

void UpdateWeights(KalmanState& kalman, const Complex* regressor, Complex* weights, Complex& error)
{
    KalmanGain(kalman, regressor);
    ApplyKalmanGain(kalman, weights, error);
}
