#include "vesk/Graphics/Source/GifReader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/GifHeader.h"
#include "vesk/Graphics/Source/InputStream.h"
#include "vesk/Graphics/Source/Lzw.h"
#include "vesk/Graphics/Source/WorkPool.h"

namespace vesk::gif {
namespace {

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
    ControlFlags flags;
    int delayCentiseconds = 0;
    int transparentIndex = 0;
};

// What one file's images may take together, and what each image's own data allows.
class ImageBudget {
  public:
    // The bytes reserved for a width x height image whose code stream spans dataBytes, or 0 when
    // it may not be allocated.
    // Tolerance (image larger than its data): dropped as hostile, so a small file reserves little.
    // Its data could fill at most kMaxPixelsPerCode pixels per code, whatever its headers claim.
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

// Decodes the code stream into image's pixels (the part it holds); the decoder's result.
std::int32_t DecodeImage(C_Image& image, const std::uint8_t* data, std::size_t length,
                         int minimumCodeSize, bool interlaced, const StopFlag* stop) {
    return DecodeLzwHeldAndClear(data, length, image.pixels.get(),
                                 static_cast<std::uint16_t>(minimumCodeSize), image.stride,
                                 image.width, image.height, image.heldWidth, image.heldHeight,
                                 image.Scratch(), interlaced, stop);
}

// One image handed to the pool: its code stream, and afterwards the decoder's result.
struct DecodeTask {
    std::unique_ptr<C_Image> image;
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t length = 0;
    std::size_t dataBytes = 0;
    int minimumCodeSize = 0;
    bool interlaced = false;
    std::uint64_t reserved = 0;
    std::int32_t result = 0;
    const StopFlag* stop = nullptr;

    static void Run(void* argument) {
        auto* task = static_cast<DecodeTask*>(argument);
        task->result = DecodeImage(*task->image, task->data.get(), task->length,
                                   task->minimumCodeSize, task->interlaced, task->stop);
        task->data.reset();
    }
};

// Images queued and not yet settled beyond these wait for the pool first, so that their code
// streams take a bounded amount of memory.
constexpr std::size_t kPendingImages = 64;
constexpr std::size_t kPendingDataBytes = 64u << 20;
// For a view: the pixels of the images read ahead of the compositor, beyond one image (see
// Reader::HoldAheadAtMost).
constexpr std::size_t kHeldAheadBytes = 32u << 20;

// The bytes of an index image's pixels: rows padded to 4 bytes, and the few bytes after them that
// let the decoder copy in whole words.
std::size_t IndexImageBytes(std::int32_t width, std::int32_t height) {
    return (std::size_t(width) + 3) / 4 * 4 * std::size_t(height) + kPixelSlack;
}

// The bytes of an image's pixels as C_Image::Create allocates them: the part it holds, and the
// decoder's row when that is not the whole image.
std::size_t HeldBytes(const C_Image& image) {
    std::size_t bytes = IndexImageBytes(image.heldWidth, image.heldHeight);
    if (image.heldWidth < image.width || image.heldHeight < image.height) {
        bytes += std::size_t(image.width) + kPixelSlack;
    }
    return bytes;
}

// Memory for the index images of a reader whose images are all kept until the end (LoadGif's):
// after the first kOwnBytes of images, each of which has memory of its own, later ones are cut
// from blocks (a quarter of what was made so far, between 4 and 16 MiB) whose first touch takes
// large pages where the system offers them. What a block holds beyond the images cut from it is
// at most a quarter of the images' own bytes. Images of kAloneBytes or more have memory of their
// own, with large pages too.
class IndexMemory {
  public:
    static constexpr std::size_t kOwnBytes = std::size_t{16} << 20;
    static constexpr std::size_t kAloneBytes = kOwnAllocationFrom;
    static constexpr std::size_t kLeastBlock = kOwnAllocationFrom;
    static constexpr std::size_t kMostBlock = std::size_t{16} << 20;

    // The block to cut an image of bytes from, or null for memory of its own.
    TPixelBlock* For(std::size_t bytes) {
        made_ += bytes;
        if (made_ <= kOwnBytes || bytes >= kAloneBytes) {
            return nullptr;
        }
        if (!block_ || block_->Left() < TPixelBlock::PartBytes(bytes)) {
            block_.reset();  // its images keep it while they need it
            block_ = std::make_unique<TPixelBlock>(std::clamp(made_ / 4, kLeastBlock, kMostBlock));
        }
        return block_.get();
    }

  private:
    std::size_t made_ = 0;
    std::unique_ptr<TPixelBlock> block_;
};

// Reads a file block by block, on request: the images that decoded come out of Take() in file
// order, as many at a time as were read ahead.
class Reader {
  public:
    // With a pool the images are decoded on it while the reader reads on (they are independent
    // of each other); without (usePool false, or none to be had), one after another as they are
    // read. set receives the logical screen. With shapes, nothing is decoded: every image that
    // could be is described there instead.
    Reader(InputStream& in, C_ImageSet& set, LazyWorkPool& pool, bool usePool, const StopFlag* stop,
           std::vector<ImageShape>* shapes = nullptr)
        : in_(in), set_(set), pool_(pool), usePool_(usePool), stop_(stop), shapes_(shapes) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // No job may outlive the tasks it works on.
    ~Reader() {
        if (WorkPool* pool = pool_.IfMade()) {
            pool->Drain();
        }
    }

    // Waits for every queued image and hands those that decoded on to Take(), in file order;
    // those that did not give their reservation back. Throws std::bad_alloc when the list cannot
    // grow; the images not yet handed on are then dropped with the pool.
    void Settle() {
        WorkPool* const pool = pool_.IfMade();
        if (pool == nullptr) {
            return;
        }
        pool->Drain();
        for (auto& task : pending_) {
            if (task->result != 0) {
                ready_.push_back(std::move(task->image));
            } else {
                budget_.Return(task->reserved);
                task->image.reset();
            }
        }
        pending_.clear();
        pendingDataBytes_ = 0;
        pendingHeldBytes_ = 0;
    }

    // Every image read is kept until the reader's set goes: their memory comes in blocks.
    void KeepEveryImage() { keepEveryImage_ = true; }

    // Each image holds only its part on the logical screen: the compositor paints nothing else,
    // and an image larger than the screen, or outside it, then costs what the screen shows of
    // it. Which images are kept does not change: the budget still counts each whole.
    void KeepOnlyTheScreen() { onlyTheScreen_ = true; }

    // Reads no further ahead while the images queued hold bytes of pixels or more (one is
    // always read): then what the images waiting for the compositor hold is bounded by that and
    // one image, however many may be read ahead.
    void HoldAheadAtMost(std::size_t bytes) { heldAheadLimit_ = bytes; }

    // The header and logical screen (byte map beside ScreenDescriptor), then the global table:
    //   0-2 "GIF"  3-5 version  6-7 width  8-9 height  10 ScreenFlags  11 background  12 aspect
    //   13  global colour table, 3 bytes (red, green, blue) per entry, when flagged
    // The header, the logical screen and the global colour table; false when the stream holds
    // no GIF (or ends inside them), and then nothing more is read.
    bool Begin() {
        std::uint8_t bytes[kScreenBytes];
        ScreenDescriptor screen;
        if (!ParseScreen(bytes, in_.Read(bytes, sizeof bytes), screen)) {
            ended_ = true;
            return false;
        }
        set_.width = screen.width;
        set_.height = screen.height;
        const int backgroundIndex = screen.backgroundIndex;
        globalDepth_ = screen.flags.TableDepth();
        const int globalCount = screen.flags.TableEntries();
        if (screen.flags.HasGlobalTable()) {
            if (!ReadColorTable(in_, globalPalette_, globalCount)) {
                ended_ = true;
                return true;
            }
            // Tolerance (background index outside the table): black, as without a global table.
            if (backgroundIndex < globalCount) {
                set_.background = globalPalette_[backgroundIndex];
            }
        } else {
            for (int i = 0; i < globalCount; ++i) {
                const auto level = static_cast<std::uint8_t>(i);
                globalPalette_[i] = PaletteEntry{level, level, level, 0};
            }
        }
        return true;
    }

    // Reads blocks until at least `wanted` images wait to be taken (decoded, or queued on the
    // pool), or the file ends; then settles them. Returns the next image that decoded, or null
    // when there is none left (or the stop flag is set). Throws std::bad_alloc.
    std::unique_ptr<C_Image> Take(std::size_t wanted) {
        while (ready_.empty()) {
            // An image decoded here at once is handed over without reading on; images for the
            // pool are read ahead up to wanted.
            while (!ended_ && ready_.empty() && pending_.size() < wanted &&
                   (pending_.empty() || pendingHeldBytes_ < heldAheadLimit_)) {
                ReadBlock();
            }
            Settle();
            if (StopRequested(stop_)) {
                ready_.clear();
                ended_ = true;
            }
            if (ended_ && ready_.empty()) {
                return nullptr;
            }
        }
        std::unique_ptr<C_Image> image = std::move(ready_.front());
        ready_.pop_front();
        return image;
    }

    // Reads nothing more: Take hands on only what was read already.
    void Abandon() { ended_ = true; }

    // Reads every block to the end of the file.
    void ReadAll() {
        while (!ended_) {
            ReadBlock();
        }
    }

  private:
    void ReadBlock() {
        const int introducer = in_.ReadByte();
        if (introducer == kExtensionIntroducer) {
            ReadExtension();
        } else if (introducer == kImageSeparator) {
            ReadImage();
        } else if (introducer == kTrailer) {
            ended_ = true;
            return;
        }
        // Tolerance (stray byte between blocks): any other byte is skipped on its own.
        if (!in_.Good()) {
            ended_ = true;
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
        // The graphic control extension, after its 0x21 0xF9 introducer and label:
        //   0    block size (4)
        //   1    packed fields (ControlFlags)
        //   2-3  delay, centiseconds, little-endian
        //   4    transparent colour index
        //   5    block terminator (0)
        // Read as 4 data bytes after the size byte, whatever the size byte says, and one
        // terminator byte: a size byte that is wrong is taken as damage to that byte alone.
        std::uint8_t fields[5];
        if (in_.Read(fields, sizeof fields) != sizeof fields) {
            return;
        }
        const int terminator = in_.ReadByte();
        // Tolerance: a block of the right size that goes on past its 4 bytes has more data
        // sub-blocks after it; the byte read as its terminator is the first one's size, and the
        // rest of the extension is skipped up to its real terminator.
        if (fields[0] == 4 && terminator > 0) {
            in_.Seek(in_.Tell() + terminator);
            SkipSubBlocks(in_);
        }
        control_.pending = true;
        control_.flags = ControlFlags{fields[1]};
        control_.delayCentiseconds = static_cast<int>(LittleEndian16(fields + 2));
        control_.transparentIndex = fields[4];
    }

    // What an image's descriptor, its local colour table and its LZW minimum code size say.
    struct ImageHeader {
        std::int32_t left = 0;
        std::int32_t top = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool hasLocalTable = false;
        bool interlaced = false;
        std::int32_t depth = 0;
        int minimumCodeSize = 0;
        PaletteEntry localPalette[256];
    };

    // An image, in steps: its header; its data sub-blocks measured, so that an image that cannot
    // be kept is dropped (or only described) without allocating; its reservation and record;
    // its code stream gathered; and its decoding, here or on the pool.
    void ReadImage() {
        GraphicControl control = control_;
        control_ = GraphicControl{};  // applies to this image only, kept or not

        ImageHeader header;
        if (!ReadImageHeader(header)) {
            return;
        }
        const std::int64_t start = in_.Tell();
        SkipSubBlocks(in_);
        const std::int64_t span = in_.Tell() - start;
        if (!MayDecode(header, span)) {
            return;
        }
        if (shapes_ != nullptr) {
            DescribeShape(header, control);
            return;
        }
        const std::uint64_t reserved = Reserve(header, span);
        if (reserved == 0) {
            return;
        }
        std::unique_ptr<C_Image> image = MakeImage(header, control);
        std::size_t length = 0;
        std::unique_ptr<std::uint8_t[]> data = GatherData(start, span, length);
        if (data == nullptr) {
            return;
        }
        Decode(std::move(image), std::move(data), length, span, header, reserved);
    }

    // Reads the image descriptor, the local colour table and the LZW minimum code size; false
    // when the file ends inside them. The descriptor, after its 0x2C separator:
    //   0-1  left, little-endian      4-5  width
    //   2-3  top                      6-7  height
    //   8    packed fields (ImageFlags)
    // then the local colour table when flagged (3 bytes per entry) and the minimum code size.
    bool ReadImageHeader(ImageHeader& header) {
        std::uint8_t descriptor[9];
        if (in_.Read(descriptor, sizeof descriptor) != sizeof descriptor) {
            return false;
        }
        header.left = static_cast<std::int32_t>(LittleEndian16(descriptor));
        header.top = static_cast<std::int32_t>(LittleEndian16(descriptor + 2));
        header.width = static_cast<std::int32_t>(LittleEndian16(descriptor + 4));
        header.height = static_cast<std::int32_t>(LittleEndian16(descriptor + 6));
        const ImageFlags flags{descriptor[8]};
        header.hasLocalTable = flags.HasLocalTable();
        header.interlaced = flags.Interlaced();
        header.depth = header.hasLocalTable ? flags.TableDepth() : globalDepth_;

        if (header.hasLocalTable && !ReadColorTable(in_, header.localPalette, 1 << header.depth)) {
            return false;
        }
        header.minimumCodeSize = in_.ReadByte();
        return header.minimumCodeSize != InputStream::kEndOfFile;
    }

    // Images that cannot decode (empty, code size past 11, data past its limit) are dropped
    // before anything is allocated for them; the stream already stands after their data.
    static bool MayDecode(const ImageHeader& header, std::int64_t span) {
        return header.width != 0 && header.height != 0 && header.minimumCodeSize <= 11 &&
               std::uint64_t(span) <= budget::kImageDataBytes;
    }

    // With shapes, an image is described instead of decoded.
    void DescribeShape(const ImageHeader& header, const GraphicControl& control) {
        ImageShape shape;
        shape.left = header.left;
        shape.top = header.top;
        shape.width = header.width;
        shape.height = header.height;
        shape.disposal = control.pending ? control.flags.Disposal() : 0;
        shapes_->push_back(shape);
    }

    // The image's share of the budget, or 0 when it does not fit and is dropped.
    std::uint64_t Reserve(const ImageHeader& header, std::int64_t span) {
        std::uint64_t reserved = budget_.Reserve(header.width, header.height, header.depth,
                                                 std::uint64_t(span), header.minimumCodeSize);
        if (reserved == 0 && !pending_.empty()) {
            // Images still being decoded hold reservations that a failure would give back. Read
            // one after another, this image would see the budget after those results: wait for
            // them and ask again, so the pool admits exactly the images the sequence would.
            Settle();
            reserved = budget_.Reserve(header.width, header.height, header.depth,
                                       std::uint64_t(span), header.minimumCodeSize);
        }
        return reserved;
    }

    // The image's record: its pixels (not yet cleared), placement, graphic control and palette.
    std::unique_ptr<C_Image> MakeImage(const ImageHeader& header, const GraphicControl& control) {
        const std::int32_t width = header.width;
        const std::int32_t height = header.height;
        const std::int32_t depth = header.depth;
        auto image = std::make_unique<C_Image>();
        std::int32_t heldWidth = width;
        std::int32_t heldHeight = height;
        if (onlyTheScreen_) {
            heldWidth = std::clamp(set_.width - header.left, 0, width);
            heldHeight = std::clamp(set_.height - header.top, 0, height);
            if (heldWidth == 0 || heldHeight == 0) {
                heldWidth = 0;
                heldHeight = 0;
            }
        }
        // The decoder clears what it does not write, and only once the image has decoded: an
        // image that fails (and hands its reservation on to the next) costs no pass over its
        // pixels.
        image->Create(
            width, height, depth, /*clearPixels=*/false,
            keepEveryImage_ ? indexMemory_.For(IndexImageBytes(heldWidth, heldHeight)) : nullptr,
            heldWidth, heldHeight);
        image->left = header.left;
        image->top = header.top;
        if (control.pending) {
            image->transparentIndex =
                control.flags.HasTransparency() ? control.transparentIndex : -1;
            image->disposal = control.flags.Disposal();
            image->disposalGiven = image->disposal != 0 ? 1 : 0;
            image->delay = control.delayCentiseconds * 10;
        }
        std::memcpy(image->palette, header.hasLocalTable ? header.localPalette : globalPalette_,
                    sizeof(PaletteEntry) * (std::size_t{1} << depth));
        return image;
    }

    // Gathers the payloads of the data sub-blocks from start on back to back, followed by the
    // decoder's spare bytes, and sets length to the bytes gathered. Null when the stop flag was
    // set meanwhile: the reader then ends.
    // Tolerance (cut-off image data): when the file ends inside the data, what arrived decodes.
    // A cut-off file shows what it has; the block loop then ends, since the stream is not good.
    std::unique_ptr<std::uint8_t[]> GatherData(std::int64_t start, std::int64_t span,
                                               std::size_t& length) {
        std::unique_ptr<std::uint8_t[]> gathered(new std::uint8_t[std::size_t(span) + kSpareBytes]);
        length = 0;
        in_.Seek(start);
        std::uint32_t blocks = 0;
        for (int size = in_.ReadByte(); size > 0; size = in_.ReadByte()) {
            const std::size_t got = in_.Read(gathered.get() + length, std::size_t(size));
            length += got;
            if (got != std::size_t(size)) {
                break;
            }
            // A large image's data takes a while to gather; a reader no longer wanted stops.
            if ((++blocks & 1023) == 0 && StopRequested(stop_)) {
                ended_ = true;
                return nullptr;
            }
        }
        std::memset(gathered.get() + length, 0, kSpareBytes);
        return gathered;
    }

    // Decodes the image from its gathered code stream, here or on the pool; one that decodes
    // goes on to Take(), one that does not gives its reservation back.
    void Decode(std::unique_ptr<C_Image> image, std::unique_ptr<std::uint8_t[]> gathered,
                std::size_t length, std::int64_t span, const ImageHeader& header,
                std::uint64_t reserved) {
        // Small images are decoded here at once: handing them over would cost more than
        // decoding them. While others are pending one waits its turn among them, decoded.
        const bool small = std::uint64_t(header.width) * std::uint64_t(header.height) < kPoolPixels;
        WorkPool* const pool = !usePool_ || (small && pending_.empty()) ? nullptr : pool_.Get();
        if (pool != nullptr) {
            auto task = std::make_unique<DecodeTask>();
            task->image = std::move(image);
            task->data = std::move(gathered);
            task->length = length;
            task->dataBytes = std::size_t(span);
            task->minimumCodeSize = header.minimumCodeSize;
            task->interlaced = header.interlaced;
            task->reserved = reserved;
            task->stop = stop_;
            pending_.push_back(std::move(task));
            pendingHeldBytes_ += HeldBytes(*pending_.back()->image);
            if (small) {
                DecodeTask::Run(pending_.back().get());
            } else {
                pendingDataBytes_ += pending_.back()->dataBytes;
                pool->Submit(&DecodeTask::Run, pending_.back().get());
            }
            if (pending_.size() >= kPendingImages || pendingDataBytes_ >= kPendingDataBytes) {
                Settle();
            }
            return;
        }
        if (DecodeImage(*image, gathered.get(), length, header.minimumCodeSize, header.interlaced,
                        stop_) != 0) {
            ready_.push_back(std::move(image));
        } else {
            budget_.Return(reserved);
        }
    }

    InputStream& in_;
    C_ImageSet& set_;
    LazyWorkPool& pool_;
    const bool usePool_;
    const StopFlag* const stop_;
    std::vector<ImageShape>* const shapes_;
    bool keepEveryImage_ = false;
    bool onlyTheScreen_ = false;
    IndexMemory indexMemory_;  // used when every image is kept
    bool ended_ = false;
    std::vector<std::unique_ptr<DecodeTask>> pending_;  // queued on the pool, in file order
    std::deque<std::unique_ptr<C_Image>> ready_;        // decoded, not yet taken
    std::size_t pendingDataBytes_ = 0;
    std::size_t pendingHeldBytes_ = 0;  // the pixels of the images in pending_
    std::size_t heldAheadLimit_ = SIZE_MAX;
    int globalDepth_ = 1;
    PaletteEntry globalPalette_[256];
    GraphicControl control_;
    ImageBudget budget_;
};

}  // namespace

void C_Image::Create(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newDepth) {
    Create(newWidth, newHeight, newDepth, true);
}

void C_Image::Create(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newDepth,
                     bool clearPixels) {
    Create(newWidth, newHeight, newDepth, clearPixels, nullptr);
}

void C_Image::Create(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newDepth,
                     bool clearPixels, TPixelBlock* block) {
    Create(newWidth, newHeight, newDepth, clearPixels, block, newWidth, newHeight);
}

std::uint8_t* C_Image::Scratch() const {
    if (heldWidth >= width && heldHeight >= height) {
        return nullptr;
    }
    return pixels.get() + IndexImageBytes(heldWidth, heldHeight);
}

void C_Image::Create(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newDepth,
                     bool clearPixels, TPixelBlock* block, std::int32_t newHeldWidth,
                     std::int32_t newHeldHeight) {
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
    heldWidth = newHeldWidth;
    heldHeight = newHeldHeight;
    stride = heldWidth + ((4 - heldWidth % 4) % 4);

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

    const std::size_t bytes = HeldBytes(*this);
    if (block != nullptr) {
        pixels = block->Take(bytes);
    }
    if (pixels == nullptr) {
        pixels = AllocatePixels(bytes);
    }
    if (clearPixels) {
        std::memset(pixels.get(), 0, bytes);
    }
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
    // Without a pool the images are decoded one after another.
    LazyWorkPool pool;
    Reader reader(in, *this, pool, /*usePool=*/true, /*stop=*/nullptr);
    reader.KeepEveryImage();
    if (!reader.Begin()) {
        return ImageCount();
    }
    // Everything is read ahead: the reader settles on its own whenever enough is pending.
    try {
        while (std::unique_ptr<C_Image> image = reader.Take(SIZE_MAX)) {
            Add(std::move(image));
        }
    } catch (const std::bad_alloc&) {
        // Out of memory part-way: the images completed so far stay, with those already decoded.
        try {
            reader.Abandon();
            while (std::unique_ptr<C_Image> image = reader.Take(0)) {
                Add(std::move(image));
            }
        } catch (const std::bad_alloc&) {
            // The set could not grow: the images it holds stay.
        }
    }
    return ImageCount();
}

struct ImageReader::Impl {
    Impl(const std::uint8_t* data, std::size_t size, ByteSource* source, const StopFlag* stop,
         bool usePool)
        : reader(in, screen, pool, usePool, stop) {
        opened = source != nullptr ? in.Open(data, size, source) : in.Open(data, size);
        reader.KeepOnlyTheScreen();
        reader.HoldAheadAtMost(kHeldAheadBytes);
    }
    InputStream in;
    C_ImageSet screen;
    LazyWorkPool pool;
    bool opened = false;
    Reader reader;  // last: destroyed first, while the pool is still there
};

ImageReader::ImageReader(const std::uint8_t* data, std::size_t size, const StopFlag* stop,
                         std::size_t lookahead)
    : ImageReader(data, size, nullptr, stop, lookahead) {}

ImageReader::ImageReader(const std::uint8_t* data, std::size_t size, ByteSource* source,
                         const StopFlag* stop, std::size_t lookahead)
    : impl_(std::make_unique<Impl>(data, size, source, stop, lookahead > 1)),
      lookahead_(lookahead < 1 ? 1 : lookahead) {}

void ImageReader::SetLookahead(std::size_t lookahead) {
    lookahead_ = lookahead < 1 ? 1 : lookahead;
    window_ = std::min(window_, lookahead_);
}

ImageReader::~ImageReader() = default;

bool ImageReader::Begin() {
    if (!impl_->opened || !impl_->reader.Begin()) {
        return false;
    }
    width = impl_->screen.width;
    height = impl_->screen.height;
    background = impl_->screen.background;
    return true;
}

std::unique_ptr<C_Image> ImageReader::Next() {
    if (failed_) {
        return nullptr;
    }
    try {
        // The first images come one at a time, so that the first frames are not kept waiting for
        // those after them; then ever more are read ahead, for the pool.
        std::unique_ptr<C_Image> image = impl_->reader.Take(std::min(window_, lookahead_));
        if (++taken_ >= 2) {
            window_ = std::min(window_ * 2, lookahead_);
        }
        return image;
    } catch (const std::bad_alloc&) {
        // Out of memory: the images so far were all there is.
        failed_ = true;
        return nullptr;
    }
}

void ImageReader::EndThreads() {
    impl_->pool.Release();
}

bool ScanShapes(const std::uint8_t* data, std::size_t size, C_ImageSet& screen,
                std::vector<ImageShape>& shapes) {
    InputStream in;
    if (!in.Open(data, size)) {
        return false;
    }
    LazyWorkPool pool;
    Reader reader(in, screen, pool, /*usePool=*/false, /*stop=*/nullptr, &shapes);
    if (!reader.Begin()) {
        return false;
    }
    try {
        reader.ReadAll();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace vesk::gif
