/*
 * Checks how each block's value is drawn on the tune plot as a red line segment. Each
 * DrawTuneDisplay call joins the previous point to a new one a column on, at row 35 − v. It clips
 * what falls off the plot and scrolls once the line reaches the last columns. Rig pairs a freshly
 * initialised TuneDisplay with a blank picture, so every test starts its line at (0, 0).
 */
#include <gtest/gtest.h>

#include <climits>

#include "display_fixtures.h"
#include "sounder/display/tune_display.h"

namespace {

struct Rig {
    TuneDisplay display;
    Picture plot;
    Rig()
    {
        InitTuneDisplay(display);
        InitPicture(plot, TUNE_PLOT_WIDTH, TUNE_PLOT_HEIGHT);
    }
    // The display keeps tuneColumn and tuneLastY between calls, so the order of Block calls is the
    // order of the line's points.
    void Block(std::int32_t v) { DrawTuneDisplay(display, plot, v); }
};

}  // namespace

TEST(TuneDisplay, FirstSegmentStartsAtTheTopLeftCorner)
{
    Rig rig;
    rig.Block(0);  // (0, 0) -> (1, 35): steep, rows 0..34
    PixelSet expected;
    // A steep segment puts half its rows in each column. Its end row 35 is not painted, since a
    // segment paints its start and not its end.
    for (int y = 0; y <= 17; ++y)
        expected.insert({0, y});
    for (int y = 18; y <= 34; ++y)
        expected.insert({1, y});
    EXPECT_EQ(PixelsOf(rig.plot, TUNE_RED), expected);
    // Every pixel that is not the segment still shows the button face, so nothing else was drawn.
    EXPECT_EQ(PixelsNot(rig.plot, TEST_BUTTON_FACE), expected);
    EXPECT_TRUE(rig.plot.dirty);
    EXPECT_EQ(rig.display.tuneLastY, 35.0f);
}

TEST(TuneDisplay, RowIs35MinusV)
{
    // v = ⌊2 × Doppler⌋: 0 Hz → 35, -0.3 Hz → v -1 → 36, +7.5 Hz → v 15 → 20.
    const std::pair<std::int32_t, int> cases[] = {{0, 35}, {-1, 36}, {15, 20}, {35, 0}, {-34, 69}};
    for (auto [v, row] : cases) {
        Rig rig;
        // The first call draws the steep segment from the corner, so the row is read from the
        // second, flat one.
        rig.Block(v);
        rig.Block(v);  // a flat segment: the single pixel (1, row)
        EXPECT_EQ(RowsOf(rig.plot, 1, TUNE_RED).count(row), 1u) << v;
        EXPECT_EQ(rig.display.tuneLastY, static_cast<float>(row));
    }
}

TEST(TuneDisplay, LastColumnsAndScrolling)
{
    Rig rig;
    for (int block = 1; block <= 66; ++block)
        rig.Block(0);
    // Segment k runs from column k − 1 to k and paints only its start, so after the 66th (65 → 66)
    // column 66 is still empty.
    for (int x = 1; x <= 65; ++x)
        ASSERT_EQ(GetPixel(rig.plot, x, 35), TUNE_RED) << x;
    EXPECT_NE(GetPixel(rig.plot, 66, 35), TUNE_RED);
    // The 67th and 68th blocks both draw from 67 to 68, without scrolling.
    rig.Block(0);
    rig.Block(0);
    EXPECT_EQ(GetPixel(rig.plot, 67, 35), TUNE_RED);
    EXPECT_NE(GetPixel(rig.plot, 66, 35), TUNE_RED);
    // Column 0 still holds the first segment's top pixel, so nothing has scrolled yet.
    EXPECT_EQ(GetPixel(rig.plot, 0, 0), TUNE_RED);
    // The 69th draws from 67 to 68 and then scrolls: the newest segment is at 66.
    rig.Block(0);
    for (int x = 0; x <= 64; ++x)
        EXPECT_EQ(GetPixel(rig.plot, x, 35), TUNE_RED) << x;
    EXPECT_NE(GetPixel(rig.plot, 65, 35), TUNE_RED);
    EXPECT_EQ(GetPixel(rig.plot, 66, 35), TUNE_RED);
    for (int x = 67; x <= 69; ++x)
        EXPECT_NE(GetPixel(rig.plot, x, 35), TUNE_RED) << x;
    EXPECT_EQ(RowsOf(rig.plot, 0, TUNE_RED),
              (std::set<int>{18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}))
        << "the first segment's second column moved to 0";
    rig.Block(0);
    rig.Block(0);
    EXPECT_EQ(rig.display.tuneColumn, 70);
}

TEST(TuneDisplay, ValuesOffTheAreaDrawTheirInsidePart)
{
    Rig rig;
    rig.Block(0);
    // 35 − 45 = −10 lies above the plot, and only the inside part of the segment is drawn,
    // reaching row 0 in column 2.
    rig.Block(45);  // (1, 35) -> (2, -10)
    EXPECT_EQ(RowsOf(rig.plot, 1, TUNE_RED).count(35), 1u);
    EXPECT_EQ(RowsOf(rig.plot, 2, TUNE_RED).count(0), 1u);
    rig.Block(INT32_MIN);  // (2, far below) -> far off; column 2 inside is still drawn top to bottom
    EXPECT_EQ(RowsOf(rig.plot, 2, TUNE_RED).size(), 70u);
    rig.Block(INT32_MAX);
    // The extreme values still advance the column by one each, from 2 to 4.
    EXPECT_EQ(rig.display.tuneColumn, 4);
}
