// The ways the fuzz targets read an input, shared with the crash-regression test so that every
// kept input replays through exactly the code the fuzzer ran:
//   ReadAndDecode     the reader on the bytes held in memory and, when asked, through a file,
//                     plus DecodeAsCodeStream (fuzz_reader);
//   LoadScaleAndDraw  LoadGif from memory, Scale to a size taken from the input, and drawing
//                     every frame onto a small bitmap (fuzz_loadgif_scale).
// A result that the decoder's own contracts rule out (the file and the memory reads differing,
// the LZW decoder disagreeing with the plain one) aborts, so the fuzzer reports it like a crash.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "../tests/support/DecodedSets.h"
#include "../tests/support/ReferenceLzw.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/Lzw.h"

namespace vorlin::fuzz {

inline constexpr std::size_t kShapeBytes = 5;

// Bytes 0 to 4: minimum code size (0 to 15, so that refused sizes are reached too), width - 1
// (up to 64), height - 1 (up to 256), stride padding (0 to 7), interlaced (bit 0). The rest is
// the code stream, copied into a buffer with exactly the 4 spare bytes the decoder may read, so
// that a sanitizer sees every read beyond them. The library's decoder writes into pixels full of
// leftovers followed by exactly its slack; the plain one of the tests into zeros. They must give
// the same result, and on success the same pixels, or the input aborts.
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
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes + vesk::gif::kPixelSlack]);
    std::fill(pixels.get(), pixels.get() + bytes + vesk::gif::kPixelSlack, std::uint8_t{0xC5});
    const std::int32_t result = vesk::gif::DecodeLzwAndClear(
        stream.get(), length, pixels.get(), minimumCodeSize, stride, width, height, interlaced);
    std::unique_ptr<std::uint8_t[]> want(new std::uint8_t[bytes]());
    const std::int32_t wantResult = vorlin::test::ReferenceDecodeLzw(
        stream.get(), length, want.get(), minimumCodeSize, stride, width, height, interlaced);
    if (result != wantResult ||
        (result != 0 && !std::equal(want.get(), want.get() + bytes, pixels.get()))) {
        std::fprintf(stderr, "the decoder (result %d) and the plain decoder (result %d) differ\n",
                     result, wantResult);
        std::abort();
    }
    return result;
}

// Threads for ReadAndDecode's read through a file: the reader and one worker, so that images
// are decoded on the pool and settled out of order, while each fuzzing process keeps to about
// one processor, as libFuzzer's jobs and workers expect.
inline constexpr int kFileReadThreads = 2;

// True for the inputs that ReadAndDecode also reads through a file: one in eight, chosen by the
// first byte after the signature (so the fuzzer can steer it without breaking the header).
inline bool ReadsThroughFile(const std::uint8_t* data, std::size_t size) {
    return size > 6 && data[6] % 8 == 0;
}

// Reads the bytes as a GIF file held in memory, on the calling thread only. When path is given
// it names a file holding the same bytes, which is read too, on a pool of kFileReadThreads;
// both reads must give the same images. Then the bytes go through DecodeAsCodeStream. Returns
// the image count.
inline std::int32_t ReadAndDecode(const std::uint8_t* data, std::size_t size, const char* path) {
    const int threads = vesk::gif::DecodeThreads();
    vesk::gif::SetDecodeThreads(1);
    vesk::gif::C_ImageSet fromMemory;
    const std::int32_t count = fromMemory.Load(data, size);
    vesk::gif::SetDecodeThreads(threads);
    if (count != fromMemory.ImageCount()) {
        std::fprintf(stderr, "Load returned %d for %d images\n", count, fromMemory.ImageCount());
        std::abort();
    }
    if (path != nullptr) {
        vesk::gif::SetDecodeThreads(kFileReadThreads);
        vesk::gif::C_ImageSet fromFile;
        fromFile.Load(path);
        vesk::gif::SetDecodeThreads(threads);
        const std::string difference = vorlin::test::DecodedDifference(fromMemory, fromFile);
        if (!difference.empty()) {
            std::fprintf(stderr, "memory and file reads differ: %s\n", difference.c_str());
            std::abort();
        }
    }
    DecodeAsCodeStream(data, size);
    return count;
}

// The logical size LoadScaleAndDraw scales to.
struct ScaleSize {
    std::int32_t width;
    std::int32_t height;
};

// Scaling goes up to 768 x 768 (1.7 MB a frame at 24 bits), and down to -768 to reach the
// "negative counts as 0" rule; the scaler's own budget refuses what the frame count makes too
// large.
inline constexpr std::int32_t kScaleLimit = 769;
// The bitmap the frames are drawn onto is at most this large: drawing clips to it, so a large
// scaled set costs no more than a small one to draw.
inline constexpr std::int32_t kCanvasWidth = 97;
inline constexpr std::int32_t kCanvasHeight = 89;

// The input's last 4 bytes, as two little-endian 16-bit signed numbers, give width and height
// modulo kScaleLimit; inputs shorter than that scale to 13 x 7.
inline ScaleSize ScaleSizeOf(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return {13, 7};
    }
    const std::uint8_t* tail = data + size - 4;
    const auto width = static_cast<std::int16_t>(tail[0] | tail[1] << 8);
    const auto height = static_cast<std::int16_t>(tail[2] | tail[3] << 8);
    return {width % kScaleLimit, height % kScaleLimit};
}

// Composes the GIF file held in memory, scales it to ScaleSizeOf and draws every frame in order
// onto a bitmap of that size (clipped to kCanvasWidth x kCanvasHeight), as playback would.
// Returns the frame count (0 when LoadGif refused the file).
inline std::int32_t LoadScaleAndDraw(const std::uint8_t* data, std::size_t size) {
    vesk::TAnimatedImageSet set;
    if (!vesk::LoadGif(data, size, set)) {
        return 0;
    }
    const ScaleSize target = ScaleSizeOf(data, size);
    try {
        vesk::Scale(set, target.width, target.height);
    } catch (const std::bad_alloc&) {
        return set.Count();
    }
    vesk::TBitmap screen;
    screen.SetSize(std::clamp(target.width, 0, kCanvasWidth),
                   std::clamp(target.height, 0, kCanvasHeight));
    vesk::TAnimatedImageSetPainter painter;
    painter.Open(&set, &screen.Canvas());
    for (std::int32_t i = 0; i < painter.Count(); ++i) {
        painter.Draw(static_cast<std::uint32_t>(i), 0, 0);
    }
    return set.Count();
}

}  // namespace vorlin::fuzz
