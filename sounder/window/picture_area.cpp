/*
 * Paints a caller-owned pixel buffer at its top-left corner, or the button face until one is set;
 * it copies nothing and repaints after each SetPixels.
 */
#include "sounder/window/picture_area.h"

#include <QImage>
#include <QPainter>

PictureArea::PictureArea(QWidget* parent, int width, int height) : QWidget(parent)
{
    setFixedSize(width, height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt clears no background before painting, so paintEvent must cover the area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureArea::SetPixels(const std::uint32_t* pixels, int width, int height)
{
    pixels_ = pixels;
    pictureWidth_ = width;
    pictureHeight_ = height;
    update();
}

void PictureArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (pixels_ == nullptr) {
        painter.fillRect(rect(), palette().color(QPalette::Button));
        return;
    }
    // Wraps the picture without copying; the picture is drawn at (0, 0) and
    // anything beyond it is cut off.
    const QImage image(reinterpret_cast<const uchar*>(pixels_), pictureWidth_, pictureHeight_, pictureWidth_ * 4,
                       QImage::Format_RGB32);
    // The image above reads rows packed width × 4 bytes apart, e.g. 320 px wide gives 1280 bytes
    // per row with no padding.
    painter.drawImage(0, 0, image);
}
