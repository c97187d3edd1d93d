// The image-set painter: where frames land, what Dispose fills, the values it passes through
// and its preconditions.
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/PlaybackFakes.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Raster.h"

namespace vorlin::test {
namespace {

using vesk::TAnimatedImage;
using vesk::TAnimatedImageSet;
using vesk::TAnimatedImageSetPainter;
using vesk::TColor;

constexpr TColor kBlue = vesk::MakeColor(0, 0, 255);
constexpr TColor kBackground = vesk::MakeColor(200, 100, 50);

// A frame of width x height pixels, each with a colour of its own, so that a misplaced or
// rescaled draw shows. Contains black, so no colour of the frame is skipped as transparent.
TAnimatedImage MakeFrame(std::int32_t width, std::int32_t height, std::int32_t left,
                         std::int32_t top) {
    TAnimatedImage frame;
    frame.Bitmap().SetPixelFormat(vesk::TPixelFormat::Bit24);
    frame.Bitmap().SetSize(width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            SetPixelAt(frame.Bitmap(), x, y,
                       vesk::MakeColor(static_cast<std::uint8_t>(x * 8),
                                       static_cast<std::uint8_t>(y * 4), 0));
        }
    }
    frame.Left = left;
    frame.Top = top;
    return frame;
}

// A 64 x 80 blue canvas to draw on.
struct Surface {
    Surface() {
        bitmap.SetPixelFormat(vesk::TPixelFormat::Bit24);
        bitmap.SetSize(64, 80);
        bitmap.FillRect(vesk::TRect{0, 0, 64, 80}, kBlue);
    }
    vesk::TBitmap bitmap;
};

// The first pixel of surface that differs from: the frame's pixels at (x, y) when frame is
// given, the colour fill inside fillRect when given, blue elsewhere. "" when all match.
std::string CheckSurface(const vesk::TBitmap& surface, const vesk::TBitmap* frame, int x, int y,
                         const vesk::TRect* fillRect, TColor fill) {
    for (int py = 0; py < surface.Height(); ++py) {
        for (int px = 0; px < surface.Width(); ++px) {
            TColor want = kBlue;
            if (frame != nullptr && px >= x && px < x + frame->Width() && py >= y &&
                py < y + frame->Height()) {
                want = PixelAt(*frame, px - x, py - y);
            }
            if (fillRect != nullptr && px >= fillRect->Left && px < fillRect->Right &&
                py >= fillRect->Top && py < fillRect->Bottom) {
                want = fill;
            }
            const TColor have = PixelAt(surface, px, py);
            if (have != want) {
                std::ostringstream out;
                out << "pixel (" << px << ", " << py << "): have 0x" << std::hex << have
                    << ", want 0x" << want;
                return out.str();
            }
        }
    }
    return "";
}

// A frame lands at its position plus the painter's offsets plus the draw's shift, unscaled.
TEST(PainterTest, DrawsAFrameAtItsPositionPlusOffsets) {
    struct Case {
        const char* name;
        std::int32_t left, top, xOffset, yOffset, dx, dy;
        int wantX, wantY;
    };
    const Case cases[] = {
        {"own position", 10, 20, 0, 0, 0, 0, 10, 20},
        {"offsets and shift", 10, 20, 5, 7, 1, 1, 16, 28},
        {"negative offsets", 10, 20, -10, -20, 0, 0, 0, 0},
        {"negative shift", 10, 20, 0, 0, -3, -4, 7, 16},
        {"partly off the canvas", 60, 75, 0, 0, 0, 0, 60, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimatedImageSet set;
        set.Add(MakeFrame(4, 3, 0, 0));
        set.Add(MakeFrame(6, 5, c.left, c.top));
        Surface surface;
        TAnimatedImageSetPainter painter;
        ASSERT_TRUE(painter.Open(&set, &surface.bitmap.Canvas(), c.xOffset, c.yOffset));
        painter.Draw(1, c.dx, c.dy);
        EXPECT_EQ(
            CheckSurface(surface.bitmap, &set.Image(1).Bitmap(), c.wantX, c.wantY, nullptr, 0), "");
    }
}

// Dispose fills exactly the frame's bitmap area, shifted by the painter's offsets, with the
// set's background colour, and only for disposal 2.
TEST(PainterTest, DisposeFillsTheFrameAreaOnlyForDisposal2) {
    struct Case {
        const char* name;
        std::int32_t disposal, xOffset, yOffset;
        bool fills;
    };
    const Case cases[] = {
        {"disposal 2", 2, 0, 0, true},    {"disposal 2 with offsets", 2, 5, 7, true},
        {"disposal 0", 0, 0, 0, false},   {"disposal 1", 1, 0, 0, false},
        {"disposal 3", 3, 0, 0, false},   {"disposal 7", 7, 0, 0, false},
        {"disposal -1", -1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAnimatedImageSet set;
        set.BackgroundColor = kBackground;
        TAnimatedImage frame = MakeFrame(30, 40, 10, 20);
        frame.Disposal = c.disposal;
        set.Add(frame);
        Surface surface;
        TAnimatedImageSetPainter painter;
        ASSERT_TRUE(painter.Open(&set, &surface.bitmap.Canvas(), c.xOffset, c.yOffset));
        // Dispose has no shift of its own; a draw's shift never reaches it.
        painter.Dispose(0);
        const vesk::TRect area{10 + c.xOffset, 20 + c.yOffset, 40 + c.xOffset, 60 + c.yOffset};
        EXPECT_EQ(
            CheckSurface(surface.bitmap, nullptr, 0, 0, c.fills ? &area : nullptr, kBackground),
            "");
    }
}

// Count, Delay, Disposal and BackgroundColor pass the set's values through unchanged: no
// minimum delay, no scaling.
TEST(PainterTest, PassesTheSetsValuesThrough) {
    struct Frame {
        std::int32_t delay, disposal;
    };
    const Frame frames[] = {
        {0, 0}, {1, 1}, {7, 2}, {100, 3}, {-5, 7}, {std::numeric_limits<std::int32_t>::max(), 4},
    };
    TAnimatedImageSet set;
    set.BackgroundColor = kBackground;
    for (const Frame& f : frames) {
        TAnimatedImage frame;
        frame.Delay = f.delay;
        frame.Disposal = f.disposal;
        set.Add(frame);
    }
    Surface surface;
    TAnimatedImageSetPainter painter;
    ASSERT_TRUE(painter.Open(&set, &surface.bitmap.Canvas()));
    EXPECT_EQ(painter.Count(), 6);
    EXPECT_EQ(painter.BackgroundColor(), kBackground);
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(painter.Delay(i), frames[i].delay) << "frame " << i;
        EXPECT_EQ(painter.Disposal(i), frames[i].disposal) << "frame " << i;
    }
}

TEST(PainterTest, IsOpenBetweenOpenAndClose) {
    TAnimatedImageSet set;
    Surface surface;
    TAnimatedImageSetPainter painter;
    EXPECT_FALSE(painter.IsOpen());
    ASSERT_TRUE(painter.Open(&set, &surface.bitmap.Canvas()));
    EXPECT_TRUE(painter.IsOpen());
    EXPECT_EQ(painter.Count(), 0);
    painter.Close();
    EXPECT_FALSE(painter.IsOpen());
    EXPECT_TRUE(painter.Open(&set, &surface.bitmap.Canvas(), 1, 2));
}

TEST(PainterDeathTest, IndexedOperationsOutsideTheSetFail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pattern = AssertionPattern("index < Count\\(\\)");
    TAnimatedImageSet set;
    Surface surface;
    TAnimatedImageSetPainter painter;
    ASSERT_TRUE(painter.Open(&set, &surface.bitmap.Canvas()));
    EXPECT_DEATH(painter.Delay(0), pattern) << "empty set";
    EXPECT_DEATH(painter.Disposal(0), pattern) << "empty set";
    EXPECT_DEATH(painter.Dispose(0), pattern) << "empty set";
    EXPECT_DEATH(painter.Draw(0, 0, 0), pattern) << "empty set";
    set.Add(MakeFrame(2, 2, 0, 0));
    EXPECT_DEATH(painter.Draw(1, 0, 0), pattern) << "index == Count()";
    EXPECT_DEATH(painter.Delay(static_cast<std::uint32_t>(-1)), pattern) << "negative index";
}

TEST(PainterDeathTest, OpenOnAnOpenPainterFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TAnimatedImageSet set;
    Surface surface;
    TAnimatedImageSetPainter painter;
    ASSERT_TRUE(painter.Open(&set, &surface.bitmap.Canvas()));
    EXPECT_DEATH(painter.Open(&set, &surface.bitmap.Canvas()), AssertionPattern("!IsOpen\\(\\)"));
}

}  // namespace
}  // namespace vorlin::test
