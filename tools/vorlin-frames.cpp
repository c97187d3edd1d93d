// vorlin-frames: writes the pictures that playing a GIF shows, one file per frame.
//
//   vorlin-frames [--size WxH] [--format png|pam|ppm] [--compression 0-9] [--threads N]
//                 FILE OUTDIR
//
// Composes the file frame by frame with the frame stream a streamed view plays from: the images
// are decoded in file order (a few ahead on the reader's pool), composed into the frames that
// playback draws and, with --size, scaled to the sizes, positions and pixels Scale would give
// them. Each frame is drawn at its position onto
// a bitmap that starts black, over the frames before it, as the playback thread would; then the
// bitmap is handed to a PictureWriter, which copies it and writes it as OUTDIR/NNNN.png (8-bit
// RGB, deflated at zlib level --compression, 1 by default: fast; 9 gives the smallest files), or
// .pam / .ppm with --format, encoding on --threads threads (by default one per processor this
// process may use) and writing the files in order. OUTDIR/frames.tsv gets the frame's delay,
// position, size and disposal, and the frame's memory is used again for the next one. So the
// memory needed is the file's bytes, the composite with its "restore to previous" copy, one
// frame at the logical and at the output size, and the picture, however many frames there are:
// every file a view plays is accepted, long animations and large enlargements too (besides, the
// writer holds at most two pictures per thread, and beyond one no more than 512 MiB of them).
// Single-frame files are accepted.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PictureFiles.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/FrameStream.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

const char* const kProgram = "vorlin-frames";

// Images read ahead and decoded on the reader's pool while a frame is composed and written.
constexpr std::size_t kLookahead = 4;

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

// Reads the file at path into bytes. False, with a message, when it cannot be opened or read,
// or holds more than a view keeps of a file.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& bytes) {
    const std::uint64_t limit = vesk::files::FileBytesLimit();
    errno = 0;
    switch (vesk::files::ReadWholeFile(path, vesk::files::Names::Native, limit, bytes)) {
        case vesk::files::Failure::None:
            return true;
        case vesk::files::Failure::TooLarge:
            Fail(std::string(path) + ": the file is larger than the " +
                 std::to_string(limit >> 20) + " MiB a view keeps in memory");
            return false;
        case vesk::files::Failure::NotFound:
        case vesk::files::Failure::BadName:
            Fail(std::string(path) + ": cannot open the file (" + std::strerror(errno) + ")");
            return false;
        case vesk::files::Failure::Unreadable:
            break;
    }
    Fail(std::string(path) + ": cannot read the file (" + std::strerror(errno) + ")");
    return false;
}

// Composes, scales, draws and writes every frame of stream, which has started. Throws
// std::bad_alloc.
int WriteFrames(vesk::playback::FrameStream& stream, vesk::TBitmap& screen,
                vorlin::tools::PictureWriter& pictures, std::FILE* tsv, std::int32_t& written) {
    // The frame, and the memory of the one before it at the other size: each frame is composed
    // in the memory of the last unscaled one and scaled into that of the last scaled one.
    vesk::TAnimatedImage frame;
    vesk::TBitmap spare;
    for (std::int32_t i = 0;; ++i) {
        const vesk::TBitmap* drawn = stream.Next(frame, spare, /*scaled=*/true);
        if (drawn == nullptr) {
            break;
        }
        screen.Canvas().Draw(frame.Left, frame.Top, *drawn);
        if (!pictures.Write(i, screen)) {
            return 1;
        }
        std::fprintf(tsv, "%d\t%d\t%d\t%d\t%d\t%d\t%d\n", i, frame.Delay, frame.Left, frame.Top,
                     drawn->Width(), drawn->Height(), frame.Disposal);
        written = i + 1;
    }
    return 0;
}

int Run(const char* path, const std::string& outDir, bool resize, std::int32_t width,
        std::int32_t height, const vorlin::tools::PictureSettings& settings) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        return 1;
    }
    // The logical screen, from the header.
    vesk::gif::ImageReader reader(bytes.data(), bytes.size(), nullptr, 1);
    if (!reader.Begin()) {
        Fail(std::string(path) + ": no frame could be read (not a GIF, or damaged)");
        return 1;
    }
    if (reader.width <= 0 || reader.height <= 0) {
        Fail(std::string(path) + ": the logical screen is empty");
        return 1;
    }
    // The composite is the one allocation whose size the file alone decides; a view's composite
    // never exceeds the frame budget either.
    const auto compositeBytes = vesk::budget::BitmapBytes(
        static_cast<std::uint64_t>(reader.width), static_cast<std::uint64_t>(reader.height));
    if (!compositeBytes || *compositeBytes > vesk::budget::kImageSetBytes) {
        Fail(std::string(path) + ": the logical screen of " + std::to_string(reader.width) + "x" +
             std::to_string(reader.height) + " does not fit the memory budget");
        return 1;
    }
    if (!resize) {
        width = reader.width;
        height = reader.height;
    }
    auto canvasBytes = vesk::budget::PaddedBytes(std::uint64_t{3} * width, height);
    if (!canvasBytes || *canvasBytes > vesk::budget::kImageSetBytes) {
        Fail(std::to_string(width) + "x" + std::to_string(height) + " is too large a picture");
        return 1;
    }
    vesk::playback::FrameStream stream(width, height, nullptr);
    if (!stream.Start(bytes.data(), bytes.size(), nullptr, kLookahead) || !stream.Fetch()) {
        Fail(std::string(path) + ": no frame could be read (not a GIF, or damaged)");
        return 1;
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

    int status = 0;
    std::int32_t written = 0;
    vorlin::tools::PictureWriter pictures(outDir, settings);
    try {
        // What a host's surface shows: black, then each frame drawn over the previous ones.
        vesk::TBitmap screen;
        screen.SetPixelFormat(vesk::TPixelFormat::Bit24);
        screen.SetSize(width, height);
        screen.Canvas().SetBrushColor(vesk::MakeColor(0, 0, 0));
        screen.Canvas().FillRect({0, 0, width, height});
        status = WriteFrames(stream, screen, pictures, tsv, written);
    } catch (const std::bad_alloc&) {
        Fail(std::string(path) + ": out of memory after " + std::to_string(written) + " frames");
        status = 1;
    }
    if (!pictures.Finish() && status == 0) {
        status = 1;
    }
    if (const std::string error = pictures.Error(); !error.empty()) {
        Fail(error);
    }
    if (std::fclose(tsv) != 0 && status == 0) {
        Fail(tsvPath + ": " + std::strerror(errno));
        status = 1;
    }
    return status;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: %s [--size WxH] [--format png|pam|ppm] [--compression 0-9] "
                 "[--threads N] FILE OUTDIR\n",
                 kProgram);
}

// A whole number from low to high; false for anything else.
bool ParseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || number < low || number > high) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool resize = false;
    std::int32_t width = 0, height = 0;
    vorlin::tools::PictureSettings settings;
    settings.threads = vorlin::tools::AvailableProcessors();
    std::vector<const char*> operands;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!ParseSize(argv[++i], width, height)) {
                Fail(std::string("--size wants WIDTHxHEIGHT, each 1 to 65535, not '") + argv[i] +
                     "'");
                return 2;
            }
            resize = true;
        } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
            if (!vorlin::tools::ParsePictureFormat(argv[++i], settings.format)) {
                Fail(std::string("--format wants png, pam or ppm, not '") + argv[i] + "'");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--compression") == 0 && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0, 9, settings.compression)) {
                Fail(std::string("--compression wants 0 to 9, not '") + argv[i] + "'");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 1, 256, settings.threads)) {
                Fail(std::string("--threads wants 1 to 256, not '") + argv[i] + "'");
                return 2;
            }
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
        return Run(operands[0], operands[1], resize, width, height, settings);
    } catch (const std::exception& e) {
        Fail(std::string(operands[0]) + ": " + e.what());
        return 1;
    }
}
