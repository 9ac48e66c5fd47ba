/*
 * Tests the Doppler plot through a Rig that pairs a fresh DopplerDisplay with a plot Picture of
 * the plot's size and feeds it one value per block through DrawDopplerDisplay. The tests cover the
 * mapping from scaled Doppler values to rows, the halving fade of older columns, summing several
 * blocks into one column when the time scale is above one, the clamping of a time scale below one,
 * and scrolling once columns reach the right edge.
 */
#include <gtest/gtest.h>

#include "display_fixtures.h"
#include "sounder/display/doppler_display.h"

namespace {

const PictureColor WHITE = MakeColor(255, 255, 255);
const PictureColor BLACK = MakeColor(0, 0, 0);

struct Rig {
    DopplerDisplay display;
    Picture plot;
    Rig()
    {
        InitDopplerDisplay(display);
        InitPicture(plot, DOPPLER_PLOT_WIDTH, DOPPLER_PLOT_HEIGHT);
    }
    // With the default timeScale of 1, each call draws its own column, starting at column 1.
    void Block(std::int32_t v, std::int32_t timeScale = 1) { DrawDopplerDisplay(display, plot, v, timeScale); }
};

}  // namespace

// The row is 35 − v, clamped to 0..69: v = 36 gives −1 and clamps to 0, and v = −35 gives 70 and
// clamps to 69. INT32_MIN and INT32_MAX must clamp as well, although 35 − v no longer fits in 32
// bits for them.
TEST(DopplerDisplay, RowsAreThirdsOfAHertzAroundRow35)
{
    // v = ⌊3 × Doppler⌋: +10 Hz on row 5, -10 Hz on row 65, +1 Hz received offset reads -1 Hz → row 38.
    const std::pair<std::int32_t, int> cases[] = {{0, 35},     {30, 5},         {-30, 65},     {-3, 38},  {-1, 36},
                                                  {35, 0},     {36, 0},         {-34, 69},     {-35, 69}, {1000, 0},
                                                  {-1000, 69}, {INT32_MIN, 69}, {INT32_MAX, 0}};
    for (auto [v, row] : cases)
        EXPECT_EQ(DopplerRow(v), row) << v;
}

TEST(DopplerDisplay, OldHitsFadeByHalfEachColumn)
{
    Rig rig;
    rig.Block(0);  // row 35
    for (int block = 2; block <= 5; ++block)
        rig.Block(30);                           // row 5
    const int fade[] = {0, 128, 191, 223, 239};  // 255 - 255/2^n, ties to even (127.5 -> 128)
    for (int x = 1; x <= 5; ++x) {
        EXPECT_EQ(GetPixel(rig.plot, x, 35), MakeColor(fade[x - 1], fade[x - 1], fade[x - 1])) << x;
        EXPECT_EQ(GetPixel(rig.plot, x, 5), x == 1 ? WHITE : BLACK) << x;
        // Column 1 has every row white except the black hit on row 35. Later columns lose two
        // rows: the black hit on row 5 and the grey faded row 35.
        EXPECT_EQ(RowsOf(rig.plot, x, WHITE).size(), x == 1 ? 69u : 68u) << x;
    }
    // Column 5 shows 1/16 (grey 239), while the stored value is already 1/32, halved once more
    // after that column was drawn.
    EXPECT_EQ(rig.display.dopplerHistogram[35], 1.0f / 32.0f);
    // Column 0 keeps the button-face colour that InitPicture gave it.
    EXPECT_EQ(RowsOf(rig.plot, 0, TEST_BUTTON_FACE).size(), 70u) << "column 0 is never drawn directly";
    EXPECT_TRUE(rig.plot.dirty);
}

TEST(DopplerDisplay, TimeScaleSumsBlocksIntoAColumn)
{
    Rig rig;
    rig.Block(0, 2);
    // With timeScale 2, the first block only adds to the column: nothing is drawn yet, but the
    // plot is still marked dirty.
    EXPECT_EQ(PixelsNot(rig.plot, TEST_BUTTON_FACE).size(), 0u);
    EXPECT_TRUE(rig.plot.dirty) << "shown every block";
    rig.Block(0, 2);
    EXPECT_EQ(GetPixel(rig.plot, 1, 35), BLACK) << "hit in every block of the column";
    rig.Block(0, 2);
    rig.Block(3, 2);
    // Row 35: 1 left after halving + 1 = 2 of 2 → black; row 32: 1 of 2 → 127.5 → 128.
    EXPECT_EQ(GetPixel(rig.plot, 2, 35), BLACK);
    EXPECT_EQ(GetPixel(rig.plot, 2, 32), MakeColor(128, 128, 128));
    // Four blocks at scale 2 make two finished columns.
    EXPECT_EQ(rig.display.dopplerColumn, 2);
}

TEST(DopplerDisplay, TimeScaleBelowOneIsSetToOne)
{
    for (std::int32_t t : {0, -1, -4}) {
        Rig rig;
        std::int32_t timeScale = t;
        // timeScale is passed by reference: values of 0 or below are written back as 1, so a
        // single block draws a whole column. A valid 3 is left unchanged.
        DrawDopplerDisplay(rig.display, rig.plot, 0, timeScale);
        EXPECT_EQ(timeScale, 1) << t;
        EXPECT_EQ(GetPixel(rig.plot, 1, 35), BLACK) << t;
    }
    Rig rig;
    std::int32_t timeScale = 3;
    DrawDopplerDisplay(rig.display, rig.plot, 0, timeScale);
    EXPECT_EQ(timeScale, 3);
}

TEST(DopplerDisplay, ColumnsFillThenScrollLeavingTheRightEdge)
{
    Rig rig;
    // Each block lands on its own row, block % 70, so the row read back from a column identifies
    // the block that drew it.
    auto rowOf = [](int block) { return block % 70; };
    for (int block = 1; block <= 519; ++block) {
        // DOPPLER_ZERO_ROW − row is the v that DopplerRow maps back to that row.
        rig.Block(DOPPLER_ZERO_ROW - rowOf(block));
        if (block == 516) {
            for (int x = 1; x <= 516; ++x)
                ASSERT_EQ(GetPixel(rig.plot, x, rowOf(x)), BLACK) << x;
        }
        if (block == 517) {
            EXPECT_EQ(GetPixel(rig.plot, 516, rowOf(517)), BLACK) << "drawn over the 516th";
        }
        if (block == 518) {
            // Columns 1..518 move to 0..517: the newest column lands on 515 and
            // 516, 517 take the never-drawn columns 517, 518.
            EXPECT_EQ(GetPixel(rig.plot, 515, rowOf(518)), BLACK);
            EXPECT_EQ(GetPixel(rig.plot, 514, rowOf(515)), BLACK);
            EXPECT_EQ(GetPixel(rig.plot, 0, rowOf(1)), BLACK);
        }
    }
    // After scrolling, columns 516 to 519 hold only button face, so a strip at the right edge
    // stays undrawn.
    for (int x : {516, 517, 518, 519})
        EXPECT_EQ(RowsOf(rig.plot, x, TEST_BUTTON_FACE).size(), 70u) << x;
    // Block 519 lands on column 515 again, and the whole plot shifted one more column left.
    EXPECT_EQ(GetPixel(rig.plot, 515, rowOf(519)), BLACK);
    EXPECT_EQ(GetPixel(rig.plot, 514, rowOf(518)), BLACK);
    EXPECT_EQ(rig.display.dopplerColumn, 518);
}
