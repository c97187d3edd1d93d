// The playback engine, driven through a fake painter: play orders, starting frames, looping,
// stopping, the finish callback and the preconditions.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PlaybackFakes.h"
#include "vesk/Graphics/ANIMATION.h"

namespace vorlin::test {
namespace {

using vesk::AnimationPlayer;
using Indices = std::vector<std::uint32_t>;

// An engine with the options the shipped one keeps at their defaults.
class TestPlayer : public AnimationPlayer {
  public:
    using AnimationPlayer::Options;
    explicit TestPlayer(const Options& options) : AnimationPlayer(options) {}
};

std::string Show(const Indices& indices) {
    std::string text = "{";
    for (std::size_t i = 0; i < indices.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(indices[i]);
    }
    return text + "}";
}

Indices Slice(const Indices& all, std::size_t from) {
    return from < all.size() ? Indices(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                             : Indices{};
}

// The four play orders, from a fresh start and from the frame a Stop left the engine on. A case
// with `before` first plays looping until those frames are drawn and stops on the last of them.
TEST(PlayerTest, PlaysFramesInTheOrderOfDirectionAndLooping) {
    struct Case {
        const char* name;
        bool reverse;
        bool looping;
        Indices before;
        Indices want;
    };
    const Case cases[] = {
        {"ascending, looping", false, true, {}, {0, 1, 2, 0, 1, 2, 0}},
        {"ascending, once", false, false, {}, {0, 1, 2, 0}},
        {"descending, looping", true, true, {}, {0, 2, 1, 0, 2, 1, 0}},
        {"descending, once", true, false, {}, {0}},
        {"ascending, looping, from 1", false, true, {0, 1}, {1, 2, 0, 1, 2}},
        {"ascending, once, from 1", false, false, {0, 1}, {1, 2, 0}},
        {"ascending, once, from the last frame", false, false, {0, 1, 2}, {2, 0}},
        {"descending, looping, from 1", true, true, {0, 2, 1}, {1, 0, 2, 1, 0}},
        {"descending, once, from 2", true, false, {0, 2}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePainter painter({0, 0, 0});
        TestPlayer engine({.Reverse = c.reverse});
        FinishRecorder finished;
        ASSERT_TRUE(engine.Open(&painter));
        if (!c.before.empty()) {
            engine.SetLooping(true);
            painter.HoldAt(c.before.size());
            ASSERT_TRUE(engine.Play(nullptr, nullptr));
            ASSERT_TRUE(painter.WaitForDraws(c.before.size()));
            engine.Stop();
            ASSERT_EQ(painter.DrawnIndices(), c.before) << "have " << Show(painter.DrawnIndices());
        }
        const std::size_t delaysBefore = painter.DelayIndices().size();
        const std::size_t total = c.before.size() + c.want.size();

        engine.SetLooping(c.looping);
        painter.HoldAt(c.looping ? total : 0);
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
        if (c.looping) {
            ASSERT_TRUE(painter.WaitForDraws(total));
            engine.Stop();
        } else {
            ASSERT_TRUE(finished.WaitFor(1));
        }
        EXPECT_FALSE(engine.IsPlaying());
        EXPECT_EQ(finished.Count(), 1u);

        const Indices drawn = Slice(painter.DrawnIndices(), c.before.size());
        EXPECT_EQ(drawn, c.want) << "have " << Show(drawn) << ", want " << Show(c.want);
        // Every frame drawn is shown for its delay, except the frame 0 that ends an ascending
        // playback without looping.
        Indices wantDelays = c.want;
        if (!c.looping && !c.reverse) {
            wantDelays.pop_back();
        }
        const Indices delays = Slice(painter.DelayIndices(), delaysBefore);
        EXPECT_EQ(delays, wantDelays)
            << "delays asked " << Show(delays) << ", want " << Show(wantDelays);
        for (const DrawCall& call : painter.Draws()) {
            EXPECT_EQ(call.dx, 0);
            EXPECT_EQ(call.dy, 0);
        }
    }
}

// A Stop during frame 5 leaves the engine on frame 5, which the next Play draws first; Close
// forgets the position, so after Open the next Play starts at frame 0.
TEST(PlayerTest, StartsAtTheFrameDrawnLastUntilClosed) {
    FakePainter painter({0, 0, 0, 0, 0, 0, 0, 0});
    AnimationPlayer engine;
    engine.SetLooping(true);
    ASSERT_TRUE(engine.Open(&painter));

    painter.HoldAt(6);
    ASSERT_TRUE(engine.Play(nullptr, nullptr));
    ASSERT_TRUE(painter.WaitForDraws(6));
    engine.Stop();
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0, 1, 2, 3, 4, 5}));

    painter.HoldAt(7);
    ASSERT_TRUE(engine.Play(nullptr, nullptr));
    ASSERT_TRUE(painter.WaitForDraws(7));
    engine.Stop();
    EXPECT_EQ(painter.DrawnIndices().back(), 5u) << "after Stop during frame 5";

    EXPECT_EQ(engine.Close(), &painter);
    EXPECT_FALSE(engine.IsOpen());
    ASSERT_TRUE(engine.Open(&painter));
    painter.HoldAt(8);
    ASSERT_TRUE(engine.Play(nullptr, nullptr));
    ASSERT_TRUE(painter.WaitForDraws(8));
    engine.Stop();
    EXPECT_EQ(painter.DrawnIndices().back(), 0u) << "after Close and Open";
}

// Turning looping off during a looping playback ends it at the next end of the frames, with
// frame 0 drawn once more.
TEST(PlayerTest, SetLoopingOffEndsALoopingPlaybackAtTheNextEnd) {
    FakePainter painter({0, 0, 0});
    AnimationPlayer engine;
    FinishRecorder finished;
    ASSERT_TRUE(engine.Open(&painter));
    engine.SetLooping(true);
    painter.BlockAt(5);  // frame 1 of the second round
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(painter.WaitUntilBlocked());
    EXPECT_TRUE(engine.IsPlaying());
    engine.SetLooping(false);
    painter.Release();

    ASSERT_TRUE(finished.WaitFor(1));
    EXPECT_FALSE(engine.IsPlaying());
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0, 1, 2, 0, 1, 2, 0}));
}

// With delays of 0 the frames follow at once, and Stop is still noticed after any frame.
TEST(PlayerTest, ZeroDelaysPlayOnUntilStopped) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> delays;
    };
    const Case cases[] = {
        {"three frames", {0, 0, 0}},
        {"a single frame", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePainter painter(c.delays);
        AnimationPlayer engine;
        FinishRecorder finished;
        ASSERT_TRUE(engine.Open(&painter));
        engine.SetLooping(true);
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
        ASSERT_TRUE(painter.WaitForDraws(100));
        engine.Stop();
        painter.SetDrawingAllowed(false);
        EXPECT_FALSE(engine.IsPlaying());
        EXPECT_EQ(finished.Count(), 1u);

        const Indices drawn = painter.DrawnIndices();
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_EQ(drawn[i], i % c.delays.size()) << "draw " << i;
        }
        // Each frame drawn during a loop was shown for its delay.
        EXPECT_EQ(painter.DelayIndices(), drawn);
        engine.Close();
        EXPECT_EQ(painter.ForbiddenDraws(), 0u) << "draws after Stop returned";
    }
}

// Delays are taken as the painter gives them, a negative one counting as 0, times the delay
// multiplier. Each case ends by itself only when its frames wait nothing.
TEST(PlayerTest, NegativeDelaysAndProductsWaitNothing) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> delays;
        std::int32_t multiplier;
    };
    const Case cases[] = {
        {"negative delays", {-1, -1000, std::numeric_limits<std::int32_t>::min()}, 1},
        {"negative multiplier", {5, 1000, kHoldDelay}, -1},
        {"multiplier 0", {kHoldDelay, kHoldDelay, kHoldDelay}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePainter painter(c.delays);
        TestPlayer engine({.DelayMultiplier = c.multiplier});
        FinishRecorder finished;
        ASSERT_TRUE(engine.Open(&painter));
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
        EXPECT_TRUE(finished.WaitFor(1)) << "the playback did not end by itself";
        engine.Stop();
        EXPECT_EQ(painter.DrawnIndices(), (Indices{0, 1, 2, 0}));
    }
}

// Stop cuts a long frame short: it returns long before the delay is over, after the finish
// callback, and nothing more is drawn.
TEST(PlayerTest, StopCutsTheCurrentFrameShort) {
    FakePainter painter({10000, 10000});
    AnimationPlayer engine;
    FinishRecorder finished;
    ASSERT_TRUE(engine.Open(&painter));
    engine.SetLooping(true);
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(painter.WaitForDraws(1));

    const auto start = std::chrono::steady_clock::now();
    engine.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    // A sanity bound far above what Stop needs and far below the frame's 10 seconds.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(engine.IsPlaying());
    EXPECT_EQ(finished.Count(), 1u) << "the callback has returned when Stop returns";
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0}));
}

// The callback runs once per playback thread, on that thread, with the engine and the data
// given to Play, once the engine no longer counts as playing; without a callback nothing is
// called.
TEST(PlayerTest, CallsTheFinishCallbackOncePerPlaybackOnItsThread) {
    FakePainter painter({0, 0, 0});
    AnimationPlayer engine;
    FinishRecorder finished;
    ASSERT_TRUE(engine.Open(&painter));

    // Ends by itself.
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(finished.WaitFor(1));
    // Stopped.
    engine.SetLooping(true);
    painter.HoldAt(6);
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(painter.WaitForDraws(6));
    engine.Stop();
    // Without a callback, with data.
    painter.HoldAt(8);
    ASSERT_TRUE(engine.Play(nullptr, &finished));
    ASSERT_TRUE(painter.WaitForDraws(8));
    engine.Stop();
    engine.Close();

    const std::vector<FinishRecorder::Call> calls = finished.Calls();
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<DrawCall> draws = painter.Draws();
    const int threads[] = {draws[3].thread, draws[5].thread};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "ended by itself" : "stopped");
        EXPECT_EQ(calls[i].engine, &engine);
        EXPECT_EQ(calls[i].data, &finished);
        EXPECT_EQ(calls[i].thread, threads[i]) << "not on the thread that drew the playback";
        EXPECT_NE(calls[i].thread, ThreadTag()) << "on the caller's thread";
        EXPECT_FALSE(calls[i].enginePlaying) << "the playback was not over for the engine";
    }
    EXPECT_NE(threads[0], threads[1]) << "each playback has a thread of its own";
}

// After a playback ended by itself the engine is not playing, and Play starts the next one
// without Stop, from frame 0 where the last one ended.
TEST(PlayerTest, PlaysAgainAfterEndingByItself) {
    FakePainter painter({0, 0, 0});
    AnimationPlayer engine;
    FinishRecorder finished;
    ASSERT_TRUE(engine.Open(&painter));
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(finished.WaitFor(1));
    EXPECT_FALSE(engine.IsPlaying());

    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(finished.WaitFor(2));
    EXPECT_FALSE(engine.IsPlaying());
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0, 1, 2, 0, 0, 1, 2, 0}));
    EXPECT_EQ(finished.Count(), 2u);
}

// A painter without frames ends the playback at once, drawing nothing, in every mode.
TEST(PlayerTest, EndsAtOnceWithoutFrames) {
    struct Case {
        const char* name;
        bool reverse;
        bool looping;
    };
    const Case cases[] = {
        {"ascending, once", false, false},
        {"ascending, looping", false, true},
        {"descending, once", true, false},
        {"descending, looping", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePainter painter({});
        TestPlayer engine({.Reverse = c.reverse});
        FinishRecorder finished;
        ASSERT_TRUE(engine.Open(&painter));
        engine.SetLooping(c.looping);
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
        ASSERT_TRUE(finished.WaitFor(1));
        EXPECT_FALSE(engine.IsPlaying());
        EXPECT_TRUE(painter.Draws().empty());
        EXPECT_TRUE(painter.DelayIndices().empty());
    }
}

// A paused engine draws the starting frame, waits its delay and then stays at the run gate
// until Stop opens it.
TEST(PlayerTest, PausedEngineHoldsAfterTheFirstFrame) {
    FakePainter painter({0, 0, 0});
    TestPlayer engine({.Paused = true});
    FinishRecorder finished;
    ASSERT_TRUE(engine.Open(&painter));
    engine.SetLooping(true);
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(painter.WaitForDraws(1));
    engine.Stop();
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0}));
    EXPECT_EQ(finished.Count(), 1u);
}

TEST(PlayerTest, StopAndCloseWithoutPlaybackDoNothing) {
    AnimationPlayer engine;
    engine.Stop();
    EXPECT_FALSE(engine.IsPlaying());
    EXPECT_EQ(engine.Close(), nullptr);
    EXPECT_EQ(engine.Close(), nullptr);
    EXPECT_FALSE(engine.IsOpen());

    // The position stayed at "none": the first playback starts at frame 0.
    FakePainter painter({0, 0});
    ASSERT_TRUE(engine.Open(&painter));
    EXPECT_TRUE(engine.IsOpen());
    engine.Stop();
    FinishRecorder finished;
    ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
    ASSERT_TRUE(finished.WaitFor(1));
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0, 1, 0}));
}

// Destroying a playing engine stops it first.
TEST(PlayerTest, DestructionStopsThePlayback) {
    FakePainter painter({kHoldDelay});
    FinishRecorder finished;
    {
        AnimationPlayer engine;
        ASSERT_TRUE(engine.Open(&painter));
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
        ASSERT_TRUE(painter.WaitForDraws(1));
    }
    EXPECT_EQ(finished.Count(), 1u);
    painter.SetDrawingAllowed(false);
    EXPECT_EQ(painter.DrawnIndices(), (Indices{0}));
}

TEST(PlayerDeathTest, OpenOnAnOpenEngineFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakePainter painter({0});
    AnimationPlayer engine;
    ASSERT_TRUE(engine.Open(&painter));
    EXPECT_DEATH(engine.Open(&painter), AssertionPattern("!IsOpen\\(\\)"));
}

TEST(PlayerDeathTest, PlayWhilePlayingFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakePainter painter({kHoldDelay});
    AnimationPlayer engine;
    ASSERT_TRUE(engine.Open(&painter));
    EXPECT_DEATH(
        {
            engine.Play(nullptr, nullptr);
            engine.Play(nullptr, nullptr);
        },
        AssertionPattern("!IsPlaying\\(\\)"));
}

}  // namespace
}  // namespace vorlin::test
