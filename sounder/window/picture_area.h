#pragma once

#include <cstdint>

#include <QWidget>

// A drawing area of the receiver window: shows an off-screen picture of
// exactly its own size (32-bit 0xffRRGGBB pixels, rows top to bottom) at its
// place. It takes no mouse input, so moves and clicks over it reach the
// window in window coordinates.
class PictureArea : public QWidget {
public:
    PictureArea(QWidget* parent, int width, int height);

    // Points the area at a picture's pixels (not copied; they must outlive
    // the area). Until then the area shows the button face.
    void SetPixels(const std::uint32_t* pixels, int width, int height);
    const std::uint32_t* Pixels() const { return pixels_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::uint32_t* pixels_ = nullptr;
    int pictureWidth_ = 0;   // [px]
    int pictureHeight_ = 0;  // [px]
};
