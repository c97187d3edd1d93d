// The painter of a playing view: it composes a GIF file's frames while the first ones show, and
// keeps them in one of three ways, chosen per view from sizes that the file's block structure
// gives before anything is decoded (see ChooseMode):
//
// - Stored: every frame scaled to the view's size, composed and scaled on a thread of the
//   painter's own while the first ones show; then playing costs one copy per frame.
// - Scaled while drawing: every frame at the logical size; each is scaled into one scratch
//   bitmap while the frame before it shows.
// - Streamed: only the file's bytes and a small working set (the composite, the "restore to
//   previous" copy, one decoded image, the frame being composed, two scaled frames ready ahead
//   and the one showing); the frames are composed and scaled shortly before they are due, and
//   every loop decodes the file again from its first image.
//
// The pictures drawn, the delays and whether a file plays are the same in every mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/InputStream.h"
#include "vesk/Graphics/Source/Scale.h"
#include "vesk/Graphics/Source/Stop.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vesk::playback {

// What the sizes of a file allow, worked out before anything is decoded.
struct Sizes {
    std::int32_t width = 0;  // the logical screen
    std::int32_t height = 0;
    std::size_t images = 0;  // images that may decode: at most this many frames
    // Upper bounds, in bytes: the composite with the "restore to previous" copy; all frames at
    // the logical size (with their bookkeeping) and the largest one; the same scaled.
    std::uint64_t working = 0;
    std::uint64_t unscaledFrames = 0;
    std::uint64_t largestUnscaled = 0;
    std::uint64_t scaledFrames = 0;
    std::uint64_t largestScaled = 0;
    std::uint64_t saved = 0;  // the largest "restore to previous" copy
    bool scaling = false;     // the view's size differs from the logical screen's

    // The peak memory of each mode, by the bounds above.
    std::uint64_t StoredBytes(bool scaling) const;
    std::uint64_t ScaledWhileDrawingBytes() const;
    std::uint64_t StreamedBytes() const;
};

// The sizes of the GIF file in data played at width x height; false when it is not a GIF or
// its logical screen has no area.
bool MeasureSizes(const std::uint8_t* data, std::size_t size, std::int32_t width,
                  std::int32_t height, Sizes& sizes);

// The mode a file of these sizes gets within the frame budget: the first of stored, scaled
// while drawing and streamed whose peak fits; Automatic when none does. A forced mode is taken
// when it fits, else none.
TPlayMode ChooseMode(const Sizes& sizes, const TPlaySettings& settings);

// The most bytes of a file that a view keeps in memory; a larger file is not played.
std::uint64_t FileBytesLimit();

class ProgressivePainter final : public AnimatedImageSetPainter {
  public:
    ProgressivePainter();
    ProgressivePainter(const ProgressivePainter&) = delete;
    ProgressivePainter& operator=(const ProgressivePainter&) = delete;
    // Stops composing and releases the frames.
    ~ProgressivePainter() override;

    // Stops the threads that compose frames and waits for them: promptly, since reading,
    // decoding, composing and copying give up on the way. The frames and the working set stay
    // until the painter is destroyed, so that closing a view does not wait for memory to be
    // released.
    void StopComposing();

    // Opens the file at path (or the bytes, which are copied) for a view of width x height
    // drawing onto canvas, and composes the first two frames, scaled, on the calling thread;
    // then a thread of the painter's own composes the others. The mode is chosen on that thread
    // once it has read the whole file, when the logical screen and the rectangle alone show that
    // some mode will fit; otherwise (and when a mode is forced) the whole file is read and the
    // mode chosen here first. False, with nothing left running, when the file cannot be read or
    // kept, is not a GIF, fits no mode, or yields fewer than two frames. Throws std::bad_alloc.
    bool Open(const char* path, std::int32_t width, std::int32_t height, TCanvas* canvas);
    bool Open(const std::uint8_t* data, std::size_t size, std::int32_t width, std::int32_t height,
              TCanvas* canvas);

    // The mode chosen, once it is (this waits for the composing thread to choose).
    TPlayMode Mode();
    // Waits until every frame has been composed, and returns how many there are. Not for the
    // streamed mode, whose frames wait for room until they are drawn.
    std::int32_t WaitUntilComposed();

    // The number of frames once it is known; until then the largest count there is.
    std::int32_t Count() override;
    std::int32_t Delay(std::uint32_t index) override;
    // Fills the frame's area with the background colour when its disposal is 2.
    void Dispose(std::uint32_t index) override;
    std::int32_t Disposal(std::uint32_t index) override;
    TColor BackgroundColor() override;
    void Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) override;
    bool WaitForFrame(std::uint32_t index) override;
    void Shown(std::uint32_t index) override;
    void Interrupt() override;
    void Resume() override;

  private:
    class FileBytes;
    struct Frame {
        std::unique_ptr<TAnimatedImage> image;
        std::int32_t index = 0;  // within its loop
        bool scaled = true;      // else at the logical size, scaled as it is drawn
    };

    bool OpenBytes(std::int32_t width, std::int32_t height, TCanvas* canvas);
    // Reads the rest of the file and chooses the mode; false when none fits.
    bool Choose();
    // Composes the next frame and hands it on (in the streamed mode once there is room); false
    // when there are no more in this loop. Throws Stopped and std::bad_alloc.
    bool ProduceOne();
    // Starts reading the file again from its first image.
    bool Restart();
    void EndOfFrames(std::int32_t produced);
    static void Produce(void* argument);
    // Under lock_: whether frame index comes from the streamed queue.
    bool FromQueue(std::uint32_t index) const;
    // The frame to draw as index (null when there is none) and whether it is scaled already: a
    // kept one, or in the streamed mode the one showing (taking the next from the queue when
    // index is not showing). The frame object stays valid until the playback thread, the only
    // caller, takes another.
    struct Drawn {
        const TAnimatedImage* image = nullptr;
        bool scaled = true;
    };
    Drawn FrameAt(std::uint32_t index, bool take);

    TCanvas* canvas_ = nullptr;
    TColor background_ = 0;
    TPlaySettings settings_;
    std::int32_t width_ = 0;  // the view's
    std::int32_t height_ = 0;
    std::unique_ptr<FileBytes> file_;
    std::unique_ptr<scale::FrameScaler> scaler_;
    std::uint64_t savedBytes_ = 0;

    // The composing thread's own (and the caller's, before that thread starts).
    std::unique_ptr<gif::ImageReader> reader_;
    std::unique_ptr<compose::FrameComposer> composer_;
    std::int32_t produced_ = 0;  // frames composed in this loop
    bool firstPass_ = true;
    TPlayMode producing_ = TPlayMode::Automatic;  // the mode, once chosen

    StopFlag stop_{false};
    std::unique_ptr<platform::Thread> thread_;

    platform::Lock lock_;
    platform::Condition changed_;
    // Under lock_:
    TPlayMode mode_ = TPlayMode::Automatic;  // Automatic until chosen
    bool refused_ = false;                   // no mode fits after all
    bool final_ = false;                     // the count is known
    std::int32_t count_ = 0;                 // valid once final_
    bool interrupted_ = false;
    // The first two frames (always scaled), and in the stored modes every later one. The
    // objects stay where they are once added; only the playback thread releases them.
    std::vector<Frame> frames_;
    std::deque<Frame> queue_;         // streamed: scaled frames ready ahead
    std::unique_ptr<TBitmap> spare_;  // streamed: the pixels of a frame drawn already
    Frame showing_;                   // streamed: the frame drawn last, once taken from the queue

    // The playback thread's own.
    bool firstLoop_ = true;  // streamed: frames 0 and 1 still come from frames_
    std::uint32_t lastAsked_ = 0;
    TBitmap scratch_;  // the scaled frame of the scaled-while-drawing mode
    std::int32_t scratchIndex_ = -1;
};

}  // namespace vesk::playback
