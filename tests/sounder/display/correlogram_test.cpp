/*
 * Exercises DrawCorrelogram, which each block turns a history of grey levels into a correlogram
 * column, keeps a clock-labelled time axis and redraws the correlation plot from per-lag
 * magnitudes. Rig holds the display state, three pictures, zeroed level and magnitude arrays, and
 * a clock that advances one second per read. Each Block call is therefore one block, and
 * clockReads counts the labels drawn. RecordingClock tests check the time of day derived from a
 * recording's start and the number of blocks drawn, and how LocalSecondsOfDay behaves across time
 * zones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "sounder/display/correlogram.h"
#include "display_fixtures.h"

namespace {

const PictureColor WHITE = MakeColor(255, 255, 255);
const PictureColor BLACK = MakeColor(0, 0, 0);
// Half-way pixels blend 0 and 255 to 127.5, which ties to even as 128.
const PictureColor GREY_128 = MakeColor(128, 128, 128);

// A clock that ticks one second each time it is read, from 12:00:00.
ClockTime TickingClock(const void* context)
{
    // The context is the Rig's int counter. LocalClock hands it over as const void*, so the const
    // is cast away in order to count reads.
    int& reads = *static_cast<int*>(const_cast<void*>(context));
    const int s = reads++;
    // The hour is always 12; read 65, for example, gives 12:01:05.
    return {12, s / 60 % 60, s % 60};
}

struct Rig {
    CorrelogramDisplay display;
    Picture correlogram, timeAxis, plot;
    float history[CORRELOGRAM_HISTORY_LENGTH] = {};
    float magnitude[CORRELATION_LAGS] = {};
    int clockReads = 0;
    LocalClock clock{TickingClock, &clockReads};

    Rig()
    {
        InitCorrelogramDisplay(display);
        InitPicture(correlogram, CORRELOGRAM_WIDTH, CORRELOGRAM_HEIGHT);
        InitPicture(timeAxis, TIME_AXIS_WIDTH, TIME_AXIS_HEIGHT);
        InitPicture(plot, CORRELATION_PLOT_WIDTH, CORRELATION_PLOT_HEIGHT);
    }
    // Fills every entry but the last, which keeps its initial 0.
    void SetLevels(float level) { std::fill(history, history + CORRELOGRAM_HISTORY_LENGTH - 1, level); }
    void Block(std::int32_t timeScale = 1, std::int32_t marker = 0)
    {
        DrawCorrelogram(display, correlogram, timeAxis, plot, history, magnitude, timeScale, marker, clock);
    }
};

// Both ends are included, so Range(1, 191) is 191 rows.
std::set<int> Range(int first, int last)
{
    std::set<int> rows;
    for (int r = first; r <= last; ++r)
        rows.insert(r);
    return rows;
}

// A fresh time-axis strip with only the given labels drawn, for comparing rows 10 and below.
Picture LabelStrip(std::initializer_list<std::pair<int, std::string>> labels)
{
    // Drawn at row 10 with the display's font on a fresh picture, so rows 10 and below can be
    // compared pixel for pixel with the display's axis.
    Picture strip;
    InitPicture(strip, TIME_AXIS_WIDTH, TIME_AXIS_HEIGHT);
    for (const auto& [x, text] : labels)
        DrawText(strip, x, 10, text, PictureFont{"Times New Roman", 8});
    return strip;
}

}  // namespace

TEST(Correlogram, SilenceGivesAWhiteColumnAndAFlatTrace)
{
    Rig rig;
    rig.SetLevels(255.0f);  // level of m = 0
    rig.Block();
    // Rows 1..191: row 192 lies outside the area and row 0 is never drawn.
    EXPECT_EQ(RowsOf(rig.correlogram, 1, WHITE), Range(1, 191));
    // 191 pixels: the one new column, rows 1 to 191. Column 0 and row 0 stay button face.
    EXPECT_EQ(PixelsNot(rig.correlogram, TEST_BUTTON_FACE).size(), 191u) << "only column 1 is drawn";
    PixelSet trace;
    // Zero magnitude lies on row 57 for every x from 0 to 510.
    for (int x = 0; x <= 510; ++x)
        trace.insert({x, 57});
    EXPECT_EQ(PixelsOf(rig.plot, TRACE_BLUE), trace) << "the last point (511, 57) is left out";
    EXPECT_EQ(PixelsNot(rig.plot, TEST_BUTTON_FACE), trace);
    EXPECT_TRUE(rig.correlogram.dirty);
    EXPECT_TRUE(rig.plot.dirty);
    EXPECT_TRUE(rig.timeAxis.dirty);
}

TEST(Correlogram, LevelsBeyondTheGreyRangeAreClamped)
{
    // Levels are clamped to 0..255: −300 gives black, 300 gives white, and 127.5 rounds to 128.
    const std::pair<float, PictureColor> cases[] = {{-300.0f, BLACK}, {300.0f, WHITE}, {127.5f, GREY_128}};
    for (auto [level, colour] : cases) {
        Rig rig;
        rig.SetLevels(level);
        rig.Block();
        EXPECT_EQ(RowsOf(rig.correlogram, 1, colour), Range(1, 191)) << level;
    }
}

// One dark lag k in a white history: its a-pixel is black, the half-way
// pixels on either side are grey 128 (ties to even of 127.5).
TEST(Correlogram, MarkerChoosesTheLagWindow)
{
    struct Case {
        const char* what;
        std::int32_t marker;
        int darkIndex;
        std::set<int> blackRows, greyRows;
    };
    // The marker is first held to the range −5..512. History index i then sits at offset d = i −
    // 512 − marker and is drawn on row 98 − 2d. For marker 0, index 560 is d = 48, row 2, while
    // index 465 is d = −47, row 192, outside the area, so only half-way row 191 turns grey. For
    // marker 512, index 1072 is again d = 48.
    const Case cases[] = {
        {"marker 0, lag -47 = lag 465 of the block before last: only its half-way row shows", 0, 465, {}, {191}},
        {"marker 0, lag -1 = lag 511 of the block before last", 0, 511, {100}, {99, 101}},
        {"marker 0, lag 0 of the last block on the marker's rows 98/97", 0, 512, {98}, {97, 99}},
        {"marker 0, lag 48 of the last block at the top", 0, 560, {2}, {1, 3}},
        {"marker 0, lag 49 is beyond the window but feeds the top half-way row", 0, 561, {}, {1}},
        {"marker 512, lag 48 of the current block at the top", 512, 1072, {2}, {1, 3}},
        {"marker 512, lag 465 of the last block at the bottom", 512, 977, {}, {191}},
        {"marker -5, lag -52", -5, 460, {}, {191}},
        {"a marker above 512 is held at 512", 600, 1072, {2}, {1, 3}},
        {"a marker below -5 is held at -5", -100, 460, {}, {191}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.SetLevels(255.0f);
        rig.history[c.darkIndex] = 0.0f;
        rig.Block(1, c.marker);
        EXPECT_EQ(RowsOf(rig.correlogram, 1, BLACK), c.blackRows) << c.what;
        EXPECT_EQ(RowsOf(rig.correlogram, 1, GREY_128), c.greyRows) << c.what;
        // Every other drawn row stays white.
        EXPECT_EQ(RowsOf(rig.correlogram, 1, WHITE).size(), 191 - c.blackRows.size() - c.greyRows.size()) << c.what;
    }
}

TEST(Correlogram, ColumnsFillFromTheLeftThenScroll)
{
    Rig rig;
    // block % 250 keeps each level inside the grey range. While filling, block x lands in column
    // x, so grey(x) is that column's expected colour.
    auto level = [](int block) { return static_cast<float>(block % 250); };
    auto columnOf = [&](int x) { return GetPixel(rig.correlogram, x, 100); };
    auto grey = [&](int block) { return GreyLevel(level(block)); };
    for (int block = 1; block <= 519; ++block) {
        rig.SetLevels(level(block));
        rig.Block();
        if (block == 1) {
            EXPECT_EQ(columnOf(1), grey(1));
            EXPECT_EQ(columnOf(0), TEST_BUTTON_FACE) << "column 0 is never drawn directly";
            EXPECT_EQ(columnOf(2), TEST_BUTTON_FACE);
        }
        // Blocks 1 to 516 fill columns 1 to 516 in order.
        if (block == 516) {
            for (int x = 1; x <= 516; ++x)
                ASSERT_EQ(columnOf(x), grey(x)) << x;
            EXPECT_EQ(columnOf(0), TEST_BUTTON_FACE);
        }
        // Block 517 reuses column 516 instead of scrolling.
        if (block == 517) {
            EXPECT_EQ(columnOf(516), grey(517)) << "the 517th column is drawn over the 516th";
            EXPECT_EQ(columnOf(515), grey(515));
            EXPECT_EQ(columnOf(0), TEST_BUTTON_FACE);
        }
        // From block 518 the picture moves one column left: block 517's column is dropped and
        // block 1's moves into column 0. The new column fills both 515 and 516.
        if (block == 518) {
            EXPECT_EQ(columnOf(516), grey(518)) << "column 516 keeps its content";
            EXPECT_EQ(columnOf(515), grey(518));
            EXPECT_EQ(columnOf(514), grey(515));
            EXPECT_EQ(columnOf(0), grey(1));
        }
        if (block == 519) {
            EXPECT_EQ(columnOf(516), grey(519));
            EXPECT_EQ(columnOf(515), grey(519));
            EXPECT_EQ(columnOf(514), grey(518));
            EXPECT_EQ(columnOf(513), grey(515));
            EXPECT_EQ(columnOf(0), grey(2));
        }
    }
    // The counter keeps rising while scrolling, even though new columns are still drawn at 516.
    EXPECT_EQ(rig.display.correlogramColumn, 518);
}

TEST(Correlogram, TimeScaleDrawsAColumnEveryTthBlock)
{
    // With factor 4 only every fourth block draws a column. The pictures are still marked dirty on
    // the other blocks, and the axis changes only when a column is drawn.
    Rig rig;
    rig.SetLevels(0.0f);
    for (int block = 1; block <= 3; ++block) {
        rig.Block(4);
        EXPECT_EQ(PixelsOf(rig.correlogram, BLACK).size(), 0u) << block;
        EXPECT_EQ(PixelsNot(rig.timeAxis, TEST_BUTTON_FACE).size(), 0u) << "the axis waits for the column";
        EXPECT_TRUE(rig.correlogram.dirty) << "shown every block";
        EXPECT_TRUE(rig.plot.dirty);
    }
    rig.Block(4);
    EXPECT_EQ(RowsOf(rig.correlogram, 1, BLACK).size(), 191u);
    // The block count returns to 0 once the column is drawn.
    EXPECT_EQ(rig.display.correlogramBlockCount, 0);
    EXPECT_EQ(rig.display.correlogramColumn, 1);
    EXPECT_GT(PixelsNot(rig.timeAxis, TEST_BUTTON_FACE).size(), 0u);
    for (int block = 5; block <= 8; ++block)
        rig.Block(4);
    EXPECT_EQ(RowsOf(rig.correlogram, 2, BLACK).size(), 191u);
    EXPECT_EQ(rig.display.correlogramColumn, 2);

    Rig low;  // a factor below 1 counts as 1
    low.SetLevels(0.0f);
    low.Block(0);
    low.Block(-3);
    // Factors 0 and −3 each draw a column, so two blocks reach column 2.
    EXPECT_EQ(low.display.correlogramColumn, 2);
}

TEST(Correlogram, TimeAxisWhileFilling)
{
    Rig rig;
    rig.SetLevels(255.0f);
    rig.Block();
    // Axis line: row 5, columns 0..534; ticks rows 0..4 every 64 columns up to 512.
    const PixelSet axis = PixelsOf(rig.timeAxis, AXIS_GREY);
    for (int x = 0; x < TIME_AXIS_WIDTH; ++x) {
        EXPECT_TRUE(axis.count({x, 5})) << x;
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(axis.count({x, y}) == 1, x % 64 == 0 && x <= 512) << x << "," << y;
    }
    // The first label starts at -18 and shows only its right part.
    const Picture first = LabelStrip({{-18, "12:00:00"}});
    for (int y = 10; y < TIME_AXIS_HEIGHT; ++y)
        for (int x = 0; x < TIME_AXIS_WIDTH; ++x)
            ASSERT_EQ(GetPixel(rig.timeAxis, x, y), GetPixel(first, x, y)) << x << "," << y;
    // A label is drawn 18 pixels left of its tick at c, where c is one less than the column. Block
    // 1 is c = 0, with its label at −18; block 65 is c = 64, with its label at 46, which is the
    // clock's second read.
    for (int block = 2; block <= 65; ++block)
        rig.Block();
    // The next label, read from the clock again, at column 64 - 18.
    EXPECT_EQ(rig.clockReads, 2);
    const Picture two = LabelStrip({{-18, "12:00:00"}, {46, "12:00:01"}});
    for (int y = 10; y < TIME_AXIS_HEIGHT; ++y)
        for (int x = 0; x < TIME_AXIS_WIDTH; ++x)
            ASSERT_EQ(GetPixel(rig.timeAxis, x, y), GetPixel(two, x, y)) << x << "," << y;
}

TEST(Correlogram, TimeAxisWhileScrolling)
{
    Rig rig;
    rig.SetLevels(255.0f);
    // Labels at c = 0, 64, ..., 512 while filling (9 reads); the axis scrolls
    // from the 519th column (c = 518) on and labels every 64th scrolled column.
    for (int block = 1; block <= 518 + 63; ++block)
        rig.Block();
    EXPECT_EQ(rig.clockReads, 9);
    EXPECT_EQ(rig.display.timeAxisCount, 63);
    // This block completes the 64th scrolled column, so timeAxisCount wraps to 0 and the tenth
    // label is read.
    rig.Block();
    EXPECT_EQ(rig.clockReads, 10);
    EXPECT_EQ(rig.display.timeAxisCount, 0);
    // Tick and label drawn at 512 and 494, then scrolled one pixel left.
    for (int y = 0; y < 5; ++y) {
        // Drawn at column 512, the tick now sits at 511 after the one-pixel scroll.
        EXPECT_EQ(GetPixel(rig.timeAxis, 511, y), AXIS_GREY) << y;
        EXPECT_EQ(GetPixel(rig.timeAxis, 512, y), TEST_BUTTON_FACE) << y;
    }
    const Picture label = LabelStrip({{493, "12:00:09"}});
    // Compared only up to column 533, because column 534 keeps its content rather than scrolling.
    for (int y = 10; y < TIME_AXIS_HEIGHT; ++y)
        for (int x = 493; x < TIME_AXIS_WIDTH - 1; ++x)
            ASSERT_EQ(GetPixel(rig.timeAxis, x, y), GetPixel(label, x, y)) << x << "," << y;
    // The axis line runs on through the kept right-most column.
    for (int x = 0; x < TIME_AXIS_WIDTH; ++x)
        EXPECT_EQ(GetPixel(rig.timeAxis, x, 5), AXIS_GREY) << x;
}

TEST(Correlogram, CorrelationPlotTraceIsRedrawnEachBlock)
{
    // The plot row is 57 − 1000 m, so 0.01 is row 47 and 0.02 is row 37.
    Rig rig;
    rig.SetLevels(255.0f);
    rig.magnitude[300] = 0.01f;
    rig.Block();
    rig.magnitude[300] = 0.0f;
    rig.magnitude[100] = 0.02f;  // y = 57 - 20 = 37
    rig.Block();
    // The earlier peak at lag 300 no longer shows; only the flat row 57 remains there.
    EXPECT_EQ(RowsOf(rig.plot, 300, TRACE_BLUE), (std::set<int>{57})) << "the old trace is gone";
    // (99,57) -> (100,37): steep, the half-way row 47 goes to the left pixel.
    EXPECT_EQ(RowsOf(rig.plot, 99, TRACE_BLUE), Range(47, 57));
    EXPECT_EQ(RowsOf(rig.plot, 100, TRACE_BLUE), Range(37, 47));
    // The falling side mirrors the rising side: rows 48 to 57 at x 101.
    EXPECT_EQ(RowsOf(rig.plot, 101, TRACE_BLUE), Range(48, 57));
    EXPECT_EQ(RowsOf(rig.plot, 102, TRACE_BLUE), (std::set<int>{57}));

    rig.magnitude[100] = 0.1f;  // y = -43: off the top, the inside part is drawn
    rig.Block();
    // The line from (99, 57) to (100, −43) splits at its half-way row 7: x 99 takes rows 7 to 57
    // and x 100 takes the clipped rows 0 to 7.
    EXPECT_EQ(RowsOf(rig.plot, 99, TRACE_BLUE), Range(7, 57));
    EXPECT_EQ(RowsOf(rig.plot, 100, TRACE_BLUE), Range(0, 7));
    EXPECT_EQ(RowsOf(rig.plot, 101, TRACE_BLUE), Range(8, 57));
}

TEST(RecordingClock, ReadsTheRecordingsTimeAtTheEndOfTheBlockBeingDrawn)
{
    struct Case {
        double start;  // [s] after midnight
        std::int64_t blocksDrawn;
        const char* label;
    };
    // 1024 samples at 9600 Hz: a block is 0.10667 s; block n ends (n + 1) blocks in.
    const Case cases[] = {
        {0, 0, "00:00:00"},      {0, 9, "00:00:01"},  // 1.067 s
        {0, 8, "00:00:00"},                           // 0.960 s
        {49530, 64, "13:45:36"},                      // 6.933 s after 13:45:30
        {86395, 56, "00:00:01"},                      // 6.080 s after 23:59:55: the next day
        {0, 33760, "01:00:01"},                       // 3601.1 s
    };
    for (const Case& c : cases) {
        std::int64_t blocks = c.blocksDrawn;
        // Worked: a start of 49530 s is 13:45:30, and 64 blocks give 65 × 0.10667 = 6.933 s, so
        // 13:45:36. Because 0.960 s shows 00:00:00, part seconds are dropped rather than rounded.
        const RecordingClock recording{c.start, 1024.0 / 9600.0, &blocks};
        EXPECT_EQ(FormatClockTime(ReadLocalClock(RecordingLocalClock(recording))), c.label) << c.blocksDrawn;
    }
}

// LocalSecondsOfDay takes milliseconds since the Unix epoch. TZ is set through setenv and tzset so
// the local zone is known, and it is removed at the end.
TEST(RecordingClock, LocalTimeOfDayOfAUtcInstant)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-12-13T13:45:30.250Z, and a second before the epoch.
    EXPECT_DOUBLE_EQ(LocalSecondsOfDay(1797169530250), 13 * 3600 + 45 * 60 + 30.25);
    // −1000 ms is one second before midnight, so an instant before the epoch wraps into the
    // previous day's 86399 rather than going negative.
    EXPECT_DOUBLE_EQ(LocalSecondsOfDay(-1000), 86399.0);
    EXPECT_DOUBLE_EQ(LocalSecondsOfDay(-250), 86399.75);
    ::setenv("TZ", "CET-1", 1);  // one hour east of UTC, no summer time
    ::tzset();
    EXPECT_DOUBLE_EQ(LocalSecondsOfDay(1797169530250), 14 * 3600 + 45 * 60 + 30.25);
    ::unsetenv("TZ");
    ::tzset();
}
