/*
 * Off-screen pixel buffers that the displays draw into: 0xFFRRGGBB words in a row-major vector,
 * with every write clipped to the picture. New pictures take their colours from process-wide
 * defaults, which SetPictureDefaults must set beforehand. Lines are rasterised with exact integer
 * rounding, and CopyWithin scrolls regions in place. Text drawing and PNG output both use the
 * pixel vector through a QImage view. ShowPicture only raises the dirty flag, and the window does
 * the painting.
 */
#include "sounder/display/picture.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Read by each later InitPicture and DrawText; pictures already made keep their colours.
PictureDefaults g_defaults;

constexpr double PIXEL_LIMIT = 1073741824.0;  // 2^30
constexpr int MAX_PICTURE_SIDE = 4096;

std::int64_t Clamp255(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, 255); }

// floor(n / d) for d > 0.
__int128 FloorDiv(__int128 n, __int128 d)
{
    const __int128 q = n / d;
    // C++ division truncates towards zero, so a negative quotient with a remainder is one too
    // high: -3 / 2 gives -1, which is floored to -2.
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// n / d rounded to the nearest integer, an exact half going to the smaller
// one: ceil((2n - d) / 2d), for d > 0.
std::int64_t RoundHalfDown(__int128 n, __int128 d) { return static_cast<std::int64_t>(-FloorDiv(-(2 * n - d), 2 * d)); }

// Steps t = 0 .. length - 1 along the major axis from `start` in direction
// `step` (+1 or -1) that land inside 0 .. size - 1.
void MajorRange(std::int64_t start, int step, std::int64_t length, int size, std::int64_t& first, std::int64_t& last)
{
    // Solves 0 <= start + t <= size - 1 for t, within 0..length - 1; length - 1 is the last step,
    // so the end point is never reached.
    if (step > 0) {
        first = std::max<std::int64_t>(0, -start);
        last = std::min<std::int64_t>(length - 1, size - 1 - start);
    } else {
        first = std::max<std::int64_t>(0, start - (size - 1));
        last = std::min<std::int64_t>(length - 1, start);
    }
}

}  // namespace

PictureColor MakeColor(std::int64_t r, std::int64_t g, std::int64_t b)
{
    return 0xFF000000u | static_cast<PictureColor>(Clamp255(r) << 16) | static_cast<PictureColor>(Clamp255(g) << 8) |
           static_cast<PictureColor>(Clamp255(b));
}

PictureColor GreyLevel(double v)
{
    if (std::isnan(v))
        return MakeColor(0, 0, 0);
    // Clamping before the cast keeps huge values within int64, and MakeColor then limits the level
    // to 0..255, so 256 becomes 255 and -1 becomes 0. The Doppler level 127.5 rounds to even,
    // giving 128.
    const double level = std::nearbyint(std::clamp(v, -1.0, 256.0));
    const auto g = static_cast<std::int64_t>(level);
    return MakeColor(g, g, g);
}

std::int32_t RoundToPixel(double v)
{
    if (std::isnan(v))
        return static_cast<std::int32_t>(-PIXEL_LIMIT);
    return static_cast<std::int32_t>(std::nearbyint(std::clamp(v, -PIXEL_LIMIT, PIXEL_LIMIT)));
}

std::int32_t FloorToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(std::floor(std::clamp(v, -2147483648.0, 2147483647.0)));
}

void SetPictureDefaults(const PictureDefaults& defaults) { g_defaults = defaults; }

bool InitPicture(Picture& picture, int width, int height)
{
    // An invalid size still gets a usable 1 × 1 picture, filled and coloured like any other.
    const bool valid = width >= 1 && width <= MAX_PICTURE_SIDE && height >= 1 && height <= MAX_PICTURE_SIDE;
    picture.width = valid ? width : 1;
    picture.height = valid ? height : 1;
    picture.foreground = g_defaults.windowText;
    picture.background = g_defaults.buttonFace;
    picture.pixels.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height),
                          g_defaults.buttonFace);
    picture.dirty = false;
    return valid;
}

void SetPixel(Picture& picture, int x, int y, PictureColor color)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return;
    picture
        .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)] =
        color;
}

PictureColor GetPixel(const Picture& picture, int x, int y)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return 0;
    return picture
        .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)];
}

void DrawLine(Picture& picture, int x0, int y0, int x1, int y1, PictureColor color)
{
    const std::int64_t dx = static_cast<std::int64_t>(x1) - x0;
    const std::int64_t dy = static_cast<std::int64_t>(y1) - y0;
    const std::int64_t adx = dx < 0 ? -dx : dx;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    if (adx == 0 && ady == 0)
        return;
    std::int64_t first = 0;
    std::int64_t last = -1;
    // A tie |dx| = |dy| counts as flat, so a 45° line steps along x.
    if (adx >= ady) {
        // Flat: one pixel per column; only the columns inside the picture are visited.
        const int step = dx > 0 ? 1 : -1;
        MajorRange(x0, step, adx, picture.width, first, last);
        for (std::int64_t t = first; t <= last; ++t) {
            // The 128-bit product keeps t × dy exact for any int end points. From (0,0) to (4,2),
            // t = 1 gives 2/4 = 0.5, which goes to row 0, and t = 3 gives 1.5, which goes to row
            // 1.
            const std::int64_t y = y0 + RoundHalfDown(static_cast<__int128>(t) * dy, adx);
            if (y >= 0 && y < picture.height)
                SetPixel(picture, static_cast<int>(x0 + step * t), static_cast<int>(y), color);
        }
    } else {
        // Steep: one pixel per row.
        const int step = dy > 0 ? 1 : -1;
        MajorRange(y0, step, ady, picture.height, first, last);
        for (std::int64_t t = first; t <= last; ++t) {
            const std::int64_t x = x0 + RoundHalfDown(static_cast<__int128>(t) * dx, ady);
            if (x >= 0 && x < picture.width)
                SetPixel(picture, static_cast<int>(x), static_cast<int>(y0 + step * t), color);
        }
    }
}

bool DrawPolyline(Picture& picture, const PicturePoint* points, int count, PictureColor color)
{
    // The count is checked before any drawing, so a rejected polyline leaves the picture
    // untouched.
    if (points == nullptr || count < 2 || count > MAX_POLYLINE_POINTS)
        return false;
    for (int k = 1; k < count; ++k)
        DrawLine(picture, points[k - 1].x, points[k - 1].y, points[k].x, points[k].y, color);
    return true;
}

void FillPicture(Picture& picture) { std::fill(picture.pixels.begin(), picture.pixels.end(), picture.background); }

void CopyWithin(Picture& picture, int sourceX, int sourceY, int width, int height, int destX, int destY)
{
    // Offsets inside the rectangle whose source and destination both lie in the picture.
    const std::int64_t sx = sourceX, sy = sourceY, tx = destX, ty = destY;
    // Example: sourceX 1, width 518 and destX 0 in a 520-wide picture give u0 = 0 and u1 = 518.
    // Columns 1..518 move to 0..517, which is the Doppler scroll.
    const std::int64_t u0 = std::max<std::int64_t>({0, -sx, -tx});
    const std::int64_t u1 = std::min<std::int64_t>({width, picture.width - sx, picture.width - tx});
    const std::int64_t v0 = std::max<std::int64_t>({0, -sy, -ty});
    const std::int64_t v1 = std::min<std::int64_t>({height, picture.height - sy, picture.height - ty});
    if (u0 >= u1 || v0 >= v1)
        return;
    const auto run = static_cast<std::size_t>(u1 - u0) * sizeof(PictureColor);
    const std::int64_t w = picture.width;
    auto copyRow = [&](std::int64_t v) {
        PictureColor* base = picture.pixels.data();
        // memmove rather than memcpy, because in a horizontal shift the source and destination
        // overlap within the same row.
        std::memmove(base + (ty + v) * w + tx + u0, base + (sy + v) * w + sx + u0, run);
    };
    // Rows in the order that never reads a row already overwritten.
    if (ty > sy) {
        for (std::int64_t v = v1 - 1; v >= v0; --v)
            copyRow(v);
    } else {
        for (std::int64_t v = v0; v < v1; ++v)
            copyRow(v);
    }
}

bool DrawText(Picture& picture, int x, int y, std::string_view text, const PictureFont& font)
{
    // Qt fonts need a GUI application; a plain QCoreApplication, or no application at all, fails
    // this cast.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    // Static initialisation runs the substitution once per process, before the first font is made.
    static const bool substituted = [] {
        QFont::insertSubstitution("Times New Roman", "Liberation Serif");
        return true;
    }();
    (void)substituted;
    // This QImage uses the pixel vector as its buffer without copying, so the painter writes
    // straight into the picture; the stride is width × 4 bytes.
    QImage image(reinterpret_cast<uchar*>(picture.pixels.data()), picture.width, picture.height,
                 picture.width * static_cast<int>(sizeof(PictureColor)), QImage::Format_RGB32);
    QFont qfont(QString::fromLatin1(font.family));
    // Integer arithmetic truncates: 8 pt at 96 dpi gives 768 / 72 = 10 pixels, and the size is at
    // least 1.
    qfont.setPixelSize(std::max(1, font.pointSize * g_defaults.logicalDpiY / 72));
    // Without antialiasing the text holds only the foreground and background colours.
    qfont.setStyleStrategy(QFont::NoAntialias);
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QPainter painter(&image);
    painter.setFont(qfont);
    const QFontMetrics metrics = painter.fontMetrics();
    painter.fillRect(x, y, metrics.horizontalAdvance(qtext), metrics.height(), QColor::fromRgb(picture.background));
    painter.setPen(QColor::fromRgb(picture.foreground));
    // drawText takes the baseline, so the ascent is added to put the cell's top at y. DrawText
    // does not set the dirty flag; calling ShowPicture is left to the caller.
    painter.drawText(x, y + metrics.ascent(), qtext);
    return true;
}

void ShowPicture(Picture& picture) { picture.dirty = true; }

bool SavePng(const Picture& picture, const std::string& path, std::string& error)
{
    const QImage image(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
                       picture.width * static_cast<int>(sizeof(PictureColor)), QImage::Format_RGB32);
    // QSaveFile writes to a temporary file, and only commit replaces the target.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write PNG file '" + path + "': " + file.errorString().toStdString();
        return false;
    }
    if (!image.save(&file, "PNG") || !file.commit()) {
        error = "cannot write PNG file '" + path + "': " + file.errorString().toStdString();
        // Discards the temporary file so that nothing half-written remains.
        file.cancelWriting();
        return false;
    }
    return true;
}
