// The cache of large pixel memory: what it hands out again, how much it keeps, and that it gives
// everything back once loads have ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "support/GifEncoder.h"
#include "support/Pictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/BlockCache.h"
#include "vesk/Graphics/Source/Budget.h"

namespace {

namespace blockcache = vesk::blockcache;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The sizes below are those of the real budgets; a build with budgets scaled down for fuzzing
// caches next to nothing.
#define SKIP_UNDER_FUZZING_BUDGETS()                                       \
    if (vesk::budget::kBudgetDivisor != 1) {                               \
        GTEST_SKIP() << "the cache's budget is scaled down in this build"; \
    }

// Polls until the cache holds nothing; false when it still holds memory after a deadline far
// beyond its keeping time.
bool CacheEmptied() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blockcache::CachedBytes() != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(BlockCacheTest, HandsBackMemoryThatFits) {
    SKIP_UNDER_FUZZING_BUDGETS();
    ASSERT_TRUE(CacheEmptied());
    const blockcache::Hold hold;
    struct Case {
        std::size_t given;
        std::size_t asked;
        bool reused;
    };
    const Case cases[] = {
        {8 * kMiB, 8 * kMiB, true},
        {8 * kMiB, 7 * kMiB, true},             // up to a quarter larger than asked
        {8 * kMiB, 6 * kMiB + kMiB / 2, true},  // 8 MiB is 6.5 MiB and 23 % more
        {8 * kMiB, 6 * kMiB, false},            // a third larger: would waste too much
        {8 * kMiB, 9 * kMiB, false},            // too small
    };
    std::vector<blockcache::Memory> kept;  // out of the cache, so that each case sees only its own
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.given << " bytes given back, " << c.asked << " asked");
        blockcache::Memory given = blockcache::Take(c.given);
        ASSERT_EQ(given.bytes, c.given);
        const std::uint8_t* const first = given.data.get();
        given.data.reset();
        EXPECT_EQ(blockcache::CachedBytes(), c.given);
        blockcache::Memory asked = blockcache::Take(c.asked);
        if (c.reused) {
            EXPECT_EQ(asked.data.get(), first);
            EXPECT_EQ(asked.bytes, c.given);
        } else {
            // New memory (which the system may place where the region was).
            EXPECT_EQ(asked.bytes, c.asked);
        }
        asked.data[asked.bytes - 1] = 1;  // all of it is usable
        kept.push_back(std::move(asked));
        // Taken again, or given back to the system when new memory had to be made.
        EXPECT_EQ(blockcache::CachedBytes(), 0u);
    }
    // A bitmap's own large memory comes from the cache too.
    std::shared_ptr<std::uint8_t[]> pixels = vesk::AllocatePixels(5 * kMiB);
    const std::uint8_t* const before = pixels.get();
    pixels.reset();
    EXPECT_EQ(vesk::AllocatePixels(5 * kMiB).get(), before);
}

TEST(BlockCacheTest, MakingNewMemoryEmptiesTheCache) {
    SKIP_UNDER_FUZZING_BUDGETS();
    ASSERT_TRUE(CacheEmptied());
    const blockcache::Hold hold;
    std::vector<blockcache::Memory> taken;
    for (std::size_t mib : {2, 3, 4}) {
        taken.push_back(blockcache::Take(mib * kMiB));
    }
    taken.clear();
    EXPECT_EQ(blockcache::CachedBytes(), 9 * kMiB);
    const blockcache::Memory fits = blockcache::Take(3 * kMiB);
    EXPECT_EQ(blockcache::CachedBytes(), 6 * kMiB) << "a hit leaves the others";
    const blockcache::Memory bigger = blockcache::Take(8 * kMiB);
    EXPECT_EQ(blockcache::CachedBytes(), 0u) << "a miss lets go of what could not be used";
}

TEST(BlockCacheTest, KeepsAtMostItsBudget) {
    SKIP_UNDER_FUZZING_BUDGETS();
    ASSERT_TRUE(CacheEmptied());
    const blockcache::Hold hold;
    const std::size_t part = static_cast<std::size_t>(vesk::budget::kBlockCacheBytes / 8);
    std::vector<blockcache::Memory> taken;
    for (int i = 0; i < 11; ++i) {
        taken.push_back(blockcache::Take(part));
    }
    taken.clear();  // the first eight fill the cache; the system has the others back
    EXPECT_EQ(blockcache::CachedBytes(), vesk::budget::kBlockCacheBytes);
    blockcache::Empty();
    EXPECT_EQ(blockcache::CachedBytes(), 0u);
}

// A file of two full frames of 1000 x 1000: 6 MB of stored frames, cut from one block.
vorlin::test::Bytes TwoLargeFrames() {
    GifFile file{.width = 1000, .height = 1000, .globalPalette = {{0, 0, 0}, {255, 255, 255}}};
    for (int i = 0; i < 2; ++i) {
        GifFrame frame{.width = 1000, .height = 1000};
        frame.indices.assign(1000u * 1000u, static_cast<std::uint8_t>(i));
        file.frames.push_back(frame);
    }
    return vorlin::test::EncodeGif(file);
}

TEST(BlockCacheTest, LoadsReuseFramesAndTheCacheEmptiesAfterwards) {
    SKIP_UNDER_FUZZING_BUDGETS();
    const vorlin::test::Bytes gif = TwoLargeFrames();
    ASSERT_TRUE(CacheEmptied());
    {
        const blockcache::Hold hold;  // as if another load were running
        auto set = std::make_unique<vesk::TAnimatedImageSet>();
        ASSERT_TRUE(vesk::LoadGif(gif.data(), gif.size(), *set));
        const std::uint8_t* const frames = set->Image(0).Bitmap().Bits();
        set.reset();
        EXPECT_GE(blockcache::CachedBytes(), 6'000'000u);
        set = std::make_unique<vesk::TAnimatedImageSet>();
        ASSERT_TRUE(vesk::LoadGif(gif.data(), gif.size(), *set));
        EXPECT_EQ(set->Image(0).Bitmap().Bits(), frames) << "the second load reuses the block";
        EXPECT_EQ(vorlin::test::PixelAt(set->Image(1).Bitmap(), 999, 999),
                  vesk::MakeColor(255, 255, 255));
    }
    // Every set is gone and no load runs: the cache gives its memory back on its own.
    EXPECT_TRUE(CacheEmptied());
}

}  // namespace
