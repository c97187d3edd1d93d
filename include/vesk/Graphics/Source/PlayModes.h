// How a playing view keeps its frames: the sizes a file's block structure gives before anything
// is decoded, and the mode chosen from them within the frame budget. Pure functions over sizes
// (MeasureSizes reads only the block structure), so the policy is tested alone.
//
// - Stored: every frame scaled to the view's size; playing costs one copy per frame.
// - Scaled while drawing: every frame at the logical size, each scaled as it is drawn.
// - Streamed: only the file's bytes and a small working set; frames are composed and scaled
//   shortly before they are due, every loop from the file's first image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/Graphics/ANIMATION.h"

namespace vesk::playback {

// Frames the streamed mode keeps ready ahead of the one showing; more when they are small, in no
// more bytes than this many of the largest (see Playback.cpp).
inline constexpr std::size_t kStreamedAhead = 2;

// What the sizes of a file allow, worked out before anything is decoded.
struct Sizes {
    std::int32_t width = 0;  // the logical screen
    std::int32_t height = 0;
    std::size_t images = 0;  // images that may decode: at most this many frames
    // In bytes: the composite with the "restore to previous" copy; all frames at the logical
    // size (with their bookkeeping) as they are when every image decodes, and an upper bound on
    // the largest one; the same scaled. All but the sums of all frames are upper bounds.
    std::uint64_t working = 0;
    std::uint64_t unscaledFrames = 0;
    std::uint64_t largestUnscaled = 0;
    std::uint64_t scaledFrames = 0;
    std::uint64_t largestScaled = 0;
    std::uint64_t saved = 0;  // the largest "restore to previous" copy
    bool scaling = false;     // the view's size differs from the logical screen's
    // What the frame budget follows: the file's size and the view's.
    std::uint64_t fileBytes = 0;
    std::int32_t viewWidth = 0;
    std::int32_t viewHeight = 0;

    // The peak memory of each mode, by the bounds above.
    std::uint64_t StoredBytes(bool scaling) const;
    std::uint64_t ScaledWhileDrawingBytes() const;
    std::uint64_t StreamedBytes() const;
};

// The sizes of the GIF file in data played at width x height; false when it is not a GIF or
// its logical screen has no area.
bool MeasureSizes(const std::uint8_t* data, std::size_t size, std::int32_t width,
                  std::int32_t height, Sizes& sizes);

// The bound on the frames' memory that settings give: their budget, or else budget::kFrameBytes.
// For all views of a process together.
std::uint64_t FrameLimit(const TPlaySettings& settings);
// The same for one view of width x height playing a file of fileBytes: the settings' budget, or
// else budget::FrameBytesFor.
std::uint64_t FrameLimit(const TPlaySettings& settings, std::uint64_t fileBytes, std::int32_t width,
                         std::int32_t height);

// The mode a file of these sizes gets within its frame budget (FrameLimit for the file's and the
// view's size): the first of stored, scaled while drawing and streamed whose peak fits;
// Automatic when none does. A forced mode is taken when it fits, else none.
TPlayMode ChooseMode(const Sizes& sizes, const TPlaySettings& settings);

// What a view playing in mode (stored or scaled while drawing) within limit may keep of frames
// in all: the budget less the rest of the mode's peak; no bound for the other modes. Frames
// grow past what sizes count only when images fail to decode; the painter keeps no frame past
// this.
std::uint64_t KeptFramesLimit(const Sizes& sizes, TPlayMode mode, std::uint64_t limit);

// The sizes of the worst file a logical screen of screenWidth x screenHeight played at
// width x height can have for the streamed mode: every frame covers the screen and restores what
// was under it.
Sizes WorstStreamedSizes(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t width,
                         std::int32_t height);

// True when the choice may wait until the whole file has been read: no mode is forced, and the
// streamed mode fits even the worst file of that screen, so some mode will.
// fileBytes: the file's whole size.
bool ChoiceCanWait(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t width,
                   std::int32_t height, std::uint64_t fileBytes, const TPlaySettings& settings);

}  // namespace vesk::playback
