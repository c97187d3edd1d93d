// Many short playbacks in a row, with Stop and Close racing the playback thread's own end. Run
// under the thread sanitizer this checks the engine's hand-over between threads; everywhere it
// checks that every playback calls back exactly once and draws nothing after it is over.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/PlaybackFakes.h"
#include "vesk/Graphics/ANIMATION.h"

namespace vorlin::test {
namespace {

using vesk::AnimationPlayer;

#ifdef _WIN32
constexpr int kCycles = 1000;  // threads start more slowly under Wine
#else
constexpr int kCycles = 2000;
#endif

// A fixed pseudo-random sequence, so that a failure repeats.
class Sequence {
  public:
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) % bound;
    }

  private:
    std::uint32_t state_ = 12345;
};

// Each cycle plays one to three frames of 0 or 1 ms, looping or not, and ends the playback by
// Stop, by Close, by letting it end by itself and playing again, or by Stop right after Play
// while a playback without looping is ending by itself.
TEST(PlayerStressTest, PlayStopAndCloseCycles) {
    const std::vector<std::int32_t> delays[] = {{0}, {0, 0}, {0, 0, 0}, {1}, {1, 0}, {1, 1, 1}};
    Sequence random;
    FinishRecorder finished;
    std::vector<std::unique_ptr<FakePainter>> owned;
    for (const auto& d : delays) {
        owned.push_back(std::make_unique<FakePainter>(d));
    }
    AnimationPlayer engine;
    std::size_t plays = 0;
    FakePainter* painter = nullptr;

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (painter == nullptr) {
            painter = owned[random.Next(static_cast<std::uint32_t>(owned.size()))].get();
            ASSERT_TRUE(engine.Open(painter));
        }
        const std::uint32_t ending = random.Next(4);
        const bool looping = ending < 2 && random.Next(2) == 0;
        engine.SetLooping(looping);
        painter->SetDrawingAllowed(true);
        const std::size_t drawnBefore = painter->Draws().size();
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished)) << "cycle " << cycle;
        ++plays;
        if (random.Next(2) == 0) {
            (void)engine.IsPlaying();
        }
        switch (ending) {
            case 0:  // Stop, at once or after the first draw
                if (random.Next(2) == 0) {
                    ASSERT_TRUE(painter->WaitForDraws(drawnBefore + 1));
                }
                engine.Stop();
                break;
            case 1:  // Close; the next cycle opens another painter
                engine.Close();
                break;
            case 2:  // ends by itself; the next Play releases its thread
                ASSERT_TRUE(finished.WaitFor(plays));
                ASSERT_FALSE(engine.IsPlaying());
                break;
            default:  // Stop racing the natural end
                engine.Stop();
                break;
        }
        ASSERT_FALSE(engine.IsPlaying()) << "cycle " << cycle;
        // Stopped playbacks have called back already; one that ended by itself does so soon.
        ASSERT_TRUE(finished.WaitFor(plays)) << "cycle " << cycle;
        painter->SetDrawingAllowed(false);
        if (ending == 1) {
            painter = nullptr;
        }
    }
    engine.Close();

    EXPECT_EQ(finished.Count(), plays);
    for (const FinishRecorder::Call& call : finished.Calls()) {
        ASSERT_EQ(call.engine, &engine);
        ASSERT_EQ(call.data, &finished);
    }
    for (const auto& p : owned) {
        EXPECT_EQ(p->ForbiddenDraws(), 0u) << "draws after a playback was over";
    }
}

// Stop right after Play, against playbacks of one to three frames that end at once by
// themselves, on a fresh engine each time (destruction releases the last thread).
TEST(PlayerStressTest, StopRacesTheNaturalEnd) {
    FinishRecorder finished;
    Sequence random;
    std::size_t plays = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        FakePainter painter(std::vector<std::int32_t>(1 + random.Next(3), 0));
        AnimationPlayer engine;
        ASSERT_TRUE(engine.Open(&painter));
        ASSERT_TRUE(engine.Play(&FinishRecorder::Finished, &finished));
        ++plays;
        if (random.Next(2) == 0) {
            engine.Stop();
        } else {
            engine.Close();
        }
        ASSERT_FALSE(engine.IsPlaying());
        ASSERT_TRUE(finished.WaitFor(plays)) << "cycle " << cycle;
        // The painter and the engine go at the end of the cycle, also when the thread that ended
        // by itself is still returning from its callback.
    }
    EXPECT_EQ(finished.Count(), plays);
}

}  // namespace
}  // namespace vorlin::test
