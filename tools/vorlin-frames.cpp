// vorlin-frames: writes the pictures that playing a GIF shows, one PNG per frame.
//
//   vorlin-frames [--size WxH] FILE OUTDIR
//
// Runs the library's own path: LoadGif composes the frames, Scale resizes them when --size is
// given, and a TAnimatedImageSetPainter draws frames 0 to i in order onto a bitmap that starts
// black, as the playback thread would. After each frame the bitmap is written as
// OUTDIR/NNNN.png (8-bit RGB), and OUTDIR/frames.tsv lists each frame's delay, position, size
// and disposal. Single-frame files are accepted.
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/Budget.h"

namespace {

const char* const kProgram = "vorlin-frames";

void Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

bool ParseSize(const char* text, std::int32_t& width, std::int32_t& height) {
    char* end = nullptr;
    errno = 0;
    long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) {
        return false;
    }
    const char* rest = end + 1;
    long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || errno != 0 || w < 1 || h < 1 || w > 65535 || h > 65535) {
        return false;
    }
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    return true;
}

// Writes the bitmap (blue, green, red bytes per pixel) as an 8-bit RGB PNG.
bool WritePng(const std::string& path, const vesk::TBitmap& bitmap) {
    const std::int32_t width = bitmap.Width();
    const std::int32_t height = bitmap.Height();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::int32_t x = 0; x < width; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

int Run(const char* path, const std::string& outDir, bool resize, std::int32_t width,
        std::int32_t height) {
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) {
        Fail(std::string(path) + ": cannot open the file (" + std::strerror(errno) + ")");
        return 1;
    }
    std::fclose(probe);

    vesk::TAnimatedImageSet set;
    if (!vesk::LoadGif(path, set)) {
        Fail(std::string(path) + ": no frame could be read (not a GIF, or damaged)");
        return 1;
    }
    if (set.Width <= 0 || set.Height <= 0) {
        Fail(std::string(path) + ": the logical screen is empty");
        return 1;
    }
    if (!resize) {
        width = set.Width;
        height = set.Height;
    }
    auto canvasBytes = vesk::budget::PaddedBytes(std::uint64_t{3} * width, height);
    if (!canvasBytes || *canvasBytes > vesk::budget::kImageSetBytes) {
        Fail(std::to_string(width) + "x" + std::to_string(height) + " is too large a picture");
        return 1;
    }
    if (resize) {
        try {
            vesk::Scale(set, width, height);
        } catch (const std::bad_alloc&) {
            Fail(std::string(path) + ": the frames do not fit the memory budget at " +
                 std::to_string(width) + "x" + std::to_string(height));
            return 1;
        }
    }

    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    if (error) {
        Fail(outDir + ": " + error.message());
        return 1;
    }
    const std::string tsvPath = outDir + "/frames.tsv";
    std::FILE* tsv = std::fopen(tsvPath.c_str(), "w");
    if (tsv == nullptr) {
        Fail(tsvPath + ": " + std::strerror(errno));
        return 1;
    }
    std::fprintf(tsv, "index\tdelay_ms\tleft\ttop\twidth\theight\tdisposal\n");

    // What a host's surface shows: black, then each frame drawn over the previous ones.
    vesk::TBitmap screen;
    screen.SetPixelFormat(vesk::TPixelFormat::Bit24);
    screen.SetSize(width, height);
    screen.Canvas().SetBrushColor(vesk::MakeColor(0, 0, 0));
    screen.Canvas().FillRect({0, 0, width, height});
    vesk::TAnimatedImageSetPainter painter;
    painter.Open(&set, &screen.Canvas());

    int status = 0;
    for (std::int32_t i = 0; i < painter.Count(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        painter.Draw(index, 0, 0);
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", i);
        if (!WritePng(outDir + name, screen)) {
            Fail(outDir + name + ": cannot write the picture");
            status = 1;
            break;
        }
        const vesk::TAnimatedImage& frame = set.Image(index);
        std::fprintf(tsv, "%d\t%d\t%d\t%d\t%d\t%d\t%d\n", i, painter.Delay(index), frame.Left,
                     frame.Top, frame.Bitmap().Width(), frame.Bitmap().Height(),
                     painter.Disposal(index));
    }
    painter.Close();
    if (std::fclose(tsv) != 0 && status == 0) {
        Fail(tsvPath + ": " + std::strerror(errno));
        status = 1;
    }
    return status;
}

void Usage() {
    std::fprintf(stderr, "usage: %s [--size WxH] FILE OUTDIR\n", kProgram);
}

}  // namespace

int main(int argc, char** argv) {
    bool resize = false;
    std::int32_t width = 0, height = 0;
    std::vector<const char*> operands;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!ParseSize(argv[++i], width, height)) {
                Fail(std::string("--size wants WIDTHxHEIGHT, each 1 to 65535, not '") + argv[i] +
                     "'");
                return 2;
            }
            resize = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage();
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            Usage();
            return 2;
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.size() != 2) {
        Usage();
        return 2;
    }
    try {
        return Run(operands[0], operands[1], resize, width, height);
    } catch (const std::exception& e) {
        Fail(std::string(operands[0]) + ": " + e.what());
        return 1;
    }
}
