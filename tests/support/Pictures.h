// Pixel access and picture comparison for tests of bitmaps and composed frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/Graphics/Raster.h"

namespace vorlin::test {

// Takes each pixel as three bytes stored blue, green, red, so the bitmap must be 24-bit and x and
// y inside it. For x = 2 the pixel starts at byte 6 and its red is byte 8.
inline vesk::TColor PixelAt(const vesk::TBitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return vesk::MakeColor(p[2], p[1], p[0]);
}

inline void SetPixelAt(vesk::TBitmap& bitmap, int x, int y, vesk::TColor color) {
    std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    p[0] = vesk::BlueOf(color);
    p[1] = vesk::GreenOf(color);
    p[2] = vesk::RedOf(color);
}

// A picture as rows of colours, row 0 first: the readable form of expected pixels.
using Picture = std::vector<std::vector<vesk::TColor>>;

inline Picture PictureOf(const vesk::TBitmap& bitmap) {
    Picture picture(bitmap.Height(), std::vector<vesk::TColor>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            picture[y][x] = PixelAt(bitmap, x, y);
        }
    }
    return picture;
}

// Replaces the bitmap's format and size as well as its pixels. The first row sets the width, so
// every other row must be at least as long; an empty picture gives a 0 x 0 bitmap.
inline void Paint(vesk::TBitmap& bitmap, const Picture& picture) {
    // SetPixelAt writes three bytes per pixel, so the format has to be 24-bit before any pixel is
    // set.
    bitmap.SetPixelFormat(vesk::TPixelFormat::Bit24);
    bitmap.SetSize(picture.empty() ? 0 : static_cast<int>(picture[0].size()),
                   static_cast<int>(picture.size()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            SetPixelAt(bitmap, x, y, picture[y][x]);
        }
    }
}

// The first difference between two pictures, or "" when they are equal.
inline std::string Difference(const Picture& have, const Picture& want) {
    std::ostringstream out;
    const auto width = [](const Picture& p) { return p.empty() ? 0 : p[0].size(); };
    // Equal sizes let the loops below index want with have's bounds. Only row 0 is measured, so
    // both pictures must be rectangular.
    if (have.size() != want.size() || width(have) != width(want)) {
        out << "size: have " << width(have) << "x" << have.size() << ", want " << width(want) << "x"
            << want.size();
        return out.str();
    }
    for (std::size_t y = 0; y < have.size(); ++y) {
        for (std::size_t x = 0; x < have[y].size(); ++x) {
            if (have[y][x] != want[y][x]) {
                // std::hex stays in force for the stream, so it comes after the coordinates, which
                // print in decimal, and covers both colours.
                out << "pixel (" << x << ", " << y << "): have 0x" << std::hex << have[y][x]
                    << ", want 0x" << want[y][x];
                return out.str();
            }
        }
    }
    return "";
}

// Writes bitmap as a binary PPM, for looking at composed frames while debugging.
inline bool WritePpm(const std::string& path, const vesk::TBitmap& bitmap) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "P6\n%d %d\n255\n", bitmap.Width(), bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
            // PPM wants red first, while the bitmap stores blue first.
            const std::uint8_t rgb[3] = {p[2], p[1], p[0]};
            std::fwrite(rgb, 1, 3, file);
        }
    }
    // Closing flushes what is still buffered, so a failure at that point also returns false.
    return std::fclose(file) == 0;
}

}  // namespace vorlin::test
