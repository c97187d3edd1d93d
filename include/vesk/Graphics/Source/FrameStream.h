// The frames of a GIF file one at a time, composed and scaled as a playing view shows them: the
// reader decodes the images in file order (a few ahead on its pool), a compositor with pixels of
// its own turns each into a frame (frame 0 the whole picture, every later one the patch that
// changed) and a scaler brings the frame to the output size, with the sizes, positions and
// pixels Scale gives. Nothing is stored: the memory is the composite with its "restore to
// previous" copy, the image being decoded and the frame at both sizes. The view's streamed mode,
// the pull decoder, vorlin-frames and the benchmark take their frames from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Stop.h"

namespace vesk::files {
class ByteSource;
}
namespace vesk::gif {
class C_Image;
class ImageReader;
}  // namespace vesk::gif
namespace vesk::compose {
class FrameComposer;
}
namespace vesk::scale {
class FrameScaler;
}

namespace vesk::playback {

class FrameStream {
  public:
    // Frames for an output of width x height (a negative size counts as 0). stop, once set,
    // makes decoding, composing and scaling give up (they throw Stopped).
    FrameStream(std::int32_t width, std::int32_t height, const StopFlag* stop);
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;
    ~FrameStream();

    // Starts (again) from the first image of the file in data, of which size bytes are there
    // and source may fill more (null: all are there); the data stays unchanged while the stream
    // reads it. Up to lookahead images are decoded ahead. savedBytes: room reserved for the
    // "restore to previous" copies. False when the data is not a GIF or its logical screen has
    // no area. Throws std::bad_alloc.
    bool Start(const std::uint8_t* data, std::size_t size, files::ByteSource* source,
               std::size_t lookahead, std::uint64_t savedBytes = 0);
    // From the next image on, up to lookahead images are decoded ahead.
    void SetLookahead(std::size_t lookahead);

    // Decodes the next image, which the next call of Next composes; false when no image is left
    // (then Next returns null). Next fetches by itself when no image waits; a caller fetches
    // first to have the image decoded while it waits for room for the frame.
    bool Fetch();
    // Composes the next frame into frame and returns its picture; null when no image is left.
    // frame is a fresh frame or the one this returned last (whose memory is used again), and
    // scratch memory for the other size. With scaled, the frame is brought to the output size;
    // else it stays at the logical size. The picture is frame.Bitmap(). Throws Stopped and
    // std::bad_alloc.
    const TBitmap* Next(TAnimatedImage& frame, TBitmap& scratch, bool scaled = true);
    // The same, and the frame of the coverage: where the pictures so far have been painted
    // (white) and where not (black: no image has painted there since the start, or a disposal
    // cleared it), composed and scaled by the same rules. Only after TrackCoverage.
    const TBitmap* Next(TAnimatedImage& frame, TBitmap& scratch, TAnimatedImage& coverage,
                        TBitmap& coverageScratch);
    // Composes the coverage too, from the next Start on.
    void TrackCoverage() { tracking_ = true; }
    // The caller leaves each picture that Next(frame, scratch, scaled) gives as it is, in the
    // same frame object, until the next Next, Start or Release: a picture at the output size
    // that the next one hides is then never copied into the composite.
    void LeaveFramesUntilNext() { framesStay_ = true; }
    // Frames made since the last Start.
    std::int32_t Produced() const { return produced_; }

    // After a Start that succeeded: the logical screen and its background colour, and the
    // scaler to the output size (the same object from the first such Start on).
    std::int32_t ScreenWidth() const { return screenWidth_; }
    std::int32_t ScreenHeight() const { return screenHeight_; }
    TColor Background() const { return background_; }
    const scale::FrameScaler& Scaler() const { return *scaler_; }

    // Waits for the images being decoded on the pool (promptly once stop is set).
    void EndThreads();
    // Releases the reader and the compositor; the scaler stays. Start begins again.
    void Release();

  private:
    const TBitmap* Compose(compose::FrameComposer& composer, std::unique_ptr<gif::C_Image> image,
                           TAnimatedImage& frame, TBitmap& scratch, bool scaled, bool stays);

    const std::int32_t width_;
    const std::int32_t height_;
    const StopFlag* const stop_;
    std::unique_ptr<gif::ImageReader> reader_;
    std::unique_ptr<compose::FrameComposer> composer_;
    std::unique_ptr<gif::C_Image> image_;  // fetched, not yet composed
    std::unique_ptr<scale::FrameScaler> scaler_;
    std::int32_t screenWidth_ = 0;
    std::int32_t screenHeight_ = 0;
    TColor background_ = 0;
    std::int32_t produced_ = 0;
    bool tracking_ = false;
    bool framesStay_ = false;
    std::unique_ptr<compose::FrameComposer> coverage_;
};

}  // namespace vesk::playback
