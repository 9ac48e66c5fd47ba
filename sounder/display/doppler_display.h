#pragma once

#include <cstdint>

#include "sounder/display/picture.h"

// The Doppler display: one grey column per time step, one row per third of a
// hertz (row 35 is 0 Hz, positive upwards); a row darkens with the blocks
// whose measurement fell on it and fades by half every column.
inline constexpr int DOPPLER_PLOT_WIDTH = 520;
inline constexpr int DOPPLER_PLOT_HEIGHT = 70;
inline constexpr int DOPPLER_ROWS = 70;
inline constexpr int DOPPLER_ZERO_ROW = 35;

struct DopplerDisplay {
    float dopplerHistogram[71] = {};     // hits per row, halved every column; entry 70 unused
    std::int32_t dopplerBlockCount = 0;  // blocks since the last column, 0..T-1
    std::int32_t dopplerColumn = 0;      // columns drawn, 0..518 (518 once scrolling)
};

void InitDopplerDisplay(DopplerDisplay& display);

// The row of a Doppler value v in thirds of a hertz: 35 - v, limited to 0..69.
int DopplerRow(std::int32_t v);

// One block: counts v (thirds of a hertz, rounded down) in its row and draws
// a column every timeScale-th block at x = column (at most 516), scrolling
// from the 518th column on; shows the picture. A timeScale below 1 is set to
// 1 (the shared time-scale factor is corrected for the whole receiver).
void DrawDopplerDisplay(DopplerDisplay& display, Picture& dopplerPlot, std::int32_t v, std::int32_t& timeScale);
