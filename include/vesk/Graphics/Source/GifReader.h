// Reads a GIF file into indexed images: palettes, placement, transparency and timing.
// Internal to the animation implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/Graphics/Source/Stop.h"
#include "vesk/Graphics/Source/WorkPool.h"

namespace vesk {
class TPixelBlock;
}
namespace vesk::files {
class ByteSource;
}

namespace vesk::gif {

// A colour-table entry in device-independent bitmap order.
struct PaletteEntry {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
};
static_assert(sizeof(PaletteEntry) == 4);

inline constexpr std::int32_t kBitmapInfoHeaderSize = 40;

// One decoded image: one palette index per byte, rows top first, stride bytes apart.
class C_Image {
  public:
    C_Image() = default;
    C_Image(const C_Image&) = delete;
    C_Image& operator=(const C_Image&) = delete;

    // Gives the image fresh buffers for width x height pixels of depth bits (1 to 8), releasing
    // those it held. The pixels are zero; the palette is filled by the reader. Throws
    // std::bad_alloc when the buffers cannot be allocated. The reader calls the last overload;
    // this one and the next are kept on purpose for code that builds images by hand (the reader
    // tests pin the buffers' layout through them).
    void Create(std::int32_t width, std::int32_t height, std::int32_t depth);
    // The same, with the pixels left as allocated unless clearPixels, for a decoder that writes
    // or clears every one of them.
    void Create(std::int32_t width, std::int32_t height, std::int32_t depth, bool clearPixels);
    // The same, the pixels cut from block when it has room for them.
    void Create(std::int32_t width, std::int32_t height, std::int32_t depth, bool clearPixels,
                TPixelBlock* block);
    // The same for an image whose pixels hold only its top-left heldWidth x heldHeight part; when
    // that is less than the whole image, a row of the whole width for the decoder (Scratch())
    // follows the pixels.
    void Create(std::int32_t width, std::int32_t height, std::int32_t depth, bool clearPixels,
                TPixelBlock* block, std::int32_t heldWidth, std::int32_t heldHeight);
    // The decoder's row when the image holds less than the whole of it; else null.
    std::uint8_t* Scratch() const;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    // The part of the image that pixels holds: its top-left heldWidth x heldHeight pixels. The
    // whole image, unless it was read for a view that keeps only what lies on the logical screen
    // (an image whose left or top edge lies outside the screen holds nothing).
    std::int32_t heldWidth = 0;
    std::int32_t heldHeight = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    PaletteEntry* palette = nullptr;  // 2^depth entries inside headerBlock
    std::int32_t stride = 0;
    std::int32_t transparentIndex = -1;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t delay = 0;     // milliseconds
    std::int32_t disposal = 0;  // disposal method from the graphic control extension, 0 to 7
    // 1 when the graphic control extension gave a disposal other than 0. Nothing in the
    // pipeline reads it (disposal alone decides); it stays as part of the decoded image's
    // record, which the reader tests and the decoded-set comparison check field by field.
    std::int32_t disposalGiven = 0;
    // A BITMAPINFO: the 40-byte header (top-down, 8 bits per pixel) and then the palette. Kept
    // on purpose: it is where the palette lives, and its header describes the image in the
    // layout the platform's device-independent bitmaps take.
    std::unique_ptr<std::uint8_t[]> headerBlock;

    std::int32_t PaletteSize() const { return depth > 0 ? 1 << depth : 0; }
};

// A decoded file: the logical screen and the images that decoded, in file order.
class C_ImageSet {
  public:
    C_ImageSet() = default;
    C_ImageSet(const C_ImageSet&) = delete;
    C_ImageSet& operator=(const C_ImageSet&) = delete;

    // Appends image and takes ownership of it.
    void Add(std::unique_ptr<C_Image> image);
    // Reads the GIF file at path, appending its images; returns the image count afterwards, 0
    // when the file cannot be opened or is not a GIF. Throws nothing.
    std::int32_t Load(const char* path);
    // The same for a file held in memory: size bytes at data.
    std::int32_t Load(const std::uint8_t* data, std::size_t size);

    std::int32_t width = 0;
    std::int32_t height = 0;
    PaletteEntry background;  // black unless the global colour table names the colour
    std::vector<std::unique_ptr<C_Image>> images;
    std::int32_t ImageCount() const { return static_cast<std::int32_t>(images.size()); }

  private:
    std::int32_t Read(class InputStream& in);
};

// Where an image lies on the logical screen and how it is disposed of, as the file's block
// structure describes it before anything is decoded.
struct ImageShape {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t disposal = 0;
};

// Describes every image of the file in memory that could decode (one with area, a minimum code
// size up to 11 and data within its limit), in file order, and sets screen's width, height and
// background; decodes nothing. False when the data is not a GIF.
bool ScanShapes(const std::uint8_t* data, std::size_t size, C_ImageSet& screen,
                std::vector<ImageShape>& shapes);

// Reads a GIF file held in memory image by image: the images are those C_ImageSet::Load keeps,
// in the same order, and each is handed over as soon as it has decoded. Each holds only its part
// on the logical screen (heldWidth x heldHeight), which is all the compositor paints of it. Up to
// lookahead images are read ahead and decoded on a pool meanwhile (1: one after another on the
// calling thread). With a stop flag that is set, the decoding gives up and no more images come. The
// data must stay unchanged while the reader lives.
class ImageReader {
  public:
    ImageReader(const std::uint8_t* data, std::size_t size, const StopFlag* stop,
                std::size_t lookahead);
    // The same over a block that source is still filling (see InputStream).
    ImageReader(const std::uint8_t* data, std::size_t size, files::ByteSource* source,
                const StopFlag* stop, std::size_t lookahead);
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    ~ImageReader();

    // Reads the header and the logical screen (width, height, background); false when the data
    // is not a GIF.
    bool Begin();
    // The next image that decoded; null when there is none left. Throws nothing.
    std::unique_ptr<C_Image> Next();
    // From the next image on, up to lookahead images are read ahead (at least 1).
    void SetLookahead(std::size_t lookahead);
    // Waits for the images being decoded on the pool (promptly once the stop flag is set) and
    // ends the pool's threads; what they decoded is kept until the reader goes.
    void EndThreads();

    std::int32_t width = 0;
    std::int32_t height = 0;
    PaletteEntry background;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t lookahead_;
    std::size_t window_ = 1;
    std::size_t taken_ = 0;
    bool failed_ = false;
};

// The pool's thread setting (SetPoolThreads), under the name the reader's callers use: how many
// threads C_ImageSet::Load may decode the images of one file on.
inline void SetDecodeThreads(int count) {
    SetPoolThreads(count);
}
inline int DecodeThreads() {
    return PoolThreadsSetting();
}

}  // namespace vesk::gif
