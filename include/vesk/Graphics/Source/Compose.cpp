// LoadGif: composes the decoded images of a GIF file into playable frames.
//
// The images are painted one after another onto a 24-bit composite of the logical screen.
// Frame 0 is the whole composite after the first image; every later frame is a patch cut from
// the composite right after its image was painted, so playback only has to draw the stored
// frames in order, each at its position over the ones before it.
//
// Disposal: after image i has been painted and stored, its disposal method is applied to the
// composite (2 fills its rectangle with the background colour, 3 puts back what the composite
// held there before image i; 0, 1 and 4 to 7 change nothing). The patch of image i + 1 then
// covers the bounding box of its own rectangle and the rectangle that disposal changed, so that
// drawing it on screen shows the disposal too.
//
// Tolerance: images are clipped to the logical screen, so nothing outside the composite is read
// or written. An image wholly outside still becomes a frame, with an empty patch (or just the
// area the previous disposal changed), so that its delay keeps the animation's timing.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/BlockCache.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Clip.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/Poison.h"
#include "vesk/Graphics/Source/WorkPool.h"

namespace vesk {
namespace compose {

namespace {

// A frame whose file gives it no delay (0) is shown for this long.
constexpr std::int32_t kZeroDelayMilliseconds = 100;

using budget::kBitmapBytesPerPixel;

std::int32_t WidthOf(const TRect& r) {
    return r.Right - r.Left;
}
std::int32_t HeightOf(const TRect& r) {
    return r.Bottom - r.Top;
}

}  // namespace

bool IsEmpty(const TRect& r) {
    return r.Left >= r.Right || r.Top >= r.Bottom;
}

std::uint64_t BitmapBytes(const TRect& r) {
    return budget::BitmapBytes(WidthOf(r), HeightOf(r));
}

std::uint64_t SavedBytes(const TRect& r) {
    return kBitmapBytesPerPixel * static_cast<std::uint64_t>(WidthOf(r)) *
           static_cast<std::uint64_t>(HeightOf(r));
}

TRect ClipToScreen(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                   std::int32_t screenWidth, std::int32_t screenHeight) {
    const auto clamp = [](std::int64_t value, std::int32_t limit) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, limit));
    };
    return TRect{clamp(left, screenWidth), clamp(top, screenHeight),
                 clamp(std::int64_t{left} + std::max(width, 0), screenWidth),
                 clamp(std::int64_t{top} + std::max(height, 0), screenHeight)};
}

// An empty disposed rectangle adds nothing, and an empty own rectangle gives way to the disposed
// one; when both are empty the frame keeps its own (empty) rectangle and with it its own
// position.
TRect Union(const TRect& own, const TRect& disposed) {
    if (IsEmpty(disposed)) {
        return own;
    }
    if (IsEmpty(own)) {
        return disposed;
    }
    return TRect{std::min(own.Left, disposed.Left), std::min(own.Top, disposed.Top),
                 std::max(own.Right, disposed.Right), std::max(own.Bottom, disposed.Bottom)};
}

FramePlan FramePlanner::Next(std::int32_t left, std::int32_t top, std::int32_t width,
                             std::int32_t height, std::int32_t disposal) {
    FramePlan plan;
    plan.painted = ClipToScreen(left, top, width, height, width_, height_);
    plan.stored = first_ ? TRect{0, 0, width_, height_} : Union(plan.painted, disposed_);
    first_ = false;
    disposed_ = ChangesComposite(disposal) ? plan.painted : TRect{};
    return plan;
}

namespace {

// Plans every frame and checks, before anything is allocated, that the composite, the stored
// frames and the buffer for "restore to previous" fit the image-set budget.
bool Plan(const gif::C_ImageSet& decoded, std::vector<compose::FramePlan>& plans,
          std::uint64_t& savedBytes) {
    const std::int32_t width = decoded.width;
    const std::int32_t height = decoded.height;
    const std::uint64_t screenBytes = budget::BitmapBytes(width, height);
    // The composite and frame 0 are both the whole screen.
    std::uint64_t total = 2 * screenBytes;
    savedBytes = 0;
    plans.reserve(decoded.images.size());
    FramePlanner planner(width, height);
    for (std::size_t i = 0; i < decoded.images.size(); ++i) {
        const gif::C_Image& image = *decoded.images[i];
        const FramePlan plan =
            planner.Next(image.left, image.top, image.width, image.height, image.disposal);
        plans.push_back(plan);
        const std::uint64_t frameBytes =
            (i == 0 ? 0 : compose::BitmapBytes(plan.stored)) + kFrameOverheadBytes;
        total += frameBytes;
        if (total > budget::kImageSetBytes) {
            return false;
        }
        if (RestoresPrevious(image.disposal)) {
            savedBytes = std::max(savedBytes, compose::SavedBytes(plan.painted));
        }
    }
    return total + savedBytes <= budget::kImageSetBytes;
}

// Memory for tiles of one size, taken from large blocks (large pages where the system has them,
// once blocks reach 4 MiB) and kept for other tiles once a tile gives it back: a composite that
// paints a large screen faults in a few large pages instead of a small allocation per tile.
// Under the address sanitizer a slot that is not taken is unaddressable.
class TileStore {
  public:
    explicit TileStore(std::size_t slotBytes) : slotBytes_(slotBytes) {}
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;
    ~TileStore() {
        for (const Block& block : blocks_) {
            Unpoison(block.memory.get(), block.bytes);
        }
    }

    // A slot of slotBytes. Throws std::bad_alloc.
    std::uint8_t* Take() {
        if (free_.empty()) {
            Grow();
        }
        std::uint8_t* slot = free_.back();
        free_.pop_back();
        Unpoison(slot, slotBytes_);
        return slot;
    }

    // Gives a slot back; never allocates.
    void Give(std::uint8_t* slot) {
        Poison(slot, slotBytes_);
        free_.push_back(slot);  // within the capacity reserved for every slot
    }

  private:
    // The first block holds 16 slots, and each one after it as many as there are already, up
    // to 32 MiB: large pages only fill the aligned part of a block, most of one that large.
    void Grow() {
        const std::size_t most = (std::size_t{32} << 20) / slotBytes_;
        const std::size_t slots = std::min(most, std::max<std::size_t>(16, total_));
        const std::size_t bytes = slots * slotBytes_;
        free_.reserve(total_ + slots);
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back(Block{AllocatePixels(bytes), bytes});
        std::uint8_t* const memory = blocks_.back().memory.get();
        Poison(memory, bytes);
        for (std::size_t k = slots; k-- > 0;) {
            free_.push_back(memory + k * slotBytes_);
        }
        total_ += slots;
    }

    struct Block {
        std::shared_ptr<std::uint8_t[]> memory;
        std::size_t bytes;
    };
    const std::size_t slotBytes_;
    std::vector<Block> blocks_;
    std::vector<std::uint8_t*> free_;
    std::size_t total_ = 0;
};

// The composite of the logical screen, as a grid of 64 x 32 tiles.
//
// Not owning: held without a copy of its own wherever a stored frame already shows what it
// holds. Until it is frozen it is frame 0's bitmap itself. From then on each tile is read from
// the stored frame that last covered it whole (frame 0 at first), until something changes in it
// that no frame holds: then the tile gets pixels of its own, copied from that frame, and the
// frame itself never changes. So a frame that covers the screen costs the composite nothing, and
// an animation that changes small areas costs only the tiles that their edges, transparency and
// disposal touch.
//
// Owning: every tile is one colour and holds no pixels, until something paints it in more than
// one colour; a tile painted back to one colour gives its pixels up. So the logical screen alone
// costs a few bytes per tile, and what the composite holds follows what the images paint.
class Composite {
  public:
    static constexpr std::int32_t kTileWidthShift = 6;   // 64 pixels
    static constexpr std::int32_t kTileHeightShift = 5;  // 32 rows
    static constexpr std::int32_t kTileWidth = 1 << kTileWidthShift;
    static constexpr std::int32_t kTileHeight = 1 << kTileHeightShift;
    static constexpr std::size_t kTileBytes = kBitmapBytesPerPixel * kTileWidth * kTileHeight;

    // The tiles that area (within the screen) touches.
    static std::uint64_t TilesOf(const TRect& area) {
        if (IsEmpty(area)) {
            return 0;
        }
        const auto across = static_cast<std::uint64_t>(((area.Right - 1) >> kTileWidthShift) -
                                                       (area.Left >> kTileWidthShift) + 1);
        const auto down = static_cast<std::uint64_t>(((area.Bottom - 1) >> kTileHeightShift) -
                                                     (area.Top >> kTileHeightShift) + 1);
        return across * down;
    }
    // What an owning composite of width x height holds at most when images paint in no more
    // than paintedTiles of its tiles: a record for every tile, and pixels for those.
    static std::uint64_t OwningBytes(std::int32_t width, std::int32_t height,
                                     std::uint64_t paintedTiles) {
        const std::uint64_t tiles = TilesOf(TRect{0, 0, width, height});
        return tiles * sizeof(Tile) + std::min(tiles, paintedTiles) * kTileBytes;
    }

    // Not owning: base is frame 0's bitmap, of the screen's size.
    Composite(TBitmap& base, const StopFlag* stop)
        : Composite(&base, base.Width(), base.Height(), false, stop) {}
    // Owning: a width x height composite of tiles, every one of colour color.
    Composite(std::int32_t width, std::int32_t height, std::uint32_t color, const StopFlag* stop)
        : Composite(nullptr, width, height, true, stop) {
        tiles_.resize(static_cast<std::size_t>(across_) * static_cast<std::size_t>(down_));
        for (Tile& tile : tiles_) {
            tile.color = color;
        }
    }

    // From now on the base stays as it is (unless the composite owns it).
    void Freeze() {
        if (owning_) {
            return;
        }
        frozen_ = true;
        borrowed_.resize(static_cast<std::size_t>(across_) * static_cast<std::size_t>(down_));
        for (Borrowed& tile : borrowed_) {
            tile.source = base_;
        }
    }

    // Calls visit(y, begin, end, pixels) for every row y of area and every run of its columns
    // [begin, end) that lies in one tile, with pixels pointing at column begin of row y. With
    // Write, the pixels may be changed. area must lie within the screen. The runs come row by
    // row, or when owning tile by tile (each tile's rows in order); reads and writes of one area
    // visit them in the same order.
    template <bool Write, typename Visit>
    void ForEachRun(const TRect& area, Visit&& visit) {
        if (owning_) {
            ForEachTile(area, [&](std::int32_t column, std::int32_t tileRow, const TRect& part) {
                VisitTile<Write>(column, tileRow, part, visit);
            });
            return;
        }
        for (std::int32_t y = area.Top; y < area.Bottom; ++y) {
            ThrowIfStopped(stop_);
            for (std::int32_t x = area.Left; x < area.Right;) {
                const std::int32_t column = x >> kTileWidthShift;
                const std::int32_t end = std::min(area.Right, (column + 1) << kTileWidthShift);
                std::uint8_t* pixels = Row<Write>(column, y) +
                                       kBitmapBytesPerPixel * static_cast<std::size_t>(
                                                                  x - (column << kTileWidthShift));
                visit(y, x, end, pixels);
                x = end;
            }
        }
    }

    // Sets area (within the screen) to color; run holds a tile's width of pixels of it.
    void Fill(const TRect& area, std::uint32_t color, const std::uint8_t* run) {
        const auto fillRun = [&](std::int32_t, std::int32_t begin, std::int32_t end,
                                 std::uint8_t* out) {
            std::memcpy(out, run, kBitmapBytesPerPixel * static_cast<std::size_t>(end - begin));
        };
        if (!owning_) {
            ForEachRun<true>(area, fillRun);
            return;
        }
        ForEachTile(area, [&](std::int32_t column, std::int32_t tileRow, const TRect& part) {
            if (CoversTile(column, tileRow, part)) {
                Tile& tile = TileAt(column, tileRow);
                Release(tile);
                tile.color = color;
            } else {
                VisitTile<true>(column, tileRow, part, fillRun);
            }
        });
    }

    // The composite now shows frame, a stored bitmap with its top-left pixel at area's, across
    // area (within the screen). frame must stay unchanged while the composite lives.
    void Adopt(const TBitmap& frame, const TRect& area) {
        if (IsEmpty(area)) {
            return;
        }
        if (owning_) {
            ForEachRun<true>(area, [&](std::int32_t y, std::int32_t begin, std::int32_t end,
                                       std::uint8_t* out) {
                std::memcpy(out,
                            frame.ScanLine(y - area.Top) +
                                kBitmapBytesPerPixel * static_cast<std::size_t>(begin - area.Left),
                            kBitmapBytesPerPixel * static_cast<std::size_t>(end - begin));
            });
            return;
        }
        for (std::int32_t tileRow = area.Top >> kTileHeightShift;
             tileRow <= (area.Bottom - 1) >> kTileHeightShift; ++tileRow) {
            const std::int32_t top = tileRow << kTileHeightShift;
            const std::int32_t bottom = std::min(height_, top + kTileHeight);
            for (std::int32_t column = area.Left >> kTileWidthShift;
                 column <= (area.Right - 1) >> kTileWidthShift; ++column) {
                const std::int32_t left = column << kTileWidthShift;
                const std::int32_t right = std::min(width_, left + kTileWidth);
                Borrowed& tile = BorrowedAt(column, tileRow);
                if (area.Left <= left && right <= area.Right && area.Top <= top &&
                    bottom <= area.Bottom) {
                    tile.owned.reset();
                    tile.source = &frame;
                    tile.left = area.Left;
                    tile.top = area.Top;
                    continue;
                }
                // Partly covered: the covered part is copied into the tile's own pixels.
                const TRect part{std::max(left, area.Left), std::max(top, area.Top),
                                 std::min(right, area.Right), std::min(bottom, area.Bottom)};
                const std::size_t bytes =
                    kBitmapBytesPerPixel * static_cast<std::size_t>(part.Right - part.Left);
                for (std::int32_t y = part.Top; y < part.Bottom; ++y) {
                    std::memcpy(
                        Row<true>(column, y) +
                            kBitmapBytesPerPixel * static_cast<std::size_t>(part.Left - left),
                        frame.ScanLine(y - area.Top) +
                            kBitmapBytesPerPixel * static_cast<std::size_t>(part.Left - area.Left),
                        bytes);
                }
            }
        }
    }

    // True when every tile that area touches lies wholly inside it, so that Adopt only points
    // them at the frame and reads none of its pixels.
    bool AdoptsWhole(const TRect& area) const {
        const auto aligned = [](std::int32_t value, std::int32_t shift, std::int32_t limit) {
            return value == limit || (value & ((1 << shift) - 1)) == 0;
        };
        return frozen_ && !owning_ && aligned(area.Left, kTileWidthShift, width_) &&
               aligned(area.Right, kTileWidthShift, width_) &&
               aligned(area.Top, kTileHeightShift, height_) &&
               aligned(area.Bottom, kTileHeightShift, height_);
    }

    // When owning: target becomes the composite stretched to width x height, pixel for pixel as
    // TBitmap::StretchDraw stretches a bitmap of the screen's size (each pixel the nearest one
    // up and to the left), reading only the pixels it samples: a tile of one colour is read as
    // that colour.
    void Sample(std::int32_t width, std::int32_t height, TBitmap& target) {
        target.SetPixelFormat(TPixelFormat::Bit24);
        target.SetSizeForOverwrite(width, height);
        if (target.Empty()) {
            return;
        }
        // Each target column's offset within its tile's row, and the runs of columns that read
        // from one tile column.
        struct Span {
            std::int32_t column;
            std::int32_t begin;
            std::int32_t end;
        };
        std::vector<std::uint32_t> offsets(static_cast<std::size_t>(target.Width()));
        std::vector<Span> spans;
        raster::NearestStepper sourceColumn(0, width_, target.Width());
        for (std::int32_t x = 0; x < target.Width(); ++x, sourceColumn.Next()) {
            const auto from = static_cast<std::int32_t>(sourceColumn.Index());
            const std::int32_t column = from >> kTileWidthShift;
            offsets[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(
                kBitmapBytesPerPixel * (from - (column << kTileWidthShift)));
            if (spans.empty() || spans.back().column != column) {
                spans.push_back(Span{column, x, x + 1});
            } else {
                spans.back().end = x + 1;
            }
        }
        const std::size_t rowBytes =
            kBitmapBytesPerPixel * static_cast<std::size_t>(target.Width());
        raster::NearestStepper sourceRow(0, height_, target.Height());
        std::int64_t previous = -1;
        for (std::int32_t y = 0; y < target.Height(); ++y, sourceRow.Next()) {
            ThrowIfStopped(stop_);
            std::uint8_t* out = target.ScanLine(y);
            if (sourceRow.Index() == previous) {
                std::memcpy(out, target.ScanLine(y - 1), rowBytes);
                continue;
            }
            previous = sourceRow.Index();
            const auto from = static_cast<std::int32_t>(previous);
            const std::int32_t tileRow = from >> kTileHeightShift;
            const auto rowInTile = static_cast<std::size_t>(from - (tileRow << kTileHeightShift));
            for (const Span& span : spans) {
                const Tile& tile = TileAt(span.column, tileRow);
                std::uint8_t* to =
                    out + kBitmapBytesPerPixel * static_cast<std::size_t>(span.begin);
                if (tile.pixels != nullptr) {
                    const std::uint8_t* row = tile.pixels + rowInTile * TileRowBytes(span.column);
                    for (std::int32_t x = span.begin; x < span.end;
                         ++x, to += kBitmapBytesPerPixel) {
                        std::memcpy(to, row + offsets[static_cast<std::size_t>(x)],
                                    kBitmapBytesPerPixel);
                    }
                } else {
                    const auto blue = static_cast<std::uint8_t>(tile.color);
                    const auto green = static_cast<std::uint8_t>(tile.color >> 8);
                    const auto red = static_cast<std::uint8_t>(tile.color >> 16);
                    for (std::int32_t x = span.begin; x < span.end;
                         ++x, to += kBitmapBytesPerPixel) {
                        to[0] = blue;
                        to[1] = green;
                        to[2] = red;
                    }
                }
            }
        }
    }

  private:
    // Owning: pixels of its own (a slot of the store), or else every pixel of colour color. Kept
    // small, since a huge screen has millions of tiles.
    struct Tile {
        std::uint8_t* pixels = nullptr;
        std::uint32_t color = 0;  // blue, green and red in bits 0-23
    };
    // Not owning: pixels of its own, or else read from source, whose top-left pixel is at
    // (left, top).
    struct Borrowed {
        std::unique_ptr<std::uint8_t[]> owned;
        const TBitmap* source = nullptr;
        std::int32_t left = 0;
        std::int32_t top = 0;
    };

    Composite(TBitmap* base, std::int32_t width, std::int32_t height, bool owning,
              const StopFlag* stop)
        : base_(base),
          width_(width),
          height_(height),
          across_((width_ + kTileWidth - 1) >> kTileWidthShift),
          down_((height_ + kTileHeight - 1) >> kTileHeightShift),
          owning_(owning),
          stop_(stop) {}

    Borrowed& BorrowedAt(std::int32_t column, std::int32_t tileRow) {
        return borrowed_[static_cast<std::size_t>(tileRow) * static_cast<std::size_t>(across_) +
                         static_cast<std::size_t>(column)];
    }
    Tile& TileAt(std::int32_t column, std::int32_t tileRow) {
        return tiles_[static_cast<std::size_t>(tileRow) * static_cast<std::size_t>(across_) +
                      static_cast<std::size_t>(column)];
    }
    const Tile& TileAt(std::int32_t column, std::int32_t tileRow) const {
        return tiles_[static_cast<std::size_t>(tileRow) * static_cast<std::size_t>(across_) +
                      static_cast<std::size_t>(column)];
    }

    TRect TileRect(std::int32_t column, std::int32_t tileRow) const {
        const std::int32_t left = column << kTileWidthShift;
        const std::int32_t top = tileRow << kTileHeightShift;
        return TRect{left, top, std::min(width_, left + kTileWidth),
                     std::min(height_, top + kTileHeight)};
    }

    bool CoversTile(std::int32_t column, std::int32_t tileRow, const TRect& part) const {
        const TRect tile = TileRect(column, tileRow);
        return part.Left == tile.Left && part.Top == tile.Top && part.Right == tile.Right &&
               part.Bottom == tile.Bottom;
    }

    // Calls each(column, tileRow, part) for every tile area touches, with the part of area in
    // it, tile row by tile row.
    template <typename Each>
    void ForEachTile(const TRect& area, Each&& each) {
        if (IsEmpty(area)) {
            return;
        }
        for (std::int32_t tileRow = area.Top >> kTileHeightShift;
             tileRow <= (area.Bottom - 1) >> kTileHeightShift; ++tileRow) {
            for (std::int32_t column = area.Left >> kTileWidthShift;
                 column <= (area.Right - 1) >> kTileWidthShift; ++column) {
                const TRect tile = TileRect(column, tileRow);
                each(column, tileRow,
                     TRect{std::max(tile.Left, area.Left), std::max(tile.Top, area.Top),
                           std::min(tile.Right, area.Right), std::min(tile.Bottom, area.Bottom)});
            }
        }
    }

    // When owning: visit for every row of part, which lies in the given tile. A tile of one
    // colour is read from a row of that colour; written, it is made in a tile's worth of staging
    // memory, which becomes its own pixels only when what was written leaves it in more than
    // one colour. A tile written whole into one colour gives its pixels up.
    template <bool Write, typename Visit>
    void VisitTile(std::int32_t column, std::int32_t tileRow, const TRect& part, Visit& visit) {
        Tile& tile = TileAt(column, tileRow);
        const TRect whole = TileRect(column, tileRow);
        const std::size_t rowBytes = TileRowBytes(column);
        const std::size_t bytes = rowBytes * static_cast<std::size_t>(whole.Bottom - whole.Top);
        std::uint8_t* pixels = tile.pixels;
        std::size_t stride = rowBytes;
        bool staged = false;
        if (pixels == nullptr) {
            if constexpr (Write) {
                if (stage_ == nullptr) {
                    stage_ = store_.Take();
                }
                pixels = stage_;
                FillColor(pixels, bytes, tile.color);
                staged = true;
            } else {
                FillColor(uniformRow_, rowBytes, tile.color);
                pixels = uniformRow_;
                stride = 0;
            }
        }
        for (std::int32_t y = part.Top; y < part.Bottom; ++y) {
            ThrowIfStopped(stop_);
            visit(y, part.Left, part.Right,
                  pixels + static_cast<std::size_t>(y - whole.Top) * stride +
                      kBitmapBytesPerPixel * static_cast<std::size_t>(part.Left - whole.Left));
        }
        if constexpr (Write) {
            // One colour throughout when every pixel equals the one 3 bytes on.
            const bool uniform = std::memcmp(pixels, pixels + kBitmapBytesPerPixel,
                                             bytes - kBitmapBytesPerPixel) == 0;
            if (uniform && (staged || CoversTile(column, tileRow, part))) {
                tile.color = std::uint32_t{pixels[0]} | (std::uint32_t{pixels[1]} << 8) |
                             (std::uint32_t{pixels[2]} << 16);
                Release(tile);
            } else if (staged) {
                tile.pixels = stage_;
                stage_ = nullptr;
            }
        }
    }

    // bytes (a whole number of pixels, at least one) of colour color at out: one pixel, then
    // what is filled already copied after itself.
    // Owning: the tile's pixels go back to the store.
    void Release(Tile& tile) {
        if (tile.pixels != nullptr) {
            store_.Give(tile.pixels);
            tile.pixels = nullptr;
        }
    }

    static void FillColor(std::uint8_t* out, std::size_t bytes, std::uint32_t color) {
        out[0] = static_cast<std::uint8_t>(color);
        out[1] = static_cast<std::uint8_t>(color >> 8);
        out[2] = static_cast<std::uint8_t>(color >> 16);
        for (std::size_t filled = kBitmapBytesPerPixel; filled < bytes; filled *= 2) {
            std::memcpy(out + filled, out, std::min(filled, bytes - filled));
        }
    }

    // Not owning: column 0 of tile column `column` in row y.
    template <bool Write>
    std::uint8_t* Row(std::int32_t column, std::int32_t y) {
        const std::int32_t tileLeft = column << kTileWidthShift;
        if (!frozen_) {
            return base_->ScanLine(y) + kBitmapBytesPerPixel * static_cast<std::size_t>(tileLeft);
        }
        const std::int32_t tileRow = y >> kTileHeightShift;
        Borrowed& tile = BorrowedAt(column, tileRow);
        if (!tile.owned) {
            if constexpr (!Write) {
                // Only read: the frame's own pixels serve.
                return const_cast<std::uint8_t*>(tile.source->ScanLine(y - tile.top)) +
                       kBitmapBytesPerPixel * static_cast<std::size_t>(tileLeft - tile.left);
            } else {
                tile.owned = CopyTile(column, tileRow, tile);
            }
        }
        return tile.owned.get() +
               static_cast<std::size_t>(y - (tileRow << kTileHeightShift)) * TileRowBytes(column);
    }

    std::size_t TileRowBytes(std::int32_t column) const {
        return kBitmapBytesPerPixel *
               static_cast<std::size_t>(std::min(kTileWidth, width_ - (column << kTileWidthShift)));
    }

    std::unique_ptr<std::uint8_t[]> CopyTile(std::int32_t column, std::int32_t tileRow,
                                             const Borrowed& tile) const {
        const std::size_t rowBytes = TileRowBytes(column);
        const std::int32_t top = tileRow << kTileHeightShift;
        const std::int32_t rows = std::min(kTileHeight, height_ - top);
        std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[rowBytes * rows]);
        const std::size_t offset =
            kBitmapBytesPerPixel *
            static_cast<std::size_t>((column << kTileWidthShift) - tile.left);
        for (std::int32_t r = 0; r < rows; ++r) {
            std::memcpy(pixels.get() + r * rowBytes,
                        tile.source->ScanLine(top + r - tile.top) + offset, rowBytes);
        }
        return pixels;
    }

    TBitmap* const base_;
    const std::int32_t width_;
    const std::int32_t height_;
    const std::int32_t across_;
    const std::int32_t down_;
    const bool owning_;
    const StopFlag* const stop_;
    bool frozen_ = false;
    std::vector<Tile> tiles_;         // owning
    std::vector<Borrowed> borrowed_;  // not owning, once frozen
    // Owning: where tiles' pixels come from, the next tile to be written out of one colour, and
    // a row of one colour to read.
    TileStore store_{kTileBytes};
    std::uint8_t* stage_ = nullptr;
    std::uint8_t uniformRow_[kBitmapBytesPerPixel * kTileWidth] = {};
};

}  // namespace

std::uint64_t TilesTouched(const TRect& area) {
    return Composite::TilesOf(area);
}

std::uint64_t CompositeBytes(std::int32_t width, std::int32_t height, std::uint64_t paintedTiles) {
    return Composite::OwningBytes(width, height, paintedTiles);
}

namespace {

// An image's palette as 4-byte blue, green, red, 0 values; entries the palette lacks are black.
struct Colors {
    explicit Colors(const gif::C_Image& image) {
        const std::int32_t entries =
            image.palette != nullptr ? std::min(image.PaletteSize(), 256) : 0;
        for (std::int32_t k = 0; k < entries; ++k) {
            value[k] = std::uint32_t{image.palette[k].blue} |
                       (std::uint32_t{image.palette[k].green} << 8) |
                       (std::uint32_t{image.palette[k].red} << 16);
        }
    }
    std::uint32_t value[256] = {};
};

// Paints count opaque pixels (at least 1) at out: 4 bytes per pixel, each store's fourth byte
// overwritten by the next pixel, and the last pixel 3 bytes, so nothing past them is touched.
inline void PaintOpaque(std::uint8_t* out, const std::uint8_t* indices, std::size_t count,
                        const Colors& colors) {
    for (std::size_t x = 0; x + 1 < count; ++x, out += kBitmapBytesPerPixel) {
        std::memcpy(out, &colors.value[indices[x]], 4);
    }
    std::memcpy(out, &colors.value[indices[count - 1]], kBitmapBytesPerPixel);
}

// Paints one pixel unless its index is the transparent one, without a branch: transparency that
// changes from pixel to pixel (dithered edges, masks) would make a branch a guess that often
// fails.
inline void PaintOrKeep(std::uint8_t* out, std::uint8_t index, std::uint8_t transparent,
                        const Colors& colors) {
    const std::uint32_t paint = 0u - static_cast<std::uint32_t>(index != transparent);
    const std::uint32_t color = colors.value[index];
    const std::uint32_t kept =
        std::uint32_t{out[0]} | (std::uint32_t{out[1]} << 8) | (std::uint32_t{out[2]} << 16);
    const std::uint32_t value = (color & paint) | (kept & ~paint);
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
}

// Paints count pixels (at least 1) of the given indices at out. Transparent pixels leave what is
// there. Nothing past the run is touched. With transparency, the pixels go in groups of 8:
// a group without a transparent pixel is painted as an opaque run, one of transparent pixels
// only is skipped, and a mixed one is painted pixel by pixel.
void PaintRun(std::uint8_t* out, const std::uint8_t* indices, std::size_t count,
              const Colors& colors, std::int32_t transparent) {
    if (transparent < 0 || std::memchr(indices, transparent, count) == nullptr) {
        PaintOpaque(out, indices, count, colors);
        return;
    }
    const auto key = static_cast<std::uint8_t>(transparent);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const std::uint64_t keys = kOnes * key;
    std::size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        std::uint64_t group;
        std::memcpy(&group, indices + x, sizeof group);
        const std::uint64_t differ = group ^ keys;  // a zero byte: a transparent pixel
        std::uint8_t* const to = out + kBitmapBytesPerPixel * x;
        if (((differ - kOnes) & ~differ & kHighs) == 0) {
            PaintOpaque(to, indices + x, 8, colors);
        } else if (differ != 0) {
            for (std::size_t k = 0; k < 8; ++k) {
                PaintOrKeep(to + kBitmapBytesPerPixel * k, indices[x + k], key, colors);
            }
        }
    }
    for (; x < count; ++x) {
        PaintOrKeep(out + kBitmapBytesPerPixel * x, indices[x], key, colors);
    }
}

static_assert(std::endian::native == std::endian::little,
              "colour values are stored as little-endian words");

// Paints the part of image inside area (its clipped rectangle) onto the composite. Transparent
// pixels leave what the composite shows; an index without a palette entry is painted black.
void Paint(Composite& composite, const gif::C_Image& image, const TRect& area) {
    if (IsEmpty(area) || image.pixels == nullptr) {
        return;
    }
    const Colors colors(image);
    const std::int32_t transparent = image.transparentIndex;  // -1: no pixel matches
    composite.ForEachRun<true>(
        area, [&](std::int32_t y, std::int32_t begin, std::int32_t end, std::uint8_t* out) {
            const std::uint8_t* indices = image.pixels.get() +
                                          static_cast<std::size_t>(y - image.top) * image.stride +
                                          static_cast<std::size_t>(begin - image.left);
            PaintRun(out, indices, static_cast<std::size_t>(end - begin), colors, transparent);
        });
}

// The same onto a stored frame whose top-left pixel is at (frameLeft, frameTop) on the screen.
void Paint(TBitmap& frame, std::int32_t frameLeft, std::int32_t frameTop, const gif::C_Image& image,
           const TRect& area, const StopFlag* stop) {
    if (IsEmpty(area) || image.pixels == nullptr) {
        return;
    }
    const Colors colors(image);
    const auto count = static_cast<std::size_t>(WidthOf(area));
    for (std::int32_t y = area.Top; y < area.Bottom; ++y) {
        ThrowIfStopped(stop);
        const std::uint8_t* indices = image.pixels.get() +
                                      static_cast<std::size_t>(y - image.top) * image.stride +
                                      static_cast<std::size_t>(area.Left - image.left);
        PaintRun(frame.ScanLine(y - frameTop) +
                     kBitmapBytesPerPixel * static_cast<std::size_t>(area.Left - frameLeft),
                 indices, count, colors, image.transparentIndex);
    }
}

// True when every pixel of image inside area is opaque, so that painting it hides whatever was
// there.
bool Covers(const gif::C_Image& image, const TRect& area) {
    if (IsEmpty(area)) {
        return true;  // nothing is under it; an empty area may lie outside the image
    }
    if (image.transparentIndex < 0 || image.pixels == nullptr) {
        return image.pixels != nullptr;
    }
    const auto count = static_cast<std::size_t>(WidthOf(area));
    for (std::int32_t y = area.Top; y < area.Bottom; ++y) {
        const std::uint8_t* indices = image.pixels.get() +
                                      static_cast<std::size_t>(y - image.top) * image.stride +
                                      static_cast<std::size_t>(area.Left - image.left);
        if (std::memchr(indices, image.transparentIndex, count) != nullptr) {
            return false;
        }
    }
    return true;
}

void Fill(Composite& composite, const TRect& area, TColor color) {
    if (IsEmpty(area)) {
        return;
    }
    std::uint8_t run[kBitmapBytesPerPixel * Composite::kTileWidth];
    for (std::int32_t x = 0; x < Composite::kTileWidth; ++x) {
        run[kBitmapBytesPerPixel * x] = BlueOf(color);
        run[kBitmapBytesPerPixel * x + 1] = GreenOf(color);
        run[kBitmapBytesPerPixel * x + 2] = RedOf(color);
    }
    composite.Fill(area,
                   std::uint32_t{BlueOf(color)} | (std::uint32_t{GreenOf(color)} << 8) |
                       (std::uint32_t{RedOf(color)} << 16),
                   run);
}

// Copies area of the composite into saved, rows packed, or back from saved into the composite.
void Save(Composite& composite, const TRect& area, std::vector<std::uint8_t>& saved) {
    saved.clear();
    composite.ForEachRun<false>(
        area, [&](std::int32_t, std::int32_t begin, std::int32_t end, const std::uint8_t* from) {
            saved.insert(saved.end(), from,
                         from + kBitmapBytesPerPixel * static_cast<std::size_t>(end - begin));
        });
}

void Restore(Composite& composite, const TRect& area, const std::vector<std::uint8_t>& saved) {
    if (IsEmpty(area)) {
        return;  // nothing was saved, and saved.data() may be null
    }
    const std::uint8_t* from = saved.data();
    composite.ForEachRun<true>(
        area, [&](std::int32_t, std::int32_t begin, std::int32_t end, std::uint8_t* out) {
            const std::size_t bytes = kBitmapBytesPerPixel * static_cast<std::size_t>(end - begin);
            std::memcpy(out, from, bytes);
            from += bytes;
        });
}

// Copies area of the composite into patch, which has area's size.
void Extract(Composite& composite, const TRect& area, TBitmap& patch) {
    composite.ForEachRun<false>(
        area, [&](std::int32_t y, std::int32_t begin, std::int32_t end, const std::uint8_t* from) {
            std::memcpy(patch.ScanLine(y - area.Top) +
                            kBitmapBytesPerPixel * static_cast<std::size_t>(begin - area.Left),
                        from, kBitmapBytesPerPixel * static_cast<std::size_t>(end - begin));
        });
}

// A frame painted on the pool. Its image hides everything under it, so its pixels depend on
// nothing but the image, and frames like it are painted side by side.
struct PaintJob {
    TBitmap* patch = nullptr;
    const gif::C_Image* image = nullptr;
    TRect area;
    bool failed = false;

    static void Run(void* argument) {
        auto* job = static_cast<PaintJob*>(argument);
        try {
            job->patch->SetSizeForOverwrite(WidthOf(job->area), HeightOf(job->area));
            Paint(*job->patch, job->area.Left, job->area.Top, *job->image, job->area, nullptr);
        } catch (const std::bad_alloc&) {
            job->failed = true;
        }
    }
};

}  // namespace

struct FrameComposer::State {
    State(std::int32_t w, std::int32_t h, TColor color, bool owns, const StopFlag* flag)
        : width(w), height(h), background(color), owning(owns), stop(flag), planner(w, h) {}

    // Waits for the frames being painted; the composite may then read their pixels.
    void Settle() {
        if (WorkPool* made = pool.IfMade()) {
            made->Drain();
        }
        for (const auto& job : jobs) {
            if (job->failed) {
                throw std::bad_alloc();
            }
        }
        jobs.clear();
    }

    const std::int32_t width;
    const std::int32_t height;
    const TColor background;
    const bool owning;
    const StopFlag* const stop;
    FramePlanner planner;
    std::vector<std::uint8_t> saved;
    std::unique_ptr<Composite> composite;
    // Owning: the first image's disposal, applied once the first frame has been taken (before
    // the next image), so that the first frame needs no pixels of its own.
    std::int32_t pendingDisposal = 0;
    TRect pendingArea;
    // Owning: the last frame, when it was added as one that stays, and the composite does not
    // hold its pixels yet (across its stored area): it takes them at the next Add, unless the
    // next image hides all of them.
    const TBitmap* unadopted = nullptr;
    TRect unadoptedArea;
    // Declared before the pool, so that the pool has finished every job before they go.
    std::vector<std::unique_ptr<PaintJob>> jobs;
    LazyWorkPool pool;
};

FrameComposer::FrameComposer(std::int32_t width, std::int32_t height, TColor background,
                             bool owning, const StopFlag* stop)
    : state_(std::make_unique<State>(width, height, background, owning, stop)) {}

// No job may outlive the frames it paints; the pool drains as it goes.
FrameComposer::~FrameComposer() = default;

void FrameComposer::ReserveSaved(std::uint64_t bytes) {
    state_->saved.reserve(static_cast<std::size_t>(bytes));
}

void FrameComposer::ScaleWholeScreen(std::int32_t width, std::int32_t height,
                                     TBitmap& target) const {
    state_->composite->Sample(width, height, target);
}

void FrameComposer::CopyWholeScreen(TBitmap& target) const {
    State& s = *state_;
    target.SetPixelFormat(TPixelFormat::Bit24);
    target.SetSizeForOverwrite(s.width, s.height);
    Extract(*s.composite, TRect{0, 0, s.width, s.height}, target);
}

void FrameComposer::Finish() {
    state_->Settle();
}

void FrameComposer::Add(const gif::C_Image& image, TAnimatedImage& frame, bool frameStays) {
    State& s = *state_;
    const FramePlan plan =
        s.planner.Next(image.left, image.top, image.width, image.height, image.disposal);
    const bool first = s.composite == nullptr;
    const bool hidden = !first && plan.painted.Left == plan.stored.Left &&
                        plan.painted.Top == plan.stored.Top &&
                        plan.painted.Right == plan.stored.Right &&
                        plan.painted.Bottom == plan.stored.Bottom && Covers(image, plan.painted);
    if (s.unadopted != nullptr) {
        // The last frame's pixels are needed unless this image hides every one of them and
        // nothing reads the composite under it first ("restore to previous" saves it).
        const TRect& area = s.unadoptedArea;
        const bool hides = hidden && !RestoresPrevious(image.disposal) &&
                           plan.painted.Left <= area.Left && plan.painted.Top <= area.Top &&
                           area.Right <= plan.painted.Right && area.Bottom <= plan.painted.Bottom;
        const TBitmap* last = s.unadopted;
        s.unadopted = nullptr;
        if (!hides) {
            s.composite->Adopt(*last, area);
        }
    }
    if (first) {
        if (s.owning) {
            s.composite = std::make_unique<Composite>(s.width, s.height, 0, s.stop);
        } else {
            // Frame 0's bitmap is the composite until frame 0 is complete.
            TBitmap& base = frame.Bitmap();
            base.SetPixelFormat(TPixelFormat::Bit24);
            base.SetSizeForOverwrite(s.width, s.height);
            s.composite = std::make_unique<Composite>(base, s.stop);
        }
        Fill(*s.composite, TRect{0, 0, s.width, s.height}, s.background);
    }
    Composite& composite = *s.composite;
    if (RestoresBackground(s.pendingDisposal)) {
        Fill(composite, s.pendingArea, s.background);
    } else if (RestoresPrevious(s.pendingDisposal)) {
        Restore(composite, s.pendingArea, s.saved);
    }
    s.pendingDisposal = 0;
    if (RestoresPrevious(image.disposal)) {
        Save(composite, plan.painted, s.saved);
    }
    if (first) {
        Paint(composite, image, plan.painted);
        composite.Freeze();
    } else {
        // The patch is what the composite shows across its area once the image is painted: the
        // composite's pixels there (unless the image hides them all), with the image painted
        // straight onto it. The composite then reads that area from the patch.
        TBitmap& patch = frame.Bitmap();
        patch.SetPixelFormat(TPixelFormat::Bit24);
        // Disposal changes the composite, and "restore to previous" reads it first: such
        // frames, like those that show any of the composite, wait for those being painted.
        const bool alone =
            hidden && composite.AdoptsWhole(plan.stored) && !ChangesComposite(image.disposal);
        const std::uint64_t pixels =
            std::uint64_t(WidthOf(plan.stored)) * std::uint64_t(HeightOf(plan.stored));
        WorkPool* const workers = alone && pixels >= kPoolPixels ? s.pool.Get() : nullptr;
        if (alone && workers == nullptr) {
            // Small, or no pool: painted here, still without waiting for the others.
            patch.SetSizeForOverwrite(WidthOf(plan.stored), HeightOf(plan.stored));
            Paint(patch, plan.stored.Left, plan.stored.Top, image, plan.painted, s.stop);
        } else if (alone) {
            auto job = std::make_unique<PaintJob>();
            job->patch = &patch;
            job->image = &image;
            job->area = plan.stored;
            s.jobs.push_back(std::move(job));
            workers->Submit(&PaintJob::Run, s.jobs.back().get());
        } else if (s.owning && !hidden) {
            // The image is painted onto the composite's own pixels, and the patch cut from
            // them: one copy of the patch, where painting it onto a copy would need a second
            // to bring it back.
            Paint(composite, image, plan.painted);
            patch.SetSizeForOverwrite(WidthOf(plan.stored), HeightOf(plan.stored));
            Extract(composite, plan.stored, patch);
        } else {
            s.Settle();
            // Every pixel is written below: from the composite, or by an image that hides it.
            patch.SetSizeForOverwrite(WidthOf(plan.stored), HeightOf(plan.stored));
            if (!hidden) {
                Extract(composite, plan.stored, patch);
            }
            Paint(patch, plan.stored.Left, plan.stored.Top, image, plan.painted, s.stop);
        }
        if (s.owning && !hidden) {
            // The composite holds the frame already.
        } else if (s.owning && frameStays && !ChangesComposite(image.disposal) &&
                   !IsEmpty(plan.stored)) {
            // Taken at the next Add, if at all: a run of frames that each hide the one before
            // (full frames of video) is then copied once, by whoever draws it.
            s.unadopted = &patch;
            s.unadoptedArea = plan.stored;
        } else {
            composite.Adopt(patch, plan.stored);
        }
    }
    frame.Left = plan.stored.Left;
    frame.Top = plan.stored.Top;
    frame.Delay = image.delay == 0 ? kZeroDelayMilliseconds : image.delay;
    frame.Disposal = image.disposal;

    if (first && s.owning) {
        s.pendingDisposal = image.disposal;
        s.pendingArea = plan.painted;
    } else if (RestoresBackground(image.disposal)) {
        Fill(composite, plan.painted, s.background);
    } else if (RestoresPrevious(image.disposal)) {
        Restore(composite, plan.painted, s.saved);
    }
}

}  // namespace compose

namespace {

// Where the stored frames' pixels come from: consecutive frames share blocks of about
// kGroupBytes, so that a set costs a few allocations whose first touch takes large pages, and
// yet a caller that replaces the frames one by one (Scale) frees their old memory as it goes,
// a block at a time. A frame of kAloneBytes or more has memory of its own (large pages too). A
// set whose other frames come to less than kLeastBytes gives each frame its own allocation, as
// they come: too little memory for large pages, where a block would only add allocations.
class FrameMemory {
  public:
    static constexpr std::size_t kGroupBytes = std::size_t{16} << 20;
    static constexpr std::size_t kAloneBytes = kOwnAllocationFrom;
    static constexpr std::uint64_t kLeastBytes = std::uint64_t{2} << 20;

    // Frame 0 is the whole screen, every later frame its stored rectangle.
    FrameMemory(const std::vector<compose::FramePlan>& plans, std::int32_t width,
                std::int32_t height)
        : plans_(plans), screen_{0, 0, width, height} {
        std::uint64_t grouped = 0;
        for (std::size_t i = 0; i < plans_.size(); ++i) {
            const std::uint64_t bytes = Bytes(i);
            grouped += bytes < kAloneBytes ? bytes : 0;
        }
        blocks_ = grouped >= kLeastBytes;
        if (blocks_) {
            hold_.emplace();  // what the load gives back stays cached while it composes
        }
    }

    // The rectangle frame `index` is stored at.
    const TRect& Area(std::size_t index) const {
        return index == 0 ? screen_ : plans_[index].stored;
    }

    // Gives frame `index` its memory, at its stored size.
    void Give(std::size_t index, TBitmap& bitmap) {
        const std::uint64_t bytes = Bytes(index);
        if (!blocks_ || bytes == 0 || bytes >= kAloneBytes) {
            return;  // allocated by the composer as it goes
        }
        if (!block_ || block_->Left() < TPixelBlock::PartBytes(bytes)) {
            std::size_t group = 0;
            for (std::size_t k = index; k < plans_.size() && group < kGroupBytes; ++k) {
                const std::uint64_t more = Bytes(k);
                if (more != 0 && more < kAloneBytes) {
                    group += TPixelBlock::PartBytes(static_cast<std::size_t>(more));
                }
            }
            block_.reset();  // its frames keep it while they need it
            block_ = std::make_unique<TPixelBlock>(group);
        }
        const TRect& area = Area(index);
        bitmap.SetSizeForOverwrite(area.Right - area.Left, area.Bottom - area.Top, *block_);
    }

  private:
    std::uint64_t Bytes(std::size_t index) const { return compose::BitmapBytes(Area(index)); }

    const std::vector<compose::FramePlan>& plans_;
    const TRect screen_;
    bool blocks_ = false;
    std::optional<blockcache::Hold> hold_;
    std::unique_ptr<TPixelBlock> block_;
};

// Composes what decoded holds into set; load reads the file into decoded and returns its image
// count.
template <typename Loader>
bool ComposeLoaded(const Loader& load, TAnimatedImageSet& set) {
    const std::int32_t framesBefore = set.Count();
    try {
        gif::C_ImageSet decoded;
        if (load(decoded) == 0) {
            return false;
        }
        // A logical screen without area has no composite to paint on and no size to scale
        // from: refused.
        if (decoded.width <= 0 || decoded.height <= 0) {
            return false;
        }
        std::vector<compose::FramePlan> plans;
        std::uint64_t savedBytes = 0;
        if (!compose::Plan(decoded, plans, savedBytes)) {
            return false;
        }
        FrameMemory memory(plans, decoded.width, decoded.height);
        const TColor background = compose::BackgroundColor(decoded.background);
        {
            // Frames are stored as they are: the composite reads from them.
            compose::FrameComposer composer(decoded.width, decoded.height, background,
                                            /*owning=*/false, nullptr);
            composer.ReserveSaved(savedBytes);
            for (std::size_t i = 0; i < decoded.images.size(); ++i) {
                // The frame is appended empty and filled in place, so its pixels exist once.
                set.Add(TAnimatedImage());
                TAnimatedImage& frame = set.Image(static_cast<std::uint32_t>(set.Count() - 1));
                memory.Give(i, frame.Bitmap());
                composer.Add(*decoded.images[i], frame);
            }
            composer.Finish();
        }
        set.Width = decoded.width;
        set.Height = decoded.height;
        set.BackgroundColor = background;
        return true;
    } catch (...) {
        // Out of memory on the way: the set goes back to the frames it had.
        set.Truncate(framesBefore);
        return false;
    }
}

}  // namespace

bool LoadGif(const char* path, TAnimatedImageSet& set) {
    return ComposeLoaded([path](gif::C_ImageSet& decoded) { return decoded.Load(path); }, set);
}

bool LoadGif(const std::uint8_t* data, std::size_t size, TAnimatedImageSet& set) {
    return ComposeLoaded(
        [data, size](gif::C_ImageSet& decoded) { return decoded.Load(data, size); }, set);
}

}  // namespace vesk
