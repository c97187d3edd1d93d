// The three ways a playing view keeps its frames (stored, scaled while drawing, streamed) draw
// the same pictures with the same delays as LoadGif and Scale followed by the set's painter:
// every fixture and corpus file, in every mode, at half, the same and two and a half times its
// logical size, frame by frame and for two loops. Then how the mode is chosen, and closing a
// painter that is still composing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/GifEncoder.h"
#include "support/Pictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/Playback.h"
#include "vesk/Graphics/Source/Scale.h"

namespace {

using vesk::TAnimatedImageSet;
using vesk::TBitmap;
using vesk::TPlayMode;
using vesk::playback::ProgressivePainter;
using vorlin::test::Bytes;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Rgb;

// Restores the process-wide play settings after each test.
class PlaySettingsGuard {
  public:
    PlaySettingsGuard() : saved_(vesk::PlaySettings()) {}
    ~PlaySettingsGuard() { vesk::SetPlaySettings(saved_); }
    PlaySettingsGuard(const PlaySettingsGuard&) = delete;
    PlaySettingsGuard& operator=(const PlaySettingsGuard&) = delete;

  private:
    vesk::TPlaySettings saved_;
};

void Force(TPlayMode mode, std::uint64_t budget = 0) {
    vesk::TPlaySettings settings;
    settings.Mode = mode;
    settings.FrameBudget = budget;
    vesk::SetPlaySettings(settings);
}

GifFrame Solid(int left, int top, int width, int height, std::uint8_t index) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.indices.assign(static_cast<std::size_t>(width * height), index);
    frame.delayCentiseconds = 3;
    return frame;
}

// Stripes of indices 0 to colours - 1, so that scaling shows which columns and rows it takes.
GifFrame Stripes(int left, int top, int width, int height, int colours, int shift) {
    GifFrame frame = Solid(left, top, width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame.indices[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>((x + 2 * y + shift) % colours);
        }
    }
    return frame;
}

std::vector<Rgb> Palette(int size, int seed) {
    std::vector<Rgb> palette;
    for (int i = 0; i < size; ++i) {
        palette.push_back(Rgb{static_cast<std::uint8_t>(i * 37 + seed),
                              static_cast<std::uint8_t>(i * 91 + 2 * seed),
                              static_cast<std::uint8_t>(255 - i * 13 - seed)});
    }
    return palette;
}

// Small files that reach every path of the compositor: transparency, both disposals that change
// the composite, interlacing, images partly and wholly outside the screen, local palettes, a
// damaged image that is dropped between good ones.
std::vector<std::pair<std::string, Bytes>> Fixtures() {
    std::vector<std::pair<std::string, Bytes>> files;

    GifFile patches;
    patches.width = 13;
    patches.height = 9;
    patches.globalPalette = Palette(8, 5);
    patches.backgroundIndex = 2;
    patches.frames.push_back(Stripes(0, 0, 13, 9, 8, 0));
    GifFrame cutout = Stripes(3, 2, 6, 5, 8, 3);
    cutout.transparentIndex = 4;
    cutout.disposal = 2;
    patches.frames.push_back(cutout);
    GifFrame restored = Stripes(5, 1, 7, 7, 8, 1);
    restored.disposal = 3;
    restored.interlaced = true;
    patches.frames.push_back(restored);
    GifFrame outside = Stripes(10, 6, 9, 9, 8, 5);
    outside.transparentIndex = 0;
    patches.frames.push_back(outside);
    patches.frames.push_back(Solid(40, 40, 3, 3, 1));  // wholly outside
    GifFrame local = Stripes(1, 1, 4, 4, 4, 2);
    local.palette = Palette(4, 77);
    local.disposal = 2;
    patches.frames.push_back(local);
    patches.frames.push_back(Solid(0, 0, 2, 2, 6));
    files.emplace_back("patches", EncodeGif(patches));

    GifFile full;
    full.width = 10;
    full.height = 7;
    full.globalPalette = Palette(4, 1);
    for (int i = 0; i < 6; ++i) {
        GifFrame frame = Stripes(0, 0, 10, 7, 16, i);
        frame.palette = Palette(16, 10 * i);
        frame.delayCentiseconds = i;  // 0 plays as 100 ms
        full.frames.push_back(frame);
    }
    files.emplace_back("local-palettes", EncodeGif(full));

    // A valid frame, one whose stream is invalid (a code not yet defined right after a clear),
    // then two valid ones: the bad one is dropped and the frame after it joins its neighbour.
    GifFile disposals;
    disposals.width = 6;
    disposals.height = 5;
    disposals.globalPalette = Palette(4, 9);
    disposals.frames.push_back(Stripes(0, 0, 6, 5, 4, 0));
    GifFrame second = Solid(1, 1, 3, 2, 3);
    second.disposal = 2;
    disposals.frames.push_back(second);
    disposals.frames.push_back(Solid(2, 2, 2, 2, 1));
    disposals.frames.push_back(Solid(4, 0, 2, 5, 2));
    Bytes bytes = EncodeGif(disposals);
    {
        // The first data byte of the third image becomes a code beyond the table: code 7
        // after the clear code 4 of a 2-bit stream, which fails at once.
        vorlin::test::GifBuilder builder;
        builder.Header(6, 5, Palette(4, 9));
        builder.ImageDescriptor(0, 0, 6, 5);
        builder.ImageData(2, vorlin::test::EncodeLzw(Stripes(0, 0, 6, 5, 4, 0).indices, {}));
        builder.GraphicControl(2 << 2, 3, 0);
        builder.ImageDescriptor(1, 1, 3, 2);
        builder.ImageData(2, Bytes{0x3C, 0x00});  // clear (4), then 7: undefined
        builder.ImageDescriptor(2, 2, 2, 2);
        builder.ImageData(2, vorlin::test::EncodeLzw(Bytes(4, 1), {}));
        builder.GraphicControl(0, 4, 0);
        builder.ImageDescriptor(4, 0, 2, 5);
        builder.ImageData(2, vorlin::test::EncodeLzw(Bytes(10, 2), {}));
        builder.Trailer();
        files.emplace_back("dropped-image", builder.bytes());
    }
    files.emplace_back("disposals", bytes);

    // A screen of 5 x 6 tiles of 64 x 32, the last column and row cut short, with images that
    // paint whole tiles one colour, paint them back to the background, leave them mixed through
    // transparency, restore and dispose across tile edges, and cover the screen.
    GifFile tiles;
    tiles.width = 300;
    tiles.height = 170;
    tiles.globalPalette = Palette(8, 21);
    tiles.backgroundIndex = 2;
    GifFrame corner = Stripes(70, 40, 50, 30, 8, 1);
    corner.disposal = 2;
    tiles.frames.push_back(corner);
    tiles.frames.push_back(Solid(0, 0, 200, 100, 5));
    tiles.frames.push_back(Solid(64, 32, 128, 64, 2));
    GifFrame sieve = Stripes(100, 50, 90, 80, 8, 4);
    sieve.transparentIndex = 0;
    sieve.disposal = 3;
    tiles.frames.push_back(sieve);
    GifFrame edge = Solid(250, 150, 50, 20, 7);
    edge.disposal = 2;
    tiles.frames.push_back(edge);
    GifFrame wiped = Stripes(64, 96, 128, 64, 8, 5);  // whole tiles, mixed, then background
    wiped.disposal = 2;
    tiles.frames.push_back(wiped);
    tiles.frames.push_back(Solid(0, 0, 2, 2, 6));  // shows what the disposal left
    tiles.frames.push_back(Solid(0, 0, 300, 170, 1));
    GifFrame holes = Stripes(10, 10, 280, 150, 8, 6);
    holes.transparentIndex = 3;
    tiles.frames.push_back(holes);
    GifFrame clear = Solid(0, 0, 300, 170, 2);
    clear.transparentIndex = 2;  // paints nothing
    tiles.frames.push_back(clear);
    tiles.frames.push_back(Solid(128, 64, 64, 32, 4));
    files.emplace_back("tiles", EncodeGif(tiles));

    // Opaque frames that hide the one before wholly (the composite need not hold what they
    // hide), partly, or not at all, each followed by frames that show what they left: through
    // transparency, through a disposal and through "restore to previous".
    GifFile hiding;
    hiding.width = 150;
    hiding.height = 90;
    hiding.globalPalette = Palette(16, 9);
    hiding.frames.push_back(Stripes(0, 0, 150, 90, 16, 0));
    hiding.frames.push_back(Stripes(20, 10, 30, 20, 16, 1));  // hides nothing whole
    hiding.frames.push_back(Stripes(10, 5, 60, 40, 16, 2));   // hides the one before
    hiding.frames.push_back(Stripes(10, 5, 60, 40, 16, 3));   // the same rectangle again
    GifFrame through = Stripes(0, 0, 100, 60, 16, 4);         // shows it through holes
    through.transparentIndex = 5;
    hiding.frames.push_back(through);
    hiding.frames.push_back(Stripes(0, 0, 150, 90, 16, 6));   // the screen
    hiding.frames.push_back(Stripes(70, 30, 80, 60, 16, 7));  // a corner of it
    GifFrame saving = Stripes(60, 20, 90, 70, 16, 8);         // saves what it hides
    saving.disposal = 3;
    hiding.frames.push_back(saving);
    hiding.frames.push_back(Stripes(0, 0, 40, 30, 16, 9));
    GifFrame cleared = Stripes(0, 0, 150, 90, 16, 10);
    cleared.disposal = 2;
    hiding.frames.push_back(cleared);
    hiding.frames.push_back(Stripes(100, 50, 20, 20, 16, 11));
    hiding.frames.push_back(Stripes(100, 50, 20, 20, 16, 12));
    GifFrame sieve2 = Stripes(90, 40, 50, 40, 16, 13);
    sieve2.transparentIndex = 1;
    hiding.frames.push_back(sieve2);
    files.emplace_back("hiding", EncodeGif(hiding));
    return files;
}

// The valid corpus files, when the corpus is there.
std::vector<std::pair<std::string, Bytes>> CorpusFiles() {
    std::vector<std::pair<std::string, Bytes>> files;
    const std::string corpus = vorlin::test::CorpusDir();
    if (corpus.empty() || !std::filesystem::is_directory(corpus + "/valid")) {
        return files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(corpus + "/valid")) {
        if (entry.path().extension() != ".gif") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().filename().string(),
                           Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
}

// The first difference between two bitmaps, or "" when they are equal.
std::string Compare(const TBitmap& have, const TBitmap& want) {
    if (have.Width() != want.Width() || have.Height() != want.Height()) {
        return "size differs";
    }
    for (int y = 0; y < have.Height(); ++y) {
        if (std::memcmp(have.ScanLine(y), want.ScanLine(y), 3 * std::size_t(have.Width())) != 0) {
            return "row " + std::to_string(y) + " differs";
        }
    }
    return "";
}

// Plays every file in every mode at the given sizes (factors of the logical size), in step with
// drawing the frames of LoadGif and Scale in order onto a picture of the same size, and compares
// the pictures after every frame. With a budget, the automatic choice is made within it and must
// give chosen.
void PlaysAsStored(const std::vector<std::pair<std::string, Bytes>>& files,
                   const std::vector<double>& factors = {0.5, 1.0, 2.5}, std::uint64_t budget = 0,
                   TPlayMode chosen = TPlayMode::Automatic) {
    PlaySettingsGuard guard;
    // Automatic: the mode is chosen on the composing thread once the first frames are out.
    const TPlayMode kModes[] = {TPlayMode::Stored, TPlayMode::ScaledWhileDrawing,
                                TPlayMode::Streamed, TPlayMode::Automatic};
    constexpr int kCount = 4;
    for (const auto& [name, bytes] : files) {
        TAnimatedImageSet probe;
        const bool composes = vesk::LoadGif(bytes.data(), bytes.size(), probe);
        for (const double factor : factors) {
            const int width = composes ? static_cast<int>(probe.Width * factor) : 40;
            const int height = composes ? static_cast<int>(probe.Height * factor) : 30;
            SCOPED_TRACE(name + " at " + std::to_string(width) + "x" + std::to_string(height));
            TAnimatedImageSet set;
            const bool plays = vesk::LoadGif(bytes.data(), bytes.size(), set) && set.Count() >= 2;
            TBitmap want;
            want.SetSize(width, height);
            vesk::TAnimatedImageSetPainter reference;
            if (plays) {
                vesk::Scale(set, width, height);
                reference.Open(&set, &want.Canvas());
            }
            TBitmap canvases[kCount];
            std::unique_ptr<ProgressivePainter> painters[kCount];
            for (int m = 0; m < kCount; ++m) {
                Force(kModes[m], kModes[m] == TPlayMode::Automatic ? budget : 0);
                canvases[m].SetSize(width, height);
                painters[m] = std::make_unique<ProgressivePainter>();
                ASSERT_EQ(painters[m]->Open(bytes.data(), bytes.size(), width, height,
                                            &canvases[m].Canvas()),
                          plays)
                    << "mode " << m;
                if (plays && kModes[m] != TPlayMode::Automatic) {
                    EXPECT_EQ(painters[m]->Mode(), kModes[m]);
                }
                if (plays && kModes[m] == TPlayMode::Automatic && budget != 0) {
                    EXPECT_EQ(painters[m]->Mode(), chosen);
                }
            }
            if (!plays) {
                continue;
            }
            const std::int32_t count = set.Count();
            for (int loop = 0; loop < 2; ++loop) {
                for (std::int32_t i = 0; i < count; ++i) {
                    const auto index = static_cast<std::uint32_t>(i);
                    reference.Draw(index, 0, 0);
                    for (int m = 0; m < kCount; ++m) {
                        ProgressivePainter& painter = *painters[m];
                        ASSERT_TRUE(painter.WaitForFrame(index)) << "mode " << m << ", frame " << i;
                        painter.Draw(index, 0, 0);
                        ASSERT_EQ(painter.Delay(index), set.Image(index).Delay)
                            << "mode " << m << ", frame " << i;
                        painter.Shown(index);
                        ASSERT_EQ(Compare(canvases[m], want), "")
                            << "mode " << m << ", loop " << loop << ", frame " << i;
                    }
                }
                for (int m = 0; m < kCount; ++m) {
                    ASSERT_FALSE(painters[m]->WaitForFrame(static_cast<std::uint32_t>(count)));
                    ASSERT_EQ(painters[m]->Count(), count);
                }
            }
        }
    }
}

TEST(PlayModesTest, FixturesPlayAsStoredInEveryModeAndSize) {
    PlaysAsStored(Fixtures());
}

TEST(PlayModesTest, CorpusFilesPlayAsStoredInEveryModeAndSize) {
    const auto files = CorpusFiles();
    if (files.empty()) {
        GTEST_SKIP() << "no corpus beside the project";
    }
    PlaysAsStored(files);
}

// Logical screens far larger than what their images paint, played into small and large
// rectangles: every pixel of every picture as the compositor's rules give it (the first frame is
// the background with the first image on it, scaled whole; the second is the second image's
// rectangle of the composite, scaled on its own), in every mode that fits, for two loops.
TEST(PlayModesTest, HugeScreensWithSmallImagesPlayByTheRules) {
    PlaySettingsGuard guard;
    struct Case {
        const char* what;
        int width;
        int height;
        GifFrame first;
        GifFrame second;
    };
    GifFrame interlaced = Stripes(3000, 7000, 480, 400, 4, 1);
    interlaced.interlaced = true;
    const Case cases[] = {
        {"one pixel, then a striped image", 11390, 12595, Solid(0, 0, 1, 1, 3),
         Stripes(5000, 6000, 400, 300, 4, 2)},
        {"an interlaced image, then one on the edge", 12352, 12418, interlaced,
         Stripes(11900, 12000, 452, 418, 4, 3)},
    };
    const std::vector<Rgb> palette = Palette(4, 40);
    const std::uint8_t kBackground = 1;
    const auto color = [&](std::uint8_t index) {
        return vesk::MakeColor(palette[index].red, palette[index].green, palette[index].blue);
    };
    // The colour of the composite at (x, y) once the given images are painted.
    const auto composite = [&](const std::vector<const GifFrame*>& images, int x, int y) {
        vesk::TColor value = color(kBackground);
        for (const GifFrame* image : images) {
            if (x >= image->left && x < image->left + image->width && y >= image->top &&
                y < image->top + image->height) {
                value = color(image->indices[static_cast<std::size_t>(
                    (y - image->top) * image->width + (x - image->left))]);
            }
        }
        return value;
    };
    for (const Case& c : cases) {
        GifFile file;
        file.width = c.width;
        file.height = c.height;
        file.globalPalette = palette;
        file.backgroundIndex = kBackground;
        file.frames = {c.first, c.second};
        const Bytes bytes = EncodeGif(file);
        for (const auto& [width, height] : {std::pair{320, 240}, std::pair{1920, 1080}}) {
            // What the canvas shows after each frame, drawn from the rules.
            const vesk::scale::FrameScaler scaler(c.width, c.height, width, height);
            TBitmap want[2];
            want[0].SetSize(width, height);
            const int screenWidth = scaler.ScaledX(c.width);
            const int screenHeight = scaler.ScaledY(c.height);
            for (int y = 0; y < screenHeight; ++y) {
                for (int x = 0; x < screenWidth; ++x) {
                    vorlin::test::SetPixelAt(
                        want[0], x, y,
                        composite({&c.first},
                                  static_cast<int>(std::int64_t{x} * c.width / screenWidth),
                                  static_cast<int>(std::int64_t{y} * c.height / screenHeight)));
                }
            }
            want[1].Assign(want[0]);
            const GifFrame& second = c.second;
            const int patchWidth = std::min(second.width, c.width - second.left);
            const int patchHeight = std::min(second.height, c.height - second.top);
            const int scaledWidth = scaler.ScaledX(patchWidth);
            const int scaledHeight = scaler.ScaledY(patchHeight);
            ASSERT_GT(scaledWidth, 0);
            ASSERT_GT(scaledHeight, 0);
            for (int j = 0; j < scaledHeight; ++j) {
                for (int i = 0; i < scaledWidth; ++i) {
                    const int x = scaler.ScaledX(second.left) + i;
                    const int y = scaler.ScaledY(second.top) + j;
                    if (x < width && y < height) {
                        vorlin::test::SetPixelAt(
                            want[1], x, y,
                            composite({&c.first, &second},
                                      second.left + i * patchWidth / scaledWidth,
                                      second.top + j * patchHeight / scaledHeight));
                    }
                }
            }
            for (const TPlayMode mode :
                 {TPlayMode::Stored, TPlayMode::Streamed, TPlayMode::Automatic}) {
                SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width) + "x" +
                             std::to_string(height) + ", mode " +
                             std::to_string(static_cast<int>(mode)));
                Force(mode);
                TBitmap canvas;
                canvas.SetSize(width, height);
                ProgressivePainter painter;
                ASSERT_TRUE(
                    painter.Open(bytes.data(), bytes.size(), width, height, &canvas.Canvas()));
                for (int loop = 0; loop < 2; ++loop) {
                    for (std::uint32_t i = 0; i < 2; ++i) {
                        ASSERT_TRUE(painter.WaitForFrame(i)) << "loop " << loop << ", frame " << i;
                        painter.Draw(i, 0, 0);
                        ASSERT_EQ(Compare(canvas, want[i]), "")
                            << "loop " << loop << ", frame " << i;
                    }
                    ASSERT_FALSE(painter.WaitForFrame(2));
                }
            }
        }
    }
}

// A 16 x 8 animation of frames full of stripes: sizes that put each mode at the edge.
Bytes LongFile(int frames) {
    GifFile file;
    file.width = 16;
    file.height = 8;
    file.globalPalette = Palette(8, 3);
    for (int i = 0; i < frames; ++i) {
        file.frames.push_back(Stripes(0, 0, 16, 8, 8, i));
    }
    return EncodeGif(file);
}

TEST(PlayModesTest, ChoosesTheFirstModeThatFitsTheBudget) {
    PlaySettingsGuard guard;
    const Bytes bytes = LongFile(100);
    vesk::playback::Sizes sizes;
    ASSERT_TRUE(vesk::playback::MeasureSizes(bytes.data(), bytes.size(), 64, 32, sizes));
    EXPECT_EQ(sizes.images, 100u);
    EXPECT_TRUE(sizes.scaling);
    const std::uint64_t stored = sizes.StoredBytes(true);
    const std::uint64_t drawing = sizes.ScaledWhileDrawingBytes();
    const std::uint64_t streamed = sizes.StreamedBytes();
    // Enlarged four times, the stored frames are the largest; streaming needs the least.
    ASSERT_GT(stored, drawing);
    ASSERT_GT(drawing, streamed);
    struct Case {
        TPlayMode forced;
        std::uint64_t budget;
        TPlayMode chosen;  // Automatic: refused
    };
    const Case cases[] = {
        {TPlayMode::Automatic, stored, TPlayMode::Stored},
        {TPlayMode::Automatic, stored - 1, TPlayMode::ScaledWhileDrawing},
        {TPlayMode::Automatic, drawing - 1, TPlayMode::Streamed},
        {TPlayMode::Automatic, streamed - 1, TPlayMode::Automatic},
        {TPlayMode::Streamed, stored, TPlayMode::Streamed},
        {TPlayMode::ScaledWhileDrawing, stored, TPlayMode::ScaledWhileDrawing},
        {TPlayMode::Stored, stored - 1, TPlayMode::Automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.forced)) + " within " +
                     std::to_string(c.budget));
        vesk::TPlaySettings settings;
        settings.Mode = c.forced;
        settings.FrameBudget = c.budget;
        EXPECT_EQ(vesk::playback::ChooseMode(sizes, settings), c.chosen);
        vesk::SetPlaySettings(settings);
        TBitmap canvas;
        canvas.SetSize(64, 32);
        ProgressivePainter painter;
        EXPECT_EQ(painter.Open(bytes.data(), bytes.size(), 64, 32, &canvas.Canvas()),
                  c.chosen != TPlayMode::Automatic);
        if (c.chosen != TPlayMode::Automatic) {
            EXPECT_EQ(painter.Mode(), c.chosen);
        }
        if (c.chosen == TPlayMode::Stored || c.chosen == TPlayMode::ScaledWhileDrawing) {
            EXPECT_EQ(painter.WaitUntilComposed(), 100);
        }
    }
    // The default budget stores a file this small.
    Force(TPlayMode::Automatic);
    vesk::TPlaySettings defaults;
    EXPECT_EQ(vesk::playback::ChooseMode(sizes, defaults), TPlayMode::Stored);
}

// The automatic choice is made on the composing thread when the logical screen and the rectangle
// alone show that the streamed mode fits: here, within a budget just that large, the frames are
// streamed after the first two were composed for storing, and the pictures are the same.
TEST(PlayModesTest, ChoiceMadeAfterTheFirstFramesPlaysTheSame) {
    // 16 x 8 enlarged to 64 x 32: the composite (one tile) and a "restore previous" copy, one
    // unscaled and four scaled whole screens.
    const std::uint64_t screen = 16 * 3 * 8;
    const std::uint64_t scaled = 64 * 3 * 32;
    const std::uint64_t bound = vesk::compose::CompositeBytes(16, 8, 1) + 2 * screen + 4 * scaled;
    PlaysAsStored({{"long", LongFile(100)}}, {4.0}, bound, TPlayMode::Streamed);
}

// Sprites that each clear what they painted count as small frames, as they are when every image
// decodes. Images that fail make the frames after them join sprites far apart; the stored mode
// then keeps only the frames its budget holds, and those play.
TEST(PlayModesTest, KeptFramesStayWithinTheBudgetWhenImagesFail) {
    PlaySettingsGuard guard;
    const auto sprites = [] {
        vorlin::test::GifBuilder builder;
        builder.Header(1000, 1000, Palette(4, 9));
        for (int k = 0; k < 40; ++k) {
            const int at = k % 2 == 0 ? 0 : 999;
            builder.GraphicControl(2 << 2, 3, 0);
            builder.ImageDescriptor(at, at, 1, 1);
            builder.ImageData(2, vorlin::test::EncodeLzw(Bytes{1}, {}));
            // At the sprite's place, undisposed: clear (4), then 7, undefined.
            builder.ImageDescriptor(at, at, 1, 1);
            builder.ImageData(2, Bytes{0x3C, 0x00});
        }
        builder.Trailer();
        return builder.bytes();
    };
    // Counted as they are when all decode: frame 0 (100 x 100 shown) and 79 tiny ones, while
    // the largest frame is bounded by the whole screen.
    const Bytes failing = sprites();
    vesk::playback::Sizes sizes;
    ASSERT_TRUE(vesk::playback::MeasureSizes(failing.data(), failing.size(), 100, 100, sizes));
    EXPECT_LT(sizes.scaledFrames, 30000u + 80 * 1000);
    EXPECT_EQ(sizes.largestUnscaled, vesk::compose::BitmapBytes(vesk::TRect{0, 0, 1000, 1000}));
    // Every frame after a failed image joins two corners: 30000 bytes shown at 100 x 100. With
    // room for about three such frames, the painter keeps three; with room for all, all 40.
    struct Case {
        std::uint64_t room;
        std::int32_t least, most;
    } cases[] = {{60000, 2, 4}, {40 * 31000, 40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        Force(TPlayMode::Stored, sizes.StoredBytes(true) + c.room);
        TBitmap canvas;
        canvas.SetSize(100, 100);
        ProgressivePainter painter;
        ASSERT_TRUE(painter.Open(failing.data(), failing.size(), 100, 100, &canvas.Canvas()));
        const std::int32_t count = painter.WaitUntilComposed();
        EXPECT_GE(count, c.least);
        EXPECT_LE(count, c.most);
    }
}

// A painter destroyed while its thread composes, and an engine stopped while it waits for a
// frame not yet composed: both end, in every mode, with nothing left running.
TEST(PlayModesTest, ClosesWhileComposingAndWhileWaitingForAFrame) {
    PlaySettingsGuard guard;
    // Two small frames, then a large image that takes a while to decode.
    GifFile file;
    file.width = 2000;
    file.height = 2000;
    file.globalPalette = Palette(4, 1);
    file.frames.push_back(Solid(0, 0, 2, 2, 1));
    file.frames.push_back(Solid(2, 2, 2, 2, 2));
    file.frames.push_back(Stripes(0, 0, 2000, 2000, 4, 0));
    file.frames.push_back(Solid(4, 4, 2, 2, 3));
    const Bytes bytes = EncodeGif(file);
    for (const TPlayMode mode :
         {TPlayMode::Stored, TPlayMode::ScaledWhileDrawing, TPlayMode::Streamed}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Force(mode);
        TBitmap canvas;
        canvas.SetSize(100, 100);
        {
            ProgressivePainter painter;
            ASSERT_TRUE(painter.Open(bytes.data(), bytes.size(), 100, 100, &canvas.Canvas()));
        }
        auto painter = std::make_unique<ProgressivePainter>();
        ASSERT_TRUE(painter->Open(bytes.data(), bytes.size(), 100, 100, &canvas.Canvas()));
        vesk::AnimationPlayer engine;
        engine.SetLooping(true);
        engine.Open(painter.get());
        ASSERT_TRUE(engine.Play(nullptr, nullptr));
        engine.Close();
        EXPECT_FALSE(engine.IsPlaying());
        painter.reset();
    }
}

}  // namespace
