// The play-mode policy alone: which mode sizes get within a budget, and when the choice may wait
// for the whole file. Sizes are made by hand, so each bound is seen on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/GifEncoder.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/PlayModes.h"

namespace {

using vesk::TPlayMode;
using vesk::TPlaySettings;
using vesk::playback::Sizes;

std::string Name(TPlayMode mode) {
    switch (mode) {
        case TPlayMode::Automatic:
            return "automatic";
        case TPlayMode::Stored:
            return "stored";
        case TPlayMode::ScaledWhileDrawing:
            return "scaled while drawing";
        case TPlayMode::Streamed:
            return "streamed";
    }
    return "?";
}

Sizes Example(bool scaling) {
    Sizes sizes;
    sizes.working = 100;
    sizes.unscaledFrames = 1000;
    sizes.largestUnscaled = 50;
    sizes.scaledFrames = 4000;
    sizes.largestScaled = 200;
    sizes.scaling = scaling;
    return sizes;
}

TEST(PlayPolicyTest, ChoosesTheFirstModeWhosePeakFits) {
    // Peaks of Example(true): stored 100 + 4000 + 50 = 4150; scaled while drawing
    // 100 + 1000 + 3 x 200 = 1700; streamed 100 + 50 + 4 x 200 = 950. Unscaled, storing needs
    // no frame at the logical size besides the stored ones: 4100.
    Sizes huge = Example(true);
    // Each peak would wrap around to a small number: the sums saturate instead.
    huge.working = std::uint64_t{1} << 63;
    huge.scaledFrames = std::uint64_t{1} << 63;
    huge.unscaledFrames = std::uint64_t{1} << 63;
    huge.largestScaled = std::uint64_t{1} << 62;
    struct Case {
        Sizes sizes;
        TPlayMode forced;
        std::uint64_t budget;
        TPlayMode want;  // Automatic: refused
    } cases[] = {
        {Example(true), TPlayMode::Automatic, 4150, TPlayMode::Stored},
        {Example(true), TPlayMode::Automatic, 4149, TPlayMode::ScaledWhileDrawing},
        {Example(true), TPlayMode::Automatic, 1700, TPlayMode::ScaledWhileDrawing},
        {Example(true), TPlayMode::Automatic, 1699, TPlayMode::Streamed},
        {Example(true), TPlayMode::Automatic, 950, TPlayMode::Streamed},
        {Example(true), TPlayMode::Automatic, 949, TPlayMode::Automatic},
        {Example(false), TPlayMode::Automatic, 4100, TPlayMode::Stored},
        {Example(false), TPlayMode::Automatic, 4099, TPlayMode::ScaledWhileDrawing},
        {Example(true), TPlayMode::Streamed, 4150, TPlayMode::Streamed},
        {Example(true), TPlayMode::Stored, 4149, TPlayMode::Automatic},
        {Example(true), TPlayMode::ScaledWhileDrawing, 1699, TPlayMode::Automatic},
        {Example(true), TPlayMode::Automatic, 0, TPlayMode::Stored},  // the library's budget
        {huge, TPlayMode::Automatic, UINT64_MAX - 1, TPlayMode::Automatic},
    };
    for (const Case& c : cases) {
        const TPlaySettings settings{c.forced, c.budget};
        const TPlayMode have = vesk::playback::ChooseMode(c.sizes, settings);
        EXPECT_EQ(have, c.want) << "forced " << Name(c.forced) << " within " << c.budget
                                << ": have " << Name(have) << ", want " << Name(c.want);
    }
}

TEST(PlayPolicyTest, TheChoiceWaitsOnlyWhenTheWorstFileStreams) {
    // A 100 x 100 screen: 30000 bytes a bitmap (50 x 50: 152 bytes a row); the worst streamed file
    // needs the composite with every tile painted and a saved copy of the screen, one frame at the
    // logical size and four at the view's.
    const std::uint64_t screen = 30000;
    const std::uint64_t composite = vesk::compose::CompositeBytes(100, 100, UINT64_MAX);
    EXPECT_GE(composite, screen);
    const std::uint64_t worst = composite + 2 * screen;
    EXPECT_EQ(vesk::playback::WorstStreamedSizes(100, 100, 100, 100).StreamedBytes(),
              worst + 4 * screen);
    struct Case {
        std::int32_t width, height;
        TPlayMode forced;
        std::uint64_t budget;
        bool want;
    } cases[] = {
        {100, 100, TPlayMode::Automatic, worst + 4 * screen, true},
        {100, 100, TPlayMode::Automatic, worst + 4 * screen - 1, false},
        {100, 100, TPlayMode::Streamed, worst + 4 * screen,
         false},  // a forced mode is checked first
        {50, 50, TPlayMode::Automatic, worst + 4 * 7600, true},
        {50, 50, TPlayMode::Automatic, worst + 4 * 7600 - 1, false},
        {0, 0, TPlayMode::Automatic, worst, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            vesk::playback::ChoiceCanWait(100, 100, c.width, c.height, 1000, {c.forced, c.budget}),
            c.want)
            << c.width << "x" << c.height << " within " << c.budget;
    }
}

TEST(PlayPolicyTest, TheFrameBudgetFollowsTheFileAndTheRectangle) {
    using vesk::budget::FrameBytesFor;
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    struct Case {
        std::uint64_t fileBytes;
        std::int32_t width, height;
        std::uint64_t want;
    } cases[] = {
        {26, 320, 240, 128 * MiB},  // a tiny file into a small rectangle
        {MiB, 1920, 1080, 128 * MiB},
        {MiB + MiB / 2, 1920, 1080, 192 * MiB},  // 128 bytes of frames per byte of the file
        {4 * MiB, 1920, 1080, 512 * MiB},
        {UINT64_MAX, 10, 10, 512 * MiB},  // the product would overflow
        {26, 1080, 1920, 128 * MiB},      // the area counts, not the shape
        {26, 1921, 1080, 512 * MiB},      // a larger rectangle keeps the whole budget
        {26, -5, 1080, 128 * MiB},        // a negative size counts as 0
        {26, 65535, 65535, 512 * MiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameBytesFor(c.fileBytes, c.width, c.height), c.want)
            << c.fileBytes << " bytes into " << c.width << "x" << c.height;
    }
    // The choice takes it when the settings name no budget of their own: sizes whose streamed
    // peak is 200 MiB fit only a larger rectangle, or a larger file.
    Sizes sizes;
    sizes.working = 200 * MiB;
    sizes.unscaledFrames = UINT64_MAX;
    sizes.scaledFrames = UINT64_MAX;
    sizes.scaling = true;
    sizes.fileBytes = 1000;
    sizes.viewWidth = 1920;
    sizes.viewHeight = 1080;
    EXPECT_EQ(vesk::playback::ChooseMode(sizes, {}), TPlayMode::Automatic);
    EXPECT_EQ(vesk::playback::ChooseMode(sizes, {TPlayMode::Automatic, 256 * MiB}),
              TPlayMode::Streamed);
    sizes.viewWidth = 2000;
    EXPECT_EQ(vesk::playback::ChooseMode(sizes, {}), TPlayMode::Streamed);
    sizes.viewWidth = 1920;
    sizes.fileBytes = 2 * MiB;
    EXPECT_EQ(vesk::playback::ChooseMode(sizes, {}), TPlayMode::Streamed);
}

TEST(PlayPolicyTest, ASmallFileStreamsA4096ScreenIntoASmallRectangle) {
    // Ten frames each claim the whole screen (the data is cut off after a pixel: only the block
    // structure is measured), too many to store. 4096 x 4096 streams into 1920 x 1080 within the
    // least budget of a small rectangle, and not within 16 MiB less; a larger screen does not fit
    // it.
    const auto sizesOf = [](int side) {
        vorlin::test::GifFile file{
            .width = side, .height = side, .globalPalette = {{0, 0, 0}, {9, 9, 9}}};
        for (int k = 0; k < 10; ++k) {
            file.frames.push_back({.width = side, .height = side, .indices = {1}});
        }
        const vorlin::test::Bytes gif = vorlin::test::EncodeGif(file);
        Sizes sizes;
        EXPECT_TRUE(vesk::playback::MeasureSizes(gif.data(), gif.size(), 1920, 1080, sizes));
        EXPECT_LT(sizes.fileBytes, 1000u);
        return sizes;
    };
    const Sizes fits = sizesOf(4096);
    EXPECT_EQ(vesk::playback::ChooseMode(fits, {}), TPlayMode::Streamed);
    EXPECT_EQ(vesk::playback::ChooseMode(fits, {TPlayMode::Automatic, 112u << 20}),
              TPlayMode::Automatic);
    EXPECT_EQ(vesk::playback::ChooseMode(sizesOf(4400), {}), TPlayMode::Automatic);
}

TEST(PlayPolicyTest, ASpriteThatClearsWhatItPaintedCountsAsSmallFrames) {
    // 200 frames of a 20 x 20 sprite moving across a 500 x 500 screen, each cleared to the
    // background before the next: each frame is the sprite's place joined with its place before.
    // Joined with every place before it, each would count nearly the whole screen (200 x 750 KB,
    // past the budget of a small file); as planned, 200 x 22 x 22 pixels, so the file is stored.
    vorlin::test::GifFile file{
        .width = 500, .height = 500, .globalPalette = {{0, 0, 0}, {9, 9, 9}}};
    for (int k = 0; k < 200; ++k) {
        file.frames.push_back({.left = 2 * k,
                               .top = 2 * k,
                               .width = 20,
                               .height = 20,
                               .indices = vorlin::test::Bytes(400, 1),
                               .disposal = 2});
    }
    const vorlin::test::Bytes gif = vorlin::test::EncodeGif(file);
    Sizes sizes;
    ASSERT_TRUE(vesk::playback::MeasureSizes(gif.data(), gif.size(), 500, 500, sizes));
    EXPECT_LT(sizes.scaledFrames, std::uint64_t{2} << 20);
    EXPECT_EQ(vesk::playback::ChooseMode(sizes, {}), TPlayMode::Stored);
}

}  // namespace
