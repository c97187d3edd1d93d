// The playback engine: steps through a painter's frames on a thread of its own.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Assert.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vesk {

namespace {

// A frame shown later than this after it was due (it had to be waited for, or the machine
// stalled) starts the schedule again from itself instead of rushing the frames after it.
constexpr std::uint64_t kRestartLateness = 25000;  // microseconds

}  // namespace

// Who touches what:
// - The caller's thread alone: thread (the handle), and painter, callback, data and the two
//   signal pointers while no playback runs (Play writes them before starting the thread).
// - Under the lock: the current index (with Draw), and the hand-over between Stop and the end
//   of a playback (see Stop).
// - Atomics: playing, looping, stopRequest.
struct AnimationPlayer::State {
    explicit State(const Options& options)
        : reverse(options.Reverse),
          paused(options.Paused),
          delayMultiplier(options.DelayMultiplier) {}

    static void Run(void* argument);
    void PlayFrames();

    void ShowFrame(std::int32_t index);
    void ReadPosition(std::int32_t& index, bool& isReverse);
    bool IsAtEnd(std::int32_t index, bool isReverse) const;
    std::uint32_t WaitTime(std::int32_t index) const;
    bool Stopping() { return stopRequest.exchange(0) == 1; }
    void FinishPlayback(AnimationPlayer* engine);

    platform::Lock lock;
    // The handle of the last playback thread started; kept after that thread ended by itself
    // until the next Play, Stop or Close releases it.
    std::unique_ptr<platform::Thread> thread;
    std::unique_ptr<platform::Signal> wake;     // set only by Stop; cuts a frame's wait short
    std::unique_ptr<platform::Signal> runGate;  // passed after each frame's wait
    std::atomic<std::int32_t> stopRequest{0};   // 1 while Stop asks the playback to end
    // True from Play until the playback thread released its signals (or Play failed).
    std::atomic<bool> playing{false};
    std::atomic<bool> looping{false};

    const bool reverse;
    const bool paused;
    const std::int32_t delayMultiplier;
    std::int32_t current = -1;  // the frame drawn last; -1 for none since construction or Close

    AnimatedImageSetPainter* painter = nullptr;  // the engine's painter, for the playback thread
    TFinishCallback callback = nullptr;
    void* data = nullptr;
};

AnimationPlayer::AnimationPlayer() : AnimationPlayer(Options{}) {}

AnimationPlayer::AnimationPlayer(const Options& options)
    : state_(std::make_unique<State>(options)) {}

AnimationPlayer::~AnimationPlayer() {
    Close();
    // A playback thread that ended by itself may still be leaving the lock it released its
    // signals under; taking the lock once more makes sure it is out before the lock goes.
    platform::LockGuard guard(state_->lock);
}

bool AnimationPlayer::Open(AnimatedImageSetPainter* painter) {
    VESK_ASSERT(!IsOpen());
    painter_ = painter;
    return true;
}

AnimatedImageSetPainter* AnimationPlayer::Close() {
    Stop();
    // No playback thread reads the position any more: Stop has waited for it or found it done.
    state_->current = -1;
    AnimatedImageSetPainter* painter = painter_;
    painter_ = nullptr;
    return painter;
}

bool AnimationPlayer::Play(TFinishCallback callback, void* data) {
    VESK_ASSERT(!IsPlaying());
    State& s = *state_;
    // The thread of the previous playback ended by itself; its handle goes without waiting.
    s.thread.reset();
    s.painter = painter_;
    s.callback = callback;
    s.data = data;
    if (s.painter != nullptr) {
        s.painter->Resume();
    }
    try {
        s.wake = std::make_unique<platform::Signal>(false);
        s.runGate = std::make_unique<platform::Signal>(!s.paused);
    } catch (const std::bad_alloc&) {
        s.wake.reset();
        s.runGate.reset();
        return false;
    }
    // Everything the new thread reads is in place before it starts, including the record that
    // a playback runs: the thread may reach FinishPlayback before Start returns.
    s.playing.store(true);
    s.thread = platform::Thread::Start(&State::Run, this);
    if (!s.thread) {
        s.playing.store(false);
        s.wake.reset();
        s.runGate.reset();
        return false;
    }
    return true;
}

bool AnimationPlayer::IsPlaying() const {
    return state_->playing.load();
}

// Stop and a playback thread that ends by itself at the same moment meet under the lock:
// - Stop signals under the lock, and only while the playback still has its signals;
// - FinishPlayback releases the signals, clears the stop request and the playing record under
//   the lock, and calls the finish callback after leaving it.
// So whichever comes first, the signals are never set after they were released. When Stop got
// there first it waits, outside the lock, for the very thread it signalled (its handle stays
// with the caller's thread), which has then also returned from its callback. When the thread got
// there first it has ended by itself and its handle is only released, without waiting.
void AnimationPlayer::Stop() {
    State& s = *state_;
    if (!s.thread) {
        return;
    }
    bool signalled = false;
    {
        platform::LockGuard guard(s.lock);
        if (s.wake) {
            s.stopRequest.exchange(1);
            s.runGate->Set();
            s.wake->Set();
            if (s.painter != nullptr) {
                s.painter->Interrupt();
            }
            signalled = true;
        }
    }
    if (signalled) {
        s.thread->Wait();
    }
    s.thread.reset();
    // The thread has ended, or cleared the request under the lock taken above.
    s.stopRequest.store(0);
}

void AnimationPlayer::SetLooping(bool value) {
    state_->looping.store(value);
}

// The playback procedure, on the playback thread.
void AnimationPlayer::State::Run(void* argument) {
    auto* engine = static_cast<AnimationPlayer*>(argument);
    State& s = *engine->state_;
    // Without frames (or without a painter) there is nothing to draw and nothing to wait for:
    // the playback ends at once. A descending start at frame 0 would otherwise draw it.
    if (s.painter != nullptr && s.painter->Count() > 0) {
        s.PlayFrames();
    }
    s.FinishPlayback(engine);
}

// Draws frames until the end of the frames without looping, or until Stop asks to end.
void AnimationPlayer::State::PlayFrames() {
    std::int32_t index = 0;
    bool isReverse = false;
    ReadPosition(index, isReverse);
    if (index == -1) {
        index = 0;
    }
    // When the next frame is due, in microseconds of the monotonic clock; 0 until the first.
    std::uint64_t due = 0;
    const platform::FineTimer fineTimer;
    for (;;) {
        if (IsAtEnd(index, isReverse)) {
            const std::int32_t count = painter->Count();
            // The frames are gone: there is nothing to start over at.
            if (count <= 0) {
                return;
            }
            index = isReverse ? count - 1 : 0;
            if (looping.load()) {
                continue;
            }
            // Ascending playback ends on frame 0, which stays on the canvas.
            if (!isReverse) {
                ShowFrame(0);
            }
            return;
        }
        if (!painter->WaitForFrame(static_cast<std::uint32_t>(index))) {
            // Interrupted by Stop, or the frames ended before this one: the test above decides
            // again with the final count. A painter that has neither reason ends the playback.
            if (Stopping() || !IsAtEnd(index, isReverse)) {
                return;
            }
            continue;
        }
        const std::uint64_t now = platform::MonotonicMicroseconds();
        if (due == 0 || now > due + kRestartLateness) {
            due = now;
        }
        ShowFrame(index);
        due += std::uint64_t{WaitTime(index)} * 1000;
        painter->Shown(static_cast<std::uint32_t>(index));
        const std::uint64_t after = platform::MonotonicMicroseconds();
        // Whole milliseconds, rounded up, so the wait never ends before the frame is due.
        const std::uint64_t wait = due > after ? (due - after + 999) / 1000 : 0;
        wake->Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, UINT32_MAX - 1)));
        runGate->Wait();
        if (Stopping()) {
            return;
        }
        // Go on from the frame recorded last.
        ReadPosition(index, isReverse);
        index = isReverse ? index - 1 : index + 1;
    }
}

void AnimationPlayer::State::ShowFrame(std::int32_t index) {
    platform::LockGuard guard(lock);
    painter->Draw(static_cast<std::uint32_t>(index), 0, 0);
    current = index;
}

void AnimationPlayer::State::ReadPosition(std::int32_t& index, bool& isReverse) {
    platform::LockGuard guard(lock);
    isReverse = reverse;
    index = current;
}

bool AnimationPlayer::State::IsAtEnd(std::int32_t index, bool isReverse) const {
    return isReverse ? index < 0 : index >= painter->Count();
}

// The frame's delay times the multiplier, in milliseconds. A negative delay waits 0 ms rather
// than a near-endless unsigned wait; a product beyond 32 bits is held at the largest one.
std::uint32_t AnimationPlayer::State::WaitTime(std::int32_t index) const {
    const std::int64_t product =
        std::int64_t{painter->Delay(static_cast<std::uint32_t>(index))} * delayMultiplier;
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(product, 0, std::numeric_limits<std::int32_t>::max()));
}

void AnimationPlayer::State::FinishPlayback(AnimationPlayer* engine) {
    // Once the lock below is left, the next Play may overwrite the engine's fields.
    const TFinishCallback finished = callback;
    void* const finishedData = data;
    {
        platform::LockGuard guard(lock);
        wake.reset();
        runGate.reset();
        stopRequest.store(0);
        playing.store(false);
    }
    if (finished != nullptr) {
        finished(engine, finishedData);
    }
}

}  // namespace vesk
