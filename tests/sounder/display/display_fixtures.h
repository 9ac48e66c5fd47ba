#pragma once

#include <set>
#include <utility>

#include "sounder/display/picture.h"

// Helpers shared by the display tests.
inline constexpr PictureColor TEST_BUTTON_FACE = 0xFFD4D0C8u;  // set by the test environment
inline constexpr PictureColor TEST_WINDOW_TEXT = 0xFF000000u;

using PixelSet = std::set<std::pair<int, int>>;  // (x, y)

// The positions of all pixels of `color`.
PixelSet PixelsOf(const Picture& picture, PictureColor color);
// The positions of all pixels that are not `color`.
PixelSet PixelsNot(const Picture& picture, PictureColor color);
// The rows y of column x that hold `color`.
std::set<int> RowsOf(const Picture& picture, int x, PictureColor color);
