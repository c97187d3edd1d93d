// LoadGif on the real files of the corpus: every valid file composes, its stored frames drawn
// in order show what composing each image over the whole screen shows, and a few files whose
// pictures are known give exactly those pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/GifEncoder.h"
#include "support/Pictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

using vesk::TAnimatedImageSet;
using vesk::TBitmap;
using vesk::TColor;
using vorlin::test::Difference;
using vorlin::test::Picture;
using vorlin::test::PictureOf;

struct ManifestEntry {
    std::string file;  // relative to the corpus directory
    int width = 0;
    int height = 0;
    int frames = 0;
};

// The valid files listed in MANIFEST.tsv, with the screen size and image count it records.
std::vector<ManifestEntry> ValidFiles(const std::string& corpus) {
    std::ifstream in(corpus + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    std::map<std::string, std::size_t> column;
    std::vector<std::string> names;
    const auto split = [](const std::string& text) {
        std::vector<std::string> fields;
        std::stringstream stream(text);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
        }
        return fields;
    };
    names = split(line);
    for (std::size_t i = 0; i < names.size(); ++i) {
        column[names[i]] = i;
    }
    std::vector<ManifestEntry> entries;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split(line);
        if (fields.size() < names.size() || fields[column.at("category")] != "valid") {
            continue;
        }
        ManifestEntry entry;
        entry.file = fields[column.at("file")];
        const std::string& size = fields[column.at("width_x_height")];
        entry.width = std::stoi(size.substr(0, size.find('x')));
        entry.height = std::stoi(size.substr(size.find('x') + 1));
        entry.frames = std::stoi(fields[column.at("frames")]);
        entries.push_back(entry);
    }
    return entries;
}

// The screen after each image, composed the plain way: every image painted pixel by pixel
// over the whole screen, then its disposal applied to the whole screen.
class PlainComposer {
  public:
    explicit PlainComposer(const vesk::gif::C_ImageSet& decoded)
        : decoded_(decoded),
          background_(vesk::MakeColor(decoded.background.red, decoded.background.green,
                                      decoded.background.blue)),
          screen_(static_cast<std::size_t>(decoded.width) * decoded.height, background_) {}

    // Paints image i and returns the screen; the next call first applies image i's disposal.
    const std::vector<TColor>& Next(std::size_t i) {
        if (i > 0) {
            Dispose(*decoded_.images[i - 1]);
        }
        const vesk::gif::C_Image& image = *decoded_.images[i];
        saved_ = screen_;
        ForEachPixelOnScreen(image, [&](int x, int y, TColor& pixel) {
            const int index = image.pixels[static_cast<std::size_t>(y) * image.stride + x];
            if (index == image.transparentIndex) {
                return;
            }
            if (index >= image.PaletteSize()) {
                pixel = 0;
                return;
            }
            const auto& entry = image.palette[index];
            pixel = vesk::MakeColor(entry.red, entry.green, entry.blue);
        });
        return screen_;
    }

  private:
    void Dispose(const vesk::gif::C_Image& image) {
        ForEachPixelOnScreen(image, [&](int, int, TColor& pixel) {
            if (image.disposal == 2) {
                pixel = background_;
            } else if (image.disposal == 3) {
                pixel = saved_[&pixel - screen_.data()];
            }
        });
    }

    template <typename Visit>
    void ForEachPixelOnScreen(const vesk::gif::C_Image& image, Visit visit) {
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const std::int64_t sx = std::int64_t{image.left} + x;
                const std::int64_t sy = std::int64_t{image.top} + y;
                if (sx < decoded_.width && sy < decoded_.height) {
                    visit(x, y, screen_[sy * decoded_.width + sx]);
                }
            }
        }
    }

    const vesk::gif::C_ImageSet& decoded_;
    TColor background_;
    std::vector<TColor> screen_;
    std::vector<TColor> saved_;
};

// The first pixel where bitmap and screen differ, or "".
std::string Compare(const TBitmap& bitmap, const std::vector<TColor>& screen) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor have = vorlin::test::PixelAt(bitmap, x, y);
            const TColor want = screen[static_cast<std::size_t>(y) * bitmap.Width() + x];
            if (have != want) {
                std::ostringstream out;
                out << "pixel (" << x << ", " << y << "): have 0x" << std::hex << have
                    << ", want 0x" << want;
                return out.str();
            }
        }
    }
    return "";
}

TEST(CorpusComposeTest, EveryValidFileComposesAndPlaysBack) {
    const std::string corpus = vorlin::test::CorpusDir();
    if (corpus.empty()) {
        GTEST_SKIP() << "corpus not found";
    }
    const std::vector<ManifestEntry> files = ValidFiles(corpus);
    ASSERT_FALSE(files.empty());
    for (const ManifestEntry& entry : files) {
        const std::string path = corpus + "/" + entry.file;
        SCOPED_TRACE(entry.file);
        TAnimatedImageSet set;
        const bool wantLoaded = entry.frames > 0 && entry.width > 0 && entry.height > 0;
        ASSERT_EQ(vesk::LoadGif(path.c_str(), set), wantLoaded);
        if (!wantLoaded) {
            EXPECT_EQ(set.Count(), 0);
            continue;
        }
        ASSERT_EQ(set.Count(), entry.frames);
        EXPECT_EQ(set.Width, entry.width);
        EXPECT_EQ(set.Height, entry.height);

        vesk::gif::C_ImageSet decoded;
        ASSERT_EQ(decoded.Load(path.c_str()), entry.frames);
        PlainComposer plain(decoded);
        TBitmap screen;
        screen.SetSize(set.Width, set.Height);
        for (std::int32_t i = 0; i < set.Count(); ++i) {
            const vesk::TAnimatedImage& frame = set.Image(static_cast<std::uint32_t>(i));
            const TBitmap& bitmap = frame.Bitmap();
            // Every frame lies on the screen; frame 0 is all of it.
            EXPECT_GE(frame.Left, 0) << "frame " << i;
            EXPECT_GE(frame.Top, 0) << "frame " << i;
            EXPECT_LE(frame.Left + bitmap.Width(), set.Width) << "frame " << i;
            EXPECT_LE(frame.Top + bitmap.Height(), set.Height) << "frame " << i;
            if (i == 0) {
                EXPECT_EQ(bitmap.Width(), set.Width);
                EXPECT_EQ(bitmap.Height(), set.Height);
            }
            EXPECT_GT(frame.Delay, 0) << "frame " << i;
            EXPECT_EQ(frame.Disposal, decoded.images[i]->disposal) << "frame " << i;

            screen.Canvas().Draw(frame.Left, frame.Top, bitmap);
            const std::string difference = Compare(screen, plain.Next(static_cast<std::size_t>(i)));
            ASSERT_EQ(difference, "") << "screen after frame " << i;
        }
    }
}

// The screens after each frame of a small file, written as colours 0xRRGGBB.
using Screens = std::vector<Picture>;

Screens PlayFile(const std::string& path, TAnimatedImageSet& set) {
    Screens screens;
    if (!vesk::LoadGif(path.c_str(), set)) {
        return screens;
    }
    TBitmap screen;
    screen.SetSize(set.Width, set.Height);
    for (std::int32_t i = 0; i < set.Count(); ++i) {
        const vesk::TAnimatedImage& frame = set.Image(static_cast<std::uint32_t>(i));
        screen.Canvas().Draw(frame.Left, frame.Top, frame.Bitmap());
        screens.push_back(PictureOf(screen));
    }
    return screens;
}

constexpr TColor Rgb(std::uint32_t rgb) {
    return vesk::MakeColor(static_cast<std::uint8_t>(rgb >> 16),
                           static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb));
}

// Small files whose every picture follows from their images (listed with each case).
TEST(CorpusComposeTest, SmallFilesShowTheirKnownPictures) {
    const std::string corpus = vorlin::test::CorpusDir();
    if (corpus.empty()) {
        GTEST_SKIP() << "corpus not found";
    }
    const TColor k = Rgb(0x000000);
    const TColor w = Rgb(0xFFFFFF);
    const struct {
        const char* file;
        std::vector<int> delays;
        Screens screens;
    } cases[] = {
        // White 1x1 images at the four corners in turn on black, each restored to background.
        {"valid/pixbuf-dispose-restore-background.gif",
         {500, 500, 500, 500},
         {{{w, k}, {k, k}}, {{k, w}, {k, k}}, {{k, k}, {k, w}}, {{k, k}, {w, k}}}},
        // A black 2x2 image (delay 0), then the same white dots, each restored to previous.
        {"valid/pixbuf-dispose-restore-previous.gif",
         {100, 500, 500, 500, 500},
         {{{k, k}, {k, k}},
          {{w, k}, {k, k}},
          {{k, w}, {k, k}},
          {{k, k}, {k, w}},
          {{k, k}, {w, k}}}},
        // Screen 2x2, background 0x0000FF. Image 0 (3x1 at (1, 0)) and image 1 (2x2 at (0, 1))
        // reach past the screen; images 2 (at (0, 4)) and 3 (at (2, 0)) lie wholly outside.
        {"valid/wuffs-frame-out-of-bounds.gif",
         {100, 100, 100, 100},
         {{{Rgb(0x0000FF), Rgb(0x1100FF)}, {Rgb(0x0000FF), Rgb(0x0000FF)}},
          {{Rgb(0x0000FF), Rgb(0x1100FF)}, {Rgb(0x0088FF), Rgb(0x0099FF)}},
          {{Rgb(0x0000FF), Rgb(0x1100FF)}, {Rgb(0x0088FF), Rgb(0x0099FF)}},
          {{Rgb(0x0000FF), Rgb(0x1100FF)}, {Rgb(0x0088FF), Rgb(0x0099FF)}}}},
        // Screen 4x1, background 0x80C3C3: a 2x1 image restored to background, then a 1x1 image
        // at (2, 0).
        {"valid/wuffs-background-color.gif",
         {100, 200},
         {{{Rgb(0x800000), Rgb(0x8000C1), Rgb(0x80C3C3), Rgb(0x80C3C3)}},
          {{Rgb(0x80C3C3), Rgb(0x80C3C3), Rgb(0x80C200), Rgb(0x80C3C3)}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TAnimatedImageSet set;
        const Screens screens = PlayFile(corpus + "/" + c.file, set);
        ASSERT_EQ(screens.size(), c.screens.size());
        for (std::size_t i = 0; i < screens.size(); ++i) {
            EXPECT_EQ(set.Image(static_cast<std::uint32_t>(i)).Delay, c.delays[i]) << "frame " << i;
            EXPECT_EQ(Difference(screens[i], c.screens[i]), "") << "screen after frame " << i;
        }
    }
}

TEST(CorpusComposeTest, KnownAnimations) {
    const std::string corpus = vorlin::test::CorpusDir();
    if (corpus.empty()) {
        GTEST_SKIP() << "corpus not found";
    }
    // The frames print their own start times, 0.1 s, 0.3 s, 0.6 s and 1.0 s.
    {
        TAnimatedImageSet set;
        ASSERT_TRUE(vesk::LoadGif((corpus + "/valid/wuffs-animated-red-blue.gif").c_str(), set));
        ASSERT_EQ(set.Count(), 4);
        const int delays[] = {100, 200, 300, 400};
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(set.Image(i).Delay, delays[i]) << "frame " << i;
        }
    }
    // A balloon (image 1, 32x32 at (5, 10)) is followed by an image at (35, 30): pixel (6, 11)
    // belongs to the balloon only. Restored to background it shows the background colour;
    // restored to previous it shows what frame 0 showed there.
    for (const char* file : {"valid/pillow-dispose_bgnd.gif", "valid/pillow-dispose_prev.gif"}) {
        SCOPED_TRACE(file);
        TAnimatedImageSet set;
        const Screens screens = PlayFile(corpus + "/" + file, set);
        ASSERT_EQ(screens.size(), 5u);
        EXPECT_NE(screens[1][11][6], screens[0][11][6]) << "the balloon covers the pixel";
        const TColor want =
            std::strstr(file, "bgnd") != nullptr ? set.BackgroundColor : screens[0][11][6];
        EXPECT_EQ(screens[2][11][6], want);
    }
    // The same pictures stored plainly and interlaced.
    const std::pair<const char*, const char*> pairs[] = {
        {"valid/wuffs-hippopotamus.regular.gif", "valid/wuffs-hippopotamus.interlaced.gif"},
        {"valid/giflib-treescap.gif", "valid/giflib-treescap-interlaced.gif"},
    };
    for (const auto& [plain, interlaced] : pairs) {
        TAnimatedImageSet a;
        TAnimatedImageSet b;
        ASSERT_TRUE(vesk::LoadGif((corpus + "/" + plain).c_str(), a)) << plain;
        ASSERT_TRUE(vesk::LoadGif((corpus + "/" + interlaced).c_str(), b)) << interlaced;
        ASSERT_EQ(a.Count(), 1);
        ASSERT_EQ(b.Count(), 1);
        EXPECT_EQ(Difference(PictureOf(b.Image(0).Bitmap()), PictureOf(a.Image(0).Bitmap())), "")
            << interlaced << " against " << plain;
    }
}

}  // namespace
