#include "vesk/Graphics/Source/GifReader.h"

#include <atomic>
#include <cstring>
#include <new>

#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/InputStream.h"
#include "vesk/Graphics/Source/Lzw.h"

namespace vesk::gif {
namespace {

std::atomic<int> decodeThreads{0};

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr int kGraphicControlLabel = 0xF9;
// Room after the gathered code stream for the decoder's 32-bit loads.
constexpr std::size_t kSpareBytes = 4;

void PutLittleEndian16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLittleEndian32(std::uint8_t* p, std::uint32_t value) {
    PutLittleEndian16(p, value);
    PutLittleEndian16(p + 2, value >> 16);
}

std::uint32_t LittleEndian16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// Reads count red, green, blue triplets into palette; false when the file ends first.
bool ReadColorTable(InputStream& in, PaletteEntry* palette, int count) {
    for (int i = 0; i < count; ++i) {
        const int red = in.ReadByte();
        const int green = in.ReadByte();
        const int blue = in.ReadByte();
        if (blue == InputStream::kEndOfFile) {
            return false;
        }
        palette[i] = PaletteEntry{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                                  static_cast<std::uint8_t>(red), 0};
    }
    return true;
}

// Skips data sub-blocks up to and including the 0 size byte, or to the end of the file.
void SkipSubBlocks(InputStream& in) {
    for (int size = in.ReadByte(); size > 0; size = in.ReadByte()) {
        in.Seek(in.Tell() + size);
    }
}

struct GraphicControl {
    bool pending = false;
    int packedFields = 0;
    int delayCentiseconds = 0;
    int transparentIndex = 0;
};

// What one file's images may take together, and what each image's own data allows.
class ImageBudget {
  public:
    // The bytes reserved for a width x height image whose code stream spans dataBytes, or 0 when
    // it may not be allocated. Tolerance: an image larger than its data could ever fill (at most
    // kMaxPixelsPerCode pixels per code) is taken as hostile and dropped, so a small file cannot
    // make the reader reserve much memory whatever its headers claim.
    std::uint64_t Reserve(std::int32_t width, std::int32_t height, std::int32_t depth,
                          std::uint64_t dataBytes, int minimumCodeSize) {
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        const std::uint64_t codes = dataBytes * 8 / std::uint64_t(minimumCodeSize + 1) + 1;
        const auto fillable = budget::CheckedMul(codes, budget::kMaxPixelsPerCode);
        if (fillable && pixels > *fillable) {
            return 0;
        }
        const auto pixelBytes = budget::PaddedBytes(std::uint64_t(width), std::uint64_t(height));
        if (!pixelBytes) {
            return 0;
        }
        const std::uint64_t bytes = *pixelBytes + kBitmapInfoHeaderSize +
                                    sizeof(PaletteEntry) * (std::uint64_t{1} << depth) +
                                    sizeof(C_Image);
        if (bytes > budget::kDecodedImageBytes - used_) {
            return 0;
        }
        used_ += bytes;
        return bytes;
    }

    // Gives back what Reserve took for an image that was dropped after all.
    void Return(std::uint64_t bytes) { used_ -= bytes; }

  private:
    std::uint64_t used_ = 0;
};

class Reader {
  public:
    Reader(InputStream& in, C_ImageSet& set) : in_(in), set_(set) {}

    // Steps 2 onward of reading a file; the stream is open.
    void Run() {
        std::uint8_t header[6];
        if (in_.Read(header, sizeof header) != sizeof header || header[0] != 'G' ||
            header[1] != 'I' || header[2] != 'F') {
            return;
        }
        std::uint8_t screen[7];
        if (in_.Read(screen, sizeof screen) != sizeof screen) {
            return;
        }
        set_.width = static_cast<std::int32_t>(LittleEndian16(screen));
        set_.height = static_cast<std::int32_t>(LittleEndian16(screen + 2));
        const int packed = screen[4];
        const int backgroundIndex = screen[5];
        globalDepth_ = (packed & 7) + 1;
        const int globalCount = 1 << globalDepth_;
        if (packed & 0x80) {
            if (!ReadColorTable(in_, globalPalette_, globalCount)) {
                return;
            }
            // Tolerance: without a global table, or with an index outside it, the background
            // stays black.
            if (backgroundIndex < globalCount) {
                set_.background = globalPalette_[backgroundIndex];
            }
        } else {
            for (int i = 0; i < globalCount; ++i) {
                const auto level = static_cast<std::uint8_t>(i);
                globalPalette_[i] = PaletteEntry{level, level, level, 0};
            }
        }
        ReadBlocks();
    }

  private:
    void ReadBlocks() {
        while (true) {
            const int introducer = in_.ReadByte();
            if (introducer == kExtensionIntroducer) {
                ReadExtension();
            } else if (introducer == kImageSeparator) {
                ReadImage();
            } else if (introducer == kTrailer) {
                return;
            }
            // Tolerance: any other byte where a block should begin is skipped on its own.
            if (!in_.Good()) {
                return;
            }
        }
    }

    void ReadExtension() {
        const int label = in_.ReadByte();
        if (label != kGraphicControlLabel) {
            if (label != InputStream::kEndOfFile) {
                SkipSubBlocks(in_);
            }
            return;
        }
        // Always read as 4 data bytes after the size byte, whatever the size byte says.
        std::uint8_t fields[5];
        if (in_.Read(fields, sizeof fields) != sizeof fields) {
            return;
        }
        in_.ReadByte();  // block terminator
        control_.pending = true;
        control_.packedFields = fields[1];
        control_.delayCentiseconds = static_cast<int>(LittleEndian16(fields + 2));
        control_.transparentIndex = fields[4];
    }

    void ReadImage() {
        GraphicControl control = control_;
        control_ = GraphicControl{};  // applies to this image only, kept or not

        std::uint8_t descriptor[9];
        if (in_.Read(descriptor, sizeof descriptor) != sizeof descriptor) {
            return;
        }
        const auto left = static_cast<std::int32_t>(LittleEndian16(descriptor));
        const auto top = static_cast<std::int32_t>(LittleEndian16(descriptor + 2));
        const auto width = static_cast<std::int32_t>(LittleEndian16(descriptor + 4));
        const auto height = static_cast<std::int32_t>(LittleEndian16(descriptor + 6));
        const int packed = descriptor[8];
        const bool hasLocalTable = (packed & 0x80) != 0;
        const bool interlaced = (packed & 0x40) != 0;
        const std::int32_t depth = hasLocalTable ? (packed & 7) + 1 : globalDepth_;

        PaletteEntry localPalette[256];
        if (hasLocalTable && !ReadColorTable(in_, localPalette, 1 << depth)) {
            return;
        }
        const int minimumCodeSize = in_.ReadByte();
        if (minimumCodeSize == InputStream::kEndOfFile) {
            return;
        }

        // Measure the data sub-blocks by seeking from size byte to size byte.
        const std::int64_t start = in_.Tell();
        for (int size = in_.ReadByte(); size > 0; size = in_.ReadByte()) {
            in_.Seek(in_.Tell() + size);
        }
        const std::int64_t span = in_.Tell() - start;

        // Images that cannot decode (empty, code size past 11, data past its limit) or do not
        // fit the budget are dropped here without allocating; the stream already stands after
        // their data.
        if (width == 0 || height == 0 || minimumCodeSize > 11 ||
            std::uint64_t(span) > budget::kImageDataBytes) {
            return;
        }
        const std::uint64_t reserved =
            budget_.Reserve(width, height, depth, std::uint64_t(span), minimumCodeSize);
        if (reserved == 0) {
            return;
        }

        auto image = std::make_unique<C_Image>();
        image->Create(width, height, depth);
        image->left = left;
        image->top = top;
        if (control.pending) {
            image->transparentIndex = (control.packedFields & 1) ? control.transparentIndex : -1;
            image->disposal = (control.packedFields >> 2) & 7;
            image->disposalGiven = image->disposal != 0 ? 1 : 0;
            image->delay = control.delayCentiseconds * 10;
        }
        std::memcpy(image->palette, hasLocalTable ? localPalette : globalPalette_,
                    sizeof(PaletteEntry) * (std::size_t{1} << depth));

        // Gather the payloads back to back. Tolerance: when the file ends inside the data, what
        // arrived is decoded (a cut-off file shows what it has) and the block loop then ends,
        // since the stream is no longer good.
        std::unique_ptr<std::uint8_t[]> gathered(
            new std::uint8_t[std::size_t(span) + kSpareBytes]());
        std::size_t length = 0;
        in_.Seek(start);
        for (int size = in_.ReadByte(); size > 0; size = in_.ReadByte()) {
            const std::size_t got = in_.Read(gathered.get() + length, std::size_t(size));
            length += got;
            if (got != std::size_t(size)) {
                break;
            }
        }
        if (DecodeLzwIntoZeroed(gathered.get(), length, image->pixels.get(),
                                static_cast<std::uint16_t>(minimumCodeSize), image->stride, width,
                                height, interlaced) != 0) {
            set_.Add(std::move(image));
        } else {
            budget_.Return(reserved);
        }
    }

    InputStream& in_;
    C_ImageSet& set_;
    int globalDepth_ = 1;
    PaletteEntry globalPalette_[256];
    GraphicControl control_;
    ImageBudget budget_;
};

}  // namespace

void SetDecodeThreads(int count) {
    decodeThreads.store(count < 0 ? 0 : count, std::memory_order_relaxed);
}

int DecodeThreads() {
    return decodeThreads.load(std::memory_order_relaxed);
}

void C_Image::Create(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newDepth) {
    pixels.reset();
    headerBlock.reset();
    palette = nullptr;

    width = newWidth;
    height = newHeight;
    depth = newDepth;
    transparentIndex = -1;
    left = 0;
    top = 0;
    delay = 0;
    stride = width + ((4 - width % 4) % 4);

    const std::size_t paletteBytes = sizeof(PaletteEntry) * (std::size_t{1} << depth);
    headerBlock.reset(new std::uint8_t[kBitmapInfoHeaderSize + paletteBytes]());
    std::uint8_t* info = headerBlock.get();
    PutLittleEndian32(info + 0, kBitmapInfoHeaderSize);
    PutLittleEndian32(info + 4, static_cast<std::uint32_t>(width));
    PutLittleEndian32(info + 8, static_cast<std::uint32_t>(-height));
    PutLittleEndian16(info + 12, 1);      // planes
    PutLittleEndian16(info + 14, 8);      // bits per pixel: one byte per index at every depth
    PutLittleEndian32(info + 16, 0);      // uncompressed
    PutLittleEndian32(info + 20, 0);      // image size
    PutLittleEndian32(info + 24, 11811);  // 300 dots per inch, in pixels per metre
    PutLittleEndian32(info + 28, 11811);
    PutLittleEndian32(info + 32, 0);  // colours used
    PutLittleEndian32(info + 36, 0);  // colours important
    palette = reinterpret_cast<PaletteEntry*>(info + kBitmapInfoHeaderSize);

    // New pixels are zero, so whatever a short code stream does not reach is palette index 0.
    // The few bytes after them let the decoder copy in whole words.
    pixels.reset(new std::uint8_t[std::size_t(stride) * std::size_t(height) + kPixelSlack]());
}

void C_ImageSet::Add(std::unique_ptr<C_Image> image) {
    images.push_back(std::move(image));
}

std::int32_t C_ImageSet::Load(const char* path) {
    InputStream in;
    if (!in.Open(path)) {
        return 0;
    }
    return Read(in);
}

std::int32_t C_ImageSet::Load(const std::uint8_t* data, std::size_t size) {
    InputStream in;
    if (!in.Open(data, size)) {
        return 0;
    }
    return Read(in);
}

std::int32_t C_ImageSet::Read(InputStream& in) {
    try {
        Reader(in, *this).Run();
    } catch (const std::bad_alloc&) {
        // Out of memory part-way: the images completed so far stay.
    }
    return ImageCount();
}

}  // namespace vesk::gif
