/*
 * Drives DrawReceiverDisplays with one BlockDisplayInput per call and checks the six pictures kept
 * in ReceiverDisplays. Block owns the arrays the input points into, and Rig owns the displays,
 * operator switches, time scale and a clock, so each Draw is one received block. The tests cover
 * the pictures' starting sizes and states, and one block marking every picture dirty while raising
 * a time scale below 1. They also cover how Doppler values map to rows and which source the DFE
 * switch gives the constellation. The last is a long two-path scene whose pictures are saved as
 * PNG files.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sounder/display/block_displays.h"
#include "display_fixtures.h"

namespace {

const PictureColor BLACK = MakeColor(0, 0, 0);

// Returns 09:30:00 whatever the context, so every time-axis label drawn in these tests is the
// same.
ClockTime FixedClock(const void*) { return {9, 30, 0}; }

// The arrays one block's displays read, all quiet (levels of no correlation).
struct Block {
    // Every level starts at 255. Only the last entry is changed, to 0; the correlogram tests'
    // SetLevels also leaves that entry out of the levels it writes.
    std::vector<float> history = std::vector<float>(CORRELOGRAM_HISTORY_LENGTH, 255.0f);
    std::vector<float> magnitude = std::vector<float>(CORRELATION_LAGS, 0.0f);
    std::vector<Complex> signal = std::vector<Complex>(DISPLAY_SIGNAL_LENGTH);
    // 177 entries: entry 0, which is never drawn, then the 176 equaliser outputs at indices 1 to
    // 176.
    std::vector<Complex> equaliser = std::vector<Complex>(177);
    BlockDisplayInput input;
    Block()
    {
        history.back() = 0.0f;
        // The input holds raw pointers into this object's own vectors, so a copied Block would
        // still point into the original; each test keeps its Block in place.
        input.correlogramHistory = history.data();
        input.lagMagnitude = magnitude.data();
        input.displaySignal = signal.data();
        input.equaliserOutputs = equaliser.data();
    }
};

struct Rig {
    ReceiverDisplays displays;
    OperatorSwitches switches;
    // DrawReceiverDisplays can change this value: a factor below 1 comes back as 1 after the first
    // block.
    std::int32_t timeScale = 1;
    LocalClock clock{FixedClock, nullptr};
    Rig() { InitReceiverDisplays(displays); }
    void Draw(const Block& block) { DrawReceiverDisplays(displays, block.input, switches, timeScale, clock); }
};

}  // namespace

TEST(BlockDisplays, SixPicturesOfTheAreasSizes)
{
    Rig rig;
    struct Case {
        const Picture* picture;
        int width, height;
    };
    const ReceiverDisplays& d = rig.displays;
    // Expected width and height for each picture. Before any block, every pixel must still be the
    // button face and no picture may be marked dirty.
    const Case cases[] = {{&d.correlogram, 517, 192}, {&d.timeAxis, 535, 30}, {&d.correlationPlot, 518, 60},
                          {&d.dopplerPlot, 520, 70},  {&d.tunePlot, 70, 70},  {&d.constellation, 100, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.picture->width, c.width);
        EXPECT_EQ(c.picture->height, c.height);
        EXPECT_EQ(PixelsNot(*c.picture, TEST_BUTTON_FACE).size(), 0u) << c.width;
        EXPECT_FALSE(c.picture->dirty);
    }
    // Each display's running column, and the constellation's running scale, start from zero.
    EXPECT_EQ(d.correlogramState.correlogramColumn, 0);
    EXPECT_EQ(d.tuneState.tuneColumn, 0);
    EXPECT_EQ(d.dopplerState.dopplerColumn, 0);
    EXPECT_EQ(d.constellationState.constellationScale, 0.0);
}

TEST(BlockDisplays, OneBlockShowsEveryPictureAndCorrectsTheTimeScale)
{
    Rig rig;
    rig.timeScale = 0;
    Block block;
    rig.Draw(block);
    // The time scale of 0 has been raised to 1 by the draw.
    EXPECT_EQ(rig.timeScale, 1);
    const ReceiverDisplays& d = rig.displays;
    for (const Picture* p :
         {&d.correlogram, &d.timeAxis, &d.correlationPlot, &d.dopplerPlot, &d.tunePlot, &d.constellation})
        EXPECT_TRUE(p->dirty) << p->width;
    EXPECT_EQ(d.correlogramState.correlogramColumn, 1);
}

// The displays get ⌊2 × Doppler⌋ (tune) and ⌊3 × Doppler⌋ (Doppler display), rounded down.
TEST(BlockDisplays, DopplerValuesRoundDown)
{
    struct Case {
        double hz;
        int tuneRow, dopplerRow;
    };
    // Worked: 7.5 Hz gives tune row 35 − ⌊15⌋ = 20 and Doppler row 35 − ⌊22.5⌋ = 13. For −0.2 Hz,
    // ⌊−0.4⌋ and ⌊−0.6⌋ are both −1, giving row 36. For −20 Hz the tune row is 75, past the plot,
    // and the Doppler row would be 95 but is held at the bottom row, 69.
    const Case cases[] = {{0.0, 35, 35}, {0.2, 35, 35}, {-0.2, 36, 36}, {-0.3, 36, 36},
                          {7.5, 20, 13}, {11.7, 12, 0}, {-20.0, 75, 69}};
    for (const Case& c : cases) {
        Rig rig;
        Block block;
        block.input.displayDopplerHz = c.hz;
        rig.Draw(block);
        rig.Draw(block);  // a flat tune segment: the single pixel (1, row)
        EXPECT_EQ(rig.displays.tuneState.tuneLastY, static_cast<float>(c.tuneRow)) << c.hz;
        // tuneLastY keeps the unclamped row, so a row past the plot's height has no pixel to
        // check.
        if (c.tuneRow < TUNE_PLOT_HEIGHT) {
            EXPECT_EQ(GetPixel(rig.displays.tunePlot, 1, c.tuneRow), TUNE_RED) << c.hz;
        }
        // Column 1 of the Doppler display must hold exactly one black row, the one for this value.
        EXPECT_EQ(RowsOf(rig.displays.dopplerPlot, 1, BLACK), (std::set<int>{c.dopplerRow})) << c.hz;
    }
}

TEST(BlockDisplays, DfeSwitchChoosesTheConstellationsDataPoints)
{
    const double a = 0.5;
    Block block;
    // Preamble: 80 real +a symbols at every second sample from framePos. Data: 176 imaginary +a
    // symbols starting 160 samples later. The equaliser outputs are imaginary −a, so the two
    // sources land on opposite sides of the centre.
    block.input.framePos = 11;
    for (int k = 0; k < 80; ++k)
        block.signal[11 + 2 * k] = {a, 0.0};
    for (int k = 0; k < 176; ++k) {
        block.signal[11 + 160 + 2 * k] = {0.0, a};
        block.equaliser[1 + k] = {0.0, -a};
    }
    block.signal[11 + 160 + 2 * 176] = {-a, 0.0};  // first symbol of the next frame
    block.equaliser[0] = {-a, 0.0};                // not an output: never drawn

    // Rows where a point of magnitude a lies once the scale has settled.
    Rig off;
    // Drawn twice so the running scale, which restarts on the first block, has settled and
    // magnitude a lies 30 pixels from the centre (50, 50).
    off.Draw(block);
    off.Draw(block);
    EXPECT_EQ(GetPixel(off.displays.constellation, 80, 50), DATA_WHITE) << "display signal, imaginary to the right";
    EXPECT_EQ(GetPixel(off.displays.constellation, 20, 50), CONSTELLATION_BLACK);
    // With the switch off, 177 display-signal points are drawn. Real runs downwards, so the −a
    // real point after the data lies 30 rows above the centre.
    EXPECT_EQ(GetPixel(off.displays.constellation, 50, 20), DATA_WHITE) << "the 177th point is drawn";

    Rig on;
    on.switches.dfeEnabled = 1;
    on.Draw(block);
    on.Draw(block);
    EXPECT_EQ(GetPixel(on.displays.constellation, 20, 50), DATA_WHITE) << "equaliser outputs";
    EXPECT_EQ(GetPixel(on.displays.constellation, 80, 50), CONSTELLATION_BLACK);
    EXPECT_EQ(GetPixel(on.displays.constellation, 50, 20), CONSTELLATION_BLACK) << "entry 0 is not an output";
}

// A two-path channel seen for 600 blocks: a main path at lag 300 and a weaker
// one drifting 8 to 16 lags later; the Doppler value wanders round +1.5 Hz.
// The pictures are saved for looking at.
TEST(BlockDisplays, TwoPathSceneShowsBothPaths)
{
    // A fixed, printed seed, so the scene and its saved pictures repeat from run to run.
    const unsigned seed = 4285;
    std::printf("scene seed %u\n", seed);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);

    // Each lag gets half-normal noise of scale 0.004 plus triangular peaks three lags wide: 0.06
    // at lag 300, and 0.03 at the second path, which drifts with the block number.
    auto magnitudes = [&](int b, std::vector<float>& m) {
        const double second = 312.0 + 4.0 * std::sin(b / 40.0);
        for (int lag = 0; lag < CORRELATION_LAGS; ++lag) {
            const double d1 = std::abs(lag - 300.0), d2 = std::abs(lag - second);
            double v = 0.004 * std::abs(noise(random));
            v += d1 < 3.0 ? 0.06 * (1.0 - d1 / 3.0) : 0.0;
            v += d2 < 3.0 ? 0.03 * (1.0 - d2 / 3.0) : 0.0;
            m[lag] = static_cast<float>(v);
        }
    };
    Rig rig;
    rig.switches.correlationMarker = 300;
    Block block;
    block.input.framePos = 300;
    std::vector<float> levels(CORRELATION_LAGS);
    double hz = 0.0;
    for (int b = 1; b <= 600; ++b) {
        // The history as the frame search leaves it with time scale 1: three blocks of levels.
        std::copy(block.history.begin() + 512, block.history.begin() + 1536, block.history.begin());
        magnitudes(b, block.magnitude);
        // Level = 255 − 5000 m. The main peak 0.06 gives −45, which is clamped to black; the
        // second path's 0.03 gives 105.
        for (int lag = 0; lag < CORRELATION_LAGS; ++lag)
            block.history[1024 + lag] = static_cast<float>(std::nearbyint(255.0 - 5000.0 * block.magnitude[lag]));
        for (int k = 0; k < 80; ++k)
            block.signal[300 + 2 * k] = {(k % 31 < 16 ? 1.0 : -1.0) + 0.1 * noise(random), 0.1 * noise(random)};
        // A ±1 preamble in runs of 16 and 15 from lag 300 is written above. Then come 177 data
        // symbols from sample 460 on eight phases (k × 5 mod 8 times π/4), all with small noise.
        for (int k = 0; k <= 176; ++k) {
            const double angle = 3.141592653589793 / 4.0 * (k * 5 % 8);
            block.signal[460 + 2 * k] = {std::cos(angle) + 0.08 * noise(random),
                                         std::sin(angle) + 0.08 * noise(random)};
        }
        block.input.displayDopplerHz = hz;
        rig.Draw(block);
        // Set after drawing, so each block shows the previous block's value and the first block
        // shows 0.
        hz = 1.5 + 0.8 * std::sin(b / 30.0) + 0.3 * noise(random);
    }
    const ReceiverDisplays& d = rig.displays;
    // Newest column: the main path on the marker's rows 98/97, the second
    // (16 + 4 sin) lags later, two rows per lag higher; white away from both.
    const int x = 516;
    // The main path's level is clamped to black, so its red stays near 0.
    EXPECT_LT(RedOf(GetPixel(d.correlogram, x, 98)), 20);
    const double second = 312.0 + 4.0 * std::sin(599 / 40.0);
    // At b = 599, sin(14.975) ≈ 0.67, so the second path lies about 14.7 lags on. Rounded to 15,
    // that gives row 98 − 30 = 68.
    const int secondRow = 98 - 2 * static_cast<int>(std::lround(second - 300.0));
    EXPECT_LT(RedOf(GetPixel(d.correlogram, x, secondRow)), 160) << secondRow;
    // Rows 150 and 20 lie well away from both paths, so only the small noise reaches them and they
    // stay near white.
    EXPECT_GT(RedOf(GetPixel(d.correlogram, x, 150)), 200);
    EXPECT_GT(RedOf(GetPixel(d.correlogram, x, 20)), 200);
    // The main peak (m = 0.06) runs off the top of the correlation plot.
    EXPECT_EQ(GetPixel(d.correlationPlot, 300, 0), TRACE_BLUE);
    // The Doppler display's rows round +1.5 Hz (row 35 - 4) are dark somewhere
    // in the newest column (515 once the display scrolls).
    int darkest = 255;
    // +1.5 Hz is row 35 − ⌊4.5⌋ = 31. Rows 25 to 40 allow for the value's 0.8 Hz wander and its
    // noise.
    for (int row = 25; row <= 40; ++row)
        darkest = std::min(darkest, RedOf(GetPixel(d.dopplerPlot, 515, row)));
    EXPECT_LT(darkest, 64);

    const std::string dir = PICTURE_OUTPUT_DIR;
    // The directory is created if it is missing; a failed mkpath stops the test before any save.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const std::pair<const Picture*, const char*> files[] = {{&d.correlogram, "correlogram.png"},
                                                            {&d.timeAxis, "time_axis.png"},
                                                            {&d.correlationPlot, "correlation_plot.png"},
                                                            {&d.dopplerPlot, "doppler.png"},
                                                            {&d.tunePlot, "tune.png"},
                                                            {&d.constellation, "constellation.png"}};
    // Each file is tried in turn. A failed save reports its error text, and the remaining files
    // are still written.
    for (auto [picture, name] : files) {
        std::string error;
        EXPECT_TRUE(SavePng(*picture, dir + "/" + name, error)) << error;
    }
    std::printf("pictures in %s\n", dir.c_str());
}
