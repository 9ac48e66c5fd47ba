#include "sounder/display/constellation.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int CENTRE = 50;
constexpr double DATA_RADIUS = 30.0;  // pixels for a symbol of the running magnitude
constexpr int PREAMBLE_SYMBOLS = 80;

// Updates the running scale with z and plots z at `radius` / `divisor` pixels
// per unit of the scale; a point with no scale yet has no position.
void PlotPoint(ConstellationDisplay& display, Picture& picture, Complex z, double divisor, PictureColor color)
{
    display.constellationScale = 0.5 * display.constellationScale + 0.5 * std::sqrt(z.re * z.re + z.im * z.im);
    if (display.constellationScale == 0.0)
        return;
    const int x = CENTRE + RoundToPixel(z.im * DATA_RADIUS / display.constellationScale / divisor);
    const int y = CENTRE + RoundToPixel(z.re * DATA_RADIUS / display.constellationScale / divisor);
    SetPixel(picture, x, y, color);
}

}  // namespace

void InitConstellationDisplay(ConstellationDisplay& display) { display = ConstellationDisplay{}; }

void DrawConstellation(ConstellationDisplay& display, Picture& constellation, std::int32_t framePos,
                       const Complex* displaySignal, const Complex* data, int dataCount, int dataStride)
{
    const int start = std::clamp(framePos, 0, 511);
    constellation.foreground = CONSTELLATION_BLACK;
    constellation.background = CONSTELLATION_BLACK;
    FillPicture(constellation);
    // The first preamble point continues from the scale the last block left.
    for (int k = 0; k < PREAMBLE_SYMBOLS; ++k)
        PlotPoint(display, constellation, displaySignal[start + 2 * k], 2.0, PREAMBLE_YELLOW);
    display.constellationScale = 0.0;
    const int count = std::clamp(dataCount, 0, MAX_CONSTELLATION_DATA_POINTS);
    for (int k = 0; k < count; ++k)
        PlotPoint(display, constellation, data[k * dataStride], 1.0, DATA_WHITE);
    ShowPicture(constellation);
}
