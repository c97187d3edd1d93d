// Rows of a 24-bit bitmap (blue, green, red bytes per pixel) written into the pixel layouts a
// host's surface may have. One function per layout, chosen once: the layout is never looked at
// per pixel, and on processors with SSSE3 or AVX2 the 32-bit layouts are written 16 or 32 pixels
// at a time (elsewhere by a portable loop).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::raster {

enum class RowFormat {
    Bgr24,   // blue, green, red: the bitmap's own layout
    Bgrx32,  // blue, green, red, 0xFF
    Rgbx32,  // red, green, blue, 0xFF
};

constexpr std::size_t BytesPerPixel(RowFormat format) {
    return format == RowFormat::Bgr24 ? 3 : 4;
}

// Writes count pixels read from from (3 bytes each) to to, in the function's layout. The two
// ranges do not overlap; neither needs any alignment.
using RowWriter = void (*)(std::uint8_t* to, const std::uint8_t* from, std::size_t count);

// The fastest writer of the layout that this processor runs.
RowWriter RowWriterFor(RowFormat format);
// The portable writer of the layout, which every processor runs.
RowWriter PortableRowWriterFor(RowFormat format);

// Writes count pixels of one colour to to, in format.
void FillRow(RowFormat format, std::uint8_t* to, std::size_t count, std::uint8_t blue,
             std::uint8_t green, std::uint8_t red);

}  // namespace vesk::raster
