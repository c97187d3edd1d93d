// Memory budgets and the overflow-safe size arithmetic used before every large allocation.
//
// Sizes in GIF headers are attacker-controlled (up to 65535 x 65535 per image and per logical
// screen), so nothing is allocated from them before these checks pass.
#pragma once

#include <cstdint>
#include <optional>

#include "vesk/Graphics/Source/Lzw.h"

namespace vesk::budget {

// Fuzzing builds divide the budgets by this. What one input may cost within the budgets is
// mostly writing up to their worth of pixels: about 0.4 s for 512 MiB of frames, three times as
// long under the address sanitizer, and more for images of a damaged stream whose every string
// is rebuilt from the table (at a quarter of the budget, one such 64 KB image took fuzz_reader
// 2.3 s, read twice and compared). Scaled down, that stays well inside the fuzzer's limit of a
// second per input (0.45 s for that image), so that what times out there is work out of
// proportion to the budgets. Frames one pixel wide cost the most per byte of budget, since much
// of the work is per row: at a sixteenth of the budgets, 649 such frames 8705 rows tall took
// fuzz_loadgif_scale 1.2 to 1.7 s under the sanitizers (120 ms in a release build), at a
// thirty-second 0.2 s; but 374 frames of one pixel by 8705, most of them saving and restoring
// the picture under them (1.7 million rows in 6 MiB of frames), still took 0.7 s, 1.15 s on
// two slower processors, and an input twice that size would have fitted. At a sixty-fourth
// (8 MiB of frames) and with the compositor's comparisons not traced, that input takes 0.24 s.
#if defined(VORLIN_FUZZ_BUDGETS)
inline constexpr std::uint64_t kBudgetDivisor = 64;
#else
inline constexpr std::uint64_t kBudgetDivisor = 1;
#endif

// All pixel buffers of one decoded file together (one byte per pixel, rows padded to 4).
inline constexpr std::uint64_t kDecodedImageBytes = (512ull << 20) / kBudgetDivisor;
// The gathered LZW data of one image. Also keeps the decoder's bit position within 31 bits.
inline constexpr std::uint64_t kImageDataBytes = (256ull << 20) / kBudgetDivisor;
// Upper bound on the pixels one LZW code can produce: the longest string the decoder accepts.
inline constexpr std::uint64_t kMaxPixelsPerCode = gif::kMaxStringLength;
// One animation at 24 bits per pixel: while composing, the composite, every stored frame (with a
// fixed allowance per frame for its objects) and the buffer for "restore to previous"; while
// scaling, every scaled frame and the temporary bitmap.
inline constexpr std::uint64_t kImageSetBytes = (512ull << 20) / kBudgetDivisor;
// A playing view's frames, when its play settings name no budget of their own: as much as one
// animation may hold while it is composed. Views into rectangles of at most kSmallAreaPixels get
// less, in proportion to the file (FrameBytesFor).
inline constexpr std::uint64_t kFrameBytes = kImageSetBytes;
// A rectangle of at most 1920 x 1080 pixels (of any shape) needs at most 6 MiB per scaled frame.
inline constexpr std::uint64_t kSmallAreaPixels = 1920ull * 1080ull;
// The least frame budget of a view into such a rectangle: a logical screen of 4096 x 4096 that
// every frame covers still streams into it (the composite and one frame at the logical size,
// 96 MiB, and four scaled frames, 24 MiB).
inline constexpr std::uint64_t kSmallFrameBytes = (128ull << 20) / kBudgetDivisor;
// Above that least budget, a view into such a rectangle may hold this many bytes of frames per
// byte of the file, up to kFrameBytes (from a file of 4 MiB on): a file of a few bytes that
// claims a huge screen cannot make a view hold 512 MiB, and a long animation of full frames,
// which takes a file of many MiB, is still stored.
inline constexpr std::uint64_t kFrameBytesPerFileByte = 128;
// Pixel memory that loads, sets and views have given back, kept for the next load to reuse
// (blockcache): on top of the budgets above, and for at most about a second after the last use.
inline constexpr std::uint64_t kBlockCacheBytes = (64ull << 20) / kBudgetDivisor;

// Bytes per pixel of every bitmap the compositor, the scaler and the views' pictures hold: blue,
// green, red.
inline constexpr std::uint64_t kBitmapBytesPerPixel = 3;

// a * b, or nothing when the product does not fit in 64 bits.
constexpr std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) {
        return std::nullopt;
    }
    return a * b;
}

// a + b, or nothing on overflow.
constexpr std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    if (b > UINT64_MAX - a) {
        return std::nullopt;
    }
    return a + b;
}

// Bytes of a bitmap with the given row length in bytes padded to 4, or nothing on overflow.
constexpr std::optional<std::uint64_t> PaddedBytes(std::uint64_t rowBytes, std::uint64_t rows) {
    auto padded = CheckedAdd(rowBytes, 3);
    if (!padded) {
        return std::nullopt;
    }
    return CheckedMul(*padded & ~std::uint64_t{3}, rows);
}

// Bytes of a width x height bitmap as TBitmap lays it out (kBitmapBytesPerPixel per pixel, rows
// padded to 4), or nothing on overflow. Every bitmap, and every budget that counts them, uses
// this one formula.
constexpr std::optional<std::uint64_t> BitmapBytes(std::uint64_t width, std::uint64_t height) {
    const auto rowBytes = CheckedMul(width, kBitmapBytesPerPixel);
    if (!rowBytes) {
        return std::nullopt;
    }
    return PaddedBytes(*rowBytes, height);
}

// The same for the sizes a TBitmap can be given, a negative one counting as 0. These never
// overflow: a padded row of 2^31 pixels times 2^31 rows stays below 2^64.
constexpr std::uint64_t BitmapBytes(std::int32_t width, std::int32_t height) {
    return *BitmapBytes(static_cast<std::uint64_t>(width < 0 ? 0 : width),
                        static_cast<std::uint64_t>(height < 0 ? 0 : height));
}
static_assert(BitmapBytes(std::uint64_t{INT32_MAX}, std::uint64_t{INT32_MAX}).has_value());

// The frame budget of one view of width x height (a negative size counting as 0) playing a file
// of fileBytes: kFrameBytes for rectangles above kSmallAreaPixels, else kFrameBytesPerFileByte
// per byte of the file, at least kSmallFrameBytes and at most kFrameBytes.
constexpr std::uint64_t FrameBytesFor(std::uint64_t fileBytes, std::int32_t width,
                                      std::int32_t height) {
    const std::uint64_t across = width < 0 ? 0 : static_cast<std::uint64_t>(width);
    const std::uint64_t down = height < 0 ? 0 : static_cast<std::uint64_t>(height);
    if (across * down > kSmallAreaPixels) {  // below 2^62: no overflow
        return kFrameBytes;
    }
    const auto proportional = CheckedMul(fileBytes, kFrameBytesPerFileByte);
    if (!proportional || *proportional / kBudgetDivisor >= kFrameBytes) {
        return kFrameBytes;
    }
    return *proportional / kBudgetDivisor > kSmallFrameBytes ? *proportional / kBudgetDivisor
                                                             : kSmallFrameBytes;
}

}  // namespace vesk::budget
