/*
 * Collects pixel positions of a Picture by reading every pixel through GetPixel, row by row, so
 * tests compare whole sets instead of single pixels. The results are ordered std::set values, so
 * two sets are equal whatever order the pixels were found in.
 */
#include "display_fixtures.h"

PixelSet PixelsOf(const Picture& picture, PictureColor color)
{
    PixelSet found;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (GetPixel(picture, x, y) == color)
                found.insert({x, y});
    return found;
}

PixelSet PixelsNot(const Picture& picture, PictureColor color)
{
    PixelSet found;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (GetPixel(picture, x, y) != color)
                found.insert({x, y});
    return found;
}

std::set<int> RowsOf(const Picture& picture, int x, PictureColor color)
{
    std::set<int> rows;
    for (int y = 0; y < picture.height; ++y)
        if (GetPixel(picture, x, y) == color)
            rows.insert(y);
    return rows;
}
