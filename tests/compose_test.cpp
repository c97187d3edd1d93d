// Frames and sets (deep copies, the index check) and LoadGif's compositing: patches and
// positions, transparency, disposal methods, clipping, delays, palettes and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/GifEncoder.h"
#include "support/Pictures.h"
#include "vesk/Graphics/ANIMATION.h"

namespace {

using vesk::MakeColor;
using vesk::TAnimatedImage;
using vesk::TAnimatedImageSet;
using vesk::TBitmap;
using vesk::TColor;
using vorlin::test::Bytes;
using vorlin::test::Difference;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Paint;
using vorlin::test::Picture;
using vorlin::test::PictureOf;
using vorlin::test::PixelAt;
using vorlin::test::Rgb;
using vorlin::test::SetPixelAt;

// Fixture pictures are written as strings, one letter per pixel. In a frame a letter is a
// palette index; in an expected picture it is that entry's colour. '.' is index 7, the
// transparent index of every frame that has one; 'K' (black, expected only) is what an index
// without a palette entry gives.
const std::string kLetters = "0RGBYWC.";
const std::vector<Rgb> kPalette = {
    {0x00, 0x00, 0x80},  // '0' navy: entry 0, the background
    {0xFF, 0x00, 0x00},  // 'R'
    {0x00, 0xFF, 0x00},  // 'G'
    {0x00, 0x00, 0xFF},  // 'B'
    {0xFF, 0xFF, 0x00},  // 'Y'
    {0xFF, 0xFF, 0xFF},  // 'W'
    {0x00, 0xFF, 0xFF},  // 'C'
    {0xFF, 0x00, 0xFF},  // '.' magenta: only seen where index 7 is not transparent
};
constexpr int kTransparent = 7;

TColor ColorOf(char letter) {
    if (letter == 'K') {
        return 0;
    }
    const Rgb& c = kPalette.at(kLetters.find(letter));
    return MakeColor(c.red, c.green, c.blue);
}

Picture PictureFrom(const std::vector<std::string>& rows) {
    Picture picture;
    for (const std::string& row : rows) {
        picture.emplace_back();
        for (const char letter : row) {
            picture.back().push_back(ColorOf(letter));
        }
    }
    return picture;
}

struct FrameSpec {
    int left = 0;
    int top = 0;
    std::vector<std::string> rows;
    int disposal = 0;
    int delayCentiseconds = 0;
    int transparentIndex = kTransparent;
};

GifFrame Frame(const FrameSpec& recipe) {
    GifFrame frame;
    frame.left = recipe.left;
    frame.top = recipe.top;
    frame.height = static_cast<int>(recipe.rows.size());
    frame.width = recipe.rows.empty() ? 0 : static_cast<int>(recipe.rows[0].size());
    for (const std::string& row : recipe.rows) {
        for (const char letter : row) {
            frame.indices.push_back(static_cast<std::uint8_t>(kLetters.find(letter)));
        }
    }
    frame.disposal = recipe.disposal;
    frame.delayCentiseconds = recipe.delayCentiseconds;
    frame.transparentIndex = recipe.transparentIndex;
    return frame;
}

GifFile File(int width, int height, const std::vector<FrameSpec>& frames) {
    GifFile file;
    file.width = width;
    file.height = height;
    file.globalPalette = kPalette;
    file.backgroundIndex = 0;
    for (const FrameSpec& recipe : frames) {
        file.frames.push_back(Frame(recipe));
    }
    return file;
}

// Writes bytes to a temporary file, runs LoadGif on it and removes the file.
bool SameFrames(const TAnimatedImageSet& a, const TAnimatedImageSet& b) {
    if (a.Count() != b.Count() || a.Width != b.Width || a.Height != b.Height ||
        a.BackgroundColor != b.BackgroundColor) {
        return false;
    }
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(a.Count()); ++i) {
        const vesk::TAnimatedImage& x = a.Image(i);
        const vesk::TAnimatedImage& y = b.Image(i);
        const vesk::TBitmap& p = x.Bitmap();
        const vesk::TBitmap& q = y.Bitmap();
        if (x.Left != y.Left || x.Top != y.Top || x.Delay != y.Delay || x.Disposal != y.Disposal ||
            p.Width() != q.Width() || p.Height() != q.Height() ||
            (p.Bits() != nullptr &&
             std::memcmp(p.Bits(), q.Bits(), p.Stride() * std::size_t(p.Height())) != 0)) {
            return false;
        }
    }
    return true;
}

// Loads from a file, and from memory into a copy of the set, which must come out the same.
bool Load(const Bytes& bytes, TAnimatedImageSet& set) {
    TAnimatedImageSet fromMemory;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(set.Count()); ++i) {
        fromMemory.Add(set.Image(i));
    }
    fromMemory.Width = set.Width;
    fromMemory.Height = set.Height;
    fromMemory.BackgroundColor = set.BackgroundColor;
    const std::string path = vorlin::test::WriteTempFile("compose.gif", bytes);
    const bool loaded = vesk::LoadGif(path.c_str(), set);
    std::remove(path.c_str());
    EXPECT_EQ(vesk::LoadGif(bytes.data(), bytes.size(), fromMemory), loaded);
    EXPECT_TRUE(SameFrames(set, fromMemory)) << "loaded from memory, the frames differ";
    return loaded;
}

struct WantFrame {
    int left = 0;
    int top = 0;
    std::vector<std::string> rows;  // empty: an empty patch
    int disposal = 0;
    int delay = 100;
};

// Compares frames first, first + 1, ... of set with want.
void ExpectFrames(const TAnimatedImageSet& set, const std::vector<WantFrame>& want,
                  const std::string& name, int first = 0) {
    ASSERT_EQ(set.Count(), first + static_cast<int>(want.size())) << name << ": frame count";
    for (std::size_t i = 0; i < want.size(); ++i) {
        const TAnimatedImage& frame = set.Image(static_cast<std::uint32_t>(first + i));
        const std::string where = name + ", frame " + std::to_string(i);
        EXPECT_EQ(frame.Left, want[i].left) << where << ": Left";
        EXPECT_EQ(frame.Top, want[i].top) << where << ": Top";
        EXPECT_EQ(frame.Delay, want[i].delay) << where << ": Delay";
        EXPECT_EQ(frame.Disposal, want[i].disposal) << where << ": Disposal";
        EXPECT_EQ(frame.Bitmap().PixelFormat(), vesk::TPixelFormat::Bit24) << where;
        if (want[i].rows.empty()) {
            EXPECT_TRUE(frame.Bitmap().Empty()) << where << ": want an empty patch";
        } else {
            EXPECT_EQ(Difference(PictureOf(frame.Bitmap()), PictureFrom(want[i].rows)), "")
                << where;
        }
    }
}

// Draws the frames in order onto a screen, as playback does, and returns what it shows after
// each frame.
std::vector<Picture> Play(const TAnimatedImageSet& set) {
    TBitmap screen;
    screen.SetSize(set.Width, set.Height);
    std::vector<Picture> shown;
    for (std::int32_t i = 0; i < set.Count(); ++i) {
        const TAnimatedImage& frame = set.Image(static_cast<std::uint32_t>(i));
        screen.Canvas().Draw(frame.Left, frame.Top, frame.Bitmap());
        shown.push_back(PictureOf(screen));
    }
    return shown;
}

struct ComposeCase {
    const char* name;
    GifFile file;
    std::vector<WantFrame> want;
    // What the screen shows after each frame when the stored frames are drawn in order.
    std::vector<std::vector<std::string>> screens;
};

const std::vector<ComposeCase>& ComposeCases() {
    static const std::vector<ComposeCase> cases = {
        {"frame 0 is the whole screen, later frames their own rectangle",
         File(4, 3, {{1, 1, {"RG", "BY"}}, {3, 0, {"W"}}}),
         {{0, 0, {"0000", "0RG0", "0BY0"}}, {3, 0, {"W"}}},
         {{"0000", "0RG0", "0BY0"}, {"000W", "0RG0", "0BY0"}}},

        {"transparency resolves against the background and earlier frames",
         File(3, 1, {{0, 0, {"R.B"}}, {0, 0, {".W."}}, {1, 0, {".."}}}),
         {{0, 0, {"R0B"}}, {0, 0, {"RWB"}}, {1, 0, {"WB"}}},
         {}},

        {"without a transparent index every pixel takes its palette colour",
         File(2, 1, {{0, 0, {"R."}, 0, 0, -1}, {0, 0, {".G"}, 0, 0, -1}}),
         {{0, 0, {"R."}}, {0, 0, {".G"}}},
         {}},

        // Frame 1 is cleared to the background, frame 2 put back as it was before it.
        {"restore to background, then restore to previous",
         File(
             4, 2,
             {{0, 0, {"RRRR", "RRRR"}}, {0, 0, {"GG", "GG"}, 2}, {2, 0, {"BB"}, 3}, {3, 1, {"W"}}}),
         {{0, 0, {"RRRR", "RRRR"}},
          {0, 0, {"GG", "GG"}, 2},
          {0, 0, {"00BB", "00RR"}, 3},
          {2, 0, {"RR", "RW"}}},
         {{"RRRR", "RRRR"}, {"GGRR", "GGRR"}, {"00BB", "00RR"}, {"00RR", "00RW"}}},

        {"a disposal changes nothing the stored frame holds",
         File(2, 1, {{0, 0, {"RR"}}, {1, 0, {"G"}, 2}}),
         {{0, 0, {"RR"}}, {1, 0, {"G"}, 2}},
         {}},

        {"restore to previous on frame 0 gives the background",
         File(3, 1, {{0, 0, {"RG"}, 3}, {2, 0, {"B"}}}),
         {{0, 0, {"RG0"}, 3}, {0, 0, {"00B"}}},
         {{"RG0"}, {"00B"}}},

        // Only the part on the screen is cleared, and only it joins the next patch.
        {"a disposal rectangle partly outside the screen",
         File(3, 2, {{0, 0, {"RRR", "RRR"}}, {2, 1, {"GGG", "GGG", "GGG"}, 2}, {0, 0, {"B"}}}),
         {{0, 0, {"RRR", "RRR"}}, {2, 1, {"G"}, 2}, {0, 0, {"BRR", "RR0"}}},
         {{"RRR", "RRR"}, {"RRR", "RRG"}, {"BRR", "RR0"}}},

        {"methods 0, 1 and 4 to 7 leave the composite as it is",
         File(2, 1,
              {{0, 0, {"RR"}, 1},
               {0, 0, {"G"}, 4},
               {0, 0, {"B"}, 5},
               {0, 0, {"Y"}, 6},
               {0, 0, {"W"}, 7},
               {1, 0, {"."}}}),
         {{0, 0, {"RR"}, 1},
          {0, 0, {"G"}, 4},
          {0, 0, {"B"}, 5},
          {0, 0, {"Y"}, 6},
          {0, 0, {"W"}, 7},
          {1, 0, {"R"}}},
         {}},

        // A frame wholly outside still counts for timing; its empty patch sits where its
        // rectangle, clamped to the screen, collapses.
        {"frames clipped to the screen",
         File(3, 2, {{2, 1, {"RG", "BY"}}, {5, 1, {"W"}, 0, 50}, {1, 7, {"W"}}, {1, 0, {"GGGGG"}}}),
         {{0, 0, {"000", "00R"}}, {3, 1, {}, 0, 500}, {1, 2, {}}, {1, 0, {"GG"}}},
         {{"000", "00R"}, {"000", "00R"}, {"000", "00R"}, {"0GG", "00R"}}},

        {"a frame outside the screen carries the previous frame's disposal",
         File(2, 1, {{0, 0, {"RR"}}, {1, 0, {"G"}, 2}, {9, 9, {"W"}}}),
         {{0, 0, {"RR"}}, {1, 0, {"G"}, 2}, {1, 0, {"0"}}},
         {{"RR"}, {"RG"}, {"R0"}}},

        {"a delay of 0 becomes 100 ms; others are kept",
         File(1, 1, {{0, 0, {"R"}, 0, 0}, {0, 0, {"G"}, 0, 7}, {0, 0, {"B"}, 0, 1}}),
         {{0, 0, {"R"}, 0, 100}, {0, 0, {"G"}, 0, 70}, {0, 0, {"B"}, 0, 10}},
         {}},
    };
    return cases;
}

TEST(LoadGifTest, ComposesFrames) {
    for (const ComposeCase& c : ComposeCases()) {
        TAnimatedImageSet set;
        ASSERT_TRUE(Load(vorlin::test::EncodeGif(c.file), set)) << c.name;
        EXPECT_EQ(set.Width, c.file.width) << c.name;
        EXPECT_EQ(set.Height, c.file.height) << c.name;
        EXPECT_EQ(set.BackgroundColor, ColorOf('0')) << c.name;
        ExpectFrames(set, c.want, c.name);
        if (c.screens.empty()) {
            continue;
        }
        const std::vector<Picture> shown = Play(set);
        ASSERT_EQ(shown.size(), c.screens.size()) << c.name;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(Difference(shown[i], PictureFrom(c.screens[i])), "")
                << c.name << ": screen after frame " << i;
        }
    }
}

TEST(LoadGifTest, IndexWithoutPaletteEntryIsBlack) {
    // A local table of 2 entries, but code size 2 lets the data hold indices 2 and 3.
    GifFile file = File(4, 1, {});
    GifFrame frame = Frame({0, 0, {"0RGB"}, 0, 0, -1});
    frame.palette = {kPalette[0], kPalette[1]};
    frame.lzw.minimumCodeSize = 2;
    file.frames.push_back(frame);
    TAnimatedImageSet set;
    ASSERT_TRUE(Load(vorlin::test::EncodeGif(file), set));
    ExpectFrames(set, {{0, 0, {"0RKK"}}}, "indices 2 and 3 of a 2-entry palette");
}

TEST(LoadGifTest, DelayWithoutGraphicControlIs100) {
    GifFile file = File(1, 1, {{0, 0, {"R"}}, {0, 0, {"G"}}});
    file.frames[1].graphicControl = false;
    TAnimatedImageSet set;
    ASSERT_TRUE(Load(vorlin::test::EncodeGif(file), set));
    ExpectFrames(set, {{0, 0, {"R"}}, {0, 0, {"G"}}}, "no graphic control extension");
}

// The set comes from the caller, who may have left frames in it: they stay first.
TEST(LoadGifTest, AppendsToTheSet) {
    TAnimatedImageSet set;
    TAnimatedImage old;
    old.Delay = 1234;
    set.Add(old);
    ASSERT_TRUE(Load(vorlin::test::EncodeGif(File(1, 1, {{0, 0, {"R"}}})), set));
    ASSERT_EQ(set.Count(), 2);
    EXPECT_EQ(set.Image(0).Delay, 1234);
    ExpectFrames(set, {{0, 0, {"R"}}}, "appended", 1);
}

// Every refusal returns false and leaves the set exactly as it was.
TEST(LoadGifTest, RefusalsLeaveTheSetUnchanged) {
    const std::vector<Rgb> two = {kPalette[0], kPalette[1]};
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no image", vorlin::test::GifBuilder().Header(4, 4, two).Trailer().bytes()},
        {"logical screen width 0", vorlin::test::EncodeGif(File(0, 4, {{0, 0, {"R"}}}))},
        {"logical screen height 0", vorlin::test::EncodeGif(File(4, 0, {{0, 0, {"R"}}}))},
        // Composite and frame 0 would take 2 x 3 x 65535 x 65535 bytes.
        {"logical screen beyond the budget",
         vorlin::test::EncodeGif(File(65535, 65535, {{0, 0, {"R"}}}))},
        // 2 x 300 MB: each alone would fit, together they do not.
        {"composite and frame 0 beyond the budget",
         vorlin::test::EncodeGif(File(10000, 10000, {{0, 0, {"R"}}}))},
    };
    for (const auto& c : cases) {
        TAnimatedImageSet set;
        set.Width = 7;
        set.Height = 8;
        set.BackgroundColor = 9;
        TAnimatedImage old;
        old.Bitmap().SetSize(2, 2);
        set.Add(old);
        EXPECT_FALSE(Load(c.bytes, set)) << c.name;
        EXPECT_EQ(set.Count(), 1) << c.name;
        EXPECT_EQ(set.Image(0).Bitmap().Width(), 2) << c.name;
        EXPECT_EQ(set.Width, 7) << c.name;
        EXPECT_EQ(set.Height, 8) << c.name;
        EXPECT_EQ(set.BackgroundColor, 9u) << c.name;
    }

    TAnimatedImageSet set;
    EXPECT_FALSE(vesk::LoadGif("/nonexistent/vorlin/none.gif", set));
    EXPECT_EQ(set.Count(), 0);
}

// A patch is budgeted at its own size: very many frames on a large screen are refused before
// the frames are made, though each is small.
TEST(LoadGifTest, ManyFramesBeyondTheBudgetAreRefused) {
    // Each image is 1 x 2 pixels and restores to background, at the left and right edge in
    // turn, so each patch spans the bounding box with the previous image: 3999 x 2 pixels,
    // 24 KB. 30000 of them (720 MB) pass the budget; the composite and frame 0 take 96 MB.
    GifFile file = File(4000, 4000, {});
    for (int i = 0; i < 30000; ++i) {
        file.frames.push_back(Frame({(i % 2) * 3998, 0, {"R", "R"}, 2}));
    }
    TAnimatedImageSet set;
    EXPECT_FALSE(Load(vorlin::test::EncodeGif(file), set));
    EXPECT_EQ(set.Count(), 0);
}

// A set large enough for its frames to share memory blocks (a screen frame of its own, patches
// cut from blocks): every frame keeps its own pixels, also once Scale has replaced them one by
// one, letting go of the blocks as it goes.
TEST(LoadGifTest, FramesSharingMemoryBlocksKeepTheirPixels) {
    constexpr int kWidth = 1300;  // frame 0: 1300 x 1100 x 3 bytes, over 4 MiB
    constexpr int kHeight = 1100;
    constexpr int kPatch = 300;  // 30 patches of 270 KB: blocks
    const std::string letters = "RGBYWC";
    GifFile file;
    file.width = kWidth;
    file.height = kHeight;
    file.globalPalette = kPalette;
    for (int i = 0; i <= 30; ++i) {
        GifFrame frame;
        frame.width = i == 0 ? kWidth : kPatch;
        frame.height = i == 0 ? kHeight : kPatch;
        frame.left = i == 0 ? 0 : (i * 97) % (kWidth - kPatch);
        frame.top = i == 0 ? 0 : (i * 61) % (kHeight - kPatch);
        frame.indices.assign(std::size_t(frame.width) * std::size_t(frame.height),
                             static_cast<std::uint8_t>(kLetters.find(letters[i % 6])));
        file.frames.push_back(frame);
    }
    const Bytes bytes = vorlin::test::EncodeGif(file);
    TAnimatedImageSet set;
    ASSERT_TRUE(vesk::LoadGif(bytes.data(), bytes.size(), set));
    ASSERT_EQ(set.Count(), 31);
    // Every pixel of each frame is its image's one colour.
    const auto expectSolid = [&](const char* when) {
        for (std::uint32_t i = 0; i < 31; ++i) {
            const TBitmap& bitmap = set.Image(i).Bitmap();
            const TColor want = ColorOf(letters[i % 6]);
            int wrong = 0;
            for (int y = 0; y < bitmap.Height(); ++y) {
                for (int x = 0; x < bitmap.Width(); ++x) {
                    wrong += PixelAt(bitmap, x, y) != want;
                }
            }
            EXPECT_EQ(wrong, 0) << when << ": frame " << i;
        }
    };
    expectSolid("loaded");
    vesk::Scale(set, kWidth / 2, kHeight / 2);
    EXPECT_EQ(set.Image(1).Bitmap().Width(), kPatch / 2);
    expectSolid("scaled");
}

TEST(AnimatedImageTest, CopiesAreDeep) {
    TAnimatedImage frame;
    EXPECT_TRUE(frame.Bitmap().Empty());
    EXPECT_EQ(frame.Delay, 0);
    EXPECT_EQ(frame.Disposal, 0);
    EXPECT_EQ(frame.Left, 0);
    EXPECT_EQ(frame.Top, 0);

    TBitmap picture;
    Paint(picture, {{MakeColor(1, 2, 3), MakeColor(4, 5, 6)}});
    frame.SetBitmap(picture);
    frame.Delay = 70;
    frame.Disposal = 2;
    frame.Left = 3;
    frame.Top = 4;
    SetPixelAt(picture, 0, 0, 0);
    EXPECT_EQ(PixelAt(frame.Bitmap(), 0, 0), MakeColor(1, 2, 3)) << "SetBitmap copies";

    TAnimatedImage copy(frame);
    TAnimatedImage assigned;
    assigned = frame;
    for (TAnimatedImage* other : {&copy, &assigned}) {
        EXPECT_NE(&other->Bitmap(), &frame.Bitmap());
        EXPECT_EQ(Difference(PictureOf(other->Bitmap()), PictureOf(frame.Bitmap())), "");
        EXPECT_EQ(other->Delay, 70);
        EXPECT_EQ(other->Disposal, 2);
        EXPECT_EQ(other->Left, 3);
        EXPECT_EQ(other->Top, 4);
        SetPixelAt(other->Bitmap(), 1, 0, 0);
        EXPECT_EQ(PixelAt(frame.Bitmap(), 1, 0), MakeColor(4, 5, 6))
            << "original after a copy changed";
    }
    SetPixelAt(frame.Bitmap(), 0, 0, MakeColor(9, 9, 9));
    EXPECT_EQ(PixelAt(copy.Bitmap(), 0, 0), MakeColor(1, 2, 3))
        << "copy after the original changed";

    // The set holds copies of what is added.
    TAnimatedImageSet set;
    set.Add(frame);
    SetPixelAt(frame.Bitmap(), 0, 0, 0);
    EXPECT_EQ(PixelAt(set.Image(0).Bitmap(), 0, 0), MakeColor(9, 9, 9));
    EXPECT_NE(&set.Image(0).Bitmap(), &frame.Bitmap());
}

TEST(AnimatedImageSetTest, ClearAndTruncate) {
    TAnimatedImageSet set;
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.Width, 0);
    EXPECT_EQ(set.Height, 0);
    EXPECT_EQ(set.BackgroundColor, 0u);
    TAnimatedImage frame;
    for (int i = 0; i < 4; ++i) {
        frame.Delay = i;
        set.Add(frame);
    }
    set.Truncate(5);
    EXPECT_EQ(set.Count(), 4) << "Truncate beyond the count";
    set.Truncate(2);
    ASSERT_EQ(set.Count(), 2);
    EXPECT_EQ(set.Image(1).Delay, 1);
    set.Width = 10;
    set.Height = 20;
    set.BackgroundColor = 30;
    set.Clear();
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.Width, 10);
    EXPECT_EQ(set.Height, 20);
    EXPECT_EQ(set.BackgroundColor, 30u);
}

TEST(AnimatedImageSetDeathTest, ImageOutsideTheSetFailsTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Windows builds of GoogleTest know only its simple expressions, without brackets.
#if GTEST_USES_SIMPLE_RE
    const char* const kMessage = "Assertion failed: index < Count\\(\\), file .*, line \\d+";
#else
    const char* const kMessage = "Assertion failed: index < Count\\(\\), file .*, line [0-9]+";
#endif
    TAnimatedImageSet set;
    EXPECT_DEATH(set.Image(0), kMessage) << "empty set";
    set.Add(TAnimatedImage());
    const TAnimatedImageSet& constant = set;
    EXPECT_DEATH(set.Image(1), kMessage) << "index == Count()";
    EXPECT_DEATH(constant.Image(1), kMessage) << "const, index == Count()";
    EXPECT_DEATH(set.Image(static_cast<std::uint32_t>(-1)), kMessage) << "negative index";
}

}  // namespace
