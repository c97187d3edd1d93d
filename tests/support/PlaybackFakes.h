// Fakes for the playback tests: a painter that records its draws and can hold or block a
// playback at a chosen draw, and a recorder for finish callbacks.
//
// Everything is built on the project's own platform::Signal and platform::Lock, since the
// Windows toolchain has no std::thread or std::mutex. Nothing here calls gtest: on Windows gtest
// is built without thread support, so only the test's own thread checks results.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vorlin::test {

// Long enough that no playback outlives it in a test: a frame with this delay is left only
// through Stop.
inline constexpr std::int32_t kHoldDelay = 3600 * 1000;
// The longest a test waits for something that should happen at once.
inline constexpr std::uint32_t kPatience = 60 * 1000;

// The death-test pattern of a failed precondition check on expression (a regular expression).
inline std::string AssertionPattern(const std::string& expression) {
#ifdef _WIN32
    const char* digits = "\\d+";  // gtest's simple regular expressions have no brackets
#else
    const char* digits = "[0-9]+";
#endif
    return "Assertion failed: " + expression + ", file .*, line " + digits;
}

// A small number naming the calling thread, handed out in the order threads first ask.
inline int ThreadTag() {
    static std::atomic<int> next{1};
    thread_local const int tag = next.fetch_add(1);
    return tag;
}

// A count that a thread can wait on until it reaches a value.
class Counter {
  public:
    void Add() {
        vesk::platform::LockGuard guard(lock_);
        ++count_;
        if (waiter_ != nullptr && count_ >= wanted_) {
            waiter_->Set();
        }
    }

    std::size_t Value() {
        vesk::platform::LockGuard guard(lock_);
        return count_;
    }

    // True once the count is at least wanted; false after kPatience.
    bool WaitFor(std::size_t wanted) {
        vesk::platform::Signal reached(false);
        {
            vesk::platform::LockGuard guard(lock_);
            if (count_ >= wanted) {
                return true;
            }
            waiter_ = &reached;
            wanted_ = wanted;
        }
        const bool result = reached.Wait(kPatience);
        vesk::platform::LockGuard guard(lock_);
        waiter_ = nullptr;
        return result;
    }

  private:
    vesk::platform::Lock lock_;
    std::size_t count_ = 0;
    std::size_t wanted_ = 0;
    vesk::platform::Signal* waiter_ = nullptr;
};

struct DrawCall {
    std::uint32_t index = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    int thread = 0;  // ThreadTag() of the drawing thread
};

// A painter over frames with the given delays. Records every draw; can make a chosen draw's
// frame wait kHoldDelay (the playback then rests there until Stop) or block inside Draw until
// the test lets it go.
class FakePainter : public vesk::AnimatedImageSetPainter {
  public:
    explicit FakePainter(std::vector<std::int32_t> delays) : delays_(std::move(delays)) {}

    std::int32_t Count() override { return static_cast<std::int32_t>(delays_.size()); }

    std::int32_t Delay(std::uint32_t index) override {
        vesk::platform::LockGuard guard(lock_);
        delayIndices_.push_back(index);
        if (holdNextDelay_) {
            holdNextDelay_ = false;
            return kHoldDelay;
        }
        return delays_.at(index);
    }

    void Dispose(std::uint32_t) override {}
    std::int32_t Disposal(std::uint32_t) override { return 0; }
    vesk::TColor BackgroundColor() override { return 0; }

    void Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) override {
        vesk::platform::Signal* blocked = nullptr;
        vesk::platform::Signal* release = nullptr;
        {
            vesk::platform::LockGuard guard(lock_);
            draws_.push_back(DrawCall{index, dx, dy, ThreadTag()});
            if (!drawingAllowed_) {
                ++forbiddenDraws_;
            }
            if (draws_.size() == holdAt_) {
                holdNextDelay_ = true;
            }
            if (draws_.size() == blockAt_) {
                blocked = blocked_.get();
                release = release_.get();
            }
        }
        drawCount_.Add();
        if (blocked != nullptr) {
            blocked->Set();
            release->Wait();
        }
    }

    // The frame of draw number drawNumber (counted from 1 over the painter's life) waits
    // kHoldDelay instead of its own delay. 0 for none.
    void HoldAt(std::size_t drawNumber) {
        vesk::platform::LockGuard guard(lock_);
        holdAt_ = drawNumber;
    }

    // Draw number drawNumber blocks inside Draw until Release().
    void BlockAt(std::size_t drawNumber) {
        vesk::platform::LockGuard guard(lock_);
        blockAt_ = drawNumber;
        blocked_ = std::make_unique<vesk::platform::Signal>(false);
        release_ = std::make_unique<vesk::platform::Signal>(false);
    }
    // True once the draw chosen with BlockAt is blocked; false after kPatience.
    bool WaitUntilBlocked() { return blocked_->Wait(kPatience); }
    void Release() { release_->Set(); }

    // True once at least count draws have happened; false after kPatience.
    bool WaitForDraws(std::size_t count) { return drawCount_.WaitFor(count); }

    std::vector<DrawCall> Draws() {
        vesk::platform::LockGuard guard(lock_);
        return draws_;
    }
    std::vector<std::uint32_t> DrawnIndices() {
        vesk::platform::LockGuard guard(lock_);
        std::vector<std::uint32_t> indices;
        for (const DrawCall& call : draws_) {
            indices.push_back(call.index);
        }
        return indices;
    }
    std::vector<std::uint32_t> DelayIndices() {
        vesk::platform::LockGuard guard(lock_);
        return delayIndices_;
    }

    // While not allowed, every draw counts as forbidden.
    void SetDrawingAllowed(bool allowed) {
        vesk::platform::LockGuard guard(lock_);
        drawingAllowed_ = allowed;
    }
    std::size_t ForbiddenDraws() {
        vesk::platform::LockGuard guard(lock_);
        return forbiddenDraws_;
    }

  private:
    const std::vector<std::int32_t> delays_;
    vesk::platform::Lock lock_;
    std::vector<DrawCall> draws_;
    std::vector<std::uint32_t> delayIndices_;
    std::size_t holdAt_ = 0;
    bool holdNextDelay_ = false;
    std::size_t blockAt_ = 0;
    std::unique_ptr<vesk::platform::Signal> blocked_;
    std::unique_ptr<vesk::platform::Signal> release_;
    bool drawingAllowed_ = true;
    std::size_t forbiddenDraws_ = 0;
    Counter drawCount_;
};

// Records the finish callbacks of playbacks started with Play(FinishRecorder::Finished, &r).
class FinishRecorder {
  public:
    struct Call {
        vesk::AnimationPlayer* engine = nullptr;
        void* data = nullptr;
        int thread = 0;              // ThreadTag() of the calling thread
        bool enginePlaying = false;  // what the engine's IsPlaying() said during the call
    };

    static void Finished(vesk::AnimationPlayer* engine, void* data) {
        auto* recorder = static_cast<FinishRecorder*>(data);
        {
            vesk::platform::LockGuard guard(recorder->lock_);
            recorder->calls_.push_back(Call{engine, data, ThreadTag(), engine->IsPlaying()});
        }
        recorder->count_.Add();
    }

    // True once at least count callbacks have happened; false after kPatience.
    bool WaitFor(std::size_t count) { return count_.WaitFor(count); }
    std::size_t Count() { return count_.Value(); }
    std::vector<Call> Calls() {
        vesk::platform::LockGuard guard(lock_);
        return calls_;
    }

  private:
    vesk::platform::Lock lock_;
    std::vector<Call> calls_;
    Counter count_;
};

}  // namespace vorlin::test
