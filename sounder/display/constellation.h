#pragma once

#include <cstdint>

#include "common/complex.h"
#include "sounder/display/picture.h"

// The constellation: this frame's symbols in the complex plane on black,
// imaginary part to the right, real part downwards, centre (50, 50); the 80
// preamble symbols in yellow on radius 15, the data symbols in white on
// radius 30, each scaled by a running average of the symbol magnitude.
inline constexpr int CONSTELLATION_SIZE = 100;
inline constexpr PictureColor CONSTELLATION_BLACK = 0xFF000000u;
inline constexpr PictureColor PREAMBLE_YELLOW = 0xFFFFFF00u;  // (255, 255, 0)
inline constexpr PictureColor DATA_WHITE = 0xFFFFFFFFu;       // (255, 255, 255)
inline constexpr int DISPLAY_SIGNAL_LENGTH = 1024;
inline constexpr int MAX_CONSTELLATION_DATA_POINTS = 177;

struct ConstellationDisplay {
    double constellationScale = 0.0;  // running average of |z|, kept from block to block
};

void InitConstellationDisplay(ConstellationDisplay& display);

// One block. displaySignal: DISPLAY_SIGNAL_LENGTH samples, two per symbol,
// preamble symbol k at framePos + 2k (framePos limited to 0..511). The data
// points are dataCount values (at most MAX_CONSTELLATION_DATA_POINTS) read
// from `data` every `dataStride` entries: the equaliser's 176 outputs with
// stride 1, or the display signal from framePos + 160 with stride 2 (177
// points). A point whose running scale is 0 is not drawn. Shows the picture.
void DrawConstellation(ConstellationDisplay& display, Picture& constellation, std::int32_t framePos,
                       const Complex* displaySignal, const Complex* data, int dataCount, int dataStride);
