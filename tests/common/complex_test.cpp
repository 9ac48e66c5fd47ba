/*
 * Checks that Add, Sub, Power and MulConj match their componentwise formulas and std::norm over a
 * few operand pairs, and that PI is the double nearest π while PI_EXTENDED only lies within 1e-15
 * of the long double π.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "common/complex.h"
#include "common/pi.h"

namespace {

TEST(ComplexHelpers, AddSubPowerAgreeWithTheirDefinitions)
{
    const Complex cases[][2] = {{{1.5, -2.0}, {0.25, 4.0}}, {{0.0, 0.0}, {-3.0, 0.5}}, {{1e-3, 7.0}, {1e-3, 7.0}}};
    for (const auto& c : cases) {
        const Complex a = c[0], b = c[1];
        EXPECT_EQ(Add(a, b), (Complex{a.re + b.re, a.im + b.im}));
        EXPECT_EQ(Sub(a, b), (Complex{a.re - b.re, a.im - b.im}));
        EXPECT_EQ(Sub(Add(a, b), b), a);
        EXPECT_DOUBLE_EQ(Power(a), std::norm(std::complex<double>(a.re, a.im)));
        // |a b̄|² = |a|² |b|²
        EXPECT_NEAR(Power(MulConj(a, b)), Power(a) * Power(b), 1e-12 * (1 + Power(a) * Power(b)));
    }
    // 3 − 4i gives 9 + 16 = 25, which is exact in a double, so plain equality is used here.
    EXPECT_EQ(Power({3.0, -4.0}), 25.0);
}

TEST(Pi, TheDoubleIsTheNearestDoubleAndTheOneTheBeaconUsedToCompute)
{
    EXPECT_EQ(PI, std::numbers::pi);
    EXPECT_EQ(PI, 4.0 * std::atan(1.0));
    // The extended constant is the 16-digit decimal, not π to long double precision.
    EXPECT_NE(PI_EXTENDED, std::numbers::pi_v<long double>);
    EXPECT_LT(std::fabs(PI_EXTENDED - std::numbers::pi_v<long double>), 1e-15L);
}

}  // namespace
