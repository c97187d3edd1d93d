// Animated images: the playable frames of a GIF file, and the classes that play them.
//
// Call order: fill a TAnimatedImageSet with LoadGif, optionally Scale it to a target size, then
// open a TAnimationPlayer on the set and a canvas and start playback through Player()->Play().
// The set and the canvas must stay alive and unchanged while a playback runs: the playback
// thread reads the frames and draws onto the canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vesk/Graphics/Raster.h"

namespace vesk {

namespace platform {
class Lock;
class Signal;
class Thread;
}  // namespace platform

// One playable frame: a 24-bit bitmap drawn at (Left, Top) and shown for Delay milliseconds.
// Copies are deep: a copy gets its own bitmap.
class TAnimatedImage {
  public:
    TAnimatedImage();
    TAnimatedImage(const TAnimatedImage& other);
    TAnimatedImage& operator=(const TAnimatedImage& other);
    ~TAnimatedImage();

    // Never null; owned by the frame.
    TBitmap& Bitmap() { return *bitmap_; }
    const TBitmap& Bitmap() const { return *bitmap_; }
    // The bitmap becomes a copy of source; the other fields stay.
    void SetBitmap(const TBitmap& source);

    std::int32_t Delay = 0;     // milliseconds
    std::int32_t Disposal = 0;  // the GIF disposal method, 0 to 7
    std::int32_t Left = 0;
    std::int32_t Top = 0;

  private:
    std::unique_ptr<TBitmap> bitmap_;
};

// The frames of one animation in playing order, with the logical screen's size and colour.
class TAnimatedImageSet {
  public:
    TAnimatedImageSet() = default;
    TAnimatedImageSet(const TAnimatedImageSet&) = delete;
    TAnimatedImageSet& operator=(const TAnimatedImageSet&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(frames_.size()); }
    // Precondition: index < Count().
    TAnimatedImage& Image(std::uint32_t index);
    const TAnimatedImage& Image(std::uint32_t index) const;
    // Appends a copy of frame.
    void Add(const TAnimatedImage& frame);
    // Removes every frame; Width, Height and BackgroundColor stay.
    void Clear();
    // Removes the frames from index count on (nothing when Count() <= count).
    void Truncate(std::int32_t count);

    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TColor BackgroundColor = 0;

  private:
    std::vector<std::unique_ptr<TAnimatedImage>> frames_;
};

// Decodes and composes the GIF file at path, appending its frames to set and setting Width,
// Height and BackgroundColor. Frame 0 is the whole logical screen at (0, 0); each later frame
// holds the area that changed, at its position, so drawing the frames in order reproduces the
// animation. Later frames cover their own rectangle, clipped to the logical screen, joined with
// the area that the previous frame's disposal changed. False when the file yields no frame, its
// logical screen has a width or height of 0, or it cannot be composed within the memory budget;
// then the set keeps the frames it had. Throws nothing.
bool LoadGif(const char* path, TAnimatedImageSet& set);
// The same for a GIF file held in memory: size bytes at data, read during the call only.
bool LoadGif(const std::uint8_t* data, std::size_t size, TAnimatedImageSet& set);

// Resizes every frame and position of set to a logical size of width x height. Precondition:
// set.Width and set.Height are not 0 (a set without a logical size is left unchanged). A negative
// width or height counts as 0. Throws std::bad_alloc when the scaled frames would not fit the
// memory budget (then nothing has changed) or cannot be allocated (then the frames before the
// failing one are scaled, and Width and Height keep their old values).
void Scale(TAnimatedImageSet& set, std::int32_t width, std::int32_t height);

// How a playing view (the library's OpenVorlin) keeps its frames. Automatic, the default, takes
// the first of the three whose memory fits the frame budget, judged from the sizes in the file's
// block structure: Stored (every frame scaled to the view), ScaledWhileDrawing (every frame at
// the logical size, each scaled as it is drawn) and Streamed (the file's bytes only; frames are
// composed shortly before they are due, again on every loop). The pictures are the same in each.
enum class TPlayMode { Automatic, Stored, ScaledWhileDrawing, Streamed };

struct TPlaySettings {
    // Another mode than Automatic is taken whenever it fits the budget; otherwise the file is
    // not played.
    TPlayMode Mode = TPlayMode::Automatic;
    // The frame budget in bytes; 0 for the library's own.
    std::uint64_t FrameBudget = 0;
};

// For views opened from now on, in this process. Meant for tests, tools and benchmarks. The
// settings live in the copy of this library that the caller links: they reach the views of a
// program linked against the static libvesk_graphics.a (C++ users, and OpenVorlin through the
// static view library vorlin_view_static), but not those of libvorlin.so or Vorlin.dll, which
// carry a copy of their own that no exported function sets.
void SetPlaySettings(const TPlaySettings& settings);
TPlaySettings PlaySettings();

// What the playback engine sees of the frames.
class AnimatedImageSetPainter {
  public:
    virtual ~AnimatedImageSetPainter();
    virtual std::int32_t Count() = 0;
    virtual std::int32_t Delay(std::uint32_t index) = 0;
    virtual void Dispose(std::uint32_t index) = 0;
    virtual std::int32_t Disposal(std::uint32_t index) = 0;
    virtual TColor BackgroundColor() = 0;
    virtual void Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) = 0;

    // For painters whose frames are still being made while they play; the defaults suit frames
    // that are all there. The engine calls the first three on its playback thread.
    //
    // Waits until frame index can be drawn. False when there is no such frame (Count() then
    // gives the final number of frames) or when Interrupt was called.
    virtual bool WaitForFrame(std::uint32_t index);
    // Called after frame index has been drawn, outside the engine's lock, while it shows: the
    // painter may prepare the frame that follows.
    virtual void Shown(std::uint32_t index);
    // From Stop, on the caller's thread: a WaitForFrame that runs, or comes, returns false at
    // once until Resume.
    virtual void Interrupt();
    // From Play, before the playback thread starts.
    virtual void Resume();
};

// Draws the frames of a set onto a canvas. Owns neither; both must outlive the painter.
class TAnimatedImageSetPainter : public AnimatedImageSetPainter {
  public:
    TAnimatedImageSetPainter() = default;
    ~TAnimatedImageSetPainter() override;

    // Precondition: !IsOpen().
    bool Open(TAnimatedImageSet* set, TCanvas* canvas, std::int32_t x, std::int32_t y);
    bool Open(TAnimatedImageSet* set, TCanvas* canvas) { return Open(set, canvas, 0, 0); }
    bool IsOpen() const { return set_ != nullptr; }
    void Close();

    std::int32_t Count() override;
    std::int32_t Delay(std::uint32_t index) override;
    void Dispose(std::uint32_t index) override;
    std::int32_t Disposal(std::uint32_t index) override;
    TColor BackgroundColor() override;
    void Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) override;

  private:
    TCanvas* canvas_ = nullptr;
    TAnimatedImageSet* set_ = nullptr;
    std::int32_t xOffset_ = 0;
    std::int32_t yOffset_ = 0;
};

class AnimationPlayer;
// Called on the playback thread, once, when a playback thread ends.
using TFinishCallback = void (*)(AnimationPlayer* engine, void* data);

// Plays a painter's frames on a thread of its own. Never owns the painter.
//
// A playback starts at the frame drawn last (frame 0 after construction or Close) and shows
// each frame for its Delay; a negative delay counts as 0. Frames are due on a schedule: each
// one its delay after the one before was due, so the time it takes to draw a frame (or to
// prepare the next) does not add to the delays. A frame shown more than a little late (one
// that had to be waited for) starts the schedule again from itself. At the end of the frames it
// starts over while looping is on; otherwise it draws frame 0 once more and ends by itself.
// IsPlaying() turns false as soon as a playback that ended by itself is done drawing; its finish
// callback may still be running then, and Stop does not wait for it.
class AnimationPlayer {
  public:
    AnimationPlayer();
    AnimationPlayer(const AnimationPlayer&) = delete;
    AnimationPlayer& operator=(const AnimationPlayer&) = delete;
    ~AnimationPlayer();

    // Precondition: !IsOpen().
    bool Open(AnimatedImageSetPainter* painter);
    bool IsOpen() const { return painter_ != nullptr; }
    // Stops playback, forgets the position and hands back the painter (null when none).
    AnimatedImageSetPainter* Close();
    // Precondition: !IsPlaying(). Starts the playback thread; false when it cannot start.
    bool Play(TFinishCallback callback, void* data);
    bool IsPlaying() const;
    // Ends the playback thread promptly and waits for it; its finish callback has returned.
    void Stop();
    void SetLooping(bool value);

  protected:
    // How an engine plays, fixed at construction. The public constructor keeps the defaults;
    // a derived engine (the tests make one) may choose others.
    struct Options {
        bool Reverse = false;              // descending frame order
        bool Paused = false;               // each playback holds after its first frame until Stop
        std::int32_t DelayMultiplier = 1;  // applied to every frame's delay
    };
    explicit AnimationPlayer(const Options& options);

  private:
    struct State;
    std::unique_ptr<State> state_;
    AnimatedImageSetPainter* painter_ = nullptr;
};

// Ties a set, a canvas and a painter to an engine it owns.
class TAnimationPlayer {
  public:
    TAnimationPlayer() = default;
    TAnimationPlayer(const TAnimationPlayer&) = delete;
    TAnimationPlayer& operator=(const TAnimationPlayer&) = delete;
    virtual ~TAnimationPlayer();

    // Creates the engine; a derived facade may supply its own.
    virtual std::unique_ptr<AnimationPlayer> CreatePlayer();
    // The engine, created on first use.
    AnimationPlayer* Player();

    bool IsOpen();
    // Precondition: !IsOpen(). Attaches a new painter for set and canvas; does not play.
    bool Open(TAnimatedImageSet* set, TCanvas* canvas);
    // Stops playback and destroys the painter that Open created.
    void Close();
    void SetLooping(bool value);

    // A finish callback for the engine: data is a TAnimationPlayer, whose OnFinished is called.
    static void CallOnFinished(AnimationPlayer* engine, void* data);

    // Called on the playback thread when a playback started with CallOnFinished ends. It must
    // not call Close, the engine's Play or Stop, or destroy the facade.
    std::function<void(TAnimationPlayer* sender)> OnFinished;

  private:
    std::unique_ptr<AnimationPlayer> engine_;
};

}  // namespace vesk
