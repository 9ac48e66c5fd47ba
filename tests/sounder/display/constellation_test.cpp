#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sounder/display/constellation.h"
#include "display_fixtures.h"

namespace {

constexpr double A = 0.37;  // any symbol magnitude

struct Rig {
    ConstellationDisplay display;
    Picture picture;
    std::vector<Complex> signal = std::vector<Complex>(DISPLAY_SIGNAL_LENGTH);
    std::vector<Complex> data = std::vector<Complex>(176);
    Rig()
    {
        InitConstellationDisplay(display);
        InitPicture(picture, CONSTELLATION_SIZE, CONSTELLATION_SIZE);
    }
    void Block(int framePos) { DrawConstellation(display, picture, framePos, signal.data(), data.data(), 176, 1); }
    // Preamble ±A (real) from framePos, data all of magnitude A: afterwards the running scale is A.
    void Settle(int framePos)
    {
        for (int k = 0; k < 80; ++k)
            signal[framePos + 2 * k] = {k % 3 ? A : -A, 0.0};
        for (int k = 0; k < 176; ++k)
            data[k] = {A * std::cos(0.3 * k), A * std::sin(0.3 * k)};
        Block(framePos);
    }
};

}  // namespace

TEST(Constellation, EqualMagnitudesLieOnTheDotsAndTheCircle)
{
    Rig rig;
    rig.Settle(7);
    ASSERT_DOUBLE_EQ(rig.display.constellationScale, A);
    rig.Block(7);
    // Real ±A with the scale at A: radius 15 along y (real part downwards).
    EXPECT_EQ(PixelsOf(rig.picture, PREAMBLE_YELLOW), (PixelSet{{50, 35}, {50, 65}}));
    // Data: the scale restarts at 0, so the first points lie further out
    // (radius 60, 40, 34.3, ...) and the rest on radius 30.
    for (auto [x, y] : PixelsOf(rig.picture, DATA_WHITE)) {
        const double r = std::hypot(x - 50.0, y - 50.0);
        EXPECT_GE(r, 29.0) << x << "," << y;
        EXPECT_LE(r, 41.0) << x << "," << y;
    }
    for (int k = 20; k < 176; ++k) {
        const int x = 50 + static_cast<int>(std::nearbyint(30.0 * std::sin(0.3 * k)));
        const int y = 50 + static_cast<int>(std::nearbyint(30.0 * std::cos(0.3 * k)));
        EXPECT_EQ(GetPixel(rig.picture, x, y), DATA_WHITE) << k;
    }
    EXPECT_EQ(PixelsNot(rig.picture, CONSTELLATION_BLACK).size(), PixelsOf(rig.picture, DATA_WHITE).size() + 2)
        << "on black, nothing else";
    EXPECT_TRUE(rig.picture.dirty);
}

TEST(Constellation, RunningScaleRestartsForTheDataWithImaginaryAlongX)
{
    Rig rig;
    rig.Settle(0);
    for (Complex& z : rig.data)
        z = {0.0, A};
    rig.Block(0);
    // Scale A(1 - 2^-k): x = 50 + 30 / (1 - 2^-k) → 110 (cut off), 90, 84, 82, 81, 80, 80, ...
    EXPECT_EQ(PixelsOf(rig.picture, DATA_WHITE), (PixelSet{{90, 50}, {84, 50}, {82, 50}, {81, 50}, {80, 50}}));
}

TEST(Constellation, APointOfTwiceTheScaleLiesAtRadius20)
{
    Rig rig;
    rig.Settle(0);
    for (int k = 0; k < 80; ++k)
        rig.signal[2 * k] = {0.0, 0.0};
    rig.signal[0] = {2 * A, 0.0};  // scale first rises to 1.5 A: 2A × 30 / 1.5A / 2 = 20
    rig.Block(0);
    EXPECT_EQ(GetPixel(rig.picture, 50, 70), PREAMBLE_YELLOW);
    // The zero points that follow sit at the centre, the scale only halving.
    EXPECT_EQ(PixelsOf(rig.picture, PREAMBLE_YELLOW), (PixelSet{{50, 70}, {50, 50}}));
}

TEST(Constellation, ThePreambleIsReadFromTheFramePosition)
{
    Rig rig;
    rig.Settle(301);
    for (int i = 0; i < DISPLAY_SIGNAL_LENGTH; ++i)
        if (i < 301 || i > 301 + 158 || (i - 301) % 2)
            rig.signal[i] = {0.0, 5 * A};  // anything read from here would land off the dots
    rig.Block(301);
    EXPECT_EQ(PixelsOf(rig.picture, PREAMBLE_YELLOW), (PixelSet{{50, 35}, {50, 65}}));
}

TEST(Constellation, SilenceDrawsOnlyBlack)
{
    Rig rig;
    SetPixel(rig.picture, 3, 3, DATA_WHITE);
    rig.Block(0);
    EXPECT_EQ(PixelsNot(rig.picture, CONSTELLATION_BLACK).size(), 0u);
    EXPECT_EQ(rig.display.constellationScale, 0.0);
    EXPECT_EQ(rig.picture.background, CONSTELLATION_BLACK);
    EXPECT_EQ(rig.picture.foreground, CONSTELLATION_BLACK);
}
