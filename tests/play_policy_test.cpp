// The play-mode policy alone: which mode sizes get within a budget, and when the choice may wait
// for the whole file. Sizes are made by hand, so each bound is seen on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Budget.h"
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
    // needs the composite and its saved copy, one frame at the logical size and four at the view's.
    const std::uint64_t screen = 30000;
    EXPECT_EQ(vesk::playback::WorstStreamedSizes(100, 100, 100, 100).StreamedBytes(), 7 * screen);
    struct Case {
        std::int32_t width, height;
        TPlayMode forced;
        std::uint64_t budget;
        bool want;
    } cases[] = {
        {100, 100, TPlayMode::Automatic, 7 * screen, true},
        {100, 100, TPlayMode::Automatic, 7 * screen - 1, false},
        {100, 100, TPlayMode::Streamed, 7 * screen, false},  // a forced mode is checked first
        {50, 50, TPlayMode::Automatic, 3 * screen + 4 * 7600, true},
        {50, 50, TPlayMode::Automatic, 3 * screen + 4 * 7600 - 1, false},
        {0, 0, TPlayMode::Automatic, 3 * screen, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vesk::playback::ChoiceCanWait(100, 100, c.width, c.height, {c.forced, c.budget}),
                  c.want)
            << c.width << "x" << c.height << " within " << c.budget;
    }
}

}  // namespace
