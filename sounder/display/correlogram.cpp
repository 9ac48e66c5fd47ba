#include "sounder/display/correlogram.h"

#include <algorithm>
#include <cmath>

namespace {

const PictureFont LABEL_FONT{"Times New Roman", 8};

constexpr int COLUMN_PAIRS = 96;   // pixel pairs per column: two rows per lag step
constexpr int MARKER_OFFSET = 47;  // lag steps below the marker in the column
constexpr int LABEL_SPACING = 64;  // columns between time labels
constexpr int SCROLL_START = 518;  // from this column on the picture scrolls
constexpr int LAST_COLUMN_X = 516;

void DrawLabel(Picture& timeAxis, int x, const LocalClock& clock)
{
    DrawText(timeAxis, x, 10, FormatClockTime(ReadLocalClock(clock)), LABEL_FONT);
}

void DrawColumn(Picture& correlogram, int x, const float* history, std::int32_t marker)
{
    for (int i = 0; i < COLUMN_PAIRS; ++i) {
        const int j = CORRELATION_LAGS + i + marker - MARKER_OFFSET;
        // Two rows per lag: a is the lag itself, b the half-way level to the next lag.
        const double a = std::nearbyint(static_cast<double>(history[j]));
        const double b = std::nearbyint((a + static_cast<double>(history[j + 1])) / 2.0);
        SetPixel(correlogram, x, CORRELOGRAM_HEIGHT - 2 * i, GreyLevel(a));
        SetPixel(correlogram, x, CORRELOGRAM_HEIGHT - 1 - 2 * i, GreyLevel(b));
    }
}

void DrawCorrelationPlot(CorrelogramDisplay& display, Picture& plot, const float* lagMagnitude)
{
    for (int i = 0; i < CORRELATION_LAGS; ++i)
        display.trace[i] = {i, RoundToPixel(57.0 - 1000.0 * static_cast<double>(lagMagnitude[i]))};
    FillPicture(plot);
    DrawPolyline(plot, display.trace, CORRELATION_LAGS, TRACE_BLUE);
    ShowPicture(plot);
}

}  // namespace

void InitCorrelogramDisplay(CorrelogramDisplay& display) { display = CorrelogramDisplay{}; }

void DrawTimeAxis(CorrelogramDisplay& display, Picture& timeAxis, std::int32_t c, const LocalClock& clock)
{
    if (c <= SCROLL_START - 1) {
        DrawLine(timeAxis, 0, 5, TIME_AXIS_WIDTH, 5, AXIS_GREY);
        for (int x = 0; x <= 512; x += LABEL_SPACING)
            DrawLine(timeAxis, x, 0, x, 5, AXIS_GREY);
        if (c % LABEL_SPACING == 0)
            DrawLabel(timeAxis, c - 18, clock);
    } else {
        ++display.timeAxisCount;
        if (display.timeAxisCount % LABEL_SPACING == 0) {
            DrawLine(timeAxis, 512, 0, 512, 5, AXIS_GREY);
            DrawLabel(timeAxis, 494, clock);
            display.timeAxisCount = 0;
        }
        // The right-most column keeps its content, which continues the axis line.
        CopyWithin(timeAxis, 1, 0, TIME_AXIS_WIDTH, TIME_AXIS_HEIGHT, 0, 0);
    }
    ShowPicture(timeAxis);
}

void DrawCorrelogram(CorrelogramDisplay& display, Picture& correlogram, Picture& timeAxis, Picture& correlationPlot,
                     const float* correlogramHistory, const float* lagMagnitude, std::int32_t timeScale,
                     std::int32_t correlationMarker, const LocalClock& clock)
{
    const std::int32_t blocksPerColumn = std::max<std::int32_t>(1, timeScale);
    const std::int32_t marker = std::clamp(correlationMarker, MIN_CORRELATION_MARKER, MAX_CORRELATION_MARKER);
    ++display.correlogramBlockCount;
    // At least, not only equal: a count left above a changed scale still draws.
    const bool columnDue = display.correlogramBlockCount >= blocksPerColumn;
    if (columnDue)
        DrawTimeAxis(display, timeAxis, display.correlogramColumn, clock);
    if (columnDue) {
        display.correlogramColumn = std::min(display.correlogramColumn + 1, SCROLL_START);
        display.correlogramBlockCount = 0;
        const int x = display.correlogramColumn < CORRELOGRAM_WIDTH ? display.correlogramColumn : LAST_COLUMN_X;
        DrawColumn(correlogram, x, correlogramHistory, marker);
        // Column 516 keeps its content: the source's column 517 lies beyond the picture.
        if (display.correlogramColumn > CORRELOGRAM_WIDTH)
            CopyWithin(correlogram, 1, 0, 518, CORRELOGRAM_HEIGHT, 0, 0);
    }
    ShowPicture(correlogram);
    DrawCorrelationPlot(display, correlationPlot, lagMagnitude);
}
