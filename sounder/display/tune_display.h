#pragma once

#include <cstdint>

#include "sounder/display/picture.h"

// The tune display: a red strip chart of the Doppler value, two rows per
// hertz (row 35 is 0 Hz, positive upwards), one column per block, scrolling
// once full.
inline constexpr int TUNE_PLOT_WIDTH = 70;
inline constexpr int TUNE_PLOT_HEIGHT = 70;
inline constexpr PictureColor TUNE_RED = 0xFFFF0000u;  // (255, 0, 0)

struct TuneDisplay {
    std::int32_t tuneColumn = 0;  // blocks drawn, 0..70 (70 once scrolling)
    float tuneLastY = 0.0f;       // row of the previous point; not limited to the area
};

void InitTuneDisplay(TuneDisplay& display);

// One block with v = ⌊2 × Doppler in Hz⌋: a segment from the previous point
// to row 35 - v one column on; from the 69th block on, drawn from 67 to 68
// and then scrolled one pixel left. Shows the picture.
void DrawTuneDisplay(TuneDisplay& display, Picture& tunePlot, std::int32_t v);
