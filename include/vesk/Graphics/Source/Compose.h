// The compositor behind LoadGif, for callers that compose one frame at a time: the playing view
// composes frames while earlier ones show, and in its streamed form again on every loop.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Disposal.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/Stop.h"

namespace vesk::compose {

// Memory a stored frame holds besides its pixels: the frame, its bitmap object, the set's
// pointer to it and the allocator's bookkeeping. Counted so that a file of very many tiny
// images cannot pass the budget through them.
inline constexpr std::uint64_t kFrameOverheadBytes = sizeof(TAnimatedImage) + sizeof(TBitmap) + 64;

// The colour of the logical screen's background, as the composite is filled with it.
constexpr TColor BackgroundColor(const gif::PaletteEntry& background) {
    return MakeColor(background.red, background.green, background.blue);
}

// Where one image is painted on the composite and which area its stored frame covers.
struct FramePlan {
    TRect painted;
    TRect stored;
};

// The image's rectangle clipped to a logical screen of width x height. Each edge is clamped
// into the screen, so an image wholly outside gives an empty rectangle at the point of the
// screen nearest to its top-left corner (for an image right of the screen: Left = W).
TRect ClipToScreen(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                   std::int32_t screenWidth, std::int32_t screenHeight);
// The bounding box of both rectangles; see Compose.cpp.
TRect Union(const TRect& own, const TRect& disposed);
bool IsEmpty(const TRect& r);
// Bytes of a 24-bit bitmap of a rectangle's size (each side at most 65535).
std::uint64_t BitmapBytes(const TRect& r);
// Bytes of the "restore to previous" copy of a rectangle: its pixels, rows packed.
std::uint64_t SavedBytes(const TRect& r);

// The 64 x 32 tiles of the composite that area (within the screen) touches.
std::uint64_t TilesTouched(const TRect& area);
// The most a composite of width x height that keeps pixels of its own (a composer made owning)
// holds when images paint in no more than paintedTiles of its tiles, any number above the
// screen's counting as all: a few bytes for every tile, and the pixels of those painted. Tiles no
// image touches stay of one colour and hold no pixels.
std::uint64_t CompositeBytes(std::int32_t width, std::int32_t height, std::uint64_t paintedTiles);

// Plans frames in order: frame 0 covers the screen, every later one its own rectangle joined
// with the area the previous frame's disposal changed.
class FramePlanner {
  public:
    FramePlanner(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}
    FramePlan Next(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                   std::int32_t disposal);

  private:
    std::int32_t width_;
    std::int32_t height_;
    bool first_ = true;
    TRect disposed_;  // what the previous image's disposal changed; empty when nothing
};

// Composes decoded images, one call each and in order, into frames: frame 0 is the whole
// composite, every later frame the patch that changed. Throws std::bad_alloc when a bitmap
// cannot be allocated and Stopped once the stop flag is set.
class FrameComposer {
  public:
    // owning: the composite keeps pixels of its own, so that each frame may be changed or
    // released as soon as it is composed. Otherwise the composite reads from the frames it was
    // given, which must stay as they are while the composer lives, and frames that hide all
    // under them may be painted side by side on a pool (see Finish).
    FrameComposer(std::int32_t width, std::int32_t height, TColor background, bool owning,
                  const StopFlag* stop);
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;
    ~FrameComposer();

    // Reserves room for "restore to previous" copies of up to bytes.
    void ReserveSaved(std::uint64_t bytes);
    // Composes image into frame, a frame without pixels: its bitmap, position, delay and
    // disposal are set. When owning, the first frame's bitmap stays empty: its pixels are the
    // whole composite, which ScaleWholeScreen and CopyWholeScreen give until the next Add (so
    // that a caller who scales it needs no copy of the screen). When owning, the composite
    // holds pixels only where images have painted more than one colour into a tile of 64 x 32.
    // frameStays (when owning): the caller leaves the frame's pixels as they are, where they
    // are, until the next Add or the composer's end; the composite then takes a copy of them at
    // that Add, and only if its image does not hide them all.
    void Add(const gif::C_Image& image, TAnimatedImage& frame, bool frameStays = false);
    // When owning, after the first Add: target becomes the composite stretched to width x
    // height, the same pixels as TBitmap::StretchDraw makes of a bitmap of the whole composite,
    // at a cost that follows the target's size and not the screen's. Throws std::bad_alloc and
    // Stopped.
    void ScaleWholeScreen(std::int32_t width, std::int32_t height, TBitmap& target) const;
    // The same at the logical size: target becomes a copy of the composite.
    void CopyWholeScreen(TBitmap& target) const;
    // Waits for the frames still being painted on the pool; then every frame given is complete.
    // Without a pool (always when owning) each frame is complete when Add returns.
    void Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vesk::compose
