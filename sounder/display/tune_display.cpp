#include "sounder/display/tune_display.h"

#include <algorithm>

namespace {
constexpr int LAST_SEGMENT_START = 67;
constexpr std::int64_t ROW_LIMIT = 1 << 30;  // far outside the area; keeps lines in int range
}  // namespace

void InitTuneDisplay(TuneDisplay& display) { display = TuneDisplay{}; }

void DrawTuneDisplay(TuneDisplay& display, Picture& tunePlot, std::int32_t v)
{
    const auto y = static_cast<std::int32_t>(std::clamp<std::int64_t>(35 - std::int64_t{v}, -ROW_LIMIT, ROW_LIMIT));
    display.tuneColumn = std::min(display.tuneColumn + 1, TUNE_PLOT_WIDTH);
    // tuneLastY always holds a whole row number.
    const int lastY = static_cast<int>(display.tuneLastY);
    if (display.tuneColumn < LAST_SEGMENT_START)
        DrawLine(tunePlot, display.tuneColumn - 1, lastY, display.tuneColumn, y, TUNE_RED);
    else
        DrawLine(tunePlot, LAST_SEGMENT_START, lastY, LAST_SEGMENT_START + 1, y, TUNE_RED);
    display.tuneLastY = static_cast<float>(y);
    // Columns 1..69 move to 0..68; column 69 keeps its content.
    if (display.tuneColumn > 68)
        CopyWithin(tunePlot, 1, 0, 69, TUNE_PLOT_HEIGHT, 0, 0);
    ShowPicture(tunePlot);
}
