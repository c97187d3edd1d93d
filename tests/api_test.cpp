// The host API of vorlin.h through the shared library: every call's errors in one table, the
// probe's values on small files, the decoder's pictures against LoadGif + Scale + the painter,
// and its alpha against the compositing rules worked out pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "support/GifEncoder.h"
#include "support/ViewPictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vorlin.h"

namespace {

using vorlin::test::Bytes;
using vorlin::test::EncodeGif;
using vorlin::test::GifBuilder;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Rgb;
using vorlin::test::ViewPictures;

// Entries 0 to 3 are black, red, green and blue. The images below use these indices, and index 0
// doubles as the transparent one where an image declares it.
const std::vector<Rgb> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Three frames over a 6 x 4 screen: a full one, a patch with a transparent pixel kept by
// disposal 3 (restored), a patch cleared by disposal 2; delays 0, 5 and 20 centiseconds.
GifFile Animation() {
    // The first image covers all 24 pixels of the screen, so later images only replace pixels that
    // are already painted. The clearing by the last image comes after its own picture, and no
    // picture follows it before a rewind, so none of the three pictures has a bare pixel.
    GifFile file{.width = 6, .height = 4, .globalPalette = kPalette, .backgroundIndex = 2};
    file.frames.push_back(
        {.width = 6, .height = 4, .indices = Bytes(24, 1), .delayCentiseconds = 0, .disposal = 1});
    // The patch covers columns 1 to 3 of rows 1 and 2. Its second index is the transparent one, so
    // the red of the first image shows through at column 2, row 1. Disposal 3 then puts red back
    // under the whole patch before the last image is drawn.
    file.frames.push_back({.left = 1,
                           .top = 1,
                           .width = 3,
                           .height = 2,
                           .indices = {3, 0, 3, 2, 3, 2},
                           .delayCentiseconds = 5,
                           .disposal = 3,
                           .transparentIndex = 0});
    file.frames.push_back({.left = 3,
                           .top = 0,
                           .width = 3,
                           .height = 3,
                           .indices = {2, 2, 2, 3, 3, 3, 2, 2, 2},
                           .delayCentiseconds = 20,
                           .disposal = 2});
    return file;
}

// A file whose first image leaves part of the screen unpainted, with a transparent pixel, and a
// disposal 2 that clears an area before the last image.
GifFile Holes() {
    // The first image paints columns 1 to 3 of rows 0 and 1 except column 2 of row 0, and its
    // disposal clears them again. The second picture therefore has just columns 0 and 1 of row 2
    // painted, and after the restore the third has just columns 3 and 4 of rows 1 and 2.
    GifFile file{.width = 5, .height = 3, .globalPalette = kPalette};
    file.frames.push_back({.left = 1,
                           .top = 0,
                           .width = 3,
                           .height = 2,
                           .indices = {1, 0, 1, 1, 1, 1},
                           .disposal = 2,
                           .transparentIndex = 0});
    file.frames.push_back(
        {.left = 0, .top = 2, .width = 2, .height = 1, .indices = {3, 3}, .disposal = 3});
    file.frames.push_back({.left = 3, .top = 1, .width = 2, .height = 2, .indices = {2, 2, 2, 2}});
    return file;
}

// The caller has to fill in struct_size before a call, because a size below that of VorlinInfo is
// refused with VORLIN_ERROR_ARGUMENT. The other fields start at zero.
VorlinInfo EmptyInfo() {
    VorlinInfo info{};
    info.struct_size = sizeof info;
    return info;
}

TEST(ApiTest, EveryCallAnswersItsErrors) {
    const Bytes gif = EncodeGif(Animation());
    const std::string path = vorlin::test::WriteTempFile("api-animation.gif", gif);
    // The name ends in .gif but the content has no GIF signature, so the expected
    // VORLIN_ERROR_NOT_GIF has to come from the bytes and not from the extension.
    const std::string text = vorlin::test::WriteTempFile("api-text.gif", {'P', 'N', 'G', '!'});
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string missing = path + ".missing";
    // A valid header followed directly by the trailer is a GIF without an image, which is told
    // apart from a file that is no GIF: it gives VORLIN_ERROR_NO_FRAME.
    const Bytes screenOnly = GifBuilder().Header(4, 4, kPalette).Trailer().bytes();
    // One tiny image on the largest screen: its composite alone is far over the budget.
    GifFile huge{.width = 65535, .height = 65535, .globalPalette = kPalette};
    // The single pixel keeps the encoded file tiny while the screen it declares has 65535 * 65535
    // pixels, over four thousand million. The refusal thus depends on the declared size, not on
    // the length of the file.
    huge.frames.push_back({.width = 1, .height = 1, .indices = {1}});
    const Bytes hugeGif = EncodeGif(huge);

    // One byte less than the struct is enough to be refused. The same value serves
    // vorlin_decoder_info further down.
    VorlinInfo small = EmptyInfo();
    small.struct_size = sizeof(VorlinInfo) - 1;
    struct ProbeCase {
        std::string name;
        int32_t have;
        int32_t want;
    };
    VorlinInfo info = EmptyInfo();
    // The calls run while the array is initialised, from top to bottom, and the loop below only
    // compares stored results. They share one info, which is harmless because only the statuses
    // are checked. Null data is an argument error with a size of 5, but with a size of 0 it counts
    // as an empty file and so is not a GIF.
    const ProbeCase probes[] = {
        {"memory", vorlin_probe_memory(gif.data(), gif.size(), &info), VORLIN_OK},
        {"file", vorlin_probe_file(path.c_str(), &info), VORLIN_OK},
        {"no info", vorlin_probe_memory(gif.data(), gif.size(), nullptr), VORLIN_ERROR_ARGUMENT},
        {"short info", vorlin_probe_memory(gif.data(), gif.size(), &small), VORLIN_ERROR_ARGUMENT},
        {"null data with a size", vorlin_probe_memory(nullptr, 5, &info), VORLIN_ERROR_ARGUMENT},
        {"nothing", vorlin_probe_memory(nullptr, 0, &info), VORLIN_ERROR_NOT_GIF},
        {"not a GIF", vorlin_probe_file(text.c_str(), &info), VORLIN_ERROR_NOT_GIF},
        {"screen only", vorlin_probe_memory(screenOnly.data(), screenOnly.size(), &info),
         VORLIN_ERROR_NO_FRAME},
        {"missing file", vorlin_probe_file(missing.c_str(), &info), VORLIN_ERROR_NOT_FOUND},
        {"folder", vorlin_probe_file(folder.c_str(), &info), VORLIN_ERROR_READ},
        {"no path", vorlin_probe_file(nullptr, &info), VORLIN_ERROR_ARGUMENT},
    };
    for (const ProbeCase& c : probes) {
        EXPECT_EQ(c.have, c.want) << c.name << ": " << vorlin_status_text(c.have);
    }

    struct OpenCase {
        std::string name;
        VorlinDecoderConfig config;
        int32_t want;
    };
    // The fields not set here stay zero: no memory source, no flags, and a width and height of 0,
    // which ask for the picture's own size. The config keeps the bare pointer, so the string
    // behind it must live until the open.
    const auto config = [&](const char* source, int32_t format) {
        VorlinDecoderConfig c{};
        c.struct_size = sizeof c;
        c.path = source;
        c.format = format;
        return c;
    };
    // The config points into the caller's bytes without copying them. Pass a named buffer that
    // outlives the open; a temporary would leave data dangling by the time the table is run.
    const auto memory = [&](const Bytes& bytes, int32_t format) {
        VorlinDecoderConfig c = config(nullptr, format);
        c.data = bytes.data();
        c.size = bytes.size();
        return c;
    };
    // A path and a memory block are each valid alone. Together they are refused rather than one
    // taking precedence, and a config with neither is refused as well.
    VorlinDecoderConfig both = config(path.c_str(), VORLIN_FORMAT_BGRX32);
    both.data = gif.data();
    both.size = gif.size();
    VorlinDecoderConfig shortConfig = config(path.c_str(), VORLIN_FORMAT_BGRX32);
    shortConfig.struct_size -= 1;
    VorlinDecoderConfig negative = config(path.c_str(), VORLIN_FORMAT_BGRX32);
    negative.height = -1;
    // An unknown flag bit must be an error, so that a caller asking for something the library does
    // not know finds out instead of having it ignored.
    VorlinDecoderConfig flags = config(path.c_str(), VORLIN_FORMAT_BGRX32);
    flags.flags = 2;
    VorlinDecoderConfig thin = config(path.c_str(), VORLIN_FORMAT_BGRX32);
    thin.height = 1;  // 1 high keeps the aspect ratio: 6 * 1/4 truncates to 1 wide
    thin.width = 0;
    VorlinDecoderConfig flat = config(path.c_str(), VORLIN_FORMAT_BGRX32);
    flat.width = 1;  // 1 wide keeps the aspect ratio: 4 * 1/6 truncates to 0 rows
    // Unlike the probes, these rows hold just the configs, and the loop makes the calls. The rows
    // for bad sources pass a valid format and size, so the status they expect can come only from
    // the source itself.
    const OpenCase opens[] = {
        {"a path", config(path.c_str(), VORLIN_FORMAT_BGRX32), VORLIN_OK},
        {"memory", memory(gif, VORLIN_FORMAT_RGBA32), VORLIN_OK},
        {"one side given", thin, VORLIN_OK},
        {"both sources", both, VORLIN_ERROR_ARGUMENT},
        {"no source", config(nullptr, VORLIN_FORMAT_BGRX32), VORLIN_ERROR_ARGUMENT},
        {"short config", shortConfig, VORLIN_ERROR_ARGUMENT},
        {"negative size", negative, VORLIN_ERROR_ARGUMENT},
        {"no rows left", flat, VORLIN_ERROR_ARGUMENT},
        {"unknown flag", flags, VORLIN_ERROR_ARGUMENT},
        {"format 0", config(path.c_str(), 0), VORLIN_ERROR_ARGUMENT},
        {"format 6", config(path.c_str(), 6), VORLIN_ERROR_ARGUMENT},
        {"missing file", config(missing.c_str(), 1), VORLIN_ERROR_NOT_FOUND},
        {"folder", config(folder.c_str(), 1), VORLIN_ERROR_READ},
        {"not a GIF", config(text.c_str(), 1), VORLIN_ERROR_NOT_GIF},
        {"no frame", memory(screenOnly, 1), VORLIN_ERROR_NO_FRAME},
        {"over the budget", memory(hugeGif, 1), VORLIN_ERROR_BUDGET},
    };
    for (const OpenCase& c : opens) {
        // The pointer starts as a non-null value that is not a decoder. If a failed open left it
        // untouched, the check below would report it; starting from null would hide that.
        VorlinDecoder* decoder = reinterpret_cast<VorlinDecoder*>(&info);  // must become NULL
        const int32_t have = vorlin_decoder_open(&c.config, &decoder);
        EXPECT_EQ(have, c.want) << c.name << ": " << vorlin_status_text(have);
        EXPECT_EQ(decoder != nullptr, c.want == VORLIN_OK) << c.name;
        // Closing runs for the failed rows too, which relies on a failed open having stored null
        // and on close accepting null.
        vorlin_decoder_close(decoder);
    }
    EXPECT_EQ(vorlin_decoder_open(nullptr, nullptr), VORLIN_ERROR_ARGUMENT);
    vorlin_decoder_close(nullptr);

    // The calls on an open decoder.
    const VorlinDecoderConfig good = config(path.c_str(), VORLIN_FORMAT_BGR24);
    VorlinDecoder* decoder = nullptr;
    ASSERT_EQ(vorlin_decoder_open(&good, &decoder), VORLIN_OK);
    // A BGR24 row of this picture takes 6 * 3 = 18 bytes, so a stride of 18 is the smallest
    // accepted and 17 is one short. The buffer has room for 4 rows at 20, the widest stride used
    // below.
    std::vector<std::uint8_t> pixels(4 * 20);
    VorlinFrame frame{};
    frame.struct_size = sizeof frame;
    VorlinFrame shortFrame = frame;
    shortFrame.struct_size -= 1;
    // The order of the rows matters, because the calls run in sequence on one decoder while the
    // array is initialised. The refused calls come before the first picture, and three pictures
    // must still follow before VORLIN_END, which shows that a refused call does not consume a
    // frame.
    struct CallCase {
        std::string name;
        int32_t have;
        int32_t want;
    } calls[] = {
        {"info", vorlin_decoder_info(decoder, &info), VORLIN_OK},
        {"info of none", vorlin_decoder_info(nullptr, &info), VORLIN_ERROR_ARGUMENT},
        {"short info", vorlin_decoder_info(decoder, &small), VORLIN_ERROR_ARGUMENT},
        {"no pixels", vorlin_decoder_next(decoder, nullptr, 18, &frame), VORLIN_ERROR_ARGUMENT},
        {"short stride", vorlin_decoder_next(decoder, pixels.data(), 17, &frame),
         VORLIN_ERROR_ARGUMENT},
        {"no frame", vorlin_decoder_next(decoder, pixels.data(), 18, nullptr),
         VORLIN_ERROR_ARGUMENT},
        {"short frame", vorlin_decoder_next(decoder, pixels.data(), 18, &shortFrame),
         VORLIN_ERROR_ARGUMENT},
        {"next of none", vorlin_decoder_next(nullptr, pixels.data(), 18, &frame),
         VORLIN_ERROR_ARGUMENT},
        {"rewind of none", vorlin_decoder_rewind(nullptr), VORLIN_ERROR_ARGUMENT},
        {"frame 0", vorlin_decoder_next(decoder, pixels.data(), 18, &frame), VORLIN_OK},
        {"frame 1", vorlin_decoder_next(decoder, pixels.data(), 20, &frame), VORLIN_OK},
        {"frame 2", vorlin_decoder_next(decoder, pixels.data(), 18, &frame), VORLIN_OK},
        {"the end", vorlin_decoder_next(decoder, pixels.data(), 18, &frame), VORLIN_END},
        {"still the end", vorlin_decoder_next(decoder, pixels.data(), 18, &frame), VORLIN_END},
        {"rewind", vorlin_decoder_rewind(decoder), VORLIN_OK},
        {"frame 0 again", vorlin_decoder_next(decoder, pixels.data(), 18, &frame), VORLIN_OK},
    };
    for (const CallCase& c : calls) {
        EXPECT_EQ(c.have, c.want) << c.name << ": " << vorlin_status_text(c.have);
    }
    // Successive calls wrote to the same frame struct, so it now describes the last one, the first
    // picture after the rewind.
    EXPECT_EQ(frame.index, 0);
    EXPECT_EQ(frame.right, 6);  // the whole picture after a rewind
    EXPECT_EQ(frame.bottom, 4);
    vorlin_decoder_close(decoder);

    // A sentence for every status, and one for unknown codes.
    std::set<std::string> texts;
    // The loop takes the status codes as one unbroken range. The null check has to stop the test,
    // since building a std::string from null is undefined. Equal texts collapse in the set, so two
    // codes sharing a sentence would make the count fall short; a new status with its own text
    // changes the expected 10.
    for (int32_t status = VORLIN_OK; status <= VORLIN_ERROR_IN_CALLBACK; ++status) {
        ASSERT_NE(vorlin_status_text(status), nullptr);
        texts.insert(vorlin_status_text(status));
    }
    EXPECT_EQ(texts.size(), 10u);
    // Codes outside the range share one fallback sentence, and it must differ from the sentence of
    // every known status.
    EXPECT_EQ(texts.count(vorlin_status_text(-1)), 0u);
    EXPECT_STREQ(vorlin_status_text(-1), vorlin_status_text(1000));
}

TEST(ApiTest, ProbeReadsTheBlockStructure) {
    // The builder is taken by value and returned, so the same header can be extended in several
    // ways. The first image has a delay of 0 and later ones 7 centiseconds. No trailer is written
    // here, which lets a case add more blocks or cut the bytes first.
    const auto withImages = [](GifBuilder builder, int images) {
        for (int i = 0; i < images; ++i) {
            builder.GraphicControl(0, i == 0 ? 0 : 7, 0)
                .ImageDescriptor(0, 0, 2, 2)
                .ImageData(2, vorlin::test::EncodeLzw({1, 1, 1, 1}, {}));
        }
        return builder;
    };
    const auto header = [] { return GifBuilder().Header(2, 2, kPalette); };
    const Bytes animation = EncodeGif(Animation());
    // The last image cut off inside its data: not counted.
    Bytes cut = withImages(header(), 2).bytes();
    // With no trailer the file ends in the second image's data, so dropping 3 bytes leaves that
    // image without its end. The probe still succeeds with the first image alone: one frame and
    // 100 ms, without the second one's 70.
    cut.resize(cut.size() - 3);
    struct Case {
        std::string name;
        Bytes bytes;
        // The initialisers follow the field order struct_size, width, height, frame_count, plays,
        // transparent, duration_ms; struct_size is not compared. A delay of 0 counts as 100 ms, so
        // delays 0 and 7 give 100 + 70. A loop count n means n + 1 plays, so 4 gives 5 and the
        // extension bytes 2, 0 give 3. A count of 0 gives plays 0, for ever, and no loop block
        // gives 1.
        VorlinInfo want;
    } cases[] = {
        {"no loop extension",
         withImages(header(), 2).Trailer().bytes(),
         {0, 2, 2, 2, 1, 0, 100 + 70}},
        {"loop for ever",
         withImages(header().NetscapeLoop(0), 2).Trailer().bytes(),
         {0, 2, 2, 2, 0, 0, 170}},
        {"loop 4 times",
         withImages(header().NetscapeLoop(4), 1).Trailer().bytes(),
         {0, 2, 2, 1, 5, 0, 100}},
        {"the last loop block wins",
         withImages(header().NetscapeLoop(4), 1)
             .Extension(0xFF, {Bytes{'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'},
                               Bytes{1, 2, 0}})
             .Trailer()
             .bytes(),
         {0, 2, 2, 1, 3, 0, 100}},
        {"a cut image", cut, {0, 2, 2, 1, 1, 0, 100}},
        {"delays, restore and a transparent index", animation, {0, 6, 4, 3, 1, 1, 100 + 50 + 200}},
        {"holes", EncodeGif(Holes()), {0, 5, 3, 3, 1, 1, 300}},
    };
    for (const Case& c : cases) {
        // A fresh struct for each case keeps a field the probe failed to write from passing with
        // the value of the case before.
        VorlinInfo have = EmptyInfo();
        ASSERT_EQ(vorlin_probe_memory(c.bytes.data(), c.bytes.size(), &have), VORLIN_OK) << c.name;
        EXPECT_EQ(have.width, c.want.width) << c.name;
        EXPECT_EQ(have.height, c.want.height) << c.name;
        EXPECT_EQ(have.frame_count, c.want.frame_count) << c.name;
        EXPECT_EQ(have.plays, c.want.plays) << c.name;
        EXPECT_EQ(have.transparent, c.want.transparent) << c.name;
        EXPECT_EQ(have.duration_ms, c.want.duration_ms) << c.name;
    }
    // One opaque image covering the screen: no pixel can be left transparent.
    GifFile opaque{.width = 2, .height = 1, .globalPalette = kPalette};
    // Disposal 2 on its own does not make a file transparent: this image is cleared only after it
    // has been shown, and no other image follows to reveal the cleared area.
    opaque.frames.push_back({.width = 2, .height = 1, .indices = {1, 2}, .disposal = 2});
    const Bytes opaqueGif = EncodeGif(opaque);
    VorlinInfo info = EmptyInfo();
    ASSERT_EQ(vorlin_probe_memory(opaqueGif.data(), opaqueGif.size(), &info), VORLIN_OK);
    EXPECT_EQ(info.transparent, 0);
    // A struct of a later, larger version: the fields the library knows are written, the rest
    // left as they were.
    struct Later {
        // The known struct comes first, so its address is also that of the larger one, and
        // struct_size covers both. The caller's size must come back unchanged, and the marker in
        // extra shows whether the library wrote past the fields it knows.
        VorlinInfo info;
        std::uint32_t extra;
    } later{};
    later.info.struct_size = sizeof later;
    later.extra = 0xABCD;
    ASSERT_EQ(vorlin_probe_memory(opaqueGif.data(), opaqueGif.size(), &later.info), VORLIN_OK);
    EXPECT_EQ(later.info.width, 2);
    EXPECT_EQ(later.info.struct_size, sizeof later);
    EXPECT_EQ(later.extra, 0xABCDu);
}

#if !defined(_WIN32)
TEST(ApiTest, APathIsReadOnceSoPipesWork) {
    // A pipe delivers its bytes once and cannot be rewound. Checking the signature with one read
    // of the path and loading the file with another would find the pipe drained the second time.
    const Bytes gif = EncodeGif(Animation());
    for (const bool decode : {false, true}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Nothing reads yet, so the write has to fit in the pipe's own buffer, or the test would
        // block here. This small animation does; a much larger file would need a writer on another
        // thread.
        ASSERT_EQ(::write(ends[1], gif.data(), gif.size()), static_cast<ssize_t>(gif.size()));
        ::close(ends[1]);
        // The path names the read end of the pipe. The write end has been closed just before,
        // since a reader of the whole file would otherwise wait for more bytes and never reach the
        // end.
        const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
        if (decode) {
            VorlinDecoderConfig config{};
            config.struct_size = sizeof config;
            config.path = path.c_str();
            config.format = VORLIN_FORMAT_BGR24;
            VorlinDecoder* decoder = nullptr;
            ASSERT_EQ(vorlin_decoder_open(&config, &decoder), VORLIN_OK);
            std::vector<std::uint8_t> pixels(18 * 4);
            int frames = 0;
            VorlinFrame frame{};
            frame.struct_size = sizeof frame;
            // The loop stops at the end and equally at an error, so the count of 3 afterwards is
            // what proves that the whole animation was decoded.
            while (vorlin_decoder_next(decoder, pixels.data(), 18, &frame) == VORLIN_OK) {
                ++frames;
            }
            EXPECT_EQ(frames, 3);
            vorlin_decoder_close(decoder);
        } else {
            VorlinInfo info = EmptyInfo();
            ASSERT_EQ(vorlin_probe_file(path.c_str(), &info), VORLIN_OK);
            EXPECT_EQ(info.frame_count, 3);
        }
        ::close(ends[0]);
    }
}
#endif

#if defined(__linux__)
// Linux lists each thread of the process as one entry of this folder, so the count includes the
// calling thread.
int Threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(ApiTest, ADecoderStartsNoThread) {
    // Images large enough for the reader to hand them to its pool, were it asked to read ahead.
    GifFile file{.width = 640, .height = 480, .globalPalette = kPalette};
    for (int i = 0; i < 4; ++i) {
        file.frames.push_back({.width = 640,
                               .height = 480,
                               .indices = Bytes(640 * 480, static_cast<std::uint8_t>(i % 4))});
    }
    const Bytes gif = EncodeGif(file);
    // The count is taken before the decoder exists and compared as an upper limit, not for
    // equality, because a thread left over from earlier work may end while the test runs.
    const int before = Threads();
    VorlinDecoderConfig config{};
    config.struct_size = sizeof config;
    config.data = gif.data();
    config.size = gif.size();
    // The source is borrowed, so gif has to stay unchanged and alive until the decoder is closed.
    config.flags = VORLIN_SOURCE_BORROW;
    config.format = VORLIN_FORMAT_BGRA32;
    VorlinDecoder* decoder = nullptr;
    ASSERT_EQ(vorlin_decoder_open(&config, &decoder), VORLIN_OK);
    std::vector<std::uint8_t> pixels(640 * 480 * 4);
    VorlinFrame frame{};
    frame.struct_size = sizeof frame;
    int frames = 0;
    while (vorlin_decoder_next(decoder, pixels.data(), 640 * 4, &frame) == VORLIN_OK) {
        // The check sits inside the loop because a helper thread could be started by any picture
        // and be gone again once the decoder is closed.
        EXPECT_LE(Threads(), before) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    vorlin_decoder_close(decoder);
}
#endif

TEST(ApiTest, DecodersShareTheProcessBudget) {
    // A 8192 x 8192 screen that a first image claims whole (its data cut off after one pixel),
    // then a 1 x 1 image: each decoder needs the composite with every tile painted, 193 MiB. Shown
    // at 2048 x 1024 a decoder may hold 512 MiB of frames, as much as the process; the memory
    // itself comes only with the first picture, which is never asked for here.
    GifFile file{.width = 8192, .height = 8192, .globalPalette = kPalette};
    file.frames.push_back({.width = 8192, .height = 8192, .indices = {1}});
    file.frames.push_back({.width = 1, .height = 1, .indices = {1}});
    const Bytes gif = EncodeGif(file);
    VorlinDecoderConfig config{};
    config.struct_size = sizeof config;
    config.data = gif.data();
    config.size = gif.size();
    config.format = VORLIN_FORMAT_BGR24;
    // Shown at 8 x 8, a file this small may hold only 128 MiB of frames.
    config.width = 8;
    config.height = 8;
    // This open must fail, and it leaves no decoder to close. The config is then reused with the
    // larger output size, and nothing else in it changes.
    VorlinDecoder* small = nullptr;
    EXPECT_EQ(vorlin_decoder_open(&config, &small), VORLIN_ERROR_BUDGET);
    config.width = 2048;
    config.height = 1024;
    // The steps depend on one another and run in order. Two decoders take 2 * 223 = 446 MiB and
    // fit; a third would make 669. After decoder 0 is closed, the same open of decoder 2 succeeds.
    // For a step that closes, want is not looked at.
    struct Step {
        int open;   // the decoder to open, or -1
        int close;  // the decoder to close, or -1
        int32_t want;
    } steps[] = {
        {0, -1, VORLIN_OK},           {1, -1, VORLIN_OK},
        {2, -1, VORLIN_ERROR_BUDGET},                      // 3 x 223 MiB would pass 512 MiB
        {-1, 0, VORLIN_OK},           {2, -1, VORLIN_OK},  // the closed decoder's share came back
        {-1, 1, VORLIN_OK},           {-1, 2, VORLIN_OK},
    };
    // A slot is null whenever it holds no open decoder: at the start, after a failed open and
    // after a close. The final loop can therefore close all the slots without closing one twice,
    // even if a step went wrong.
    VorlinDecoder* decoders[3] = {};
    for (const Step& step : steps) {
        if (step.open >= 0) {
            EXPECT_EQ(vorlin_decoder_open(&config, &decoders[step.open]), step.want)
                << "decoder " << step.open;
        } else {
            vorlin_decoder_close(decoders[step.close]);
            decoders[step.close] = nullptr;
        }
    }
    for (VorlinDecoder* decoder : decoders) {
        vorlin_decoder_close(decoder);
    }
}

struct Size {
    int32_t askedWidth, askedHeight;  // as the config gives them
    int32_t width, height;            // the output
};

TEST(ApiTest, DecoderPicturesEqualAViewsAtTheSameSize) {
    const Bytes gif = EncodeGif(Animation());
    // Two zeros ask for the file's own 6 x 4. With one zero that side follows the aspect ratio: 9
    // wide gives 4 * 9/6 = 6 rows, and 2 high gives 6 * 2/4 = 3 columns. The 17 x 5 entry
    // stretches the two sides by different factors.
    const Size sizes[] = {{0, 0, 6, 4},   {12, 8, 12, 8}, {3, 2, 3, 2},
                          {17, 5, 17, 5}, {9, 0, 9, 6},   {0, 2, 3, 2}};
    const int32_t formats[] = {VORLIN_FORMAT_BGRX32, VORLIN_FORMAT_RGBX32, VORLIN_FORMAT_BGR24};
    for (const Size& size : sizes) {
        // The reference pictures depend on the output size alone, so they are made once and
        // compared with every format, with a copied and a borrowed source, and in both plays.
        const std::vector<std::unique_ptr<vesk::TBitmap>> want =
            ViewPictures(gif, size.width, size.height);
        for (const int32_t format : formats) {
            for (const bool borrowed : {false, true}) {
                VorlinDecoderConfig config{};
                config.struct_size = sizeof config;
                config.data = gif.data();
                config.size = gif.size();
                config.flags = borrowed ? VORLIN_SOURCE_BORROW : 0;
                config.width = size.askedWidth;
                config.height = size.askedHeight;
                config.format = format;
                VorlinDecoder* decoder = nullptr;
                ASSERT_EQ(vorlin_decoder_open(&config, &decoder), VORLIN_OK);
                const int bytes = format == VORLIN_FORMAT_BGR24 ? 3 : 4;
                // The 5 extra bytes make the rows neither tightly packed nor, at most of these
                // sizes, a multiple of 4: 6 pixels of BGR24 give 23. A decoder that computed its
                // own row length would shift each row after the first.
                const int32_t stride = size.width * bytes + 5;
                std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * size.height);
                // Two plays: the second, after a rewind, gives the same pictures.
                for (int play = 0; play < 2; ++play) {
                    for (std::size_t i = 0; i < want.size(); ++i) {
                        VorlinFrame frame{};
                        frame.struct_size = sizeof frame;
                        ASSERT_EQ(vorlin_decoder_next(decoder, pixels.data(), stride, &frame),
                                  VORLIN_OK);
                        EXPECT_EQ(frame.index, static_cast<int32_t>(i));
                        int mismatches = 0;
                        for (int y = 0; y < size.height; ++y) {
                            const std::uint8_t* bgr = want[i]->ScanLine(y);
                            for (int x = 0; x < size.width; ++x) {
                                // The row offset uses the padded stride, the column offset the
                                // pixel size. Green is the middle byte in all three formats; blue
                                // and red swap places in RGBX32, while the reference rows are
                                // always blue, green, red.
                                const std::uint8_t* p = pixels.data() + y * stride + x * bytes;
                                const bool rgb = format == VORLIN_FORMAT_RGBX32;
                                const std::uint8_t b = rgb ? p[2] : p[0];
                                const std::uint8_t r = rgb ? p[0] : p[2];
                                // The comparison adds at most 1 per pixel, however many channels
                                // differ. In the 4-byte formats the unused byte must be 0xFF, so
                                // the pixels also read as opaque where a consumer takes it for
                                // alpha.
                                mismatches += b != bgr[3 * x] || p[1] != bgr[3 * x + 1] ||
                                              r != bgr[3 * x + 2] || (bytes == 4 && p[3] != 0xFF);
                            }
                        }
                        EXPECT_EQ(mismatches, 0) << size.width << "x" << size.height << " format "
                                                 << format << " frame " << i << " play " << play;
                    }
                    VorlinFrame frame{};
                    frame.struct_size = sizeof frame;
                    // Reaching the end right after the last reference picture shows that the
                    // decoder has no more frames than the reference, which the loop above alone
                    // would not notice.
                    EXPECT_EQ(vorlin_decoder_next(decoder, pixels.data(), stride, &frame),
                              VORLIN_END);
                    ASSERT_EQ(vorlin_decoder_rewind(decoder), VORLIN_OK);
                }
                vorlin_decoder_close(decoder);
            }
        }
    }
}

// Where a pixel of the logical screen has been painted after each frame, by the rules alone: an
// image paints its pixels but the transparent ones; disposal 2 clears its rectangle afterwards,
// disposal 3 restores what was there before it.
std::vector<std::vector<bool>> Coverage(const GifFile& file) {
    std::vector<bool> painted(static_cast<std::size_t>(file.width * file.height), false);
    std::vector<std::vector<bool>> after;
    for (const GifFrame& f : file.frames) {
        // The copy is taken before the image paints, since disposal 3 needs the state from before
        // it. It is made for each frame, so a restore never reaches further back than one image.
        const std::vector<bool> before = painted;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const int sx = f.left + x, sy = f.top + y;
                if (sx < file.width && sy < file.height &&
                    f.indices[static_cast<std::size_t>(y * f.width + x)] != f.transparentIndex) {
                    painted[static_cast<std::size_t>(sy * file.width + sx)] = true;
                }
            }
        }
        // The state is recorded between painting and disposal, because that is what the viewer
        // sees; disposal only affects what the next image is drawn over.
        after.push_back(painted);
        if (f.disposal == 2 || f.disposal == 3) {
            // Disposal works on the image's whole rectangle, transparent pixels included, cut off
            // at the right and bottom edges of the screen.
            for (int y = f.top; y < std::min(f.top + f.height, file.height); ++y) {
                for (int x = f.left; x < std::min(f.left + f.width, file.width); ++x) {
                    const auto k = static_cast<std::size_t>(y * file.width + x);
                    painted[k] = f.disposal == 2 ? false : before[k];
                }
            }
        }
    }
    return after;
}

TEST(ApiTest, AlphaIsZeroWhereNoImageHasPainted) {
    for (const GifFile& file : {Holes(), Animation()}) {
        const Bytes gif = EncodeGif(file);
        const std::vector<std::vector<bool>> coverage = Coverage(file);
        // The opaque pictures supply the expected colours of painted pixels. Where coverage says a
        // pixel is bare, their colour is not used.
        const std::vector<std::unique_ptr<vesk::TBitmap>> opaque =
            ViewPictures(gif, file.width, file.height);
        for (const int32_t format : {VORLIN_FORMAT_BGRA32, VORLIN_FORMAT_RGBA32}) {
            VorlinDecoderConfig config{};
            config.struct_size = sizeof config;
            config.data = gif.data();
            config.size = gif.size();
            config.format = format;
            VorlinDecoder* decoder = nullptr;
            ASSERT_EQ(vorlin_decoder_open(&config, &decoder), VORLIN_OK);
            const int32_t stride = file.width * 4;
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * file.height);
            for (std::size_t i = 0; i < coverage.size(); ++i) {
                VorlinFrame frame{};
                frame.struct_size = sizeof frame;
                ASSERT_EQ(vorlin_decoder_next(decoder, pixels.data(), stride, &frame), VORLIN_OK);
                // Each picture becomes a string with one character per pixel and a slash after
                // each row, so a failure prints as a small map. The first picture of Holes should
                // read .X.X./.XXX./...../ in both formats.
                std::string have, want;
                for (int y = 0; y < file.height; ++y) {
                    for (int x = 0; x < file.width; ++x) {
                        const std::uint8_t* p = pixels.data() + y * stride + x * 4;
                        const std::uint8_t* bgr = opaque[i]->ScanLine(y) + 3 * x;
                        const bool painted =
                            coverage[i][static_cast<std::size_t>(y * file.width + x)];
                        const bool rgb = format == VORLIN_FORMAT_RGBA32;
                        const bool colour = (rgb ? p[2] : p[0]) == bgr[0] && p[1] == bgr[1] &&
                                            (rgb ? p[0] : p[2]) == bgr[2];
                        // X needs full alpha and the right colour, so a painted black pixel is X
                        // and not bare. A dot needs all four bytes zero. The question mark matches
                        // neither expected character, so partial alpha, a wrong colour or colour
                        // left under zero alpha fails.
                        have += p[3] == 0xFF && colour                             ? 'X'
                                : p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 ? '.'
                                                                                   : '?';
                        want += painted ? 'X' : '.';
                    }
                    have += '/';
                    want += '/';
                }
                EXPECT_EQ(have, want) << "frame " << i << " format " << format;
            }
            vorlin_decoder_close(decoder);
        }
    }
}

}  // namespace
