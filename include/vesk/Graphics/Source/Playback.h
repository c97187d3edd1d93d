// The painter of a playing view: it composes a GIF file's frames while the first ones show, and
// keeps them in one of three ways, chosen per view from sizes that the file's block structure
// gives before anything is decoded (see PlayModes.h):
//
// - Stored: every frame scaled to the view's size, composed and scaled on a thread of the
//   painter's own while the first ones show; then playing costs one copy per frame.
// - Scaled while drawing: every frame at the logical size; each is scaled into one scratch
//   bitmap while the frame before it shows.
// - Streamed: only the file's bytes and a small working set (the composite, the "restore to
//   previous" copy, one decoded image, the frame being composed, the scaled frames ready ahead
//   (two, or more small ones in the bytes of two of the largest) and the one showing); the
//   frames are composed and scaled shortly before they are due, and every loop decodes the file
//   again from its first image.
//
// The pictures drawn, the delays and whether a file plays are the same in every mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/PlayModes.h"

namespace vesk::playback {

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
    // Before Open: the frames may use at most bytes (at most the play settings' budget).
    void LimitFrameBudget(std::uint64_t bytes);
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
    // The file's bytes, the frame stream, the composing thread and the frames.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vesk::playback
