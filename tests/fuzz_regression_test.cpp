// Replays tests/fuzz-corpus/ in every build: hand-made hostile files and every input that a fuzz
// target (fuzz/) ever broke anything with. Each file goes through the entry functions the
// targets call: ReadAndDecode (fuzz_reader: Load from memory and from the file, which must agree,
// and DecodeLzw on the bytes as a code stream), LoadScaleAndDraw (fuzz_loadgif_scale) and, where
// the view is linked in (Linux), OpenPlayAndClose (fuzz_open), PullTwoPlays (fuzz_decoder) and
// PlayViewsAndClose (fuzz_views). A crash, hang, abort or sanitizer report fails the test
// program.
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
//   damaged-long-strings-fill-the-budget.gif  8192 x 4088 filled by strings of 4093 pixels
//                               after a code beyond the table, so that every string is rebuilt
//                               from the table: the slowest decode the fuzz builds' budgets allow
//   code-stream-long-strings.bin  not a GIF: a bare code stream (DecodeAsCodeStream's shape
//                               bytes first) whose strings grow past 16 pixels within rows of 64
//   code-stream-table-full.bin  not a GIF: a bare code stream of single pixels until code 4095
//                               is defined, then 12-bit codes with the table full, a clear code
//                               and the end code
//
// Found by the fuzzer:
//   restore-previous-outside.gif  "restore to previous" on an image with no area on the screen
//   huge-screen-one-pixel.gif     139 bytes: an 8224 x 8192 logical screen and one tiny
//                                 image; composing touches about 400 MB (LoadGif over 1 s
//                                 under ASan)
//   huge-screen-two-pixels.gif    62 bytes: an 8289 x 8192 screen and two 1 x 1 images, the
//                                 same through OpenVorlin
//   far-apart-frames-wide-boxes.gif  30 KB: 298 small frames far apart on a 14648 x 609 screen;
//                                 each stored frame is the box joining it with the previous
//                                 disposal area, 492 MB in all (LoadGif over 1 s under ASan)
//   transparent-image-outside-screen.gif  a transparent image wholly outside the screen: its
//                                 empty painted area was checked for transparent pixels at
//                                 offsets before the image's first row (pointer overflow)
//   many-large-images-on-the-decode-pool.gif  64 KB: 73 images of 350 x 189 on a 64 x 64
//                                 screen, most of them damaged streams, decoded side by side
//                                 on the pool (fuzz_reader over 1 s under ASan while the
//                                 decoder's comparisons were traced from every thread)
//   views-last-image-cut-off-plays-beyond-frame-count.gif  115 bytes: two images, the second
//                                 cut off inside its data by the end of the file; a view shows
//                                 what arrived of it as frame 1, which the probe's frame_count
//                                 (1: complete images only) leaves out (fuzz_views took that
//                                 on_frame index for one out of range)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/GifFuzzInput.h"
#if VORLIN_FUZZ_OPEN
#include "../fuzz/DecoderInput.h"
#include "../fuzz/OpenInput.h"
#include "../fuzz/ViewsInput.h"
#endif
#include "support/GifEncoder.h"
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
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        vorlin::fuzz::ReadAndDecode(bytes.data(), bytes.size(), path.c_str());
        vorlin::fuzz::LoadScaleAndDraw(bytes.data(), bytes.size());
#if VORLIN_FUZZ_OPEN
        vorlin::fuzz::OpenPlayAndClose(path.c_str(), bytes.data(), bytes.size());
        vorlin::fuzz::PullTwoPlays(bytes.data(), bytes.size());
        vorlin::fuzz::PlayViewsAndClose(bytes.data(), bytes.size());
#endif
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

// The entry functions reach what they test on a good file: a two-frame animation followed by
// the bytes that choose scale size, rectangle and surface (the reader ignores bytes after the
// trailer). Guards against a harness that refuses everything and so fuzzes nothing.
TEST(FuzzRegression, EntryFunctionsReachTheirTargets) {
    vorlin::test::GifFile file;
    file.width = 8;
    file.height = 4;
    file.globalPalette = {{255, 0, 0}, {0, 0, 255}};
    for (std::uint8_t index : {0, 1}) {
        vorlin::test::GifFrame frame;
        frame.width = 8;
        frame.height = 4;
        frame.indices.assign(32, index);
        frame.delayCentiseconds = 1;
        file.frames.push_back(frame);
    }
    const vorlin::test::Bytes gif = vorlin::test::EncodeGif(file);
    struct Case {
        const char* what;
        std::uint8_t tail[4];  // scale: bytes 0-3; OpenVorlin: bytes 1-3
        bool wantOpened;
    };
    const Case cases[] = {
        {"16 x 8 rectangle, BGRX", {0x01, 16, 8, 0x01}, true},
        {"3 x 5 rectangle at 7, 7, BGR24, padded rows", {0x00, 3, 5, 0x7F}, true},
        {"empty rectangle, RGBX", {0xFF, 0, 0, 0x02}, true},
        {"no pixel format", {0x02, 16, 8, 0x00}, false},
        {"negative width", {0x03, 0xF0, 8, 0x01}, false},
    };
    for (const Case& c : cases) {
        vorlin::test::Bytes bytes = gif;
        bytes.insert(bytes.end(), c.tail, c.tail + 4);
        const std::string path = vorlin::test::WriteTempFile("entry.gif", bytes);
        const std::int32_t read =
            vorlin::fuzz::ReadAndDecode(bytes.data(), bytes.size(), path.c_str());
        EXPECT_EQ(read, 2) << c.what << ": ReadAndDecode: have " << read << ", want 2";
        const std::int32_t drawn = vorlin::fuzz::LoadScaleAndDraw(bytes.data(), bytes.size());
        EXPECT_EQ(drawn, 2) << c.what << ": LoadScaleAndDraw: have " << drawn << ", want 2";
#if VORLIN_FUZZ_OPEN
        const bool opened =
            vorlin::fuzz::OpenPlayAndClose(path.c_str(), bytes.data(), bytes.size());
        EXPECT_EQ(opened, c.wantOpened)
            << c.what << ": OpenPlayAndClose: have " << opened << ", want " << c.wantOpened;
#endif
    }
#if VORLIN_FUZZ_OPEN
    // Views: the plain plan of a file alone opens its view twice (at first and again after its
    // callback closed it); choice bytes before the file open three views that start paused.
    EXPECT_EQ(vorlin::fuzz::PlayViewsAndClose(gif.data(), gif.size()), 2);
    const std::uint8_t choices[] = {2,    0,    0, 0x10, 0,    8,    8, 0x1B, 0x02, 16,   0, 0x34,
                                    0x0B, 0x13, 1, 0x24, 0x55, 0x11, 0, 0x06, 0,    0x17, 0};
    vorlin::test::Bytes input(sizeof choices + gif.size());
    std::copy(std::begin(choices), std::end(choices), input.begin());
    std::copy(gif.begin(), gif.end(), input.begin() + sizeof choices);
    EXPECT_EQ(vorlin::fuzz::PlayViewsAndClose(input.data(), input.size()), 3);
#endif
}

}  // namespace
