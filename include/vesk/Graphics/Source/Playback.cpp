#include "vesk/Graphics/Source/Playback.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <new>
#include <vector>

#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/Disposal.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/FrameStream.h"
#include "vesk/Graphics/Source/GifHeader.h"
#include "vesk/Graphics/Source/Scale.h"
#include "vesk/Graphics/Source/Stop.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vesk {

namespace {

std::atomic<int> playMode{static_cast<int>(TPlayMode::Automatic)};
std::atomic<std::uint64_t> frameBudget{0};

}  // namespace

void SetPlaySettings(const TPlaySettings& settings) {
    playMode.store(static_cast<int>(settings.Mode));
    frameBudget.store(settings.FrameBudget);
}

TPlaySettings PlaySettings() {
    TPlaySettings settings;
    settings.Mode = static_cast<TPlayMode>(playMode.load());
    settings.FrameBudget = frameBudget.load();
    return settings;
}

namespace playback {

namespace {

// Images the stored modes may decode ahead on the pool.
constexpr std::size_t kStoredLookahead = 64;

// a + b, held to the 32-bit range, as the set's painter places frames.
std::int32_t Position(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

struct ProgressivePainter::State {
    struct Frame {
        std::unique_ptr<TAnimatedImage> image;
        std::int32_t index = 0;   // within its loop
        bool scaled = true;       // else at the logical size, scaled as it is drawn
        std::uint64_t bytes = 0;  // streamed: its pixels and bookkeeping, as the queue counts them
    };
    // The frame to draw as index (null when there is none) and whether it is scaled already: a
    // kept one, or in the streamed mode the one showing (taking the next from the queue when
    // index is not showing). The frame object stays valid until the playback thread, the only
    // caller, takes another.
    struct Drawn {
        const TAnimatedImage* image = nullptr;
        bool scaled = true;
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
    // Under lock: whether frame index comes from the streamed queue.
    bool FromQueue(std::uint32_t index) const;
    // Under lock: whether the streamed queue has room for one more frame (see ProduceOne).
    bool QueueHasRoom() const;
    Drawn FrameAt(std::uint32_t index, bool take);

    TCanvas* canvas = nullptr;
    TColor background = 0;
    TPlaySettings settings;
    std::uint64_t budgetLimit = 0;  // 0: the settings' budget alone
    std::int32_t width = 0;         // the view's
    std::int32_t height = 0;
    std::unique_ptr<files::FileBytes> file;
    const scale::FrameScaler* scaler = nullptr;  // the stream's, once it has started
    std::uint64_t savedBytes = 0;
    // The frames kept so far (the first two in every mode, all in the stored modes) and what the
    // chosen mode may keep of them.
    std::uint64_t keptBytes = 0;
    std::uint64_t keptLimit = UINT64_MAX;

    // The composing thread's own (and the caller's, before that thread starts); the scaler
    // stays for the playback thread.
    std::unique_ptr<FrameStream> stream;
    bool firstPass = true;
    TPlayMode producing = TPlayMode::Automatic;  // the mode, once chosen

    StopFlag stop{false};
    std::unique_ptr<platform::Thread> thread;

    platform::Lock lock;
    platform::Condition changed;
    // Under lock:
    TPlayMode mode = TPlayMode::Automatic;  // Automatic until chosen
    bool refused = false;                   // no mode fits after all
    bool final = false;                     // the count is known
    std::int32_t count = 0;                 // valid once final
    bool interrupted = false;
    // The first two frames (always scaled), and in the stored modes every later one. The
    // objects stay where they are once added; only the playback thread releases them.
    std::vector<Frame> frames;
    std::deque<Frame> queue;          // streamed: scaled frames ready ahead
    std::uint64_t queuedBytes = 0;    // streamed: the bytes of the frames in queue
    bool refilling = false;           // streamed: the composing thread waits for the queue to drain
    std::uint64_t largestScaled = 0;  // streamed: no scaled frame has more pixel bytes
    std::unique_ptr<TBitmap> spare;   // streamed: the pixels of a frame drawn already
    Frame showing;                    // streamed: the frame drawn last, once taken from the queue

    // The playback thread's own.
    bool firstLoop = true;  // streamed: frames 0 and 1 still come from frames
    std::uint32_t lastAsked = 0;
    TBitmap scratch;  // the scaled frame of the scaled-while-drawing mode
    std::int32_t scratchIndex = -1;
};

ProgressivePainter::ProgressivePainter() : state_(std::make_unique<State>()) {}

ProgressivePainter::~ProgressivePainter() {
    StopComposing();
}

void ProgressivePainter::StopComposing() {
    State& s = *state_;
    s.stop.store(true);
    {
        platform::LockGuard guard(s.lock);
        s.changed.NotifyAll();
    }
    if (s.thread) {
        s.thread->Wait();
        s.thread.reset();
    }
    if (s.stream) {
        s.stream->EndThreads();
    }
}

void ProgressivePainter::LimitFrameBudget(std::uint64_t bytes) {
    state_->budgetLimit = bytes == 0 ? 1 : bytes;
}

bool ProgressivePainter::Open(const char* path, std::int32_t width, std::int32_t height,
                              TCanvas* canvas) {
    if (path == nullptr) {
        return false;
    }
    State& s = *state_;
    s.file = std::make_unique<files::FileBytes>(&s.stop);
    return s.file->Open(path, files::Names::Native) == files::Failure::None &&
           s.OpenBytes(width, height, canvas);
}

bool ProgressivePainter::Open(const std::uint8_t* data, std::size_t size, std::int32_t width,
                              std::int32_t height, TCanvas* canvas) {
    State& s = *state_;
    s.file = std::make_unique<files::FileBytes>(&s.stop);
    return s.file->Copy(data, size) == files::Failure::None && s.OpenBytes(width, height, canvas);
}

bool ProgressivePainter::State::OpenBytes(std::int32_t viewWidth, std::int32_t viewHeight,
                                          TCanvas* viewCanvas) {
    canvas = viewCanvas;
    width = viewWidth;
    height = viewHeight;
    settings = PlaySettings();
    if (budgetLimit != 0) {
        settings.FrameBudget =
            std::min(FrameLimit(settings, file->Size(), viewWidth, viewHeight), budgetLimit);
    }
    // The logical screen, from the header.
    gif::ScreenDescriptor screen;
    if (file->Fill(gif::kScreenBytes) < gif::kScreenBytes ||
        !gif::ParseScreen(file->Data(), gif::kScreenBytes, screen)) {
        return false;
    }
    const std::int32_t screenWidth = screen.width;
    const std::int32_t screenHeight = screen.height;
    if (screenWidth == 0 || screenHeight == 0) {
        return false;
    }
    stream = std::make_unique<FrameStream>(width, height, &stop);
    // Every frame stays in its object, unchanged, at least until the next one is composed: the
    // playback thread only draws it, and its pixels go to a later frame only once a newer one
    // has been taken from the queue.
    stream->LeaveFramesUntilNext();
    // When the streamed mode fits even if every frame covered the screen and restored what was
    // under it, some mode does, and which one can wait until the file has been read.
    if (!ChoiceCanWait(screenWidth, screenHeight, width, height, file->Size(), settings) &&
        !Choose()) {
        return false;
    }
    if (!Restart()) {
        return false;
    }
    scaler = &stream->Scaler();
    background = stream->Background();
    // The first two frames, here: then it is known that the file plays, and playback can start.
    const auto available = [&] {
        platform::LockGuard guard(lock);
        return frames.size();
    };
    while (available() < 2 && ProduceOne()) {
    }
    if (available() < 2) {
        return false;
    }
    thread = platform::Thread::Start(&State::Produce, this);
    if (!thread && producing == TPlayMode::Streamed) {
        // The streamed mode composes every later frame on that thread, and lets the first two
        // go once shown: without it the view would stop at its second frame.
        return false;
    }
    if (!thread) {
        // Without a thread of its own the view plays what it has.
        platform::LockGuard guard(lock);
        refused = mode == TPlayMode::Automatic;
        if (!final) {
            final = true;
            count = static_cast<std::int32_t>(frames.size());
        }
        changed.NotifyAll();
    }
    return true;
}

bool ProgressivePainter::State::Choose() {
    file->Fill(SIZE_MAX);
    ThrowIfStopped(&stop);
    Sizes sizes;
    if (!MeasureSizes(file->Data(), file->Available(), width, height, sizes)) {
        return false;
    }
    const TPlayMode chosen = ChooseMode(sizes, settings);
    if (chosen == TPlayMode::Automatic) {
        return false;
    }
    savedBytes = sizes.saved;
    largestScaled = sizes.largestScaled;
    keptLimit = KeptFramesLimit(
        sizes, chosen, FrameLimit(settings, sizes.fileBytes, sizes.viewWidth, sizes.viewHeight));
    producing = chosen;
    stream->SetLookahead(chosen == TPlayMode::Streamed ? 1 : kStoredLookahead);
    platform::LockGuard guard(lock);
    mode = chosen;
    changed.NotifyAll();
    return true;
}

bool ProgressivePainter::State::Restart() {
    return stream->Start(file->Data(), file->Available(), file.get(),
                         producing == TPlayMode::Streamed ? 1 : kStoredLookahead, savedBytes);
}

bool ProgressivePainter::State::ProduceOne() {
    // The first two frames of the first loop are kept, scaled, in every mode (they are made
    // before the mode may be known); the others as the mode keeps them.
    const std::int32_t produced = stream->Produced();
    const bool early = firstPass && produced < 2;
    const bool scaled = early || producing != TPlayMode::ScaledWhileDrawing;
    const bool queued = !early && producing == TPlayMode::Streamed;
    if (!stream->Fetch()) {
        EndOfFrames(produced);
        return false;
    }
    // Streamed: the next frame is made once there is room for it, in the memory of a frame
    // drawn already when there is one, so that a loop does not allocate (and the system clear)
    // a scaled frame's worth of memory for every frame.
    std::unique_ptr<TBitmap> memory;
    if (queued) {
        platform::LockGuard guard(lock);
        while (!QueueHasRoom() && !StopRequested(&stop)) {
            refilling = true;
            changed.Wait(lock);
        }
        refilling = false;
        ThrowIfStopped(&stop);
        memory = std::move(spare);
    }
    if (!memory) {
        memory = std::make_unique<TBitmap>();
    }
    auto frame = std::make_unique<TAnimatedImage>();
    stream->Next(*frame, *memory, scaled);
    memory.reset();
    if (!queued) {
        // Images that failed to decode can make kept frames larger than the mode was chosen
        // for: the frames within its budget play, as when memory runs out.
        keptBytes += budget::BitmapBytes(frame->Bitmap().Width(), frame->Bitmap().Height()) +
                     compose::kFrameOverheadBytes;
        if (keptBytes > keptLimit) {
            EndOfFrames(produced);
            return false;
        }
    }
    platform::LockGuard guard(lock);
    if (queued) {
        const std::uint64_t bytes =
            budget::BitmapBytes(frame->Bitmap().Width(), frame->Bitmap().Height()) +
            compose::kFrameOverheadBytes;
        queue.push_back(Frame{std::move(frame), produced, true, bytes});
        queuedBytes += bytes;
    } else {
        frames.push_back(Frame{std::move(frame), produced, scaled});
    }
    changed.NotifyAll();
    return true;
}

void ProgressivePainter::State::EndOfFrames(std::int32_t produced) {
    platform::LockGuard guard(lock);
    if (!final) {
        final = true;
        count = produced;
    }
    changed.NotifyAll();
}

void ProgressivePainter::State::Produce(void* argument) {
    auto* self = static_cast<State*>(argument);
    try {
        if (self->producing == TPlayMode::Automatic && !self->Choose()) {
            // No mode fits after all (the first two frames said otherwise): those play.
            platform::LockGuard guard(self->lock);
            self->refused = true;
            if (!self->final) {
                self->final = true;
                self->count = static_cast<std::int32_t>(self->frames.size());
            }
            self->changed.NotifyAll();
            return;
        }
        for (;;) {
            if (self->ProduceOne()) {
                continue;
            }
            // Streamed: every loop reads the file again. A loop that yields nothing (out of
            // memory where the first had enough) ends the composing.
            if (self->producing != TPlayMode::Streamed || self->stream->Produced() == 0) {
                break;
            }
            self->firstPass = false;
            if (!self->Restart()) {
                break;
            }
        }
    } catch (const Stopped&) {
        // The view is closing, and waits for this thread: what it holds is released later.
        return;
    } catch (const std::bad_alloc&) {
        // Out of memory: the frames composed so far are what plays.
        self->EndOfFrames(self->stream->Produced());
    }
    // What only composing needs goes now; the stored modes need the file no more.
    self->stream->Release();
    if (self->producing != TPlayMode::Streamed) {
        self->file.reset();
    }
}

TPlayMode ProgressivePainter::Mode() {
    State& s = *state_;
    platform::LockGuard guard(s.lock);
    // Until the composing thread has chosen, or ended without choosing (out of memory).
    while (s.mode == TPlayMode::Automatic && !s.refused && !s.final && !StopRequested(&s.stop) &&
           s.thread) {
        s.changed.Wait(s.lock);
    }
    return s.mode;
}

std::int32_t ProgressivePainter::WaitUntilComposed() {
    State& s = *state_;
    platform::LockGuard guard(s.lock);
    while (!s.final) {
        s.changed.Wait(s.lock);
    }
    return s.count;
}

std::int32_t ProgressivePainter::Count() {
    State& s = *state_;
    platform::LockGuard guard(s.lock);
    return s.final ? s.count : std::numeric_limits<std::int32_t>::max();
}

bool ProgressivePainter::State::FromQueue(std::uint32_t index) const {
    return mode == TPlayMode::Streamed && !(firstLoop && index < frames.size());
}

// The queue holds kStreamedAhead frames, or more as long as there stays room for one of the
// largest within the bytes of kStreamedAhead of them: a file of small patches then keeps many
// ready. Once the queue is full the composing thread waits until it has drawn down to half of
// what the bytes allow (or to fewer than kStreamedAhead frames) and then fills it in one go,
// instead of waking for every frame drawn: each wake of a thread costs about as much as
// composing a small patch. Frames of the largest size keep the rule of kStreamedAhead frames,
// the composing thread woken for each.
bool ProgressivePainter::State::QueueHasRoom() const {
    if (queue.size() < kStreamedAhead) {
        return true;
    }
    const std::uint64_t most = kStreamedAhead * largestScaled;
    const std::uint64_t largest = largestScaled + compose::kFrameOverheadBytes;
    if (largest > most) {
        return false;  // the bookkeeping outweighs the pixels: kStreamedAhead frames
    }
    const std::uint64_t fill = most - largest;  // above this, the largest frame would not fit
    return queuedBytes <= (refilling ? fill / 2 : fill);
}

bool ProgressivePainter::WaitForFrame(std::uint32_t index) {
    State& s = *state_;
    platform::LockGuard guard(s.lock);
    // Asked for an earlier frame than last time: the frames have started over.
    if (index < s.lastAsked) {
        s.firstLoop = false;
    }
    s.lastAsked = index;
    for (;;) {
        if (s.interrupted) {
            return false;
        }
        if (s.final && index >= static_cast<std::uint32_t>(s.count)) {
            return false;
        }
        if (s.FromQueue(index)) {
            // The frame showing, or else the next one ready, is the one asked for (frames come
            // in order; only a loop cut short by lack of memory could make them differ).
            if ((s.showing.image && static_cast<std::uint32_t>(s.showing.index) == index) ||
                !s.queue.empty()) {
                return true;
            }
        } else if (index < s.frames.size()) {
            return true;
        }
        s.changed.Wait(s.lock);
    }
}

ProgressivePainter::State::Drawn ProgressivePainter::State::FrameAt(std::uint32_t index,
                                                                    bool take) {
    platform::LockGuard guard(lock);
    if (FromQueue(index)) {
        const bool isShowing = showing.image && static_cast<std::uint32_t>(showing.index) == index;
        if (!isShowing && take && !queue.empty()) {
            // Only this thread replaces the frame showing, so it may be used outside the lock.
            // Its pixels go to the next frame to be scaled.
            if (showing.image && !spare) {
                try {
                    spare = std::make_unique<TBitmap>();
                    spare->ExchangePixels(showing.image->Bitmap());
                } catch (const std::bad_alloc&) {
                    // Out of memory: the next frame to be scaled gets memory of its own.
                }
            }
            showing = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= showing.bytes;
            // The composing thread waits for room; woken only when there is some.
            if (QueueHasRoom()) {
                changed.NotifyAll();
            }
            // The first loop's own frames are done with.
            for (Frame& frame : frames) {
                frame.image.reset();
            }
        }
        return Drawn{showing.image.get(), true};
    }
    if (index >= frames.size()) {
        return Drawn{};
    }
    if (take && mode == TPlayMode::Streamed) {
        for (std::uint32_t k = 0; k < index; ++k) {
            frames[k].image.reset();
        }
    }
    // The frame object stays where it is even when frames grows.
    return Drawn{frames[index].image.get(), frames[index].scaled};
}

std::int32_t ProgressivePainter::Delay(std::uint32_t index) {
    const State::Drawn drawn = state_->FrameAt(index, false);
    return drawn.image != nullptr ? drawn.image->Delay : 0;
}

std::int32_t ProgressivePainter::Disposal(std::uint32_t index) {
    const State::Drawn drawn = state_->FrameAt(index, false);
    return drawn.image != nullptr ? drawn.image->Disposal : 0;
}

TColor ProgressivePainter::BackgroundColor() {
    return state_->background;
}

void ProgressivePainter::Dispose(std::uint32_t index) {
    State& s = *state_;
    const State::Drawn drawn = s.FrameAt(index, false);
    const TAnimatedImage* frame = drawn.image;
    if (frame == nullptr || !RestoresBackground(frame->Disposal)) {
        return;
    }
    TRect area{frame->Left, frame->Top, frame->Left + frame->Bitmap().Width(),
               frame->Top + frame->Bitmap().Height()};
    if (!drawn.scaled) {
        area = TRect{s.scaler->ScaledX(frame->Left), s.scaler->ScaledY(frame->Top), 0, 0};
        area.Right = area.Left + s.scaler->ScaledX(frame->Bitmap().Width());
        area.Bottom = area.Top + s.scaler->ScaledY(frame->Bitmap().Height());
    }
    s.canvas->SetBrushColor(s.background);
    s.canvas->FillRect(area);
}

void ProgressivePainter::Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) {
    State& s = *state_;
    const State::Drawn drawn = s.FrameAt(index, true);
    const TAnimatedImage* frame = drawn.image;
    if (frame == nullptr) {
        return;
    }
    if (drawn.scaled) {
        s.canvas->Draw(Position(frame->Left, dx), Position(frame->Top, dy), frame->Bitmap());
        return;
    }
    if (s.scratchIndex != static_cast<std::int32_t>(index)) {
        s.scratchIndex = -1;
        try {
            s.scaler->ScaleBitmap(frame->Bitmap(), s.scratch);
        } catch (const std::bad_alloc&) {
            return;  // out of memory: this frame is not drawn
        }
        s.scratchIndex = static_cast<std::int32_t>(index);
    }
    s.canvas->Draw(Position(s.scaler->ScaledX(frame->Left), dx),
                   Position(s.scaler->ScaledY(frame->Top), dy), s.scratch);
}

void ProgressivePainter::Shown(std::uint32_t index) {
    State& s = *state_;
    // In the scaled-while-drawing mode the next frame is scaled while this one shows.
    std::uint32_t next = index + 1;
    const TAnimatedImage* frame = nullptr;
    {
        platform::LockGuard guard(s.lock);
        if (s.mode != TPlayMode::ScaledWhileDrawing) {
            return;
        }
        if (next >= s.frames.size()) {
            if (!s.final || next < static_cast<std::uint32_t>(s.count) || s.count == 0) {
                return;  // not composed yet: it is scaled when it is drawn
            }
            next = 0;
        }
        if (s.frames[next].scaled) {
            return;
        }
        frame = s.frames[next].image.get();
    }
    if (frame == nullptr || static_cast<std::int32_t>(next) == s.scratchIndex) {
        return;
    }
    try {
        s.scratchIndex = -1;
        s.scaler->ScaleBitmap(frame->Bitmap(), s.scratch);
        s.scratchIndex = static_cast<std::int32_t>(next);
    } catch (const std::bad_alloc&) {
        // Drawn without it: Draw tries again.
    }
}

void ProgressivePainter::Interrupt() {
    State& s = *state_;
    platform::LockGuard guard(s.lock);
    s.interrupted = true;
    s.changed.NotifyAll();
}

void ProgressivePainter::Resume() {
    State& s = *state_;
    platform::LockGuard guard(s.lock);
    s.interrupted = false;
}

}  // namespace playback
}  // namespace vesk
