#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "kalman_update.h"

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
            const C expected = C(before[i].re, before[i].im) +
                               C(e.re, e.im) * C(k.gainRe[i], k.gainIm[i]);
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
