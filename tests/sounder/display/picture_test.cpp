/*
 * Tests the Picture pixel buffer: creation and size limits, colour and grey-level conversion with
 * clamping and ties-to-even rounding, clipped pixel writes, exact integer line drawing, polylines,
 * fills, overlapping block copies, opaque text cells, the dirty flag and PNG output. Line drawing
 * is checked three ways: by hand-written cases for every direction, by random lines against the
 * independent ReferenceLine rule and against the same line drawn backwards, and by far-off
 * endpoints compared with a larger picture seen through a window. Expected colours rely on the
 * desktop defaults set by the global GUI test environment.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "display_fixtures.h"
#include "sounder/display/picture.h"

namespace {

// INK differs from both desktop defaults, so any pixel of this colour was drawn by the call under
// test.
constexpr PictureColor INK = 0xFF102030u;

// Uses EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function. A failed
// init is reported and the test goes on.
Picture NewPicture(int width, int height)
{
    Picture p;
    EXPECT_TRUE(InitPicture(p, width, height));
    return p;
}

// The pixels a line lights, by a second, plainer rule: along the major axis,
// step t lights the pixel whose distance to the exact line, measured across,
// is below half a pixel, or exactly half a pixel on the smaller side.
PixelSet ReferenceLine(int x0, int y0, int x1, int y1, int width, int height)
{
    PixelSet lit;
    const long dx = x1 - x0, dy = y1 - y0;
    const bool flat = std::labs(dx) >= std::labs(dy);
    // n is the step count along the major axis. Since t runs from 0 to n − 1, the start is lit and
    // the end left out, and a single point (n = 0) lights nothing.
    const long n = flat ? std::labs(dx) : std::labs(dy);
    for (long t = 0; t < n; ++t) {
        // The exact minor offset is at most the coordinate span of the random lines (60), so
        // candidates from −200 to 200 always include the nearest one.
        for (long c = -200; c <= 200; ++c) {
            // Along the minor axis: exact offset t·d/n against candidate c, all scaled by n.
            const long along = flat ? dy : dx;
            const long diff = n * c - t * along;  // n × (candidate − exact)
            // Example for 0,0 → 4,1 at t = 2, where the exact y is 0.5: c = 0 gives diff = −2 and
            // 2·2 == 4 with diff < 0, so it is lit; c = 1 gives diff = +2, so it is not. The tie
            // therefore goes to the smaller coordinate.
            const bool nearest = 2 * std::labs(diff) < n || (2 * std::labs(diff) == n && diff < 0);
            if (!nearest)
                continue;
            const long x = flat ? x0 + (dx > 0 ? t : -t) : x0 + c;
            const long y = flat ? y0 + c : y0 + (dy > 0 ? t : -t);
            // Only pixels inside the picture are kept, so the reference also models the clipping
            // of the drawing code.
            if (x >= 0 && y >= 0 && x < width && y < height)
                lit.insert({static_cast<int>(x), static_cast<int>(y)});
        }
    }
    return lit;
}

}  // namespace

TEST(Picture, NewPictureIsButtonFaceWithDesktopColours)
{
    const Picture p = NewPicture(7, 3);
    EXPECT_EQ(p.width, 7);
    EXPECT_EQ(p.height, 3);
    EXPECT_EQ(p.pixels.size(), 21u);
    // A new picture is entirely button face, with foreground and background taken from the desktop
    // defaults, and it is not yet dirty.
    EXPECT_EQ(PixelsNot(p, TEST_BUTTON_FACE).size(), 0u);
    EXPECT_EQ(p.foreground, TEST_WINDOW_TEXT);
    EXPECT_EQ(p.background, TEST_BUTTON_FACE);
    EXPECT_FALSE(p.dirty);
}

TEST(Picture, BadSizesAreRefusedAndGiveOnePixel)
{
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-3, 4}, {4097, 1}}) {
        Picture p;
        // InitPicture refuses each size but still leaves a 1×1 picture with one pixel, instead of
        // an empty one.
        EXPECT_FALSE(InitPicture(p, w, h)) << w << "x" << h;
        EXPECT_EQ(p.width, 1);
        EXPECT_EQ(p.height, 1);
        EXPECT_EQ(p.pixels.size(), 1u);
    }
}

TEST(Picture, ColoursClampEachComponent)
{
    struct Case {
        std::int64_t r, g, b;
        int er, eg, eb;
    };
    const Case cases[] = {{0, 0, 255, 0, 0, 255},
                          {-1, 256, 128, 0, 255, 128},
                          {-300, 300, 7, 0, 255, 7},
                          {1LL << 40, -(1LL << 40), 255, 255, 0, 255}};
    for (const Case& c : cases) {
        const PictureColor col = MakeColor(c.r, c.g, c.b);
        EXPECT_EQ(RedOf(col), c.er);
        EXPECT_EQ(GreenOf(col), c.eg);
        EXPECT_EQ(BlueOf(col), c.eb);
        EXPECT_EQ(col >> 24, 0xFFu);
    }
}

TEST(Picture, GreyLevelsRoundTiesToEvenThenClamp)
{
    // Rounding comes before the clamp: 255.5 rounds to even 256 and only then clamps to 255, while
    // 254.5 rounds down to 254. NaN gives 0.
    const std::pair<double, int> cases[] = {{127.5, 128}, {128.5, 128}, {0.5, 0},     {1.5, 2},
                                            {-0.5, 0},    {-300.0, 0},  {300.0, 255}, {254.5, 254},
                                            {255.5, 255}, {1e30, 255},  {-1e30, 0},   {std::nan(""), 0}};
    for (auto [v, g] : cases)
        EXPECT_EQ(GreyLevel(v), MakeColor(g, g, g)) << v;
}

TEST(Picture, PixelConversions)
{
    // RoundToPixel rounds ties to even, saturates at ±2^30, and sends NaN to the lower bound.
    // FloorToInt32 rounds toward minus infinity and saturates at the int32 limits.
    EXPECT_EQ(RoundToPixel(2.5), 2);
    EXPECT_EQ(RoundToPixel(3.5), 4);
    EXPECT_EQ(RoundToPixel(-2.5), -2);
    EXPECT_EQ(RoundToPixel(1e300), 1 << 30);
    EXPECT_EQ(RoundToPixel(-1e300), -(1 << 30));
    EXPECT_EQ(RoundToPixel(std::nan("")), -(1 << 30));
    EXPECT_EQ(FloorToInt32(-0.2), -1);
    EXPECT_EQ(FloorToInt32(0.6), 0);
    EXPECT_EQ(FloorToInt32(-0.6), -1);
    EXPECT_EQ(FloorToInt32(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(FloorToInt32(-1e20), std::numeric_limits<std::int32_t>::min());
}

TEST(Picture, SetPixelOutsideIsCutOff)
{
    Picture p = NewPicture(4, 3);
    // Writes just outside each edge and at ±2^30 are all dropped without touching the picture.
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {1 << 30, 1}, {-(1 << 30), 1}})
        SetPixel(p, x, y, INK);
    EXPECT_EQ(PixelsOf(p, INK).size(), 0u);
    SetPixel(p, 3, 2, INK);
    EXPECT_EQ(PixelsOf(p, INK), (PixelSet{{3, 2}}));
    // Reading outside the picture gives 0, which no colour made by MakeColor can equal, since
    // those carry alpha 0xFF.
    EXPECT_EQ(GetPixel(p, 4, 2), 0u);
}

// Each line exact to the pixel: start drawn, end left out, ties on the
// smaller side (upper pixel of a flat line, left pixel of a steep one).
TEST(Picture, LinesAreExactInEveryDirection)
{
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
        PixelSet pixels;
    };
    // In "flat right down", x = 2 has exact y 0.5, a tie, so the upper pixel (2,0) is lit. "flat
    // left up" is the same segment drawn backwards and lights (2,0) for that tie too; only the
    // left-out end differs, (4,1) against (0,0).
    const Case cases[] = {
        {"horizontal right", 0, 0, 4, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"horizontal left", 4, 0, 0, 0, {{4, 0}, {3, 0}, {2, 0}, {1, 0}}},
        {"vertical down", 2, 1, 2, 4, {{2, 1}, {2, 2}, {2, 3}}},
        {"vertical up", 2, 4, 2, 1, {{2, 4}, {2, 3}, {2, 2}}},
        {"diagonal down right", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"diagonal down left", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
        {"diagonal up left", 3, 3, 0, 0, {{3, 3}, {2, 2}, {1, 1}}},
        {"diagonal up right", 0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}}},
        {"flat right down", 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"flat left up", 4, 1, 0, 0, {{4, 1}, {3, 1}, {2, 0}, {1, 0}}},
        {"flat right up", 0, 1, 4, 0, {{0, 1}, {1, 1}, {2, 0}, {3, 0}}},
        {"flat left down", 4, 0, 0, 1, {{4, 0}, {3, 0}, {2, 0}, {1, 1}}},
        {"steep down right", 0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},
        {"steep up left", 1, 4, 0, 0, {{1, 4}, {1, 3}, {0, 2}, {0, 1}}},
        {"steep down left", 1, 0, 0, 4, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
        {"steep up right", 0, 4, 1, 0, {{0, 4}, {0, 3}, {0, 2}, {1, 1}}},
        {"flat without ties", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {"flat without ties back", 5, 2, 0, 0, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}}},
        {"steep without ties", 0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {"a point", 3, 3, 3, 3, {}},
    };
    // Each case gets a fresh 8×8 picture, so pixels cannot carry over from earlier cases.
    for (const Case& c : cases) {
        Picture p = NewPicture(8, 8);
        DrawLine(p, c.x0, c.y0, c.x1, c.y1, INK);
        EXPECT_EQ(PixelsOf(p, INK), c.pixels) << c.what;
        EXPECT_EQ(PixelsNot(p, TEST_BUTTON_FACE), c.pixels) << c.what << ": nothing else is touched";
    }
}

TEST(Picture, LinesMatchThePlainRuleAndBothDirections)
{
    const unsigned seed = 20240611;
    // The fixed seed is printed with the output, so a failing run's lines can be regenerated.
    std::printf("line seed %u\n", seed);
    std::mt19937 random(seed);
    // Coordinates reach past the 30×20 picture on every side, so clipping at all four edges is
    // exercised.
    std::uniform_int_distribution<int> coordinate(-15, 45);
    for (int n = 0; n < 2000; ++n) {
        const int x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random), y1 = coordinate(random);
        Picture forward = NewPicture(30, 20);
        Picture backward = NewPicture(30, 20);
        DrawLine(forward, x0, y0, x1, y1, INK);
        DrawLine(backward, x1, y1, x0, y0, INK);
        const PixelSet f = PixelsOf(forward, INK);
        ASSERT_EQ(f, ReferenceLine(x0, y0, x1, y1, 30, 20)) << x0 << "," << y0 << " -> " << x1 << "," << y1;
        // The same pixels both ways, apart from the end point each leaves out.
        PixelSet fWithEnds = f, bWithEnds = PixelsOf(backward, INK);
        // Each direction leaves out its own end point. Adding the missing end where it lies inside
        // the picture, and only for a segment of nonzero length since a point draws nothing, makes
        // the two sets comparable.
        if (x1 >= 0 && x1 < 30 && y1 >= 0 && y1 < 20 && (x0 != x1 || y0 != y1))
            fWithEnds.insert({x1, y1});
        if (x0 >= 0 && x0 < 30 && y0 >= 0 && y0 < 20 && (x0 != x1 || y0 != y1))
            bWithEnds.insert({x0, y0});
        ASSERT_EQ(fWithEnds, bWithEnds) << x0 << "," << y0 << " -> " << x1 << "," << y1;
    }
}

TEST(Picture, LinesFromFarOutsideDrawTheirInsidePart)
{
    // The same line on a picture three times as large, seen through a window,
    // lights the same pixels as on the small picture.
    const int lines[][4] = {{-40, -7, 50, 23}, {5, -30, 2, 40}, {-100, 9, 100, 0}, {25, 25, -5, -5}};
    for (const auto& l : lines) {
        Picture small = NewPicture(20, 20);
        Picture large = NewPicture(60, 60);
        DrawLine(small, l[0], l[1], l[2], l[3], INK);
        // Shifting by 20 on a 60×60 picture centres the small picture's window, so any difference
        // between the two can only come from clipping at the small picture's edges.
        DrawLine(large, l[0] + 20, l[1] + 20, l[2] + 20, l[3] + 20, INK);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(GetPixel(small, x, y), GetPixel(large, x + 20, y + 20)) << x << "," << y;
    }
    // Ends far beyond the int range of any area still give the exact inside part.
    Picture p = NewPicture(10, 10);
    // The vertical span here is 4·10^9, which does not fit in 32 bits, yet all 10 rows of column 5
    // must be lit.
    DrawLine(p, 5, -2000000000, 5, 2000000000, INK);
    EXPECT_EQ(RowsOf(p, 5, INK).size(), 10u);
    Picture d = NewPicture(10, 10);
    // The slope is exactly 1, so only the pixels (k, k) on the diagonal are lit.
    DrawLine(d, -1000000000, -1000000000, 1000000000, 1000000000, INK);
    PixelSet diagonal;
    for (int k = 0; k < 10; ++k)
        diagonal.insert({k, k});
    EXPECT_EQ(PixelsOf(d, INK), diagonal);
}

TEST(Picture, PolylineJoinsSegmentsAndLeavesOutTheLastPoint)
{
    Picture p = NewPicture(10, 10);
    const PicturePoint points[] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
    EXPECT_TRUE(DrawPolyline(p, points, 4, INK));
    // Each segment leaves out its end, which the next segment draws as its start, so corners
    // appear once. The final point (1,4) is left out.
    EXPECT_EQ(PixelsOf(p, INK), (PixelSet{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {3, 4}, {2, 4}}));
}

TEST(Picture, PolylineRefusesBadCounts)
{
    std::vector<PicturePoint> points(MAX_POLYLINE_POINTS + 1);
    for (int i = 0; i <= MAX_POLYLINE_POINTS; ++i)
        points[i] = {i % 7, i % 5};
    // Counts below 2 or above MAX_POLYLINE_POINTS are refused, as is a null array, and a refused
    // call draws nothing.
    for (int count : {-1, 0, 1, MAX_POLYLINE_POINTS + 1}) {
        Picture p = NewPicture(8, 8);
        EXPECT_FALSE(DrawPolyline(p, points.data(), count, INK)) << count;
        EXPECT_EQ(PixelsOf(p, INK).size(), 0u) << count;
    }
    Picture p = NewPicture(8, 8);
    EXPECT_FALSE(DrawPolyline(p, nullptr, 3, INK));
    EXPECT_TRUE(DrawPolyline(p, points.data(), MAX_POLYLINE_POINTS, INK));
    EXPECT_GT(PixelsOf(p, INK).size(), 0u);
}

TEST(Picture, FillUsesTheBackgroundColour)
{
    Picture p = NewPicture(5, 4);
    SetPixel(p, 2, 2, INK);
    p.background = 0xFF000000u;
    // FillPicture reads the background field at the time of the call, and it overwrites the ink
    // pixel as well.
    FillPicture(p);
    EXPECT_EQ(PixelsOf(p, 0xFF000000u).size(), 20u);
}

TEST(Picture, CopyWithinKeepsWhatTheSourceCannotBring)
{
    struct Case {
        const char* what;
        int sx, sy, w, h, dx, dy;
    };
    const Case cases[] = {
        {"scroll left, source beyond the right edge", 1, 0, 6, 3, 0, 0},
        {"shift right over itself", 0, 0, 5, 3, 2, 0},
        {"shift down over itself", 0, 0, 5, 3, 0, 1},
        {"shift up, source beyond the bottom", 0, 1, 5, 3, 0, 0},
        {"source left of the picture", -2, 0, 4, 3, 0, 0},
        {"destination beyond the right edge", 0, 0, 5, 3, 3, 0},
        {"inner block diagonally", 0, 0, 2, 2, 2, 1},
        {"empty rectangle", 0, 0, 0, 3, 1, 0},
        {"negative size", 0, 0, -2, -2, 1, 1},
        {"far away", 1 << 30, 0, 5, 3, 0, 0},
    };
    for (const Case& c : cases) {
        Picture p = NewPicture(5, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                SetPixel(p, x, y, 0xFF000000u | static_cast<PictureColor>(x << 8 | y));
        const Picture before = p;
        // The expected result is computed from the unchanged copy "before", so overlapping copies
        // must act as if read from a snapshot. For example, in "shift right over itself" pixel
        // (4,0) must receive the old (2,0), not the value already copied onto (2,0).
        CopyWithin(p, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const long u = static_cast<long>(x) - c.dx, v = static_cast<long>(y) - c.dy;
                const long srcX = c.sx + u, srcY = c.sy + v;
                const bool copied =
                    u >= 0 && v >= 0 && u < c.w && v < c.h && srcX >= 0 && srcY >= 0 && srcX < 5 && srcY < 3;
                const PictureColor expected =
                    copied ? GetPixel(before, static_cast<int>(srcX), static_cast<int>(srcY)) : GetPixel(before, x, y);
                EXPECT_EQ(GetPixel(p, x, y), expected) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(Picture, TextFillsItsCellFromTheGivenTopLeft)
{
    Picture one = NewPicture(1, 1);
    ASSERT_TRUE(DrawText(one, 0, 0, "", PictureFont{}));  // installs the font substitutions
    EXPECT_EQ(QFontInfo(QFont("Times New Roman")).family(), "Liberation Serif");

    Picture p = NewPicture(80, 24);
    p.background = 0xFFFFFF00u;
    p.foreground = 0xFF0000FFu;
    // The text draws as a cell with the top-left corner at (5,3).
    ASSERT_TRUE(DrawText(p, 5, 3, "12:34:56", PictureFont{}));
    const PixelSet changed = PixelsNot(p, TEST_BUTTON_FACE);
    ASSERT_FALSE(changed.empty());
    // right and bottom track the furthest changed pixel, giving the extent of the drawn cell.
    int right = 0, bottom = 0;
    for (auto [x, y] : changed) {
        EXPECT_GE(x, 5);
        EXPECT_GE(y, 3);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
        const PictureColor c = GetPixel(p, x, y);
        // Each changed pixel takes one of the picture's two colours, so the text is drawn without
        // blending.
        EXPECT_TRUE(c == p.background || c == p.foreground) << x << "," << y;
    }
    // An opaque cell: its top-left pixel is background; the text itself is in
    // the foreground colour; an 8-point font at 96 dpi is a little over ten rows.
    EXPECT_EQ(GetPixel(p, 5, 3), p.background);
    EXPECT_GT(PixelsOf(p, p.foreground).size(), 30u);
    EXPECT_GE(bottom - 3 + 1, 10);
    EXPECT_LE(bottom - 3 + 1, 14);
    EXPECT_GT(right - 5 + 1, 30);  // eight characters
    // Every pixel of the bounding box must differ from button face, so the cell is a solid
    // rectangle.
    for (int y = 3; y <= bottom; ++y)
        for (int x = 5; x <= right; ++x)
            EXPECT_NE(GetPixel(p, x, y), TEST_BUTTON_FACE) << "the cell is filled at " << x << "," << y;
}

TEST(Picture, TextStartingLeftOfThePictureShowsItsRightPart)
{
    Picture whole = NewPicture(80, 24);
    Picture cut = NewPicture(62, 24);
    ASSERT_TRUE(DrawText(whole, 0, 10, "00:00:00", PictureFont{}));
    ASSERT_TRUE(DrawText(cut, -18, 10, "00:00:00", PictureFont{}));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 62; ++x)
            ASSERT_EQ(GetPixel(cut, x, y), GetPixel(whole, x + 18, y)) << x << "," << y;
}

TEST(Picture, ShowMarksForRepaint)
{
    Picture p = NewPicture(2, 2);
    // ShowPicture sets the dirty flag that a new picture starts without.
    ShowPicture(p);
    EXPECT_TRUE(p.dirty);
}

TEST(Picture, PngRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Picture p = NewPicture(6, 4);
    SetPixel(p, 1, 2, MakeColor(10, 200, 30));
    SetPixel(p, 5, 3, MakeColor(255, 0, 255));
    const std::string path = dir.filePath("p.png").toStdString();
    std::string error;
    ASSERT_TRUE(SavePng(p, path, error)) << error;
    const QImage back(QString::fromStdString(path));
    ASSERT_EQ(back.width(), 6);
    ASSERT_EQ(back.height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(back.pixel(x, y), GetPixel(p, x, y)) << x << "," << y;
}

TEST(Picture, PngFailureNamesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Picture p = NewPicture(3, 3);
    std::string error;
    // The missing parent directories make the save fail.
    const std::string missingDir = dir.filePath("no/such/dir/p.png").toStdString();
    EXPECT_FALSE(SavePng(p, missingDir, error));
    // The error text must contain the full path that was passed in.
    EXPECT_NE(error.find(missingDir), std::string::npos) << error;
}
