// Scale: sizes and positions from the exact factor arithmetic, nearest-neighbour pixels, the
// memory budget, and independence from the floating-point unit's precision setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "support/Pictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Scale.h"

namespace {

using vesk::MakeColor;
using vesk::TAnimatedImage;
using vesk::TAnimatedImageSet;
using vesk::TBitmap;
using vesk::TColor;
using vorlin::test::Difference;
using vorlin::test::Paint;
using vorlin::test::Picture;
using vorlin::test::PictureOf;

struct Placement {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
};

// A set of the given logical size whose frame 0 covers it and whose other frames are patches.
void MakeSet(TAnimatedImageSet& set, int width, int height, const std::vector<Placement>& patches) {
    set.Clear();
    set.Width = width;
    set.Height = height;
    TAnimatedImage frame;
    frame.Bitmap().SetSize(width, height);
    set.Add(frame);
    for (const Placement& p : patches) {
        frame.Bitmap().SetSize(p.width, p.height);
        frame.Left = p.left;
        frame.Top = p.top;
        set.Add(frame);
    }
}

Placement PlacementOf(const TAnimatedImage& frame) {
    return {frame.Bitmap().Width(), frame.Bitmap().Height(), frame.Left, frame.Top};
}

bool operator==(const Placement& a, const Placement& b) {
    return a.width == b.width && a.height == b.height && a.left == b.left && a.top == b.top;
}

std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << p.width << "x" << p.height << " at (" << p.left << ", " << p.top << ")";
}

struct ScaleCase {
    const char* name;
    int width, height;        // the set's logical size
    int newWidth, newHeight;  // passed to Scale
    std::vector<Placement> patches;
    std::vector<Placement> want;  // frame 0 first
};

const std::vector<ScaleCase>& WorkedCases() {
    static const std::vector<ScaleCase> cases = {
        {"same size", 100, 100, 100, 100, {{15, 10, 7, 3}}, {{100, 100, 0, 0}, {15, 10, 7, 3}}},
        {"factor 1.5", 100, 100, 150, 150, {{15, 15, 7, 7}}, {{150, 150, 0, 0}, {22, 22, 10, 10}}},
        {"factor 0.5", 100, 100, 50, 50, {{15, 15, 7, 7}}, {{50, 50, 0, 0}, {7, 7, 3, 3}}},
        // The double nearest 0.7 lies below it: 100 x factor is 69.99999999999999556.
        {"100 to 70", 100, 100, 70, 100, {{15, 1, 7, 0}}, {{69, 100, 0, 0}, {10, 1, 4, 0}}},
        // 3 x the double nearest 1/3 is 1 - 2^-54, exact in extended precision.
        {"3 to 1", 3, 3, 1, 3, {}, {{0, 3, 0, 0}}},
        {"240 high to 320", 10, 240, 10, 320, {}, {{10, 319, 0, 0}}},
        {"320 wide to 240", 320, 10, 240, 10, {}, {{240, 10, 0, 0}}},
        // 11390 x the double nearest 1920 / 11390 is just below 1920 in extended precision
        // (and rounds to 1920 at 53 bits).
        {"11390 wide to 1920", 11390, 10, 1920, 10, {}, {{1919, 10, 0, 0}}},
        {"new width 0", 100, 100, 0, 50, {{15, 15, 7, 7}}, {{0, 50, 0, 0}, {0, 7, 0, 3}}},
        // A negative target size counts as 0.
        {"negative size", 100, 100, -70, -1, {{15, 15, 7, 7}}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"empty patch",
         100,
         100,
         150,
         150,
         {{0, 0, 100, 100}},
         {{150, 150, 0, 0}, {0, 0, 150, 150}}},
    };
    return cases;
}

// Scales a set for every worked case, and the same sizes one frame at a time; returns one line
// per mismatch.
std::vector<std::string> RunWorkedCases() {
    std::vector<std::string> failures;
    for (const ScaleCase& c : WorkedCases()) {
        const vesk::scale::FrameScaler scaler(c.width, c.height, c.newWidth, c.newHeight);
        std::vector<Placement> sizes = {{c.width, c.height, 0, 0}};
        sizes.insert(sizes.end(), c.patches.begin(), c.patches.end());
        for (std::size_t i = 0; i < sizes.size() && i < c.want.size(); ++i) {
            const Placement have = {scaler.ScaledX(sizes[i].width), scaler.ScaledY(sizes[i].height),
                                    scaler.ScaledX(sizes[i].left), scaler.ScaledY(sizes[i].top)};
            if (!(have == c.want[i])) {
                std::ostringstream line;
                line << c.name << ": one frame " << i << ": have " << have << ", want "
                     << c.want[i];
                failures.push_back(line.str());
            }
        }
        TAnimatedImageSet set;
        MakeSet(set, c.width, c.height, c.patches);
        vesk::Scale(set, c.newWidth, c.newHeight);
        const int wantWidth = c.newWidth < 0 ? 0 : c.newWidth;
        const int wantHeight = c.newHeight < 0 ? 0 : c.newHeight;
        std::ostringstream out;
        if (set.Width != wantWidth || set.Height != wantHeight) {
            out << c.name << ": set size: have " << set.Width << "x" << set.Height << ", want "
                << wantWidth << "x" << wantHeight;
            failures.push_back(out.str());
        }
        if (set.Count() != static_cast<int>(c.want.size())) {
            failures.push_back(std::string(c.name) + ": frame count changed");
            continue;
        }
        for (std::uint32_t i = 0; i < c.want.size(); ++i) {
            const Placement have = PlacementOf(set.Image(i));
            if (!(have == c.want[i])) {
                std::ostringstream line;
                line << c.name << ": frame " << i << ": have " << have << ", want " << c.want[i];
                failures.push_back(line.str());
            }
        }
    }
    return failures;
}

TEST(ScaleTest, WorkedCases) {
    for (const std::string& failure : RunWorkedCases()) {
        ADD_FAILURE() << failure;
    }
}

#if defined(__i386__) || defined(__x86_64__)
std::uint16_t ControlWord() {
    std::uint16_t word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word) : : "memory");
    return word;
}

void SetControlWord(std::uint16_t word) {
    __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

// A host thread may hold the x87 unit at 53-bit precision (the default of many 32-bit Windows
// programs) or another rounding mode; the results must not change, and the setting must be
// handed back as it was.
TEST(ScaleTest, ResultsDoNotDependOnTheCallersPrecisionSetting) {
    const std::uint16_t saved = ControlWord();
    const struct {
        const char* name;
        std::uint16_t controlBits;  // precision (bits 8-9) and rounding (bits 10-11)
    } settings[] = {
        {"53-bit precision", 0x0200},
        {"24-bit precision", 0x0000},
        {"rounding up", 0x0B00},
        {"rounding toward zero", 0x0F00},
    };
    for (const auto& s : settings) {
        const auto lowered = static_cast<std::uint16_t>((saved & ~0x0F00u) | s.controlBits);
        SetControlWord(lowered);
        const std::vector<std::string> failures = RunWorkedCases();
        const std::uint16_t after = ControlWord();
        SetControlWord(saved);
        EXPECT_EQ(after, lowered) << s.name << ": control word not restored";
        for (const std::string& failure : failures) {
            ADD_FAILURE() << s.name << ": " << failure;
        }
    }
}
#endif

TEST(ScaleTest, StretchesPixelsNearestNeighbour) {
    TAnimatedImageSet set;
    MakeSet(set, 4, 2, {{2, 1, 2, 1}});
    Picture screen(2, std::vector<TColor>(4));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            screen[y][x] = MakeColor(static_cast<std::uint8_t>(10 * x + 1),
                                     static_cast<std::uint8_t>(10 * y + 2), 3);
        }
    }
    Paint(set.Image(0).Bitmap(), screen);
    const Picture patch = {{MakeColor(0xFF, 0, 0), MakeColor(0, 0xFF, 0)}};
    Paint(set.Image(1).Bitmap(), patch);

    vesk::Scale(set, 8, 3);  // factors 2 and 1.5
    Picture want0(3, std::vector<TColor>(8));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 8; ++x) {
            want0[y][x] = screen[y * 2 / 3][x / 2];
        }
    }
    EXPECT_EQ(Difference(PictureOf(set.Image(0).Bitmap()), want0), "") << "frame 0";
    // The patch: 2 x 1 becomes 4 x 1 (1.5 truncated) at (4, 1).
    const Picture want1 = {{patch[0][0], patch[0][0], patch[0][1], patch[0][1]}};
    EXPECT_EQ(Difference(PictureOf(set.Image(1).Bitmap()), want1), "") << "patch";
    EXPECT_EQ(PlacementOf(set.Image(1)), (Placement{4, 1, 4, 1}));

    // Scaling to the same size keeps every pixel.
    const Picture before = PictureOf(set.Image(0).Bitmap());
    vesk::Scale(set, 8, 3);
    EXPECT_EQ(Difference(PictureOf(set.Image(0).Bitmap()), before), "") << "same size";
}

TEST(ScaleTest, KeepsDelayDisposalAndBackground) {
    TAnimatedImageSet set;
    MakeSet(set, 10, 10, {{5, 5, 1, 1}});
    set.BackgroundColor = MakeColor(1, 2, 3);
    set.Image(0).Delay = 70;
    set.Image(0).Disposal = 3;
    set.Image(1).Delay = 100;
    set.Image(1).Disposal = 2;
    vesk::Scale(set, 33, 7);
    EXPECT_EQ(set.BackgroundColor, MakeColor(1, 2, 3));
    EXPECT_EQ(set.Image(0).Delay, 70);
    EXPECT_EQ(set.Image(0).Disposal, 3);
    EXPECT_EQ(set.Image(1).Delay, 100);
    EXPECT_EQ(set.Image(1).Disposal, 2);
}

// Refusals change nothing: a set beyond the budget, and a set without a logical size.
TEST(ScaleTest, RefusalsLeaveTheSetUnchanged) {
    TAnimatedImageSet set;
    MakeSet(set, 2, 2, {{1, 1, 1, 1}});
    // 3 x 20000 x 20000 bytes for frame 0 alone pass the 512 MiB budget.
    EXPECT_THROW(vesk::Scale(set, 20000, 20000), std::bad_alloc);
    EXPECT_EQ(set.Width, 2);
    EXPECT_EQ(set.Height, 2);
    EXPECT_EQ(PlacementOf(set.Image(0)), (Placement{2, 2, 0, 0}));
    EXPECT_EQ(PlacementOf(set.Image(1)), (Placement{1, 1, 1, 1}));

    const struct { int width, height; } unsized[] = {{0, 5}, {5, 0}, {0, 0}};
    for (const auto& u : unsized) {
        MakeSet(set, 5, 5, {{1, 1, 2, 2}});
        set.Width = u.width;
        set.Height = u.height;
        vesk::Scale(set, 10, 10);
        EXPECT_EQ(set.Width, u.width);
        EXPECT_EQ(set.Height, u.height);
        EXPECT_EQ(PlacementOf(set.Image(1)), (Placement{1, 1, 2, 2}))
            << "set " << u.width << "x" << u.height;
    }
}

}  // namespace
