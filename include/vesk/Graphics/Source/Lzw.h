// The GIF variant of LZW: expands one image's code stream into palette indices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/Graphics/Source/Stop.h"

namespace vesk::gif {

// The longest string one code may stand for, and so the most pixels one code can write; the
// decoder refuses a longer one, which only damaged data (a prefix cycle) can make.
inline constexpr int kMaxStringLength = 4097;

// Readable bytes that DecodeLzwAndClear needs after the last pixel of its buffer.
inline constexpr std::size_t kPixelSlack = 16;

// Decodes the code stream data[0, length) into pixels (stride * height bytes), rows in plain or
// four-pass interlaced order. At least 4 readable bytes must follow data[length - 1]; the pixels
// may hold anything and are followed by kPixelSlack readable bytes. Returns the number of bits
// consumed (always above 0) on success, and then every byte that the stream did not write, row
// padding included, is zero. Returns 0 when the image does not decode; the pixels are then
// undefined. A set stop flag, looked at once a row, makes the decode fail.
std::int32_t DecodeLzwAndClear(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                               std::uint16_t minimumCodeSize, std::int32_t stride,
                               std::int32_t width, std::int32_t height, bool interlaced,
                               const StopFlag* stop = nullptr);

// The same for an image of which only the top-left heldWidth x heldHeight pixels are kept (at
// most width x height; the part that lies on the logical screen): pixels holds those rows,
// stride bytes apart and followed by kPixelSlack readable bytes, and scratch is width +
// kPixelSlack bytes in which each row is decoded whole before its kept part is copied out. The
// result is the one the whole image gives, bit for bit, and so are the kept pixels; on success
// every byte of the kept rows that the stream did not write, padding included, is zero. Rows and
// columns that are not kept cost no pixel writes where the stream allows (a code whose string
// lies wholly outside the kept part is only counted).
std::int32_t DecodeLzwHeldAndClear(const std::uint8_t* data, std::size_t length,
                                   std::uint8_t* pixels, std::uint16_t minimumCodeSize,
                                   std::int32_t stride, std::int32_t width, std::int32_t height,
                                   std::int32_t heldWidth, std::int32_t heldHeight,
                                   std::uint8_t* scratch, bool interlaced,
                                   const StopFlag* stop = nullptr);

}  // namespace vesk::gif
