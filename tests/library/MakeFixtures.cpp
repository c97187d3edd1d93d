// Writes the GIF and other files that the library's host tests play, into the directory named by
// the first argument. The hosts are C programs (and Windows programs under Wine) that cannot use
// the test encoder themselves, so a test step runs this first.
//
// Every animation has solid, distinct colours per frame, so a host recognises a frame from any
// one of its pixels.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/GifEncoder.h"

namespace {

using vorlin::test::Bytes;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Rgb;

// Palette indices of every fixture's global colour table.
enum : std::uint8_t { kRed, kGreen, kBlue, kYellow, kCyan, kMagenta, kWhite, kBlack };
const std::vector<Rgb> kPalette = {
    {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
    {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0},
};

GifFrame Solid(int left, int top, int width, int height, std::uint8_t index, int delay) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.indices.assign(static_cast<std::size_t>(width * height), index);
    frame.delayCentiseconds = delay;
    return frame;
}

GifFile Animation(std::vector<GifFrame> frames) {
    GifFile file;
    file.width = 20;
    file.height = 10;
    file.globalPalette = kPalette;
    file.backgroundIndex = kBlack;
    file.netscapeLoop = true;
    file.frames = std::move(frames);
    return file;
}

struct Fixture {
    const char* name;
    const char* what;
    Bytes bytes;
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The first part of bytes: a file cut off mid-way.
Bytes Cut(Bytes bytes, std::size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// "GIF89a" and a 20 x 10 screen followed by bytes that are no blocks (a fixed pseudo-random
// sequence, the same on every run).
Bytes Garbage(std::size_t count) {
    Bytes bytes = vorlin::test::GifBuilder().Header(20, 10, kPalette).bytes();
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<std::uint8_t>(state >> 16));
    }
    return bytes;
}

GifFrame With(GifFrame frame, int disposal, int transparentIndex, bool interlaced) {
    frame.disposal = disposal;
    frame.transparentIndex = transparentIndex;
    frame.interlaced = interlaced;
    return frame;
}

// Three frames, the second of which does not decode (a code not yet defined at its start).
Bytes BadMiddleFrame() {
    vorlin::test::GifBuilder gif;
    gif.Header(20, 10, kPalette);
    const Bytes red = vorlin::test::EncodeLzw(Bytes(200, kRed), {.minimumCodeSize = 3});
    const Bytes blue = vorlin::test::EncodeLzw(Bytes(200, kBlue), {.minimumCodeSize = 3});
    gif.GraphicControl(0, 2, 0).ImageDescriptor(0, 0, 20, 10).ImageData(3, red);
    gif.GraphicControl(0, 2, 0).ImageDescriptor(0, 0, 20, 10).ImageData(3, {0x0F});
    gif.GraphicControl(0, 2, 0).ImageDescriptor(0, 0, 20, 10).ImageData(3, blue);
    return gif.Trailer().bytes();
}

// Two 1 x 1 frames on a logical screen past the memory budget.
Bytes HugeScreen() {
    vorlin::test::GifBuilder gif;
    gif.Header(65535, 65535, kPalette);
    const Bytes pixel = vorlin::test::EncodeLzw(Bytes(1, kRed), {.minimumCodeSize = 3});
    gif.ImageDescriptor(0, 0, 1, 1).ImageData(3, pixel);
    gif.ImageDescriptor(0, 0, 1, 1).ImageData(3, pixel);
    return gif.Trailer().bytes();
}

// count full frames of width x height, red and blue in turn, 20 ms each: long enough that their
// scaled or even their unscaled frames do not fit the frame budget. Each colour's code stream is
// encoded once.
Bytes LongFullFrames(int width, int height, int count) {
    vorlin::test::GifBuilder gif;
    gif.Header(width, height, kPalette);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const Bytes red = vorlin::test::EncodeLzw(Bytes(pixels, kRed), {.minimumCodeSize = 3});
    const Bytes blue = vorlin::test::EncodeLzw(Bytes(pixels, kBlue), {.minimumCodeSize = 3});
    for (int i = 0; i < count; ++i) {
        gif.GraphicControl(0, 2, 0).ImageDescriptor(0, 0, width, height);
        gif.ImageData(3, i % 2 == 0 ? red : blue);
    }
    return gif.Trailer().bytes();
}

bool Write(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-directory\n", argv[0]);
        return 2;
    }
    const std::vector<Fixture> fixtures =
        {
            {"three.gif", "20x10, 20 ms a frame: red; green right half (10,0 10x10); blue",
             vorlin::test::EncodeGif(
                 Animation({Solid(0, 0, 20, 10, kRed, 2), Solid(10, 0, 10, 10, kGreen, 2),
                            Solid(0, 0, 20, 10, kBlue, 2)}))},
            {"other.gif", "20x10, 20 ms a frame: yellow; cyan",
             vorlin::test::EncodeGif(
                 Animation({Solid(0, 0, 20, 10, kYellow, 2), Solid(0, 0, 20, 10, kCyan, 2)}))},
            {"slow.gif", "20x10, 300 ms a frame: red; green (for hosts that poll pixels)",
             vorlin::test::EncodeGif(
                 Animation({Solid(0, 0, 20, 10, kRed, 30), Solid(0, 0, 20, 10, kGreen, 30)}))},
            {"slow-other.gif", "20x10, 300 ms a frame: yellow; cyan",
             vorlin::test::EncodeGif(
                 Animation({Solid(0, 0, 20, 10, kYellow, 30), Solid(0, 0, 20, 10, kCyan, 30)}))},
            {"one.gif", "20x10, a single magenta frame",
             vorlin::test::EncodeGif(Animation({Solid(0, 0, 20, 10, kMagenta, 2)}))},
            {"gif-text.txt", "a text file that starts with the letters GIF",
             Text("GIFs are fun\n")},
            {"not-gif.txt", "a text file that does not", Text("GIX is not a signature\n")},
            {"empty.gif", "no bytes at all", {}},
            {"short.gif", "two bytes, the start of a signature", Text("GI")},
            // For the stress cycles: every kind of file a host may hand over, good and damaged.
            {"disposal.gif",
             "20x10: red; a transparent green half restored to the background; blue restored to "
             "red",
             vorlin::test::EncodeGif(
                 Animation({Solid(0, 0, 20, 10, kRed, 2),
                            With(Solid(10, 0, 10, 10, kGreen, 2), 2, kBlue, false),
                            With(Solid(0, 0, 20, 10, kBlue, 2), 3, -1, false),
                            Solid(5, 2, 4, 4, kWhite, 2)}))},
            {"interlaced.gif", "20x10, interlaced frames: magenta; white",
             vorlin::test::EncodeGif(
                 Animation({With(Solid(0, 0, 20, 10, kMagenta, 2), 0, -1, true),
                            With(Solid(0, 0, 20, 10, kWhite, 2), 0, -1, true)}))},
            {"large.gif", "640x480, three frames: red; green; a blue rectangle outside the screen",
             [] {
                 GifFile file =
                     Animation({Solid(0, 0, 640, 480, kRed, 2), Solid(0, 0, 640, 480, kGreen, 2),
                                Solid(600, 400, 100, 100, kBlue, 2)});
                 file.width = 640;
                 file.height = 480;
                 return vorlin::test::EncodeGif(file);
             }()},
            {"cut.gif", "three.gif cut off inside its second image",
             Cut(vorlin::test::EncodeGif(
                     Animation({Solid(0, 0, 20, 10, kRed, 2), Solid(10, 0, 10, 10, kGreen, 2),
                                Solid(0, 0, 20, 10, kBlue, 2)})),
                 115)},
            {"garbage.gif", "a GIF header followed by 4000 bytes of noise", Garbage(4000)},
            {"bad-frame.gif", "20x10, three frames, the middle one with an invalid code stream",
             BadMiddleFrame()},
            {"huge-screen.gif", "two 1x1 frames on a 65535x65535 logical screen", HugeScreen()},
            // The frames that a view keeps: at 1200 x 900 the first is scaled while drawing
            // (178 MB of frames at its own size, 713 MB scaled) and the second streamed (576 MB
            // at its own size); at small sizes both are stored.
            {"long-swd.gif", "600x450, 220 full frames, red and blue in turn",
             LongFullFrames(600, 450, 220)},
            {"long-streamed.gif", "800x600, 400 full frames, red and blue in turn",
             LongFullFrames(800, 600, 400)},
        };
    const std::string directory = argv[1];
    for (const Fixture& fixture : fixtures) {
        if (!Write(directory + "/" + fixture.name, fixture.bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), fixture.name);
            return 1;
        }
    }
    return 0;
}
