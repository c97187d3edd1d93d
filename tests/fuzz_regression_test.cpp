// Replays tests/fuzz-corpus/ in every build: hand-made hostile files and every input that the
// fuzz target (fuzz/) ever broke the decoder with. Each file goes through the same paths as in
// the fuzzer: C_ImageSet::Load, LoadGif with Scale and drawing, and DecodeLzw on the bytes as a
// code stream. A crash, hang or
// sanitizer report fails the test program.
//
// Hand-made files:
//   huge-image.gif              images of 65535 x 65535 with a few bytes of data, then a good one
//   prefix-cycle.gif            a code defined as its own prefix (string guard)
//   min-code-size-0.gif         minimum code size 0: codes 1 bit wide
//   min-code-size-12.gif        minimum code sizes 12 and 255
//   unterminated-comment.gif    the file ends inside a comment's sub-block
//   size-byte-past-end.gif      a data sub-block whose size runs past the end
//   many-separators.gif         500 image separators and no descriptors
//   graphic-controls-only.gif   graphic control extensions, the last one cut off
//   tall-interlaced.gif         1 x 65535 interlaced, random data
//   random-codes-min-11.gif     random 12-bit codes at minimum code size 11
//   local-table-cut.gif         the file ends inside a 256-entry local table
//   zero-screen.gif             0 x 0 screen and image, then a 1 x 1 image outside the screen
//   deferred-clear-min-2.gif    random 12-bit codes where 3-bit codes belong
//
// Found by the fuzzer:
//   restore-previous-outside.gif  "restore to previous" on an image with no area on the screen
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/GifFuzzInput.h"
#include "support/DecodedSets.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

TEST(FuzzRegression, EveryInputLoadsAndDecodesWithoutACrash) {
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path() / "fuzz-corpus";
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        GTEST_SKIP() << "no " << dir.string();
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string path = entry.path().string();
        SCOPED_TRACE(entry.path().filename().string());
        vesk::gif::C_ImageSet set;
        const std::int32_t count = set.Load(path.c_str());
        EXPECT_EQ(count, set.ImageCount());

        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        vesk::gif::C_ImageSet fromMemory;
        EXPECT_EQ(fromMemory.Load(bytes.data(), bytes.size()), count);
        EXPECT_EQ(vorlin::test::DecodedDifference(set, fromMemory), "");
        vorlin::fuzz::ComposeScaleAndDraw(path.c_str(), bytes.data(), bytes.size());
        vorlin::fuzz::DecodeAsCodeStream(bytes.data(), bytes.size());
    }
    EXPECT_GT(files, 0);
}

// The hand-made files that end with an image that decodes keep it, whatever came before.
TEST(FuzzRegression, ReadingGoesOnAfterHostileImages) {
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path() / "fuzz-corpus";
    struct Case {
        const char* file;
        int wantCount;
    };
    const Case cases[] = {
        {"huge-image.gif", 1},       {"prefix-cycle.gif", 1}, {"min-code-size-0.gif", 2},
        {"min-code-size-12.gif", 1}, {"zero-screen.gif", 1},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.file).string();
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << c.file << " is missing";
            continue;
        }
        vesk::gif::C_ImageSet set;
        const int have = set.Load(path.c_str());
        EXPECT_EQ(have, c.wantCount) << c.file << ": have " << have << ", want " << c.wantCount;
    }
}

}  // namespace
