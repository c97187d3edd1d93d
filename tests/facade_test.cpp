// The player facade: when it creates its engine, the painters it creates and destroys, and the
// order in which Close and destruction stop playback and release things.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/PlaybackFakes.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Raster.h"

namespace vorlin::test {
namespace {

using vesk::AnimationPlayer;
using vesk::TAnimationPlayer;

constexpr vesk::TColor kRed = vesk::MakeColor(255, 0, 0);
constexpr vesk::TColor kGreen = vesk::MakeColor(0, 255, 0);

// A facade that counts and remembers the engines it creates.
class CountingFacade : public TAnimationPlayer {
  public:
    std::unique_ptr<AnimationPlayer> CreatePlayer() override {
        auto engine = std::make_unique<AnimationPlayer>();
        created.push_back(engine.get());
        return engine;
    }
    std::vector<AnimationPlayer*> created;
};

// Records the OnFinished notifications of a facade, from whichever thread they come.
class FinishLog {
  public:
    void Attach(TAnimationPlayer& facade) {
        facade.OnFinished = [this](TAnimationPlayer* sender) {
            {
                vesk::platform::LockGuard guard(lock_);
                senders_.push_back(sender);
            }
            count_.Add();
        };
    }
    bool WaitFor(std::size_t count) { return count_.WaitFor(count); }
    std::vector<TAnimationPlayer*> Senders() {
        vesk::platform::LockGuard guard(lock_);
        return senders_;
    }

  private:
    vesk::platform::Lock lock_;
    std::vector<TAnimationPlayer*> senders_;
    Counter count_;
};

// What a CountingPainter saw; onDestroy runs first thing in its destructor.
struct PainterLog {
    int destroyed = 0;
    Counter draws;
    std::function<void()> onDestroy;
};

// A real painter that also counts its draws and its destruction.
class CountingPainter : public vesk::TAnimatedImageSetPainter {
  public:
    explicit CountingPainter(PainterLog& log) : log_(log) {}
    ~CountingPainter() override {
        if (log_.onDestroy) {
            log_.onDestroy();
        }
        ++log_.destroyed;
    }
    void Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) override {
        TAnimatedImageSetPainter::Draw(index, dx, dy);
        log_.draws.Add();
    }

  private:
    PainterLog& log_;
};

// A set of two 2 x 2 frames: red at (0, 0) and green at (1, 1), each shown for delay ms.
void FillSet(vesk::TAnimatedImageSet& set, std::int32_t delay) {
    set.Width = 4;
    set.Height = 4;
    const vesk::TColor colors[] = {kRed, kGreen};
    for (int i = 0; i < 2; ++i) {
        vesk::TAnimatedImage frame;
        frame.Bitmap().SetPixelFormat(vesk::TPixelFormat::Bit24);
        frame.Bitmap().SetSize(2, 2);
        frame.Bitmap().FillRect(vesk::TRect{0, 0, 2, 2}, colors[i]);
        frame.Left = i;
        frame.Top = i;
        frame.Delay = delay;
        set.Add(frame);
    }
}

// A 4 x 4 black bitmap to draw on, through its own canvas.
struct Surface {
    Surface() { bitmap.SetSize(4, 4); }
    vesk::TBitmap bitmap;
    vesk::TCanvas& canvas() { return bitmap.Canvas(); }
};

// Whatever a new facade is asked first, it creates its engine then, once, and nothing more.
TEST(FacadeTest, CreatesItsEngineOnceOnFirstUse) {
    struct Case {
        const char* name;
        void (*first)(TAnimationPlayer&);
    };
    const Case cases[] = {
        {"Close", [](TAnimationPlayer& f) { f.Close(); }},
        {"SetLooping", [](TAnimationPlayer& f) { f.SetLooping(true); }},
        {"IsOpen", [](TAnimationPlayer& f) { EXPECT_FALSE(f.IsOpen()); }},
        {"Player", [](TAnimationPlayer& f) { f.Player(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingFacade facade;
        EXPECT_TRUE(facade.created.empty());
        c.first(facade);
        ASSERT_EQ(facade.created.size(), 1u);
        EXPECT_EQ(facade.Player(), facade.created[0]) << "the derived facade's engine is used";
        EXPECT_FALSE(facade.IsOpen());
        EXPECT_FALSE(facade.Player()->IsOpen());
        EXPECT_FALSE(facade.Player()->IsPlaying());
        facade.Close();
        EXPECT_EQ(facade.created.size(), 1u);
    }
}

TEST(FacadeTest, DefaultEngineIsAPlainEngine) {
    TAnimationPlayer facade;
    AnimationPlayer* engine = facade.Player();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(facade.Player(), engine);
    EXPECT_FALSE(engine->IsOpen());
}

// Open attaches a painter over the set and canvas without playing; it is the facade's own.
TEST(FacadeTest, OpenAttachesAPainterOverTheSetAndCanvas) {
    vesk::TAnimatedImageSet set;
    FillSet(set, 0);
    Surface surface;
    TAnimationPlayer facade;
    ASSERT_TRUE(facade.Open(&set, &surface.canvas()));
    EXPECT_TRUE(facade.IsOpen());
    EXPECT_FALSE(facade.Player()->IsPlaying());

    // Borrow the painter from the engine to look at it, then hand it back.
    vesk::AnimatedImageSetPainter* painter = facade.Player()->Close();
    auto* own = dynamic_cast<vesk::TAnimatedImageSetPainter*>(painter);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->IsOpen());
    EXPECT_EQ(own->Count(), 2);
    own->Draw(1, 0, 0);
    EXPECT_EQ(PixelAt(surface.bitmap, 1, 1), kGreen) << "drawn at the frame's own position";
    ASSERT_TRUE(facade.Player()->Open(painter));

    facade.Close();
    EXPECT_FALSE(facade.IsOpen());
    EXPECT_FALSE(facade.Player()->IsOpen());
}

// Close destroys a TAnimatedImageSetPainter exactly once; a painter of another type is left to
// whoever attached it.
TEST(FacadeTest, CloseDestroysItsPainterExactlyOnce) {
    vesk::TAnimatedImageSet set;
    FillSet(set, 0);
    Surface surface;
    PainterLog log;
    {
        TAnimationPlayer facade;
        auto* painter = new CountingPainter(log);
        painter->Open(&set, &surface.canvas());
        ASSERT_TRUE(facade.Player()->Open(painter));
        EXPECT_TRUE(facade.IsOpen());
        facade.Close();
        EXPECT_EQ(log.destroyed, 1);
        EXPECT_FALSE(facade.IsOpen());
        facade.Close();
        EXPECT_EQ(log.destroyed, 1);

        FakePainter foreign({0});
        ASSERT_TRUE(facade.Player()->Open(&foreign));
        facade.Close();
        EXPECT_FALSE(facade.IsOpen());
    }
    EXPECT_EQ(log.destroyed, 1);
}

// Open, Close and Open again: the second painter works over the second set and canvas, and the
// facade keeps its one engine.
TEST(FacadeTest, OpensAgainWithANewPainterAndTheSameEngine) {
    vesk::TAnimatedImageSet firstSet;
    vesk::TAnimatedImageSet secondSet;
    FillSet(firstSet, 0);
    FillSet(secondSet, 0);
    Surface first;
    Surface second;
    CountingFacade facade;
    FinishLog finished;
    finished.Attach(facade);

    ASSERT_TRUE(facade.Open(&firstSet, &first.canvas()));
    facade.Close();
    EXPECT_FALSE(facade.IsOpen());
    ASSERT_TRUE(facade.Open(&secondSet, &second.canvas()));
    EXPECT_TRUE(facade.IsOpen());

    // Once through: frames 0, 1, then 0 again.
    ASSERT_TRUE(facade.Player()->Play(&TAnimationPlayer::CallOnFinished, &facade));
    ASSERT_TRUE(finished.WaitFor(1));
    EXPECT_EQ(finished.Senders(), (std::vector<TAnimationPlayer*>{&facade}));
    EXPECT_EQ(PixelAt(second.bitmap, 0, 0), kRed);
    EXPECT_EQ(PixelAt(second.bitmap, 1, 1), kRed);
    EXPECT_EQ(PixelAt(second.bitmap, 2, 2), kGreen);
    EXPECT_EQ(PixelAt(first.bitmap, 0, 0), 0u) << "the first canvas is not drawn on";
    facade.Close();
    EXPECT_EQ(facade.created.size(), 1u);
}

TEST(FacadeTest, SetLoopingReachesTheEngine) {
    vesk::TAnimatedImageSet set;
    FillSet(set, 0);
    Surface surface;
    PainterLog log;
    TAnimationPlayer facade;
    facade.SetLooping(true);
    auto* painter = new CountingPainter(log);
    painter->Open(&set, &surface.canvas());
    ASSERT_TRUE(facade.Player()->Open(painter));
    ASSERT_TRUE(facade.Player()->Play(nullptr, nullptr));
    // Without looping the playback would end after three draws.
    EXPECT_TRUE(log.draws.WaitFor(20));
    facade.Close();
    EXPECT_EQ(log.destroyed, 1);
}

// Close during a playback returns after the playback thread has ended and OnFinished has run.
TEST(FacadeTest, CloseStopsThePlaybackFirst) {
    vesk::TAnimatedImageSet set;
    FillSet(set, kHoldDelay);
    Surface surface;
    PainterLog log;
    TAnimationPlayer facade;
    FinishLog finished;
    finished.Attach(facade);
    auto* painter = new CountingPainter(log);
    painter->Open(&set, &surface.canvas());
    ASSERT_TRUE(facade.Player()->Open(painter));
    ASSERT_TRUE(facade.Player()->Play(&TAnimationPlayer::CallOnFinished, &facade));
    ASSERT_TRUE(log.draws.WaitFor(1));

    std::vector<TAnimationPlayer*> sendersAtDestruction;
    log.onDestroy = [&] { sendersAtDestruction = finished.Senders(); };
    facade.Close();
    EXPECT_EQ(sendersAtDestruction, (std::vector<TAnimationPlayer*>{&facade}))
        << "OnFinished had not run when the painter was destroyed";
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_FALSE(facade.Player()->IsPlaying());
}

// Destroying an open, playing facade stops the playback, then destroys the painter, then the
// engine: the painter still finds the engine, closed and not playing.
TEST(FacadeTest, DestructionStopsPlaybackBeforeReleasingPainterAndEngine) {
    vesk::TAnimatedImageSet set;
    FillSet(set, kHoldDelay);
    Surface surface;
    PainterLog log;
    FinishLog finished;
    std::size_t callsAtDestruction = 0;
    bool engineOpenAtDestruction = true;
    bool enginePlayingAtDestruction = true;
    {
        TAnimationPlayer facade;
        finished.Attach(facade);
        AnimationPlayer* engine = facade.Player();
        auto* painter = new CountingPainter(log);
        painter->Open(&set, &surface.canvas());
        ASSERT_TRUE(engine->Open(painter));
        ASSERT_TRUE(engine->Play(&TAnimationPlayer::CallOnFinished, &facade));
        ASSERT_TRUE(log.draws.WaitFor(1));
        log.onDestroy = [&] {
            callsAtDestruction = finished.Senders().size();
            engineOpenAtDestruction = engine->IsOpen();
            enginePlayingAtDestruction = engine->IsPlaying();
        };
    }
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(callsAtDestruction, 1u);
    EXPECT_FALSE(engineOpenAtDestruction);
    EXPECT_FALSE(enginePlayingAtDestruction);
}

TEST(FacadeTest, CallOnFinishedCallsOnFinishedWithTheFacade) {
    TAnimationPlayer facade;
    TAnimationPlayer::CallOnFinished(nullptr, &facade);  // empty: nothing to call
    std::vector<TAnimationPlayer*> senders;
    facade.OnFinished = [&](TAnimationPlayer* sender) { senders.push_back(sender); };
    TAnimationPlayer::CallOnFinished(facade.Player(), &facade);
    EXPECT_EQ(senders, (std::vector<TAnimationPlayer*>{&facade}));
}

TEST(FacadeDeathTest, OpenOnAnOpenFacadeFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk::TAnimatedImageSet set;
    Surface surface;
    TAnimationPlayer facade;
    ASSERT_TRUE(facade.Open(&set, &surface.canvas()));
    EXPECT_DEATH(facade.Open(&set, &surface.canvas()), AssertionPattern("!IsOpen\\(\\)"));
}

}  // namespace
}  // namespace vorlin::test
