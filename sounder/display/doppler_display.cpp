#include "sounder/display/doppler_display.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int SCROLL_START = 518;
constexpr int LAST_COLUMN_X = 516;

void DrawColumn(DopplerDisplay& display, Picture& dopplerPlot, int x, std::int32_t timeScale)
{
    for (int j = 0; j < DOPPLER_ROWS; ++j) {
        // A row hit in every block of the column is black; 255 × count / T per hit share.
        SetPixel(dopplerPlot, x, j,
                 GreyLevel(255.0 - 255.0 * static_cast<double>(display.dopplerHistogram[j]) / timeScale));
        display.dopplerHistogram[j] /= 2.0f;
    }
}

}  // namespace

void InitDopplerDisplay(DopplerDisplay& display) { display = DopplerDisplay{}; }

int DopplerRow(std::int32_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{DOPPLER_ZERO_ROW} - v, 0, DOPPLER_ROWS - 1));
}

void DrawDopplerDisplay(DopplerDisplay& display, Picture& dopplerPlot, std::int32_t v, std::int32_t& timeScale)
{
    if (timeScale < 1)
        timeScale = 1;
    display.dopplerHistogram[DopplerRow(v)] += 1.0f;
    ++display.dopplerBlockCount;
    // At least, not only equal: a count left above a changed scale still draws.
    if (display.dopplerBlockCount >= timeScale) {
        display.dopplerColumn = std::min(display.dopplerColumn + 1, SCROLL_START);
        display.dopplerBlockCount = 0;
        const int x = display.dopplerColumn < 517 ? display.dopplerColumn : LAST_COLUMN_X;
        DrawColumn(display, dopplerPlot, x, timeScale);
        // Columns 1..518 move to 0..517; 518 and 519 are never drawn.
        if (display.dopplerColumn > 517)
            CopyWithin(dopplerPlot, 1, 0, 518, DOPPLER_PLOT_HEIGHT, 0, 0);
    }
    ShowPicture(dopplerPlot);
}
