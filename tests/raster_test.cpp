// The raster layer: bitmap layout, sizing, clipped drawing, nearest-neighbour stretching, deep
// copies, and the canvas that forwards to its target.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Pictures.h"
#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/PixelRows.h"

namespace {

using vesk::MakeColor;
using vesk::TBitmap;
using vesk::TColor;
using vesk::TPixelFormat;
using vesk::TRect;
using vorlin::test::Difference;
using vorlin::test::Paint;
using vorlin::test::Picture;
using vorlin::test::PictureOf;
using vorlin::test::PixelAt;
using vorlin::test::SetPixelAt;

// Checks the bitmap, its canvas and the pixel-row writers, mostly by working out the expected
// bytes independently and comparing. The fill, copy and stretch tests share one path: paint a
// small target with a known colour and marked row padding, make one drawing call, build the wanted
// picture pixel by pixel from the plain definition, then compare. The comparison yields text, and
// an empty string means equal. The two limits declared here serve as coordinates, rows and sizes,
// where careless 32-bit arithmetic would overflow. The row writers are tested on raw buffers
// instead, with guard bytes around the written row.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

constexpr TColor kRed = MakeColor(0xFF, 0, 0);
// No component is zero, so paper cannot be mistaken for the zero pixels of a freshly sized bitmap.
constexpr TColor kPaper = MakeColor(0x10, 0x20, 0x30);
// Differs from every byte of kRed and kPaper, so an overrun of a single byte in either colour
// changes it.
constexpr std::uint8_t kPadding = 0xAB;

// Serves failure messages and also the lines RecordingTarget stores. The canvas test compares
// those lines literally, so a change of format here must be repeated in its expected strings.
std::string RectName(const TRect& r) {
    return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
           std::to_string(r.Right) + ", " + std::to_string(r.Bottom) + ")";
}

// A width x height bitmap of one colour whose row padding bytes hold kPadding, so that a write
// past the end of a row shows.
void MakePaper(TBitmap& bitmap, int width, int height, TColor color = kPaper) {
    // The 24-bit format fixes a pixel at three bytes, which the padding loop below counts on.
    bitmap.SetPixelFormat(TPixelFormat::Bit24);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            SetPixelAt(bitmap, x, y, color);
        }
        // Padding starts at byte 3 * width. At width 5 the stride is 16, so only byte 15 is
        // marked; at width 4 the stride is exactly 12 and the loop does not run.
        for (std::size_t i = 3 * width; i < bitmap.Stride(); ++i) {
            bitmap.ScanLine(y)[i] = kPadding;
        }
    }
}

// Needs a bitmap whose padding MakePaper has marked. A width that is a multiple of four has no
// padding, and the answer is then true without reading a byte.
bool PaddingIntact(const TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (std::size_t i = 3 * bitmap.Width(); i < bitmap.Stride(); ++i) {
            if (bitmap.ScanLine(y)[i] != kPadding) {
                return false;
            }
        }
    }
    return true;
}

// A picture whose every pixel differs, so that any misplaced pixel shows.
Picture Distinct(int width, int height) {
    Picture picture(height, std::vector<TColor>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red carries the column and green the row. The cast wraps, so column 7 gives 281 and
            // is stored as 25, but multiples of 40 repeat modulo 256 only after 32 steps. Pictures
            // up to 32 x 32 therefore hold no colour twice.
            picture[y][x] = MakeColor(static_cast<std::uint8_t>(40 * x + 1),
                                      static_cast<std::uint8_t>(40 * y + 2), 0x77);
        }
    }
    return picture;
}

// Each expected stride is 3 * width rounded up to a multiple of four: width 5 needs 15 bytes and
// gets 16, width 7 needs 21 and gets 24, while width 4 needs exactly 12.
TEST(BitmapTest, RowsAreBlueGreenRedPaddedToFourBytes) {
    const struct {
        int width;
        std::size_t stride;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}};
    for (const auto& c : cases) {
        TBitmap bitmap;
        bitmap.SetSize(c.width, 3);
        EXPECT_EQ(bitmap.Stride(), c.stride) << "width " << c.width;
        // At width 0 the bitmap is empty and has no rows to ask for.
        if (c.width > 0) {
            EXPECT_EQ(bitmap.Bits(), bitmap.ScanLine(0)) << "width " << c.width;
            // The difference must be positive, which fixes the row order: row 0 comes first in
            // memory and each later row lies one stride further on.
            EXPECT_EQ(bitmap.ScanLine(2) - bitmap.ScanLine(1),
                      static_cast<std::ptrdiff_t>(c.stride))
                << "width " << c.width;
        }
    }

    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    bitmap.Canvas().SetBrushColor(MakeColor(0x11, 0x22, 0x33));
    // Right and bottom edges are exclusive, so this fills only pixel (1, 1), which is bytes 3 to 5
    // of row 1.
    bitmap.Canvas().FillRect(TRect{1, 1, 2, 2});
    const std::uint8_t* row = bitmap.ScanLine(1);
    EXPECT_EQ(row[3], 0x33) << "blue";
    EXPECT_EQ(row[4], 0x22) << "green";
    EXPECT_EQ(row[5], 0x11) << "red";
    // The OR is zero only if all three bytes are zero.
    EXPECT_EQ(row[0] | row[1] | row[2], 0) << "pixel (0, 1) untouched";
}

TEST(BitmapTest, ScanLineRefusesRowsOutside) {
    TBitmap bitmap;
    EXPECT_THROW(bitmap.ScanLine(0), std::out_of_range) << "empty bitmap";
    bitmap.SetSize(2, 3);
    // Going through a const reference uses what ScanLine offers for a const bitmap, so read access
    // is held to the same bounds.
    const TBitmap& constant = bitmap;
    // Rows -1 and 3 lie just outside the valid 0 to 2. The extremes would expose a check made only
    // after multiplying the row by the stride.
    for (const int y : {-1, 3, kMin, kMax}) {
        EXPECT_THROW(bitmap.ScanLine(y), std::out_of_range) << "row " << y;
        EXPECT_THROW(constant.ScanLine(y), std::out_of_range) << "row " << y << " (const)";
    }
    for (const int y : {0, 1, 2}) {
        EXPECT_NO_THROW(bitmap.ScanLine(y)) << "row " << y;
    }
}

TEST(BitmapTest, SizeChanges) {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Bits(), nullptr);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::Native);

    bitmap.SetPixelFormat(TPixelFormat::Bit24);
    bitmap.SetSize(3, 2);
    // Marks the last pixel. It is read back below to tell whether a size call kept the contents or
    // cleared them.
    SetPixelAt(bitmap, 2, 1, kRed);
    // Setting the size it already has keeps the pixels.
    bitmap.SetWidth(3);
    bitmap.SetHeight(2);
    bitmap.SetSize(3, 2);
    EXPECT_EQ(PixelAt(bitmap, 2, 1), kRed) << "same size again";

    // A new size starts with zero pixels and keeps the pixel format.
    bitmap.SetWidth(4);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 2);
    // Pixel (2, 1) still lies inside the 4 x 2 area, so reading zero shows that the contents were
    // cleared rather than cut off.
    EXPECT_EQ(PixelAt(bitmap, 2, 1), 0u) << "after a new width";
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::Bit24);

    // Each side is clamped to 0 on its own and the other is kept, so (-5, 2) gives 0 x 2. One zero
    // side is enough to make the bitmap empty with null bits. The cases reuse one bitmap, so the
    // first must also give up the 4 x 2 pixels.
    const struct {
        int width, height;
        int wantWidth, wantHeight;
    } cases[] = {{-5, 2, 0, 2}, {3, -1, 3, 0}, {kMin, kMin, 0, 0}, {5, 0, 5, 0}, {0, 5, 0, 5}};
    for (const auto& c : cases) {
        bitmap.SetSize(c.width, c.height);
        EXPECT_EQ(bitmap.Width(), c.wantWidth) << "SetSize(" << c.width << ", " << c.height << ")";
        EXPECT_EQ(bitmap.Height(), c.wantHeight)
            << "SetSize(" << c.width << ", " << c.height << ")";
        EXPECT_TRUE(bitmap.Empty());
        EXPECT_EQ(bitmap.Bits(), nullptr);
    }
}

TEST(BitmapTest, FailedAllocationLeavesBitmapAsItWas) {
    TBitmap bitmap;
    bitmap.SetSize(4, 4);
    SetPixelAt(bitmap, 3, 3, kRed);
    // The request comes to about 3 * 2^62 bytes, more than a signed 64-bit size can express. The
    // old pixels and dimensions must survive it, so neither may be given up before the new memory
    // is obtained.
    EXPECT_THROW(bitmap.SetSize(kMax, kMax), std::bad_alloc);
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Height(), 4);
    EXPECT_EQ(PixelAt(bitmap, 3, 3), kRed);
}

TEST(BitmapTest, FillRectClipsToTheBitmap) {
    // The bitmap is 5 x 3. Besides overlapping and covering rectangles, three only touch it from
    // outside: {5, 0, 7, 3} starts one column past the last, {0, 3, 5, 4} one row below, and {-3,
    // 0, 0, 3} ends at the exclusive edge 0. Empty, inverted and extreme ones follow; kMax - kMin
    // does not fit in 32 bits, so a width taken before clipping would overflow.
    const TRect cases[] = {
        {1, 1, 3, 2},
        {-2, -2, 2, 2},
        {3, 1, 9, 9},
        {0, 0, 5, 3},
        {-1, -1, 6, 4},
        {5, 0, 7, 3},
        {0, 3, 5, 4},
        {-3, 0, 0, 3},
        {2, 0, 2, 3},
        {4, 2, 1, 0},
        {kMin, kMin, kMax, kMax},
        {kMax, kMax, kMin, kMin},
        {kMin, 1, 1, 2},
    };
    for (const TRect& rect : cases) {
        TBitmap bitmap;
        MakePaper(bitmap, 5, 3);
        bitmap.FillRect(rect, kRed);
        Picture want(3, std::vector<TColor>(5, kPaper));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Using comparisons alone, the expectation cannot overflow, and it handles empty
                // and inverted rectangles without a special case.
                if (rect.Left <= x && x < rect.Right && rect.Top <= y && y < rect.Bottom) {
                    want[y][x] = kRed;
                }
            }
        }
        EXPECT_EQ(Difference(PictureOf(bitmap), want), "") << "rect " << RectName(rect);
        EXPECT_TRUE(PaddingIntact(bitmap)) << "rect " << RectName(rect);
    }
}

TEST(BitmapTest, DrawCopiesOpaquelyAndClips) {
    // The source holds black, which an opaque copy must copy like any other colour.
    Picture sourcePicture = Distinct(2, 3);
    sourcePicture[1][0] = 0;
    TBitmap source;
    Paint(source, sourcePicture);

    // The source is 2 x 3 and the target 4 x 4. At (3, 2) only source column 0 with rows 0 and 1
    // remains visible. At kMax - 1 the source's right edge would be kMax + 1, so adding the size
    // to the position in 32 bits overflows.
    const struct {
        int x, y;
    } cases[] = {{1, 0},  {0, 1},  {-1, -1},  {3, 2},    {4, 0},       {0, 4},
                 {-2, 0}, {0, -3}, {kMax, 0}, {0, kMax}, {kMin, kMin}, {kMax - 1, kMax - 1}};
    for (const auto& c : cases) {
        TBitmap target;
        MakePaper(target, 4, 4);
        target.Canvas().Draw(c.x, c.y, source);
        Picture want(4, std::vector<TColor>(4, kPaper));
        for (std::int64_t y = 0; y < 4; ++y) {
            for (std::int64_t x = 0; x < 4; ++x) {
                // Must be 64-bit: with c.x at kMin, x - c.x is at least 2^31, one more than an
                // int32 can hold.
                const std::int64_t i = x - c.x;
                const std::int64_t j = y - c.y;
                if (0 <= i && i < 2 && 0 <= j && j < 3) {
                    want[y][x] = sourcePicture[j][i];
                }
            }
        }
        EXPECT_EQ(Difference(PictureOf(target), want), "") << "at (" << c.x << ", " << c.y << ")";
        EXPECT_TRUE(PaddingIntact(target)) << "at (" << c.x << ", " << c.y << ")";
    }

    TBitmap target;
    MakePaper(target, 2, 2);
    TBitmap empty;
    // Called on the bitmap directly, whereas the cases above go through its canvas.
    target.Draw(0, 0, empty);
    EXPECT_EQ(Difference(PictureOf(target), Picture(2, std::vector<TColor>(2, kPaper))), "")
        << "an empty bitmap draws nothing";
}

// Nearest-neighbour sampling: target pixel (x, y) of the rectangle shows source pixel
// (floor((x - Left) * sourceWidth / width), floor((y - Top) * sourceHeight / height)).
TEST(BitmapTest, StretchDrawSamplesNearestNeighbour) {
    const Picture sourcePicture = Distinct(3, 2);
    TBitmap source;
    Paint(source, sourcePicture);

    const TRect cases[] = {
        {0, 0, 3, 2},    // same size
        {0, 0, 6, 4},    // every row and column twice
        {0, 0, 7, 5},    // uneven repetition
        {0, 0, 2, 1},    // rows and columns dropped
        {1, 1, 4, 3},    // offset
        {-2, -1, 5, 3},  // partly outside: sampling stays relative to the rectangle
        {4, 2, 9, 9},       {2, 0, 2, 3},  // empty
        {3, 0, 1, 2},                      // inverted
        {0, 0, kMax, kMax}, {kMin, kMin, kMax, kMax},
        {kMin, 0, 3, 2},
    };
    for (const TRect& rect : cases) {
        TBitmap target;
        MakePaper(target, 6, 4);
        target.Canvas().StretchDraw(rect, source);
        Picture want(4, std::vector<TColor>(6, kPaper));
        // For the rectangle from kMin to kMax the width is 4294967295, and the products below are
        // larger still, hence 64-bit arithmetic. That case shows source pixel (1, 1) across the
        // whole target.
        const std::int64_t width = std::int64_t{rect.Right} - rect.Left;
        const std::int64_t height = std::int64_t{rect.Bottom} - rect.Top;
        for (std::int64_t y = 0; y < 4; ++y) {
            for (std::int64_t x = 0; x < 6; ++x) {
                // Besides clipping, this guards the divisions below: a pixel passes only if width
                // and height are positive, and the numerators are then not negative, so truncation
                // equals floor.
                if (rect.Left <= x && x < rect.Right && rect.Top <= y && y < rect.Bottom) {
                    // For {-2, -1, 5, 3} the rectangle is 7 x 4. Target pixel (4, 2) takes column
                    // 6 * 3 / 7 = 2 and row 3 * 2 / 4 = 1. Multiplying before dividing matters,
                    // since 6 / 7 alone is already 0.
                    want[y][x] =
                        sourcePicture[(y - rect.Top) * 2 / height][(x - rect.Left) * 3 / width];
                }
            }
        }
        EXPECT_EQ(Difference(PictureOf(target), want), "") << "rect " << RectName(rect);
        EXPECT_TRUE(PaddingIntact(target)) << "rect " << RectName(rect);
    }

    TBitmap target;
    MakePaper(target, 2, 2);
    TBitmap empty;
    // One side is 5, so a test of the height alone would not recognise this source as empty.
    empty.SetSize(0, 5);
    target.StretchDraw(TRect{0, 0, 2, 2}, empty);
    EXPECT_EQ(Difference(PictureOf(target), Picture(2, std::vector<TColor>(2, kPaper))), "")
        << "an empty bitmap draws nothing";
}

// A bitmap drawn onto itself gives what drawing a copy of it gives.
TEST(BitmapTest, DrawingOntoItselfActsOnACopy) {
    // The shifts overlap in different directions because no single copying order suits them all.
    // Shifting right by one while copying left to right would read pixels already overwritten and
    // smear column 0 along the row.
    const struct {
        int x, y;
    } shifts[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 1}, {-1, -2}, {1, -1}, {0, 0}};
    for (const auto& s : shifts) {
        TBitmap bitmap;
        TBitmap expected;
        Paint(bitmap, Distinct(4, 4));
        Paint(expected, Distinct(4, 4));
        // Taken before either drawing call, so it keeps the untouched picture and can serve as the
        // source again for the stretch below.
        TBitmap copy;
        copy.Assign(bitmap);
        expected.Draw(s.x, s.y, copy);
        bitmap.Draw(s.x, s.y, bitmap);
        EXPECT_EQ(Difference(PictureOf(bitmap), PictureOf(expected)), "")
            << "Draw at (" << s.x << ", " << s.y << ")";

        // Draw has changed both bitmaps, so they must be brought back to the picture that copy
        // still holds.
        Paint(bitmap, Distinct(4, 4));
        Paint(expected, Distinct(4, 4));
        // Stretching 4 x 4 into 7 x 3 repeats columns (0, 0, 1, 1, 2, 2, 3) and drops source row
        // 3, so reads and writes move at different speeds.
        const TRect rect{s.x, s.y, s.x + 7, s.y + 3};
        expected.StretchDraw(rect, copy);
        bitmap.StretchDraw(rect, bitmap);
        EXPECT_EQ(Difference(PictureOf(bitmap), PictureOf(expected)), "")
            << "StretchDraw into " << RectName(rect);
    }
}

TEST(BitmapTest, AssignCopiesDeeply) {
    TBitmap source;
    Paint(source, Distinct(3, 2));
    TBitmap copy;
    // Starts with another size and the default pixel format, so Assign has to replace both.
    copy.SetSize(5, 5);
    copy.Assign(source);
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::Bit24);
    EXPECT_EQ(Difference(PictureOf(copy), Distinct(3, 2)), "");
    EXPECT_NE(copy.Bits(), source.Bits());

    // Changes are made on both sides in turn; shared pixels would show in either direction.
    SetPixelAt(copy, 0, 0, kRed);
    EXPECT_EQ(PixelAt(source, 0, 0), Distinct(3, 2)[0][0]) << "source after changing the copy";
    SetPixelAt(source, 1, 1, kRed);
    EXPECT_EQ(PixelAt(copy, 1, 1), Distinct(3, 2)[1][1]) << "copy after changing the source";

    // An Assign that let go of its old pixels before copying would lose them here. The red pixel
    // exists only in this bitmap, so it proves the contents stayed.
    copy.Assign(copy);
    EXPECT_EQ(PixelAt(copy, 0, 0), kRed) << "assigning a bitmap to itself keeps it";

    TBitmap empty;
    copy.Assign(empty);
    EXPECT_TRUE(copy.Empty());
    // The format is taken from the source too: empty never had one set, so the earlier Bit24 is
    // gone.
    EXPECT_EQ(copy.PixelFormat(), TPixelFormat::Native);

    source.Release();
    EXPECT_TRUE(source.Empty());
    EXPECT_EQ(source.Bits(), nullptr);
    EXPECT_EQ(source.Stride(), 0u);
}

// Bitmaps cut from one block: separate pixels, padding cleared, the block kept while any of them
// holds a part, and memory of their own once the block has no room.
TEST(BitmapTest, BitmapsCutFromOneBlock) {
    // Room for the first two bitmaps only.
    auto block = std::make_unique<vesk::TPixelBlock>(vesk::TPixelBlock::PartBytes(24) +
                                                     vesk::TPixelBlock::PartBytes(32));
    TBitmap first;
    TBitmap second;
    TBitmap third;
    first.SetSizeForOverwrite(3, 2, *block);   // stride 12: 24 bytes
    second.SetSizeForOverwrite(5, 2, *block);  // stride 16: 32 bytes
    third.SetSizeForOverwrite(8, 4, *block);   // 96 bytes: no room left, its own memory
    // Fewer bytes remain than a 96-byte part takes, which makes third the case that falls back to
    // its own memory.
    EXPECT_LT(block->Left(), vesk::TPixelBlock::PartBytes(96));
    block.reset();  // the bitmaps keep what they were given

    const std::uint8_t* firstEnd = first.Bits() + first.Stride() * 2;
    // The second part may start later than firstEnd, since a part may take more than its pixel
    // bytes; the next check bounds the distance.
    EXPECT_GE(second.Bits(), firstEnd) << "parts of a block do not overlap";
    EXPECT_LT(second.Bits() - first.Bits(), 256) << "the second part follows the first";
    for (TBitmap* bitmap : {&first, &second}) {
        for (int y = 0; y < 2; ++y) {
            // Row padding is three bytes in first (9 to 11) and one in second (15). The pixels are
            // not checked here, because the test paints them before reading any.
            for (std::size_t i = 3 * bitmap->Width(); i < bitmap->Stride(); ++i) {
                EXPECT_EQ(bitmap->ScanLine(y)[i], 0) << "row padding of a part";
            }
        }
    }
    // All three are painted before the first comparison, so a write that strays from one bitmap
    // into another is caught.
    Paint(first, Distinct(3, 2));
    Paint(second, Distinct(5, 2));
    Paint(third, Distinct(8, 4));
    EXPECT_EQ(Difference(PictureOf(first), Distinct(3, 2)), "");
    EXPECT_EQ(Difference(PictureOf(second), Distinct(5, 2)), "");

    // Resizing lets go of the part; the other part stays intact.
    first.SetSize(2, 2);
    EXPECT_EQ(PixelAt(first, 1, 1), 0u);
    EXPECT_EQ(Difference(PictureOf(second), Distinct(5, 2)), "");
    // Exchanging and copying work on parts as on memory of a bitmap's own.
    third.ExchangePixels(second);
    // The exchange carries the dimensions along: third becomes 5 x 2 and second 8 x 4.
    EXPECT_EQ(Difference(PictureOf(third), Distinct(5, 2)), "");
    TBitmap copy;
    copy.Assign(third);
    // Released before copy is compared, so copy has to own its pixels rather than refer to the
    // part third held.
    third.Release();
    EXPECT_EQ(Difference(PictureOf(copy), Distinct(5, 2)), "");
    EXPECT_EQ(Difference(PictureOf(second), Distinct(8, 4)), "");
}

// Records what a canvas asks of its target.
class RecordingTarget : public vesk::CanvasTarget {
  public:
    void FillRect(const TRect& rect, TColor color) override {
        // The colour is stored as a decimal number, which the test matches with
        // std::to_string(kRed).
        calls.push_back("FillRect " + RectName(rect) + " " + std::to_string(color));
    }
    void Draw(std::int32_t x, std::int32_t y, const TBitmap& source) override {
        // The source is identified by its width alone, so a test must give it a width that stands
        // out, such as 7.
        calls.push_back("Draw " + std::to_string(x) + " " + std::to_string(y) + " " +
                        std::to_string(source.Width()));
    }
    void StretchDraw(const TRect& rect, const TBitmap& source) override {
        calls.push_back("StretchDraw " + RectName(rect) + " " + std::to_string(source.Width()));
    }
    std::vector<std::string> calls;
};

TEST(CanvasTest, ForwardsToItsTargetWithItsBrushColour) {
    RecordingTarget target;
    vesk::TCanvas canvas(&target);
    TBitmap source;
    source.SetSize(7, 1);
    canvas.SetBrushColor(kRed);
    // The canvas call takes no colour. The brush colour set just before must reach the target as
    // the second argument.
    canvas.FillRect(TRect{1, 2, 3, 4});
    // The negative position has to arrive unchanged: the canvas does not clip, which leaves
    // clipping to the target.
    canvas.Draw(-5, 6, source);
    canvas.StretchDraw(TRect{0, 0, 9, 9}, source);
    const std::vector<std::string> want = {
        "FillRect (1, 2, 3, 4) " + std::to_string(kRed),
        "Draw -5 6 7",
        "StretchDraw (0, 0, 9, 9) 7",
    };
    EXPECT_EQ(target.calls, want);

    // Without a target nothing happens.
    canvas.SetTarget(nullptr);
    canvas.FillRect(TRect{0, 0, 1, 1});
    canvas.Draw(0, 0, source);
    canvas.StretchDraw(TRect{0, 0, 1, 1}, source);
    // The recorder is still alive but detached, so its count must stay at the three calls made
    // before.
    EXPECT_EQ(target.calls.size(), want.size());
    vesk::TCanvas unbound;
    EXPECT_EQ(unbound.Target(), nullptr);
    unbound.FillRect(TRect{0, 0, 1, 1});

    // A bitmap's own canvas draws on the bitmap.
    TBitmap bitmap;
    // The canvas is bound before the bitmap has any pixels, and it must still draw on the memory
    // that SetSize provides afterwards.
    EXPECT_EQ(bitmap.Canvas().Target(), &bitmap);
    bitmap.SetSize(2, 1);
    // The brush set here has to last until the next Canvas() call, so both calls must reach the
    // same canvas state.
    bitmap.Canvas().SetBrushColor(kRed);
    bitmap.Canvas().FillRect(TRect{1, 0, 2, 1});
    EXPECT_EQ(PixelAt(bitmap, 0, 0), 0u);
    EXPECT_EQ(PixelAt(bitmap, 1, 0), kRed);
}

}  // namespace

// Every row writer, the processor's fastest and the portable one, at lengths around the 16- and
// 32-pixel steps of the vector writers and at every alignment: each pixel lands in its layout,
// the 32-bit layouts get 0xFF in the fourth byte, and nothing after the row changes. The source
// is an allocation of exactly the row's bytes, so that a read past its end shows under the
// address sanitizer.
TEST(PixelRowsTest, WritersPutEveryPixelInItsLayout) {
    using vesk::raster::RowFormat;
    struct Case {
        RowFormat format;
        const char* name;
        int blue, green, red;  // where each byte goes; -1 for none
    };
    // The source row holds blue, green, red. RGBX32 swaps the outer two, so source byte 0 must
    // land at target byte 2.
    const Case cases[] = {
        {RowFormat::Bgr24, "BGR24", 0, 1, 2},
        {RowFormat::Bgrx32, "BGRX32", 0, 1, 2},
        {RowFormat::Rgbx32, "RGBX32", 2, 1, 0},
    };
    const std::size_t counts[] = {0,  1,  2,  3,  4,  5,  15, 16, 17,
                                  31, 32, 33, 47, 48, 63, 64, 65, 100};
    for (const Case& c : cases) {
        const std::size_t bytes = vesk::raster::BytesPerPixel(c.format);
        // Both writers face the same expectations, so they must agree with each other byte for
        // byte.
        for (const bool fastest : {true, false}) {
            const vesk::raster::RowWriter write =
                fastest ? vesk::raster::RowWriterFor(c.format)
                        : vesk::raster::PortableRowWriterFor(c.format);
            for (const std::size_t count : counts) {
                // Source and target are shifted by the same amount, so their alignments change
                // together.
                for (std::size_t offset = 0; offset < 4; ++offset) {
                    // Adds format, writer, length and offset to any failure below, which would
                    // otherwise name only a pixel or byte index.
                    SCOPED_TRACE(std::string(c.name) + (fastest ? " fastest" : " portable") + ", " +
                                 std::to_string(count) + " pixels at offset " +
                                 std::to_string(offset));
                    // Nothing follows the last pixel: loading four bytes for its three would
                    // already read past the end.
                    const std::size_t sourceBytes = offset + 3 * count;
                    std::unique_ptr<std::uint8_t[]> source(new std::uint8_t[sourceBytes]);
                    for (std::size_t i = 0; i < sourceBytes; ++i) {
                        // The step 7 is odd, so the values repeat only after 256 bytes and a pixel
                        // taken from a neighbouring position differs.
                        source[i] = static_cast<std::uint8_t>(i * 7 + 1);
                    }
                    // Leaves offset guard bytes before the row and eight after it, which the last
                    // loop checks. With count 0 the whole buffer is guard.
                    std::vector<std::uint8_t> target(offset + bytes * count + 8, kPadding);
                    write(target.data() + offset, source.get() + offset, count);
                    for (std::size_t x = 0; x < count; ++x) {
                        const std::uint8_t* from = source.get() + offset + 3 * x;
                        const std::uint8_t* to = target.data() + offset + bytes * x;
                        ASSERT_EQ(to[c.blue], from[0]) << "pixel " << x;
                        ASSERT_EQ(to[c.green], from[1]) << "pixel " << x;
                        ASSERT_EQ(to[c.red], from[2]) << "pixel " << x;
                        // In a 24-bit row, to[3] would already belong to the next pixel or to the
                        // guard.
                        if (bytes == 4) {
                            ASSERT_EQ(to[3], 0xFF) << "pixel " << x;
                        }
                    }
                    for (std::size_t i = 0; i < target.size(); ++i) {
                        if (i < offset || i >= offset + bytes * count) {
                            ASSERT_EQ(target[i], kPadding) << "byte " << i << " outside the row";
                        }
                    }
                }
            }
        }
        // 37 is 32 + 5, so the fill has to handle a remainder after any 16- or 32-pixel steps.
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{37}}) {
            std::vector<std::uint8_t> target(bytes * count + 4, kPadding);
            // The components go in as blue, green, red, the reverse of MakeColor's order.
            vesk::raster::FillRow(c.format, target.data(), count, 0x11, 0x22, 0x33);
            for (std::size_t x = 0; x < count; ++x) {
                EXPECT_EQ(target[bytes * x + c.blue], 0x11) << c.name << " fill, pixel " << x;
                EXPECT_EQ(target[bytes * x + c.green], 0x22) << c.name << " fill, pixel " << x;
                EXPECT_EQ(target[bytes * x + c.red], 0x33) << c.name << " fill, pixel " << x;
                if (bytes == 4) {
                    EXPECT_EQ(target[bytes * x + 3], 0xFF) << c.name << " fill, pixel " << x;
                }
            }
            // The first byte after the row must survive. For count 0 that is byte 0 of the buffer,
            // so an empty fill may not write there.
            EXPECT_EQ(target[bytes * count], kPadding) << c.name << " fill of " << count;
        }
    }
}
