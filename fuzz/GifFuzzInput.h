// The ways the fuzz targets read an input, shared with the crash-regression test: as one image's
// LZW code stream, with the first bytes choosing the image's shape; and as a whole file that is
// composed, scaled and played onto a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Lzw.h"

namespace vorlin::fuzz {

inline constexpr std::size_t kShapeBytes = 5;

// Bytes 0 to 4: minimum code size (0 to 15, so that refused sizes are reached too), width - 1
// (up to 64), height - 1 (up to 256), stride padding (0 to 7), interlaced (bit 0). The rest is
// the code stream, copied into a buffer with exactly the 4 spare bytes the decoder may read, so
// that a sanitizer sees every read beyond them.
inline std::int32_t DecodeAsCodeStream(const std::uint8_t* data, std::size_t size) {
    if (size < kShapeBytes) {
        return 0;
    }
    const auto minimumCodeSize = static_cast<std::uint16_t>(data[0] & 15);
    const std::int32_t width = 1 + data[1] % 64;
    const std::int32_t height = 1 + data[2];
    const std::int32_t stride = width + (data[3] & 7);
    const bool interlaced = (data[4] & 1) != 0;

    const std::size_t length = size - kShapeBytes;
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[length + 4]);
    for (std::size_t i = 0; i < length; ++i) {
        stream[i] = data[kShapeBytes + i];
    }
    for (std::size_t i = 0; i < 4; ++i) {
        stream[length + i] = 0xA5;
    }
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[std::size_t(stride) * height]);
    return vesk::gif::DecodeLzw(stream.get(), length, pixels.get(), minimumCodeSize, stride, width,
                                height, interlaced);
}

// Composes the file at path, scales it to a small size that the input's first two bytes choose,
// and draws every frame in order onto a bitmap of that size, as playback would. Returns the
// frame count (0 when LoadGif refused the file).
inline std::int32_t ComposeScaleAndDraw(const char* path, const std::uint8_t* data,
                                        std::size_t size) {
    vesk::TAnimatedImageSet set;
    if (!vesk::LoadGif(path, set)) {
        return 0;
    }
    const std::int32_t width = size > 0 ? data[0] % 97 : 13;
    const std::int32_t height = size > 1 ? data[1] % 89 : 7;
    try {
        vesk::Scale(set, width, height);
    } catch (const std::bad_alloc&) {
        return set.Count();
    }
    vesk::TBitmap screen;
    screen.SetSize(width, height);
    vesk::TAnimatedImageSetPainter painter;
    painter.Open(&set, &screen.Canvas());
    for (std::int32_t i = 0; i < painter.Count(); ++i) {
        painter.Draw(static_cast<std::uint32_t>(i), 0, 0);
    }
    return set.Count();
}

}  // namespace vorlin::fuzz
