#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The drawing areas of the receiver window: off-screen pictures of exactly the
// area's pixel size, origin top left, x to the right, y downwards. Drawing
// outside a picture is cut off. The window paints a picture whose `dirty` flag
// is set and then clears the flag.

// One pixel as QImage::Format_RGB32 stores it: 0xFFRRGGBB.
using PictureColor = std::uint32_t;

// (r, g, b), each component clamped to 0..255.
PictureColor MakeColor(std::int64_t r, std::int64_t g, std::int64_t b);
// The grey (v, v, v) of a computed level: v rounded to the nearest integer
// (ties to even), then clamped to 0..255; NaN gives black.
PictureColor GreyLevel(double v);
inline int RedOf(PictureColor c) { return static_cast<int>((c >> 16) & 0xFFu); }
inline int GreenOf(PictureColor c) { return static_cast<int>((c >> 8) & 0xFFu); }
inline int BlueOf(PictureColor c) { return static_cast<int>(c & 0xFFu); }

// Nearest integer, ties to even, saturating at ±2^30 (far outside every
// area); NaN gives -2^30 so that a point without a value lands off the area.
std::int32_t RoundToPixel(double v);
// Rounded down (towards minus infinity), saturating at the int32 range; NaN gives 0.
std::int32_t FloorToInt32(double v);

// What a new picture takes from the desktop. The window sets these from
// QPalette (button face, window text) and the screen at start-up, before any
// picture is made; tests set fixed values.
struct PictureDefaults {
    PictureColor buttonFace = 0xFFF0F0F0u;  // fill of a new picture and its background colour
    PictureColor windowText = 0xFF000000u;  // foreground colour of a new picture
    int logicalDpiY = 96;                   // dots per inch for point sizes of text
};
void SetPictureDefaults(const PictureDefaults& defaults);

struct Picture {
    int width = 0;                     // pixels, > 0 once initialised
    int height = 0;                    // pixels
    std::vector<PictureColor> pixels;  // row by row, width × height, 0xFFRRGGBB
    PictureColor foreground = 0;       // text colour
    PictureColor background = 0;       // fill and text-cell colour
    bool dirty = false;                // shown since the window last painted it
};

struct PicturePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

inline constexpr int MAX_POLYLINE_POINTS = 1024;

// Sizes must be 1..4096; anything else gives a 1 × 1 picture and false.
bool InitPicture(Picture& picture, int width, int height);

void SetPixel(Picture& picture, int x, int y, PictureColor color);
// The pixel's colour; 0 outside the picture.
PictureColor GetPixel(const Picture& picture, int x, int y);

// One-pixel line, the start point drawn and the end point not. Pixels follow
// the diamond rule of the desktop's line drawing with integer end points:
// along the major axis (x when |dx| >= |dy|, else y) every step from the
// start up to the end lights the one pixel nearest to the exact line; when
// the line passes exactly half-way between two pixels, the smaller
// coordinate wins (the upper pixel for a flat line, the left one for a steep
// line). So a line covers the same pixels in both directions, apart from
// which end point is left out. A line from a point to itself draws nothing.
void DrawLine(Picture& picture, int x0, int y0, int x1, int y1, PictureColor color);
// Consecutive lines through 2..MAX_POLYLINE_POINTS points; the last point is
// not drawn. Another count draws nothing and gives false.
bool DrawPolyline(Picture& picture, const PicturePoint* points, int count, PictureColor color);
// Fills the whole picture with its background colour.
void FillPicture(Picture& picture);
// Copies the width × height rectangle whose top left is (sourceX, sourceY) to
// top left (destX, destY), as if through a temporary copy. Pixels the source
// would bring from beyond the picture are not copied (the destination keeps
// its content), nor are those that would land beyond it.
void CopyWithin(Picture& picture, int sourceX, int sourceY, int width, int height, int destX, int destY);

struct PictureFont {
    const char* family = "Times New Roman";  // "Times New Roman" resolves to Liberation Serif
    int pointSize = 8;                       // em height = pointSize × logicalDpiY / 72, truncated
};
// Text with its cell's top left at (x, y), in the foreground colour on the
// background colour, filling the cell (advance × font height). Needs a
// QGuiApplication (the offscreen platform will do); without one it draws
// nothing and gives false.
bool DrawText(Picture& picture, int x, int y, std::string_view text, const PictureFont& font);

// Marks the picture for the window to repaint.
void ShowPicture(Picture& picture);

// Writes the picture as PNG through a temporary file beside `path`, so an
// existing file survives a failure. On failure gives false and a one-line
// reason naming the file.
bool SavePng(const Picture& picture, const std::string& path, std::string& error);
