// The raster layer: a 24-bit bitmap and a canvas that draws onto a target.
//
// A TBitmap stores its rows top row first, each row as blue, green, red bytes per pixel and
// padded to a multiple of 4 bytes, so its rows can be handed to a device-independent bitmap API
// unchanged. A TCanvas draws onto a CanvasTarget: a bitmap's own canvas targets that bitmap; a
// host's drawing surface is another target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vesk {

// Colour value laid out 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23.
using TColor = std::uint32_t;

constexpr TColor MakeColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return TColor{red} | (TColor{green} << 8) | (TColor{blue} << 16);
}
constexpr std::uint8_t RedOf(TColor c) {
    return static_cast<std::uint8_t>(c & 0xFF);
}
constexpr std::uint8_t GreenOf(TColor c) {
    return static_cast<std::uint8_t>((c >> 8) & 0xFF);
}
constexpr std::uint8_t BlueOf(TColor c) {
    return static_cast<std::uint8_t>((c >> 16) & 0xFF);
}

// A rectangle covering Left <= x < Right, Top <= y < Bottom.
struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

class TBitmap;

// Where a canvas's drawing lands. Every operation clips to the target's own area.
class CanvasTarget {
  public:
    virtual ~CanvasTarget() = default;
    // Sets every pixel of rect to color.
    virtual void FillRect(const TRect& rect, TColor color) = 0;
    // Copies source opaquely with its top-left pixel at (x, y).
    virtual void Draw(std::int32_t x, std::int32_t y, const TBitmap& source) = 0;
    // Resamples source to rect's size, nearest neighbour (rows and columns are only dropped or
    // repeated), and copies it opaquely into rect.
    virtual void StretchDraw(const TRect& rect, const TBitmap& source) = 0;
};

// Draws with a brush colour onto a target it does not own. A canvas without a target draws
// nothing.
class TCanvas {
  public:
    TCanvas() = default;
    explicit TCanvas(CanvasTarget* target) : target_(target) {}

    CanvasTarget* Target() const { return target_; }
    void SetTarget(CanvasTarget* target) { target_ = target; }

    TColor BrushColor() const { return brushColor_; }
    void SetBrushColor(TColor color) { brushColor_ = color; }

    void FillRect(const TRect& rect);
    void Draw(std::int32_t x, std::int32_t y, const TBitmap& source);
    void StretchDraw(const TRect& rect, const TBitmap& source);

  private:
    CanvasTarget* target_ = nullptr;
    TColor brushColor_ = 0;
};

// Pixel memory allocated in one piece of at least this many bytes comes through the block cache,
// with large pages where the system has them.
inline constexpr std::size_t kLargePagesFrom = std::size_t{4} << 20;
// An image or frame of at least this many bytes has memory of its own rather than a part of a
// shared block: alone, it is already large enough for large pages. Shared blocks are never made
// smaller than this, so that they take large pages too.
inline constexpr std::size_t kOwnAllocationFrom = kLargePagesFrom;

// One allocation that the pixels of several bitmaps are cut from, in turn: a set of frames then
// costs one allocation instead of one each, and its memory can be given large pages, so that the
// system's first touch of it costs a fault per large page rather than per small one. Each bitmap
// given a part keeps the whole block allocated until it lets go of that part (is resized,
// released or destroyed).
class TPixelBlock {
  public:
    // Throws std::bad_alloc when the memory cannot be had.
    explicit TPixelBlock(std::size_t bytes);
    TPixelBlock(const TPixelBlock&) = delete;
    TPixelBlock& operator=(const TPixelBlock&) = delete;

    // Bytes a part of this size takes from a block, alignment and the gap after it included.
    static constexpr std::size_t PartBytes(std::size_t bytes) {
        return bytes + kPartAlignment + kGap;
    }
    // Bytes not yet given out.
    std::size_t Left() const { return size_ - used_; }

    // A part of bytes bytes (more than 0), which keeps the whole block allocated while it (or a
    // copy) lives; null when the block has no room for it.
    std::shared_ptr<std::uint8_t[]> Take(std::size_t bytes);

  private:
    // Parts start on this boundary, and at least kGap bytes after the part before them (which
    // an address sanitizer sees as outside every part).
    static constexpr std::size_t kPartAlignment = 64;
    static constexpr std::size_t kGap = 16;
    std::shared_ptr<std::uint8_t[]> memory_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
};

// Pixel memory of a bitmap's or an image's own: bytes bytes (more than 0), not cleared, given
// large pages where the system has them once it is large enough for them to pay. Throws
// std::bad_alloc when the memory cannot be had.
std::shared_ptr<std::uint8_t[]> AllocatePixels(std::size_t bytes);

enum class TPixelFormat {
    Native,  // the default of a new bitmap; stored as 24 bits per pixel here
    Bit24,
};

// A 24-bit bitmap. Not copyable (use Assign for a deep copy) and not movable, since its canvas
// points at it. Sizing operations throw std::bad_alloc when the pixels cannot be allocated.
class TBitmap final : public CanvasTarget {
  public:
    TBitmap() : canvas_(this) {}
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    ~TBitmap() override = default;

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // Setting the current value again changes nothing; a negative value counts as 0. The
    // pixel contents after a change of size are zero. The library itself sizes bitmaps with
    // SetSize; the one-sided setters stay for C++ users of this header, as a bitmap type's
    // usual interface.
    void SetWidth(std::int32_t width);
    void SetHeight(std::int32_t height);
    void SetSize(std::int32_t width, std::int32_t height);
    // As SetSize, for a caller about to write every pixel: after a change of size the pixels are
    // undefined until written (the row padding is zero), which spares a pass over them.
    void SetSizeForOverwrite(std::int32_t width, std::int32_t height);
    // The same, the pixels cut from block when the size changes and block has room for them
    // (else allocated as above).
    void SetSizeForOverwrite(std::int32_t width, std::int32_t height, TPixelBlock& block);

    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat format) { format_ = format; }

    // Bytes from one row to the next: 3 * Width() rounded up to a multiple of 4.
    std::size_t Stride() const { return stride_; }
    // Row y (0 = top): pixel x at bytes 3x (blue), 3x + 1 (green), 3x + 2 (red). A row outside
    // 0 <= y < Height() throws std::out_of_range.
    std::uint8_t* ScanLine(std::int32_t y);
    const std::uint8_t* ScanLine(std::int32_t y) const;
    // All rows, top row first, Stride() * Height() bytes; null when empty.
    const std::uint8_t* Bits() const { return pixels_; }

    // Deep copy: same size, pixel format and pixels, independent afterwards.
    void Assign(const TBitmap& source);
    // Frees the pixels; the bitmap is empty afterwards.
    void Release();
    // Exchanges size and pixels with other, without copying; pixel formats and canvases stay.
    void ExchangePixels(TBitmap& other);

    TCanvas& Canvas() { return canvas_; }

    // CanvasTarget: drawing onto this bitmap, clipped to it.
    void FillRect(const TRect& rect, TColor color) override;
    void Draw(std::int32_t x, std::int32_t y, const TBitmap& source) override;
    void StretchDraw(const TRect& rect, const TBitmap& source) override;

  private:
    void Resize(std::int32_t width, std::int32_t height, bool clear, TPixelBlock* block);

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::size_t stride_ = 0;
    TPixelFormat format_ = TPixelFormat::Native;
    // Keeps pixels_ allocated: memory of the bitmap's own, or a block shared with others.
    std::shared_ptr<std::uint8_t[]> memory_;
    std::uint8_t* pixels_ = nullptr;  // Stride() * Height() bytes; null when empty
    TCanvas canvas_;
};

}  // namespace vesk
