#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sounder/dsp/kalman_threads.h"
#include "sounder/dsp/kalman_update.h"

namespace {

using C = std::complex<double>;
using Matrix = std::vector<std::vector<C>>;

// P = Ū D Ūᴴ, Ū unit upper-triangular with the conjugates of the stored U above the diagonal.
Matrix CovarianceOf(const KalmanState& k)
{
    const int n = k.span;
    Matrix ubar(n, std::vector<C>(n));
    for (int j = 0; j < n; ++j) {
        ubar[j][j] = 1.0;
        for (int i = 0; i < j; ++i)
            ubar[i][j] = std::conj(C(k.unitRe[UnitColumnStart(j) + i], k.unitIm[UnitColumnStart(j) + i]));
    }
    Matrix p(n, std::vector<C>(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            for (int m = 0; m < n; ++m)
                p[r][c] += ubar[r][m] * k.diagFactor[m] * std::conj(ubar[c][m]);
    return p;
}

// The plain covariance form: a = hᴴPh + R, K = Ph / (a + q·a), P' = (1+q)(P − K hᴴ P), h = conj(u).
std::vector<C> PlainUpdate(Matrix& p, const std::vector<Complex>& u)
{
    const std::size_t n = p.size();
    std::vector<C> h(n), ph(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = std::conj(C(u[i].re, u[i].im));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            ph[r] += p[r][c] * h[c];
    C a = MEASUREMENT_NOISE;
    for (std::size_t r = 0; r < n; ++r)
        a += std::conj(h[r]) * ph[r];
    std::vector<C> gain(n);
    for (std::size_t r = 0; r < n; ++r)
        gain[r] = ph[r] / (a + PROCESS_NOISE * a);
    // hᴴP is the conjugate transpose of Ph, P being Hermitian.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            p[r][c] = (1 + PROCESS_NOISE) * (p[r][c] - gain[r] * std::conj(ph[c]));
    return gain;
}

// Bit patterns, so that −0 against +0 or a changed NaN payload also counts.
template <typename A> std::vector<std::uint64_t> Bits(const std::vector<double, A>& values)
{
    std::vector<std::uint64_t> bits;
    for (double v : values)
        bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

std::vector<std::uint64_t> Bits(const std::vector<Complex>& values)
{
    std::vector<std::uint64_t> bits;
    for (const Complex& v : values) {
        bits.push_back(std::bit_cast<std::uint64_t>(v.re));
        bits.push_back(std::bit_cast<std::uint64_t>(v.im));
    }
    return bits;
}

// Every field the update leaves, compared with == after each step: the fast
// code must give the plain recipe's bits.
void ExpectSameBits(const KalmanState& fast, const std::vector<Complex>& fastWeights, const Complex& fastError,
                    const KalmanState& plain, const std::vector<Complex>& plainWeights, const Complex& plainError,
                    int step)
{
    ASSERT_EQ(Bits(std::vector<double>{fast.gainScale}), Bits(std::vector<double>{plain.gainScale})) << step;
    ASSERT_EQ(Bits(fast.gainRe), Bits(plain.gainRe)) << step;
    ASSERT_EQ(Bits(fast.gainIm), Bits(plain.gainIm)) << step;
    ASSERT_EQ(Bits(fast.diagFactor), Bits(plain.diagFactor)) << step;
    ASSERT_EQ(Bits(fast.unitRe), Bits(plain.unitRe)) << step;
    ASSERT_EQ(Bits(fast.unitIm), Bits(plain.unitIm)) << step;
    ASSERT_EQ(Bits(std::vector<Complex>{fastError}), Bits(std::vector<Complex>{plainError})) << step;
    ASSERT_EQ(Bits(fastWeights), Bits(plainWeights)) << step;
}

}  // namespace

TEST(KalmanUpdate, FirstUpdateFromIdentityGivesTheStatedFigures)
{
    KalmanState k;
    InitKalman(k, 3);
    const std::vector<Complex> u = {{1, 0}, {0, 0}, {0, 0}};
    KalmanGain(k, u.data());
    // v(0) = 1, α(0) = 1.01, b = 0.00808, γ = 1 / 1.01808, D(0) = 1.008 (0.00808 + 0.01) / 1.01808,
    // with 0.01 and 0.008 the single-precision values.
    const double alpha0 = 1.0 + MEASUREMENT_NOISE;
    const double b = PROCESS_NOISE * alpha0;
    EXPECT_EQ(k.gainRe[0], 1.0);
    EXPECT_EQ(k.gainIm[0], 0.0);
    EXPECT_NEAR(alpha0, 1.01, 1e-8);
    EXPECT_NEAR(b, 0.00808, 1e-9);
    EXPECT_DOUBLE_EQ(k.gainScale, 1.0 / (b + alpha0));
    EXPECT_NEAR(k.gainScale, 1.0 / 1.01808, 1e-8);
    EXPECT_DOUBLE_EQ(k.diagFactor[0], (1 + PROCESS_NOISE) * (b + MEASUREMENT_NOISE) / (b + alpha0));
    EXPECT_NEAR(k.diagFactor[0], 1.008 * (0.00808 + 0.01) / 1.01808, 1e-8);
    // The other directions were not measured: only inflated by 1 + q.
    EXPECT_DOUBLE_EQ(k.diagFactor[1], 1.0 + PROCESS_NOISE);
    EXPECT_DOUBLE_EQ(k.diagFactor[2], 1.0 + PROCESS_NOISE);
}

TEST(KalmanUpdate, MatchesThePlainCovarianceForm)
{
    const std::uint32_t seed = 2024;
    std::printf("regressor seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int span : {3, 4, 8, 11, 29}) {
        SCOPED_TRACE(span);
        KalmanState k;
        InitKalman(k, span);
        Matrix p(span, std::vector<C>(span));
        for (int i = 0; i < span; ++i)
            p[i][i] = 1.0;
        std::vector<Complex> u(span);
        for (int step = 0; step < 60; ++step) {
            // A sliding window, as the equaliser feeds it, with some fresh entries.
            for (int i = span - 1; i > 0; --i)
                u[i] = u[i - 1];
            u[0] = {0.3 * normal(random), 0.3 * normal(random)};
            const std::vector<C> gain = PlainUpdate(p, u);
            KalmanGain(k, u.data());
            for (int i = 0; i < span; ++i) {
                const C mine = k.gainScale * C(k.gainRe[i], k.gainIm[i]);
                ASSERT_NEAR(std::abs(mine - gain[i]), 0.0, 1e-9 * (1 + std::abs(gain[i]))) << step << " " << i;
            }
        }
        const Matrix factored = CovarianceOf(k);
        for (int r = 0; r < span; ++r)
            for (int c = 0; c < span; ++c)
                ASSERT_NEAR(std::abs(factored[r][c] - p[r][c]), 0.0, 1e-9 * (1 + std::abs(p[r][c]))) << r << "," << c;
    }
}

TEST(KalmanUpdate, ZeroRegressorOnlyInflatesTheCovariance)
{
    KalmanState k;
    InitKalman(k, 6);
    const std::vector<Complex> u = {{0.2, -0.1}, {0.5, 0.3}, {-0.4, 0.0}, {0.1, 0.1}, {0.0, -0.3}, {0.2, 0.2}};
    KalmanGain(k, u.data());
    const KalmanState before = k;
    const std::vector<Complex> zero(6);
    KalmanGain(k, zero.data());
    EXPECT_EQ(k.unitRe, before.unitRe);
    EXPECT_EQ(k.unitIm, before.unitIm);
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(k.diagFactor[j], (1.0 + PROCESS_NOISE) * before.diagFactor[j], 1e-14 * before.diagFactor[j]);
        EXPECT_EQ(k.gainRe[j], 0.0);
        EXPECT_EQ(k.gainIm[j], 0.0);
    }
}

TEST(KalmanUpdate, WeightsMoveByTheScaledGainTimesTheError)
{
    struct Case {
        Complex error;
    } cases[] = {{{0.0, 0.0}}, {{0.01, 0.0}}, {{-0.02, 0.005}}};
    const std::vector<Complex> u = {{0.3, 0.1}, {-0.2, 0.4}, {0.1, -0.1}, {0.05, 0.0}};
    for (const Case& c : cases) {
        KalmanState k;
        InitKalman(k, 4);
        std::vector<Complex> weights = {{0.1, 0.0}, {0.0, 0.2}, {-0.1, 0.1}, {0.3, -0.3}};
        const std::vector<Complex> before = weights;
        Complex e = c.error;
        UpdateWeights(k, u.data(), weights.data(), e);
        EXPECT_DOUBLE_EQ(e.re, c.error.re * k.gainScale);
        EXPECT_DOUBLE_EQ(e.im, c.error.im * k.gainScale);
        for (int i = 0; i < 4; ++i) {
            const C expected = C(before[i].re, before[i].im) + C(e.re, e.im) * C(k.gainRe[i], k.gainIm[i]);
            EXPECT_NEAR(weights[i].re, expected.real(), 1e-15);
            EXPECT_NEAR(weights[i].im, expected.imag(), 1e-15);
        }
        EXPECT_NE(k.diagFactor[0], 1.0) << "U and D are updated even with a zero error";
    }
}

TEST(KalmanUpdate, RepeatedRegressorSettlesWhereShrinkingAndInflationBalance)
{
    KalmanState k;
    InitKalman(k, 3);
    const std::vector<Complex> u = {{1, 0}, {0, 0}, {0, 0}};
    double previous = k.diagFactor[0];
    for (int step = 0; step < 4000; ++step) {
        KalmanGain(k, u.data());
        EXPECT_LE(k.diagFactor[0], previous * (1 + 1e-12));
        previous = k.diagFactor[0];
    }
    // Fixed point: D = (1+q) D (qa + R) / (a(1+q)) with a = D + R, i.e. D = (qa + R)(D)/a → qa + R = a.
    const double a = MEASUREMENT_NOISE / (1 - PROCESS_NOISE);
    EXPECT_NEAR(k.diagFactor[0], a - MEASUREMENT_NOISE, 1e-9);
    ResetCovariance(k);
    EXPECT_EQ(k.diagFactor[0], 1.0);
}

// Long runs of the fast update (row by row up to span 64, column pairs above)
// and the plain recipe (KalmanGainPlain) on the same inputs, compared with ==:
// any change of summation order or operation shows up in the last bit.
TEST(KalmanUpdate, FastUpdateIsBitIdenticalToTheColumnByColumnForm)
{
    const std::uint32_t seed = 77;
    std::printf("bit-exact run seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> resetChance(0, 99);
    for (int span : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 29, 31, 33, 64, 130, 768}) {
        SCOPED_TRACE(span);
        KalmanState fast;
        InitKalman(fast, span);
        KalmanState plain = fast;
        std::vector<Complex> u(static_cast<std::size_t>(span));
        std::vector<Complex> fastWeights(u.size()), plainWeights(u.size());
        const int steps = span >= 768 ? 60 : 400;
        for (int step = 0; step < steps; ++step) {
            // A sliding window with fresh entries, occasionally a zero or a huge
            // entry, and resets as the receiver does twice per block.
            for (int i = span - 1; i > 0; --i)
                u[static_cast<std::size_t>(i)] = u[static_cast<std::size_t>(i - 1)];
            const double scale = step % 37 == 5 ? 0.0 : (step % 53 == 7 ? 1e3 : 0.3);
            u[0] = {scale * normal(random), scale * normal(random)};
            if (step % 29 == 3)
                u[static_cast<std::size_t>(step % span)] = {normal(random), -normal(random)};
            if (resetChance(random) < 2) {
                ResetCovariance(fast);
                ResetCovariance(plain);
            }
            Complex fastError{0.1 * normal(random), 0.1 * normal(random)};
            Complex plainError = fastError;
            UpdateWeights(fast, u.data(), fastWeights.data(), fastError);
            UpdateWeightsPlain(plain, u.data(), plainWeights.data(), plainError);
            ASSERT_NO_FATAL_FAILURE(
                ExpectSameBits(fast, fastWeights, fastError, plain, plainWeights, plainError, step));
        }
        // The run must have moved the factors away from the identity, or the
        // comparison proved little.
        if (span > 1) {
            EXPECT_NE(fast.unitRe[0], 0.0);
        }
    }
}

// The update split over threads against the same update in one thread and
// against the plain recipe, every field compared with == after every step: spans that are and are not
// multiples of four and eight, bands of every kind (the last one short, a
// thread count that leaves the first band eight rows), resets in between.
TEST(KalmanUpdate, SplitOverThreadsIsBitIdenticalToOneThread)
{
    const std::uint32_t seed = 91;
    std::printf("split run seed %u\n", seed);
    struct Case {
        int span;
        int threads;
    } cases[] = {{16, 2}, {29, 3}, {64, 2}, {99, 2}, {150, 4}, {245, 2}, {299, 3}, {388, 2}, {768, 2}};
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE("span " + std::to_string(c.span) + " threads " + std::to_string(c.threads));
        KalmanState one;
        InitKalman(one, c.span);
        KalmanState split = one, plain = one;
        KalmanThreads team;
        InitKalmanThreads(team, c.threads, c.span);
        ASSERT_EQ(team.threads, c.threads);
        // Every entry live from the start, so that every band has work in every step.
        std::vector<Complex> u(static_cast<std::size_t>(c.span));
        for (Complex& x : u)
            x = {0.3 * normal(random), 0.3 * normal(random)};
        std::vector<Complex> oneWeights(u.size()), splitWeights(u.size()), plainWeights(u.size());
        const int steps = c.span >= 768 ? 40 : 150;
        for (int step = 0; step < steps; ++step) {
            for (int i = c.span - 1; i > 0; --i)
                u[static_cast<std::size_t>(i)] = u[static_cast<std::size_t>(i - 1)];
            u[0] = {0.3 * normal(random), 0.3 * normal(random)};
            if (step % 61 == 60) {
                ResetCovariance(one);
                ResetCovariance(split);
                ResetCovariance(plain);
            }
            Complex oneError{0.1 * normal(random), 0.1 * normal(random)};
            Complex splitError = oneError, plainError = oneError;
            UpdateWeights(one, u.data(), oneWeights.data(), oneError);
            SplitKalmanGain(team, split, u.data());
            ApplyKalmanGain(split, splitWeights.data(), splitError);
            UpdateWeightsPlain(plain, u.data(), plainWeights.data(), plainError);
            ASSERT_NO_FATAL_FAILURE(ExpectSameBits(split, splitWeights, splitError, one, oneWeights, oneError, step));
            ASSERT_NO_FATAL_FAILURE(
                ExpectSameBits(split, splitWeights, splitError, plain, plainWeights, plainError, step));
        }
        // The last band's rows moved too, or the comparison proved little there.
        EXPECT_NE(split.unitRe[UnitColumnStart(c.span - 1) + static_cast<std::size_t>(c.span) - 2], 0.0);
    }
}

// Column ranges start at multiples of eight, hold at least eight columns and
// cover every column once; two threads split at two thirds of the span.
TEST(KalmanUpdate, ThreadsShareTheColumns)
{
    struct Case {
        int span;
        int threads;
        int expectedThreads;
        int expectedSecond;  // where the second range starts
    } cases[] = {{16, 2, 2, 8},    {16, 3, 2, 8},    {29, 8, 3, 8},    {245, 2, 2, 160},
                 {299, 2, 2, 200}, {299, 3, 3, 120}, {768, 2, 2, 512}, {768, 7, 7, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE("span " + std::to_string(c.span) + " threads " + std::to_string(c.threads));
        KalmanThreads team;
        InitKalmanThreads(team, c.threads, c.span);
        ASSERT_EQ(team.threads, c.expectedThreads);
        ASSERT_EQ(team.columnStart.size(), static_cast<std::size_t>(c.expectedThreads) + 1);
        EXPECT_EQ(team.columnStart.front(), 0);
        EXPECT_EQ(team.columnStart[1], c.expectedSecond);
        EXPECT_EQ(team.columnStart.back(), c.span);
        for (int t = 0; t < team.threads; ++t) {
            const int first = team.columnStart[static_cast<std::size_t>(t)];
            EXPECT_EQ(first % 8, 0) << t;
            EXPECT_GE(team.columnStart[static_cast<std::size_t>(t) + 1] - first, 8) << t;
        }
    }
}
