// The 24-bit bitmap and its drawing operations, and the canvas that forwards to a target.
//
// Every drawing operation clips to the target bitmap: coordinates arrive as 32-bit values from
// anywhere (frame positions, a host's rectangle), so edges are computed in 64 bits and nothing
// outside the target's rows is ever touched.
#include "vesk/Graphics/Raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "vesk/Graphics/Source/BlockCache.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Clip.h"
#include "vesk/Graphics/Source/Poison.h"

namespace vesk {

namespace {

using budget::kBitmapBytesPerPixel;

using raster::Clip;
using raster::NearestStepper;
using raster::Span;

}  // namespace

void TCanvas::FillRect(const TRect& rect) {
    if (target_ != nullptr) {
        target_->FillRect(rect, brushColor_);
    }
}

void TCanvas::Draw(std::int32_t x, std::int32_t y, const TBitmap& source) {
    if (target_ != nullptr) {
        target_->Draw(x, y, source);
    }
}

void TCanvas::StretchDraw(const TRect& rect, const TBitmap& source) {
    if (target_ != nullptr) {
        target_->StretchDraw(rect, source);
    }
}

TPixelBlock::TPixelBlock(std::size_t bytes) : size_(bytes) {
    if (bytes == 0) {
        return;
    }
    // Memory the process has used before where the cache has it, all of it the block's. The
    // memory between parts and after the last one is unaddressable to an address sanitizer
    // until it is given out, so that a part overrun shows as it would on memory of its own.
    blockcache::Memory memory = blockcache::Take(bytes);
    memory_ = std::move(memory.data);
    size_ = memory.bytes;
    Poison(memory_.get(), size_);
}

std::shared_ptr<std::uint8_t[]> TPixelBlock::Take(std::size_t bytes) {
    if (memory_ == nullptr || bytes == 0 || Left() < PartBytes(bytes)) {
        return nullptr;
    }
    const std::size_t start = (used_ + kPartAlignment - 1) & ~(kPartAlignment - 1);
    used_ = start + bytes + kGap;
    Unpoison(memory_.get() + start, bytes);
    return std::shared_ptr<std::uint8_t[]>(memory_, memory_.get() + start);
}

void TBitmap::SetWidth(std::int32_t width) {
    Resize(width, height_, true, nullptr);
}

void TBitmap::SetHeight(std::int32_t height) {
    Resize(width_, height, true, nullptr);
}

void TBitmap::SetSize(std::int32_t width, std::int32_t height) {
    Resize(width, height, true, nullptr);
}

void TBitmap::SetSizeForOverwrite(std::int32_t width, std::int32_t height) {
    Resize(width, height, false, nullptr);
}

void TBitmap::SetSizeForOverwrite(std::int32_t width, std::int32_t height, TPixelBlock& block) {
    Resize(width, height, false, &block);
}

void TBitmap::Resize(std::int32_t width, std::int32_t height, bool clear, TPixelBlock* block) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_) {
        return;
    }
    const std::uint64_t stride = budget::BitmapBytes(width, 1);
    const std::uint64_t bytes = budget::BitmapBytes(width, height);
    if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        throw std::bad_alloc();
    }
    const auto size = static_cast<std::size_t>(bytes);
    // The new memory is complete before anything changes, so a failed allocation leaves the
    // bitmap as it was.
    std::shared_ptr<std::uint8_t[]> memory;
    if (size > 0 && block != nullptr) {
        memory = block->Take(size);
    }
    if (size > 0 && memory == nullptr) {
        memory = AllocatePixels(size);
    }
    std::uint8_t* const pixels = memory.get();  // null when empty
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kBitmapBytesPerPixel;
    if (pixels == nullptr) {
        // Empty: nothing to clear.
    } else if (clear) {
        std::memset(pixels, 0, size);
    } else if (stride > rowBytes) {
        // Each row's padding (1 to 3 bytes; a padded row has at least 4) with one 4-byte store
        // at its end, which may also clear the last bytes of the row's pixels: the caller
        // writes every pixel after this.
        static constexpr std::uint8_t kZeros[4] = {};
        for (std::int32_t y = 1; y <= height; ++y) {
            std::memcpy(pixels + static_cast<std::size_t>(y) * stride - sizeof kZeros, kZeros,
                        sizeof kZeros);
        }
    }
    memory_.swap(memory);
    pixels_ = pixels;
    width_ = width;
    height_ = height;
    stride_ = static_cast<std::size_t>(stride);
}

std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
    if (y < 0 || y >= height_) {
        throw std::out_of_range("TBitmap::ScanLine: row outside the bitmap");
    }
    return pixels_ + static_cast<std::size_t>(y) * stride_;
}

const std::uint8_t* TBitmap::ScanLine(std::int32_t y) const {
    return const_cast<TBitmap*>(this)->ScanLine(y);
}

void TBitmap::Assign(const TBitmap& source) {
    if (&source == this) {
        return;
    }
    const std::size_t size = source.stride_ * static_cast<std::size_t>(source.height_);
    std::shared_ptr<std::uint8_t[]> memory;
    if (size > 0) {
        memory = AllocatePixels(size);
        std::memcpy(memory.get(), source.pixels_, size);
    }
    memory_.swap(memory);
    pixels_ = memory_.get();
    width_ = source.width_;
    height_ = source.height_;
    stride_ = source.stride_;
    format_ = source.format_;
}

void TBitmap::Release() {
    memory_.reset();
    pixels_ = nullptr;
    width_ = 0;
    height_ = 0;
    stride_ = 0;
}

void TBitmap::FillRect(const TRect& rect, TColor color) {
    const Span columns = Clip(rect.Left, rect.Right, width_);
    const Span rows = Clip(rect.Top, rect.Bottom, height_);
    if (columns.Empty() || rows.Empty()) {
        return;
    }
    const std::uint8_t pixel[kBitmapBytesPerPixel] = {BlueOf(color), GreenOf(color), RedOf(color)};
    const std::size_t offset = static_cast<std::size_t>(columns.begin) * kBitmapBytesPerPixel;
    const std::size_t rowBytes =
        static_cast<std::size_t>(columns.end - columns.begin) * kBitmapBytesPerPixel;
    // Fill the first row pixel by pixel, then copy it to the other rows.
    std::uint8_t* first = ScanLine(rows.begin) + offset;
    for (std::size_t i = 0; i < rowBytes; i += kBitmapBytesPerPixel) {
        std::memcpy(first + i, pixel, kBitmapBytesPerPixel);
    }
    for (std::int32_t y = rows.begin + 1; y < rows.end; ++y) {
        std::memcpy(ScanLine(y) + offset, first, rowBytes);
    }
}

void TBitmap::Draw(std::int32_t x, std::int32_t y, const TBitmap& source) {
    const Span columns = Clip(x, std::int64_t{x} + source.width_, width_);
    const Span rows = Clip(y, std::int64_t{y} + source.height_, height_);
    if (columns.Empty() || rows.Empty()) {
        return;
    }
    const std::size_t targetOffset = static_cast<std::size_t>(columns.begin) * kBitmapBytesPerPixel;
    const std::size_t sourceOffset =
        static_cast<std::size_t>(std::int64_t{columns.begin} - x) * kBitmapBytesPerPixel;
    const std::size_t rowBytes =
        static_cast<std::size_t>(columns.end - columns.begin) * kBitmapBytesPerPixel;
    // A bitmap drawn onto itself overlaps its own rows: copy rows in the direction that reads
    // each source row before it is overwritten, and use memmove within a row.
    const bool upwards = (&source == this) && y > 0;
    for (std::int32_t n = 0; n < rows.end - rows.begin; ++n) {
        const std::int32_t row = upwards ? rows.end - 1 - n : rows.begin + n;
        std::memmove(
            ScanLine(row) + targetOffset,
            source.ScanLine(static_cast<std::int32_t>(row - std::int64_t{y})) + sourceOffset,
            rowBytes);
    }
}

void TBitmap::StretchDraw(const TRect& rect, const TBitmap& source) {
    const std::int64_t width = std::int64_t{rect.Right} - rect.Left;
    const std::int64_t height = std::int64_t{rect.Bottom} - rect.Top;
    if (width <= 0 || height <= 0 || source.Empty()) {
        return;
    }
    const Span columns = Clip(rect.Left, rect.Right, width_);
    const Span rows = Clip(rect.Top, rect.Bottom, height_);
    if (columns.Empty() || rows.Empty()) {
        return;
    }
    if (&source == this) {
        // Reading and writing one buffer would sample pixels already overwritten.
        TBitmap copy;
        copy.Assign(source);
        StretchDraw(rect, copy);
        return;
    }
    const std::size_t offset = static_cast<std::size_t>(columns.begin) * kBitmapBytesPerPixel;
    const std::size_t count = static_cast<std::size_t>(columns.end - columns.begin);
    const std::size_t rowBytes = count * kBitmapBytesPerPixel;
    // Where each column's pixel comes from, worked out once for all rows.
    std::vector<std::size_t> sourceOffsets(count);
    NearestStepper sourceColumn(columns.begin - std::int64_t{rect.Left}, source.width_, width);
    for (std::size_t i = 0; i < count; ++i, sourceColumn.Next()) {
        sourceOffsets[i] = static_cast<std::size_t>(sourceColumn.Index()) * kBitmapBytesPerPixel;
    }
    // The columns, from the first on, whose source pixel is not the last of its row (the
    // offsets only grow).
    const std::size_t sourceRowBytes =
        static_cast<std::size_t>(source.width_) * kBitmapBytesPerPixel;
    std::size_t wordColumns = 0;
    while (wordColumns < count && sourceOffsets[wordColumns] + 4 <= sourceRowBytes) {
        ++wordColumns;
    }
    NearestStepper sourceRow(rows.begin - std::int64_t{rect.Top}, source.height_, height);
    std::int64_t previousSourceRow = -1;
    for (std::int32_t y = rows.begin; y < rows.end; ++y, sourceRow.Next()) {
        std::uint8_t* target = ScanLine(y) + offset;
        if (sourceRow.Index() == previousSourceRow) {
            // A repeated row: the row above already holds its pixels.
            std::memcpy(target, ScanLine(y - 1) + offset, rowBytes);
            continue;
        }
        previousSourceRow = sourceRow.Index();
        const std::uint8_t* from = source.ScanLine(static_cast<std::int32_t>(previousSourceRow));
        // Whole 4-byte words where both the word read and the word written stay within their
        // rows; each word's fourth byte is overwritten by the next pixel.
        std::size_t i = 0;
        for (; i + 1 < wordColumns; ++i, target += kBitmapBytesPerPixel) {
            std::uint32_t pixel;
            std::memcpy(&pixel, from + sourceOffsets[i], sizeof pixel);
            std::memcpy(target, &pixel, sizeof pixel);
        }
        for (; i < count; ++i, target += kBitmapBytesPerPixel) {
            std::memcpy(target, from + sourceOffsets[i], kBitmapBytesPerPixel);
        }
    }
}

void TBitmap::ExchangePixels(TBitmap& other) {
    memory_.swap(other.memory_);
    std::swap(pixels_, other.pixels_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(stride_, other.stride_);
}

}  // namespace vesk
