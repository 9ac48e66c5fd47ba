#pragma once

#include <cstdint>

#include "sounder/display/local_clock.h"
#include "sounder/display/picture.h"

// The correl-o-gram (delay over time, scrolling right to left), its time axis
// and the correlation plot (magnitude over lag, redrawn every block).
inline constexpr int CORRELOGRAM_WIDTH = 517;
inline constexpr int CORRELOGRAM_HEIGHT = 192;
inline constexpr int TIME_AXIS_WIDTH = 535;
inline constexpr int TIME_AXIS_HEIGHT = 30;
inline constexpr int CORRELATION_PLOT_WIDTH = 518;
inline constexpr int CORRELATION_PLOT_HEIGHT = 60;

inline constexpr int CORRELATION_LAGS = 512;             // lags per block
inline constexpr int CORRELOGRAM_HISTORY_LENGTH = 1537;  // three segments of 512 lags + one zero
inline constexpr int MIN_CORRELATION_MARKER = -5;
inline constexpr int MAX_CORRELATION_MARKER = 512;

inline constexpr PictureColor AXIS_GREY = 0xFF808080u;   // (128, 128, 128)
inline constexpr PictureColor TRACE_BLUE = 0xFF0000FFu;  // (0, 0, 255)

struct CorrelogramDisplay {
    std::int32_t correlogramBlockCount = 0;  // blocks since the last column, 0..T-1
    std::int32_t correlogramColumn = 0;      // columns drawn, 0..518 (518 once scrolling)
    std::int32_t timeAxisCount = 0;          // columns since the last label while scrolling, 0..63
    PicturePoint trace[CORRELATION_LAGS];    // work space: the correlation plot's points
};

void InitCorrelogramDisplay(CorrelogramDisplay& display);

// Draws one time-axis step for the column counter c (the value before this
// block's column is counted): axis, ticks and a label every 64 columns while
// the correl-o-gram fills; a label every 64th column and a one-pixel scroll
// once it scrolls.
void DrawTimeAxis(CorrelogramDisplay& display, Picture& timeAxis, std::int32_t c, const LocalClock& clock);

// One block of the correl-o-gram and the correlation plot, from the frame
// search's results after this block's history shift:
//   correlogramHistory: CORRELOGRAM_HISTORY_LENGTH grey levels (block before
//     last, last block, current block, one zero);
//   lagMagnitude: CORRELATION_LAGS correlation magnitudes m = √P;
//   timeScale: blocks per column (a value below 1 counts as 1);
//   correlationMarker: the picked lag, limited to -5..512.
// A column (from the last block's levels around the marker) is drawn every
// timeScale-th block at x = column (at most 516), scrolling the picture from
// the 518th column on; the correl-o-gram, the time axis when drawn and the
// correlation plot are shown.
void DrawCorrelogram(CorrelogramDisplay& display, Picture& correlogram, Picture& timeAxis, Picture& correlationPlot,
                     const float* correlogramHistory, const float* lagMagnitude, std::int32_t timeScale,
                     std::int32_t correlationMarker, const LocalClock& clock);
