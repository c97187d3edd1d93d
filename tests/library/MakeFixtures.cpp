// Writes the GIF and other files that the library's host tests play, into the directory named by
// the first argument. The hosts are C programs (and Windows programs under Wine) that cannot use
// the test encoder themselves, so a test step runs this first.
//
// Every animation has solid, distinct colours per frame, so a host recognises a frame from any
// one of its pixels.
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
    const std::vector<Fixture> fixtures = {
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
        {"gif-text.txt", "a text file that starts with the letters GIF", Text("GIFs are fun\n")},
        {"not-gif.txt", "a text file that does not", Text("GIX is not a signature\n")},
        {"empty.gif", "no bytes at all", {}},
        {"short.gif", "two bytes, the start of a signature", Text("GI")},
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
