// vorlin.hpp, the C++ owners of the host API's handles: they close what they hold when they go
// or are moved over, and pass the library's statuses through.
#include <gtest/gtest.h>

#include <vector>

#include "support/GifEncoder.h"
#include "vorlin.hpp"

namespace {

using vorlin::test::Bytes;
using vorlin::test::GifFile;

// Encodes a 4x2 GIF of two images: the first fills the screen with palette entry 1, red, as 4 * 2
// = 8 indices, and the second puts two pixels of entry 0, black, one column in from the left.
Bytes TwoFrames() {
    GifFile file{.width = 4, .height = 2, .globalPalette = {{0, 0, 0}, {255, 0, 0}}};
    file.frames.push_back(
        {.width = 4, .height = 2, .indices = Bytes(8, 1), .delayCentiseconds = 1});
    file.frames.push_back(
        {.left = 1, .width = 2, .height = 1, .indices = {0, 0}, .delayCentiseconds = 1});
    return vorlin::test::EncodeGif(file);
}

TEST(CppApiTest, OwnersCloseAndPassStatusesThrough) {
    const Bytes gif = TwoFrames();
    VorlinInfo info;
    ASSERT_TRUE(vorlin::Probe(gif.data(), gif.size(), info));
    EXPECT_EQ(info.frame_count, 2);
    const vorlin::Status missing = vorlin::Probe("/no/such/vorlin.gif", info);
    EXPECT_EQ(missing.code, VORLIN_ERROR_NOT_FOUND);
    EXPECT_STREQ(missing.Text(), vorlin_status_text(VORLIN_ERROR_NOT_FOUND));

    VorlinDecoderConfig decoderConfig = vorlin::DecoderConfig();
    decoderConfig.data = gif.data();
    decoderConfig.size = gif.size();
    decoderConfig.format = VORLIN_FORMAT_BGRX32;
    vorlin::Decoder first;
    ASSERT_TRUE(first.Open(decoderConfig));
    // The handle passes to decoder and first must report itself closed, so that just one owner is
    // left to close it.
    vorlin::Decoder decoder = std::move(first);
    EXPECT_FALSE(first.IsOpen());
    // 4 x 2 pixels of 4 bytes make 32 bytes, so each row takes the 16 bytes passed to Next as the
    // stride.
    std::vector<std::uint8_t> pixels(4 * 2 * 4);
    VorlinFrame frame;
    // The second round shows that Rewind works after VORLIN_END: both frames must come again, with
    // index 1 last, before the next end.
    for (int play = 0; play < 2; ++play) {
        EXPECT_TRUE(decoder.Next(pixels.data(), 16, frame));
        EXPECT_TRUE(decoder.Next(pixels.data(), 16, frame));
        EXPECT_EQ(frame.index, 1);
        EXPECT_EQ(decoder.Next(pixels.data(), 16, frame).code, VORLIN_END);
        EXPECT_TRUE(decoder.Rewind());
    }

    // 8 x 4 pixels of 4 bytes; a row is 8 * 4 = 32 bytes, and two 4-wide views fit side by side.
    std::vector<std::uint8_t> surfacePixels(8 * 4 * 4);
    VorlinSurface surface{surfacePixels.data(), 8,       4,       32,
                          VORLIN_FORMAT_BGRX32, nullptr, nullptr, nullptr};
    VorlinViewConfig viewConfig = vorlin::ViewConfig();
    viewConfig.surface = &surface;
    viewConfig.data = gif.data();
    viewConfig.size = gif.size();
    viewConfig.start_paused = 1;
    vorlin::View view;
    EXPECT_EQ(view.Redraw().code, VORLIN_ERROR_ARGUMENT);  // none held
    ASSERT_TRUE(view.Open(viewConfig));
    vorlin::View other;
    VorlinViewConfig besideConfig = viewConfig;  // views on one surface do not overlap
    besideConfig.left = 4;
    ASSERT_TRUE(other.Open(besideConfig));
    other = std::move(view);  // the view other held is closed
    EXPECT_FALSE(view.IsOpen());
    VorlinViewState state;
    ASSERT_TRUE(other.State(state));
    EXPECT_EQ(state.paused, 1);
    // Columns 4 to 7 were the area of the view closed by the move, so they must be free again for
    // this to succeed.
    EXPECT_TRUE(other.SetArea(4, 0, 4, 2));
    // The file has only frames 0 and 1, so 5 is out of range.
    EXPECT_EQ(other.Seek(5).code, VORLIN_ERROR_ARGUMENT);
    EXPECT_TRUE(other.Close());
    EXPECT_TRUE(other.Close());  // nothing held: nothing to close
}

}  // namespace
