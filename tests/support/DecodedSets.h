// Comparing two decoded files image by image: every field, palette entry and pixel.
#pragma once

#include <cstring>
#include <string>

#include "vesk/Graphics/Source/GifReader.h"

namespace vorlin::test {

// Empty when a and b hold the same screen and the same images; otherwise the first difference.
inline std::string DecodedDifference(const vesk::gif::C_ImageSet& a,
                                     const vesk::gif::C_ImageSet& b) {
    if (a.width != b.width || a.height != b.height) {
        return "logical screens differ";
    }
    // Compared as raw bytes, so every byte of the background value counts.
    if (std::memcmp(&a.background, &b.background, sizeof a.background) != 0) {
        return "backgrounds differ";
    }
    // The loop below indexes both image lists with a's count, so unequal counts have to return
    // first.
    if (a.ImageCount() != b.ImageCount()) {
        return "image counts differ: " + std::to_string(a.ImageCount()) + " and " +
               std::to_string(b.ImageCount());
    }
    for (int i = 0; i < a.ImageCount(); ++i) {
        const vesk::gif::C_Image& x = *a.images[i];
        const vesk::gif::C_Image& y = *b.images[i];
        const std::string at = "image " + std::to_string(i) + ": ";
        // Equal stride and height are settled here because the pixel comparison below takes its
        // length from x alone and reads that many bytes from y too.
        if (x.width != y.width || x.height != y.height || x.depth != y.depth ||
            x.stride != y.stride || x.left != y.left || x.top != y.top ||
            x.transparentIndex != y.transparentIndex || x.delay != y.delay ||
            x.disposal != y.disposal || x.disposalGiven != y.disposalGiven) {
            return at + "fields differ";
        }
        // The block is the fixed header with the palette right behind it, so one comparison covers
        // both.
        const std::size_t header =
            vesk::gif::kBitmapInfoHeaderSize + sizeof(vesk::gif::PaletteEntry) * x.PaletteSize();
        if (std::memcmp(x.headerBlock.get(), y.headerBlock.get(), header) != 0) {
            return at + "header or palette differs";
        }
        // Whole rows are compared, padding included: a stride of 8 and a height of 3 give 24
        // bytes, even if the image is 5 one-byte pixels wide. Widening before the multiplication
        // keeps the product out of int.
        const std::size_t pixels = std::size_t(x.stride) * std::size_t(x.height);
        if (std::memcmp(x.pixels.get(), y.pixels.get(), pixels) != 0) {
            return at + "pixels differ";
        }
    }
    // Two sets without images also get here once screen and background agree.
    return {};
}

}  // namespace vorlin::test
