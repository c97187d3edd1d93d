// C_ImageSet::Load and C_Image::Create: the blocks of a GIF file, what each image takes from
// them, and how damaged and hostile files are cut short.
#include "vesk/Graphics/Source/GifReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/DecodedSets.h"
#include "support/GifEncoder.h"
#include "support/ReferenceLzw.h"
#include "vesk/Graphics/Raster.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Lzw.h"

// --- Allocation probe ---------------------------------------------------------------------------
// This test program replaces the global operator new (every form but the aligned ones, which
// nothing here uses), so that the hostile-size tests can see how much the reader asks for at
// once and can make large requests fail.
namespace {

// Switched on by LargestAllocationDuring around a Load. The probe's variables are atomic because
// images are decoded on pool threads, which reach operator new at the same time as the test's own
// thread.
std::atomic<bool> gTrackAllocations{false};
// Largest single request seen while tracking was on, not a running total. It only grows until
// LargestAllocationDuring sets it back to 0.
std::atomic<std::size_t> gLargestAllocation{0};
// Requests above this size are refused. SIZE_MAX means no limit, since no std::size_t is larger
// than it.
std::atomic<std::size_t> gFailAllocationsAbove{SIZE_MAX};

void* Allocate(std::size_t size) {
    // The limit is checked before the size is recorded, so a refused request never shows up in
    // gLargestAllocation.
    if (size > gFailAllocationsAbove.load()) {
        throw std::bad_alloc();
    }
    if (gTrackAllocations.load()) {
        std::size_t largest = gLargestAllocation.load();
        // A failed exchange reloads `largest` with the value another thread stored, so the loop
        // ends either when this size is in place or when someone has recorded one at least as
        // large. A plain store could overwrite a larger value.
        while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size)) {
        }
    }
    // malloc(0) may return null, which the next check would take for a full heap. Asking for one
    // byte keeps the promise that operator new returns a non-null pointer for size 0.
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// The function is noexcept, so a bad_alloc leaving it would end the program. Both ways Allocate
// can fail, the limit and malloc, are turned into the null that nothrow callers test for.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// Every replaced form of delete goes to std::free because Allocate takes its memory from
// std::malloc. A form of new or delete left to the library could pair one heap's allocation with
// another's release.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size, since free finds the block from the pointer alone.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Called by the language when a constructor throws inside a nothrow new expression, so it has to
// release memory the same way.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using vesk::gif::C_Image;
using vesk::gif::C_ImageSet;
using vesk::gif::PaletteEntry;
using vorlin::test::Bytes;
using vorlin::test::EncodeGif;
using vorlin::test::EncodeLzw;
using vorlin::test::GifBuilder;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::LzwOptions;
using vorlin::test::Rgb;
using vorlin::test::WriteTempFile;

// What one Load gave: its return value beside the set it filled, so that tests can check that the
// two agree.
struct Loaded {
    std::int32_t count = 0;
    std::unique_ptr<C_ImageSet> set = std::make_unique<C_ImageSet>();
};

// Takes the route through a real file. The temporary path string lives until the end of the full
// expression, so the pointer from c_str() stays valid for the whole Load call.
Loaded LoadBytes(const Bytes& bytes) {
    Loaded loaded;
    loaded.count = loaded.set->Load(WriteTempFile("fixture.gif", bytes).c_str());
    return loaded;
}

// Distinct colours: entry i is (i * 10 + 1, i * 10 + 2, i * 10 + 3) modulo 256.
std::vector<Rgb> Palette(int entries) {
    // With 0 entries the result is empty, which the builder calls below use to mean "no colour
    // table".
    std::vector<Rgb> palette;
    for (int i = 0; i < entries; ++i) {
        // The casts do the wrapping: entry 30 is 301, 302, 303 before the cast and 45, 46, 47
        // after it.
        palette.push_back({static_cast<std::uint8_t>(i * 10 + 1),
                           static_cast<std::uint8_t>(i * 10 + 2),
                           static_cast<std::uint8_t>(i * 10 + 3)});
    }
    return palette;
}

// Compares member by member, so it says nothing about the order of the bytes in memory;
// EntriesAreBlueGreenRedZero checks that. The reserved byte has to be 0 as well.
bool SameColour(const PaletteEntry& entry, const Rgb& rgb) {
    return entry.red == rgb.red && entry.green == rgb.green && entry.blue == rgb.blue &&
           entry.reserved == 0;
}

std::string Show(const PaletteEntry& entry) {
    return "(b " + std::to_string(entry.blue) + ", g " + std::to_string(entry.green) + ", r " +
           std::to_string(entry.red) + ", " + std::to_string(entry.reserved) + ")";
}

// The code stream of a width x height image whose pixel i is (i % colours), at minimum code
// size 2 unless given.
Bytes Stream(int width, int height, int colours = 4, int minimumCodeSize = 2) {
    // The cast widens the width first, so that the product is computed in std::size_t and not in
    // int.
    Bytes indices(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // A 3 x 2 image with 4 colours gets 0 1 2 3 0 1. The colours must fit the minimum code
        // size, so at most 4 of them at size 2, because larger indices would collide with the
        // clear and end codes.
        indices[i] = static_cast<std::uint8_t>(i % colours);
    }
    return EncodeLzw(indices, {.minimumCodeSize = minimumCodeSize});
}

// A small image that decodes, placed at `left` so that tests can tell images apart.
GifBuilder& AddImage(GifBuilder& gif, int left, int width = 3, int height = 2) {
    // Returns the builder it was given, so calls can be nested: AddImage(AddImage(gif, 1), 2)
    // writes the image at 1 first. The pixels use indices 0 to 3, so the colour table in force
    // should have at least 4 entries when widths and heights give 4 pixels or more.
    return gif.ImageDescriptor(left, 0, width, height).ImageData(2, Stream(width, height));
}

// The left positions in set order serve as the images' names: comparing them with a list shows
// which images were kept, which were dropped and whether the order held.
std::vector<int> Lefts(const C_ImageSet& set) {
    std::vector<int> lefts;
    for (const auto& image : set.images) {
        lefts.push_back(image->left);
    }
    return lefts;
}

std::int32_t LittleEndian32(const std::uint8_t* p) {
    // The bytes are joined as unsigned values, since shifting a set bit into the sign position of
    // an int is best avoided. The last cast restores the sign: FD FF FF FF becomes 0xFFFFFFFD and
    // then -3, the form in which the header holds a height of 3.
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

int LittleEndian16(const std::uint8_t* p) {
    return p[0] | p[1] << 8;
}

// --- C_Image::Create -----------------------------------------------------------------------------

TEST(CImageCreate, StrideRoundsTheWidthUpToFour) {
    struct Case {
        int width;
        int wantStride;
    };
    // The widths lie on both sides of multiples of four: 4 and 8 stay as they are, while 5 and 9
    // go up to 8 and 12.
    for (const Case c : {Case{1, 4}, Case{3, 4}, Case{4, 4}, Case{5, 8}, Case{8, 8}, Case{9, 12}}) {
        C_Image image;
        image.Create(c.width, 2, 8);
        EXPECT_EQ(image.stride, c.wantStride)
            << "width " << c.width << ": have " << image.stride << ", want " << c.wantStride;
    }
}

// Checks the header byte by byte at fixed offsets, so that the layout is tested and not just a
// struct's members. The depth passed is 4, yet the bit count must be 8, because each pixel takes a
// whole byte whatever the size of the palette.
TEST(CImageCreate, FillsTheBitmapInfoHeader) {
    C_Image image;
    image.Create(10, 3, 4);
    ASSERT_NE(image.headerBlock, nullptr);
    const std::uint8_t* info = image.headerBlock.get();
    struct Field {
        const char* name;
        int offset;
        int size;
        std::int32_t want;
    };
    // A negative height is how a Windows bitmap header says that the first row in memory is the
    // top one.
    const Field fields[] = {
        {"size", 0, 4, 40},
        {"width", 4, 4, 10},
        {"height", 8, 4, -3},
        {"planes", 12, 2, 1},
        {"bit count", 14, 2, 8},
        {"compression", 16, 4, 0},
        {"image size", 20, 4, 0},
        {"x per metre", 24, 4, 11811},
        {"y per metre", 28, 4, 11811},
        {"colours used", 32, 4, 0},
        {"colours important", 36, 4, 0},
    };
    for (const Field& f : fields) {
        // Two fields, planes and bit count, are 16 bits wide. Reading them as 32 bits would mix in
        // the neighbouring field.
        const std::int32_t have =
            f.size == 4 ? LittleEndian32(info + f.offset) : LittleEndian16(info + f.offset);
        EXPECT_EQ(have, f.want) << f.name << ": have " << have << ", want " << f.want;
    }
    // The palette is no allocation of its own: it points into headerBlock right after the 40
    // header bytes. It is therefore valid only as long as that block is, and a second Create moves
    // both.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(image.palette), info + 40);
    // Depth 4 gives 2 to the power of 4 entries.
    EXPECT_EQ(image.PaletteSize(), 16);
}

TEST(CImageCreate, GivesZeroPixelsAndResetsTheImage) {
    C_Image image;
    image.Create(5, 2, 1);
    // Every field is set to something other than its default, so that the second Create has to
    // reset it for the checks to pass.
    image.transparentIndex = 3;
    image.left = 7;
    image.top = 8;
    image.delay = 90;
    image.disposal = 2;
    image.disposalGiven = 1;
    image.pixels[0] = 9;

    image.Create(6, 3, 2);  // again: fresh buffers
    EXPECT_EQ(image.width, 6);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.depth, 2);
    // Width 6 rounds up to 8, so the loop below goes over 8 * 3 = 24 bytes, padding included.
    EXPECT_EQ(image.stride, 8);
    EXPECT_EQ(image.transparentIndex, -1);
    EXPECT_EQ(image.left, 0);
    EXPECT_EQ(image.top, 0);
    EXPECT_EQ(image.delay, 0);
    // The two disposal fields outlast Create. Code that reuses an image must set them itself, or
    // it carries over the values of the image before.
    EXPECT_EQ(image.disposal, 2) << "Create leaves disposal alone";
    EXPECT_EQ(image.disposalGiven, 1) << "Create leaves disposal given alone";
    for (int i = 0; i < image.stride * image.height; ++i) {
        ASSERT_EQ(image.pixels[i], 0) << "pixel byte " << i;
    }
    // The header has to follow the new size too: width 6 and, stored as a negative number, height
    // 3.
    EXPECT_EQ(LittleEndian32(image.headerBlock.get() + 4), 6);
    EXPECT_EQ(LittleEndian32(image.headerBlock.get() + 8), -3);
}

// --- The header and the logical screen ----------------------------------------------------------

TEST(GifReaderHeader, RefusesWhatIsNoGifHeader) {
    const Bytes full = GifBuilder().Header(7, 5).bytes();
    // 6 bytes of signature and version plus 7 of screen descriptor. The check keeps the "12 of 13
    // bytes" case exactly one byte short.
    ASSERT_EQ(full.size(), 13u);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The two wrong signatures stand before a full screen descriptor and a trailer, 14 bytes in
    // all, so they can be refused only for the signature and not for their length.
    std::vector<Case> cases = {
        {"empty file", {}},
        {"signature only", {'G', 'I', 'F'}},
        {"header only", {'G', 'I', 'F', '8', '9', 'a'}},
        {"12 of 13 bytes", Bytes(full.begin(), full.begin() + 12)},
        {"wrong signature", {'G', 'I', 'X', '8', '9', 'a', 7, 0, 5, 0, 0, 0, 0, 0x3B}},
        {"lower-case signature", {'g', 'i', 'f', '8', '9', 'a', 7, 0, 5, 0, 0, 0, 0, 0x3B}},
    };
    for (const Case& c : cases) {
        const Loaded loaded = LoadBytes(c.bytes);
        EXPECT_EQ(loaded.count, 0) << c.what;
        // The refusal must come before the screen size is stored: the bytes after the wrong
        // signatures do hold a 7 x 5 screen.
        EXPECT_EQ(loaded.set->width, 0) << c.what;
        EXPECT_EQ(loaded.set->height, 0) << c.what;
        EXPECT_TRUE(loaded.set->images.empty()) << c.what;
    }
    C_ImageSet set;
    // The added suffix names a path that the test does not write, so this covers a file that
    // cannot be opened. The answer is 0, as for an empty file, and not an exception.
    EXPECT_EQ(set.Load(WriteTempFile("missing", {}).append(".absent").c_str()), 0);
}

TEST(GifReaderHeader, ThirteenByteFileGivesTheScreenAndNoImages) {
    // 300 is stored as 2C 01, so a reader that took only the low byte of the width would report
    // 44.
    const Loaded loaded = LoadBytes(GifBuilder().Header(300, 2).bytes());
    EXPECT_EQ(loaded.count, 0);
    EXPECT_EQ(loaded.set->width, 300);
    EXPECT_EQ(loaded.set->height, 2);
}

TEST(GifReaderHeader, VersionIsNotExamined) {
    for (const char* version : {"87a", "89a", "xyz"}) {
        GifBuilder gif;
        gif.Header(4, 4, Palette(4));
        Bytes bytes = AddImage(gif, 0).Trailer().bytes();
        // The version is bytes 3 to 5, after the signature. Exactly three characters are copied,
        // so the literal's closing zero does not overwrite the width.
        std::copy(version, version + 3, bytes.begin() + 3);
        EXPECT_EQ(LoadBytes(bytes).count, 1) << version;
    }
}

TEST(GifReaderHeader, FileEndingInTheGlobalTableKeepsTheScreenOnly) {
    // The table takes 8 * 3 = 24 bytes; without the last 5 the file holds 19 of them. The screen
    // size comes earlier in the file and is therefore kept, while the incomplete table ends the
    // load.
    const Bytes full = GifBuilder().Header(9, 4, Palette(8)).bytes();
    const Loaded loaded = LoadBytes(Bytes(full.begin(), full.end() - 5));
    EXPECT_EQ(loaded.count, 0);
    EXPECT_EQ(loaded.set->width, 9);
    EXPECT_EQ(loaded.set->height, 4);
}

// The background is looked up once for the set, so these files need no images at all: the trailer
// follows the header directly.
TEST(GifReaderHeader, BackgroundColour) {
    struct Case {
        const char* what;
        std::vector<Rgb> table;
        int depthBits;  // for a file without a table
        int index;
        // A default Rgb stands for black, the result expected when the index finds no entry.
        Rgb want;
    };
    const std::vector<Rgb> four = Palette(4);
    const std::vector<Rgb> all = Palette(256);
    // Index 4 in a table of 4 is the first one past the end, and index 3 the last one inside, so
    // an off-by-one comparison fails one of the two cases.
    const Case cases[] = {
        {"index 2 of 4", four, -1, 2, four[2]},
        {"last index of 4", four, -1, 3, four[3]},
        {"index 200 of 256", all, -1, 200, all[200]},
        {"index beyond the table: black", four, -1, 4, {}},
        {"no global table: black", {}, 7, 5, {}},
    };
    for (const Case& c : cases) {
        GifBuilder gif;
        gif.Header(2, 2, c.table, c.index, c.depthBits).Trailer();
        const Loaded loaded = LoadBytes(gif.bytes());
        EXPECT_TRUE(SameColour(loaded.set->background, c.want))
            << c.what << ": have " << Show(loaded.set->background);
    }
}

// --- Palettes ------------------------------------------------------------------------------------

TEST(GifReaderPalette, EntriesAreBlueGreenRedZero) {
    const std::vector<Rgb> global = {{0x11, 0x22, 0x33}, {0xFF, 0x00, 0x80}};
    GifBuilder gif;
    gif.Header(2, 1, global);
    // A 2 x 1 image has the pixels 0 and 1, which the two-colour table covers.
    AddImage(gif, 0, 2, 1).Trailer();
    const Loaded loaded = LoadBytes(gif.bytes());
    ASSERT_EQ(loaded.count, 1);
    const C_Image& image = *loaded.set->images[0];
    ASSERT_EQ(image.depth, 1);
    // Reads the raw bytes, because the order in memory is the point here: the file's red, green,
    // blue 11 22 33 must be stored as 33 22 11 00.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.palette);
    const Bytes want = {0x33, 0x22, 0x11, 0, 0x80, 0x00, 0xFF, 0};
    EXPECT_EQ(Bytes(bytes, bytes + 8), want);
}

TEST(GifReaderPalette, WithoutAGlobalTableTheGlobalPaletteIsGrey) {
    GifBuilder gif;
    // Without a table the descriptor's depth bits still count: 2 means depth 3, hence 8 entries.
    gif.Header(3, 2, {}, 0, 2);  // no table, global depth 3
    AddImage(gif, 0).Trailer();
    const Loaded loaded = LoadBytes(gif.bytes());
    ASSERT_EQ(loaded.count, 1);
    const C_Image& image = *loaded.set->images[0];
    ASSERT_EQ(image.depth, 3);
    for (int i = 0; i < 8; ++i) {
        // The grey level is the index itself and is not stretched to the full range, so entry 7 is
        // (7, 7, 7) and not white.
        const auto level = static_cast<std::uint8_t>(i);
        EXPECT_TRUE(SameColour(image.palette[i], {level, level, level}))
            << "entry " << i << ": have " << Show(image.palette[i]);
    }
}

TEST(GifReaderPalette, LocalTableServesOneImage) {
    // The two tables differ in size as well as in colour, so the depths 2 and 3 already tell which
    // one an image took.
    const std::vector<Rgb> global = Palette(8);
    const std::vector<Rgb> local = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    GifBuilder gif;
    gif.Header(4, 4, global);
    gif.ImageDescriptor(0, 0, 2, 2, false, local).ImageData(2, Stream(2, 2));
    // This image has no table of its own and must go back to the global one; a local table that
    // stayed in force would give it depth 2.
    AddImage(gif, 1).Trailer();
    const Loaded loaded = LoadBytes(gif.bytes());
    ASSERT_EQ(loaded.count, 2);
    const C_Image& first = *loaded.set->images[0];
    const C_Image& second = *loaded.set->images[1];
    ASSERT_EQ(first.depth, 2);
    ASSERT_EQ(second.depth, 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameColour(first.palette[i], local[i])) << "local entry " << i;
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(SameColour(second.palette[i], global[i])) << "global entry " << i;
    }
}

// --- Images --------------------------------------------------------------------------------------

TEST(GifReaderImage, PixelsRowsAndPlacement) {
    struct Case {
        const char* what;
        int width;
        int height;
        bool interlaced;
        // Length of the data sub-blocks. The small sizes make codes straddle block boundaries, so
        // the reader must join the blocks before it cuts codes out of them.
        int blockSize;
    };
    const Case cases[] = {
        {"plain", 5, 7, false, 255},
        {"interlaced", 5, 7, true, 255},
        {"width 1", 1, 9, true, 255},
        {"width 4", 4, 3, false, 255},
        {"width 8", 8, 2, false, 255},
        {"one-byte sub-blocks", 13, 11, false, 1},
        {"seven-byte sub-blocks", 13, 11, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifFrame frame;
        frame.left = 300;  // beyond the logical screen: kept as it is
        frame.top = 65535;
        frame.width = c.width;
        frame.height = c.height;
        frame.interlaced = c.interlaced;
        for (int i = 0; i < c.width * c.height; ++i) {
            // The result stays below 16 to suit minimum code size 4. At width 5, pixel 11 gives 77
            // + 2 = 79, and 79 modulo 16 is 15.
            frame.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / c.width) % 16));
        }
        GifFile file{.width = 100, .height = 100, .globalPalette = Palette(16)};
        file.frames = {frame};
        Bytes bytes;
        if (c.blockSize == 255) {
            bytes = EncodeGif(file);
        } else {
            // Built by hand because the sub-block size has to be chosen here. For an interlaced
            // image the rows must be put in the order of the interlace passes first; the
            // comparison below uses the natural order in frame.indices.
            GifBuilder gif;
            gif.Header(100, 100, Palette(16))
                .ImageDescriptor(300, 65535, c.width, c.height, c.interlaced)
                .ImageData(4,
                           EncodeLzw(c.interlaced ? vorlin::test::InterlaceRows(frame.indices,
                                                                                c.width, c.height)
                                                  : frame.indices,
                                     {.minimumCodeSize = 4}),
                           c.blockSize)
                .Trailer();
            bytes = gif.bytes();
        }
        const Loaded loaded = LoadBytes(bytes);
        ASSERT_EQ(loaded.count, 1);
        const C_Image& image = *loaded.set->images[0];
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.left, 300);
        EXPECT_EQ(image.top, 65535);
        // Width 5 gives 8 / 4 * 4 = 8, width 8 gives 11 / 4 * 4 = 8: the integer division drops
        // the remainder.
        const int stride = (c.width + 3) / 4 * 4;
        ASSERT_EQ(image.stride, stride);
        for (int y = 0; y < c.height; ++y) {
            // Goes on to the stride and not just to the width, so the padding bytes must be zero
            // as well.
            for (int x = 0; x < stride; ++x) {
                const int want = x < c.width ? frame.indices[y * c.width + x] : 0;
                ASSERT_EQ(image.pixels[y * stride + x], want) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(GifReaderImage, PixelsTheStreamDoesNotReachAreZero) {
    // Five pixels and the end code for a 4 x 3 image.
    GifBuilder gif;
    gif.Header(4, 3, Palette(4))
        .ImageDescriptor(0, 0, 4, 3)
        .ImageData(2, EncodeLzw({1, 2, 3, 1, 2}, {}))
        .Trailer();
    const Loaded loaded = LoadBytes(gif.bytes());
    ASSERT_EQ(loaded.count, 1);
    // Width 4 needs no padding, so the 12 bytes are the three rows one after another.
    const Bytes have(loaded.set->images[0]->pixels.get(), loaded.set->images[0]->pixels.get() + 12);
    EXPECT_EQ(have, (Bytes{1, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0}));
}

// Each bad image sits between good ones, so a reader that lost its place would also lose the next
// good one. For the image at 6, the byte 0x34 read in 3-bit codes from its low end is 4, the clear
// code, and then 6, the first free code. Right after a clear there is no previous string from
// which 6 could be built.
TEST(GifReaderImage, DropsImagesThatDoNotDecodeAndReadsOn) {
    GifBuilder gif;
    gif.Header(8, 8, Palette(4));
    AddImage(gif, 1);
    // The stream itself is valid, so the zero width is the only reason to drop the image, and its
    // sub-blocks still have to be skipped.
    gif.ImageDescriptor(2, 0, 0, 5).ImageData(2, Stream(1, 5));  // width 0
    gif.ImageDescriptor(3, 0, 5, 0).ImageData(2, Stream(5, 1));  // height 0
    AddImage(gif, 4);
    gif.ImageDescriptor(5, 0, 3, 2).ImageData(12, Stream(3, 2));  // minimum code size 12
    // The next free code right after a clear code.
    gif.ImageDescriptor(6, 0, 3, 2).ImageData(2, {0x34, 0x00});
    AddImage(gif, 7).Trailer();
    const Loaded loaded = LoadBytes(gif.bytes());
    EXPECT_EQ(loaded.count, 3);
    EXPECT_EQ(Lefts(*loaded.set), (std::vector<int>{1, 4, 7}));
}

// --- Graphic control extensions
// -------------------------------------------------------------------

struct Timing {
    int transparentIndex;
    // Ten times the value in the file, which counts hundredths of a second, so 25 becomes 250
    // milliseconds.
    int delay;
    int disposal;
    // 1 when the method in the extension was not 0, so an explicit 0 looks the same as no
    // extension at all.
    int disposalGiven;
    bool operator==(const Timing&) const = default;
};

std::string Show(const Timing& t) {
    return "{transparent " + std::to_string(t.transparentIndex) + ", delay " +
           std::to_string(t.delay) + ", disposal " + std::to_string(t.disposal) + ", given " +
           std::to_string(t.disposalGiven) + "}";
}

TEST(GifReaderGraphicControl, WhatEachImageTakes) {
    // What an image gets without a graphic control extension. Transparency uses -1 because 0 is a
    // valid palette index.
    constexpr Timing kNone = {-1, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes blocks;  // after the header
        std::vector<Timing> want;
    };
    // These builders start without a header. The loop at the end puts each case's blocks between a
    // common header and a trailer.
    auto blocks = [] { return GifBuilder(); };
    auto image = [](GifBuilder& gif) -> GifBuilder& { return AddImage(gif, 0); };
    std::vector<Case> cases;
    {
        GifBuilder gif = blocks();
        // The flags are 0x01 | 8 = 0x09: bit 0 says the transparent index counts, and bits 2 to 4
        // hold the disposal method, here 2.
        gif.GraphicControl(0x01 | 2 << 2, 25, 3).Comment({"one", "two", "three"});
        cases.push_back({"extension, comment of three sub-blocks, image",
                         image(gif).bytes(),
                         {{3, 250, 2, 1}}});
    }
    {
        GifBuilder gif = blocks();
        gif.GraphicControl(0x01 | 1 << 2, 4, 2);
        // The inner call writes the first image and the outer call the second, which must find the
        // extension already used up.
        image(image(gif));
        cases.push_back({"applies to the next image only", gif.bytes(), {{2, 40, 1, 1}, kNone}});
    }
    {
        GifBuilder gif = blocks();
        // The second extension replaces the first as a whole. Its flags are 0x0C, with bit 0
        // clear, so transparency goes back to -1 and the index 1 of the first extension does not
        // linger.
        gif.GraphicControl(0x01, 10, 1).GraphicControl(3 << 2, 20, 2);
        cases.push_back(
            {"of two extensions the second applies", image(gif).bytes(), {{-1, 200, 3, 1}}});
    }
    {
        GifBuilder gif = blocks();
        // The index byte is present but bit 0 is clear, so 5 must not be taken for a transparent
        // index.
        gif.GraphicControl(0x00, 7, 5);
        cases.push_back({"delay 7, flag clear, index 5", image(gif).bytes(), {{-1, 70, 0, 0}}});
    }
    {
        GifBuilder gif = blocks();
        gif.GraphicControl(0x01, 0, 0);
        cases.push_back({"transparent index 0", image(gif).bytes(), {{0, 0, 0, 0}}});
    }
    {
        GifBuilder gif = blocks();
        // The delay becomes 65535 * 10 = 655350, which no longer fits 16 bits.
        gif.GraphicControl(0x01, 65535, 255);
        cases.push_back({"largest delay and index", image(gif).bytes(), {{255, 655350, 0, 0}}});
    }
    {
        GifBuilder gif = blocks();
        // The flags are 0xE3. Bits 2 to 4 are clear, so the disposal must come out as 0 although
        // the bits on both sides of them are set.
        gif.GraphicControl(0x01 | 0xE0 | 0x02, 3, 1);  // bits outside the fields ignored
        cases.push_back({"reserved and user-input bits", image(gif).bytes(), {{1, 30, 0, 0}}});
    }
    {
        GifBuilder gif = blocks();
        gif.GraphicControl(0x01 | 2 << 2, 9, 1).NetscapeLoop(0).Extension(0x01, {{1, 2, 3}});
        gif.Extension(0x42, {{9}, {9, 9}}).Raw({0x00});
        cases.push_back({"other extensions and stray bytes do not interrupt it",
                         image(gif).bytes(),
                         {{1, 90, 2, 1}}});
    }
    {
        GifBuilder gif = blocks();
        // The image with width 0 is dropped but still takes the extension with it. Its single data
        // byte has the value of an image separator, so a reader that did not skip the sub-block
        // would see one more image begin there.
        gif.GraphicControl(0x01 | 2 << 2, 9, 1).ImageDescriptor(0, 0, 0, 2).ImageData(2, {0x2C});
        cases.push_back({"a dropped image uses it up", image(gif).bytes(), {kNone}});
    }
    // The field has three bits, so 0 to 7 is its whole range. Methods 4 to 7 are passed on
    // unchanged.
    for (int method = 0; method < 8; ++method) {
        GifBuilder gif = blocks();
        gif.GraphicControl(method << 2, 0, 0);
        cases.push_back({"disposal methods 0 to 7",
                         image(gif).bytes(),
                         {{-1, 0, method, method != 0 ? 1 : 0}}});
    }

    for (const Case& c : cases) {
        GifBuilder gif;
        gif.Header(4, 4, Palette(4)).Raw(c.blocks).Trailer();
        const Loaded loaded = LoadBytes(gif.bytes());
        // Stops the test on a wrong count, since the loop below indexes the images by the wanted
        // list.
        ASSERT_EQ(loaded.count, static_cast<int>(c.want.size())) << c.what;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const C_Image& img = *loaded.set->images[i];
            const Timing have = {img.transparentIndex, img.delay, img.disposal, img.disposalGiven};
            EXPECT_EQ(have, c.want[i]) << c.what << ", image " << i << ": have " << Show(have)
                                       << ", want " << Show(c.want[i]);
        }
    }
}

// The graphic control extension's 4 fields are read whatever its size byte says. Only a block
// of the right size that goes on (a non-zero byte where its terminator belongs) has the rest of
// the extension skipped as sub-blocks; any other size keeps one terminator byte, so a wrong size
// byte costs nothing that follows.
TEST(GifReaderGraphicControl, SizeByteDecidesHowTheExtensionEnds) {
    // The four bytes after the size: flags 0x09, the delay as 25 and 0 with the low byte first,
    // and the transparent index 3.
    const Bytes fields = {0x01 | 2 << 2, 25, 0, 3};  // transparent 3, delay 25, disposal 2
    const Timing controlled = {3, 250, 2, 1};
    struct Case {
        const char* what;
        Bytes extension;  // from the size byte on
        std::vector<int> wantLefts;
    };
    // Puts a size byte of the caller's choice before the four field bytes and the caller's bytes
    // after them, so only the first and the last part vary from case to case.
    auto extension = [&](int size, const Bytes& after) {
        Bytes bytes = {static_cast<std::uint8_t>(size)};
        bytes.insert(bytes.end(), fields.begin(), fields.end());
        bytes.insert(bytes.end(), after.begin(), after.end());
        return bytes;
    };
    const std::vector<Case> cases = {
        {"size 4 and a terminator", extension(4, {0x00}), {1, 2}},
        // Read as blocks, these sub-blocks would end the file (0x3B) or begin a bogus image.
        {"size 4 going on with sub-blocks to its terminator",
         extension(4, {0x03, 0x3B, 0x3B, 0x3B, 0x04, 0x2C, 0x00, 0x00, 0x2C, 0x00}),
         {1, 2}},
        {"size 4 going on with a sub-block that holds the trailer",
         extension(4, {0x01, 0x3B, 0x00}),
         {1, 2}},
        // Taken as a size, 0xEE would swallow both images.
        {"size 0xEE read as 4 bytes and a terminator", extension(0xEE, {0x00}), {1, 2}},
        // Taken as a sub-block size, the 0x01 would skip the first image's separator.
        {"size 5 keeps one terminator byte whatever it holds", extension(5, {0x01}), {1, 2}},
        {"size 0 keeps one terminator byte whatever it holds", extension(0, {0x3B}), {1, 2}},
    };
    for (const Case& c : cases) {
        GifBuilder gif;
        // The introducer and label are written raw, so that the size byte and the ending can be
        // anything the case asks for.
        gif.Header(8, 8, Palette(4)).Raw({0x21, 0xF9}).Raw(c.extension);
        AddImage(AddImage(gif, 1), 2).Trailer();
        const Loaded loaded = LoadBytes(gif.bytes());
        // Must hold before images[0] is used below. It also shows that the reader found its place
        // again, since both separators after the extension were recognised.
        ASSERT_EQ(Lefts(*loaded.set), c.wantLefts) << c.what;
        const C_Image& first = *loaded.set->images[0];
        const Timing have = {first.transparentIndex, first.delay, first.disposal,
                             first.disposalGiven};
        EXPECT_EQ(have, controlled) << c.what << ": have " << Show(have);
    }

    // An extension going on past the end of the file ends the file after the images before it.
    GifBuilder cut;
    cut.Header(8, 8, Palette(4));
    // 0x09 stands where the terminator belongs and is taken as the size of a further sub-block, of
    // which only 2 bytes are left in the file.
    AddImage(cut, 1).Raw({0x21, 0xF9}).Raw(extension(4, {0x09, 0x01, 0x02}));
    EXPECT_EQ(Lefts(*LoadBytes(cut.bytes()).set), std::vector<int>{1});
}

// --- Block structure
// ------------------------------------------------------------------------------

TEST(GifReaderBlocks, ReadsUpToTheTrailerOrTheEnd) {
    struct Case {
        const char* what;
        Bytes blocks;  // after the header
        std::vector<int> wantLefts;
    };
    std::vector<Case> cases;
    {
        GifBuilder gif;
        // None of these values is an extension introducer (0x21), an image separator (0x2C) or a
        // trailer (0x3B), so each is passed over one byte at a time.
        gif.Raw({0x00, 0x01, 0xFF, 0x99, 0x00});
        AddImage(gif, 1).Raw({0x00, 0x3A});
        AddImage(gif, 2).Trailer();
        cases.push_back({"stray bytes between blocks are skipped", gif.bytes(), {1, 2}});
    }
    {
        GifBuilder gif;
        AddImage(gif, 1).Trailer();
        AddImage(gif, 2).Raw({0x21, 0xFE, 0xFF});  // would hang or fail if read
        cases.push_back({"nothing after the trailer is read", gif.bytes(), {1}});
    }
    {
        GifBuilder gif;
        AddImage(AddImage(gif, 1), 2);
        cases.push_back({"no trailer: every completed image", gif.bytes(), {1, 2}});
    }
    {
        GifBuilder gif;
        // The sub-block announces 5 bytes and the file holds 2. The image finished before it must
        // survive.
        AddImage(gif, 1).Raw({0x21, 0xFE, 0x05, 'a', 'b'});
        cases.push_back({"ends inside a comment", gif.bytes(), {1}});
    }
    {
        GifBuilder gif;
        // The size byte says 4, but only the flags byte follows.
        AddImage(gif, 1).Raw({0x21, 0xF9, 0x04, 0x01});
        cases.push_back({"ends inside a graphic control extension", gif.bytes(), {1}});
    }
    {
        GifBuilder gif;
        AddImage(gif, 1).Raw({0x21});
        cases.push_back({"ends after an extension introducer", gif.bytes(), {1}});
    }
    {
        GifBuilder gif;
        // A descriptor has 9 bytes after its separator; 5 are present.
        AddImage(gif, 1).Raw({0x2C, 0x00, 0x00, 0x00, 0x00, 0x03});
        cases.push_back({"ends inside an image descriptor", gif.bytes(), {1}});
    }
    {
        GifBuilder gif;
        AddImage(gif, 1).ImageDescriptor(2, 0, 3, 2, false, Palette(8));
        Bytes bytes = gif.bytes();
        // Takes 4 of the table's 24 bytes away, so the descriptor is whole and its table is not.
        bytes.resize(bytes.size() - 4);
        cases.push_back({"ends inside a local colour table", bytes, {1}});
    }
    {
        GifBuilder gif;
        // With a descriptor but no data the image is not kept, in contrast to one cut off inside
        // its data, which the next test covers.
        AddImage(gif, 1).ImageDescriptor(2, 0, 3, 2);
        cases.push_back({"ends before the minimum code size", gif.bytes(), {1}});
    }
    for (const Case& c : cases) {
        GifBuilder gif;
        gif.Header(8, 8, Palette(4)).Raw(c.blocks);
        const Loaded loaded = LoadBytes(gif.bytes());
        EXPECT_EQ(Lefts(*loaded.set), c.wantLefts) << c.what;
        EXPECT_EQ(loaded.count, static_cast<int>(c.wantLefts.size())) << c.what;
    }
}

// A file cut off inside an image's data sub-blocks: the image is decoded from what arrived, and
// Load then ends.
TEST(GifReaderBlocks, CutOffImageDataIsDecodedFromWhatArrived) {
    constexpr int kWidth = 40;
    constexpr int kHeight = 30;
    constexpr int kBlock = 100;
    // The seed is fixed and the standard defines the generator's output, so every run gets the
    // same pixels and the same stream length.
    std::mt19937 random(3);
    Bytes indices;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // Leaves out index 0, so that a zero pixel in a decoded image can only mean "not written".
        // All the counting below depends on this.
        indices.push_back(static_cast<std::uint8_t>(1 + random() % 15));  // never 0
    }
    const Bytes stream = EncodeLzw(indices, {.minimumCodeSize = 4});
    // The cuts below fall into the first and second sub-blocks of 100 bytes, so the stream has to
    // be clearly longer than that.
    ASSERT_GT(stream.size(), 3u * kBlock);
    const Bytes blocks = vorlin::test::SubBlocks(stream, kBlock);

    // Pixels written by the first `bytes` bytes of the stream alone.
    auto pixelsFrom = [&](std::size_t bytes) {
        Bytes data(stream.begin(), stream.begin() + bytes);
        // Adds four zero bytes behind the data as room for a decoder that fetches several bytes at
        // once. The length passed on is still `bytes`, so they do not count as part of the stream.
        data.resize(bytes + 4, 0);
        Bytes pixels(indices.size(), 0);
        EXPECT_NE(vorlin::test::ReferenceDecodeLzw(data.data(), bytes, pixels.data(), 4, kWidth,
                                                   kWidth, kHeight, false),
                  0);
        std::size_t written = 0;
        // Finds the first zero, which is the number of pixels written because the image is not
        // interlaced and fills from the start.
        while (written < pixels.size() && pixels[written] != 0) {
            ++written;
        }
        return written;
    };

    struct Case {
        const char* what;
        std::size_t blockBytes;  // bytes of the sub-block sequence that the file keeps
        std::size_t atLeast;     // stream bytes whose pixels must be there
        std::size_t atMost;
    };
    // The counts include the size bytes: 1 + 100 + 1 + 50 = 152 bytes of the file hold 150 bytes
    // of the stream. A sub-block that arrived in part may count or not, hence the range from 100
    // to 150. In the last case only the closing zero is absent, so both bounds are the whole
    // stream.
    const Case cases[] = {
        {"inside the first sub-block", 1 + 40, 0, 40},
        {"inside the second sub-block", 1 + kBlock + 1 + 50, kBlock, kBlock + 50},
        {"right after a size byte", 1 + kBlock + 1, kBlock, kBlock},
        {"before the terminator", blocks.size() - 1, stream.size(), stream.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifBuilder gif;
        gif.Header(kWidth, kHeight, Palette(16));
        // Writes the minimum code size by hand, since the sub-blocks that follow are cut off and
        // carry no terminator.
        AddImage(gif, 1).ImageDescriptor(2, 0, kWidth, kHeight).Raw({4});
        gif.Raw(Bytes(blocks.begin(), blocks.begin() + c.blockBytes));
        const Loaded loaded = LoadBytes(gif.bytes());
        ASSERT_EQ(Lefts(*loaded.set), (std::vector<int>{1, 2}));
        const C_Image& image = *loaded.set->images[1];
        // With a stride equal to the width, pixels can be indexed as one run without row
        // arithmetic.
        ASSERT_EQ(image.stride, kWidth);
        std::size_t written = 0;
        // Whatever was written has to be a correct beginning of the image. The loop after this one
        // then requires zeros up to the end, so no pixel may turn up behind a gap.
        while (written < indices.size() && image.pixels[written] != 0) {
            ASSERT_EQ(image.pixels[written], indices[written]) << "pixel " << written;
            ++written;
        }
        for (std::size_t i = written; i < indices.size(); ++i) {
            ASSERT_EQ(image.pixels[i], 0) << "pixel " << i << " after the cut";
        }
        // With a lower bound of 0 stream bytes there is nothing to decode, and pixelsFrom expects
        // its decode to succeed.
        const std::size_t low = c.atLeast == 0 ? 0 : pixelsFrom(c.atLeast);
        const std::size_t high = pixelsFrom(c.atMost);
        EXPECT_GE(written, low);
        EXPECT_LE(written, high);
    }
}

TEST(GifReaderBlocks, LoadAppendsToTheSet) {
    GifBuilder gif;
    gif.Header(8, 8, Palette(4));
    AddImage(AddImage(gif, 1), 2).Trailer();
    const std::string path = WriteTempFile("twice.gif", gif.bytes());
    C_ImageSet set;
    EXPECT_EQ(set.Load(path.c_str()), 2);
    // The return value is the size of the whole set and not the number of images just added: 2
    // from before plus 2 new ones gives 4.
    EXPECT_EQ(set.Load(path.c_str()), 4);
    EXPECT_EQ(Lefts(set), (std::vector<int>{1, 2, 1, 2}));
}

// --- Hostile sizes
// --------------------------------------------------------------------------------

// Runs Load with the allocation probe on and returns the largest single request it made.
std::size_t LargestAllocationDuring(const std::string& path, Loaded& loaded) {
    // The old maximum is cleared before tracking starts, and tracking stops right after Load, so
    // the test's own strings and vectors do not count.
    gLargestAllocation = 0;
    gTrackAllocations = true;
    loaded.count = loaded.set->Load(path.c_str());
    gTrackAllocations = false;
    return gLargestAllocation.load();
}

// A few hundred bytes that claim images of up to 65535 x 65535: their data could never fill
// them, so they are dropped without being allocated, and the images after them are read.
TEST(GifReaderHostile, ClaimedHugeImagesAreDroppedWithoutAllocating) {
    GifBuilder gif;
    gif.Header(65535, 65535, Palette(4));
    // From the low end, 0x44 holds the 3-bit codes 4 and 0, and its last two bits join the next
    // byte to give 1.
    const Bytes tiny = {0x44, 0x00};  // clear, 0, 1 and padding
    for (auto [width, height] : {std::pair{65535, 65535}, std::pair{65535, 1000},
                                 std::pair{20000, 20000}, std::pair{1, 65535}}) {
        gif.ImageDescriptor(0, 0, width, height).ImageData(2, tiny);
        // The same size again by another route: interlaced, with a local table and with 9-bit
        // codes, so that none of these makes the reader allocate early.
        gif.ImageDescriptor(0, 0, width, height, true, Palette(2)).ImageData(8, tiny);
    }
    AddImage(gif, 5).Trailer();
    ASSERT_LT(gif.bytes().size(), 400u);

    Loaded loaded;
    const std::size_t largest =
        LargestAllocationDuring(WriteTempFile("huge.gif", gif.bytes()), loaded);
    EXPECT_EQ(Lefts(*loaded.set), (std::vector<int>{5}));
    // 16 MiB is far more than a file of under 400 bytes needs, and well below the 65,536,000 bytes
    // of a 65535 x 1000 image with its rows rounded up to 65536.
    EXPECT_LT(largest, std::size_t{16} << 20) << "largest single allocation: " << largest;
}

// Each image here could be filled by its data (every 9-bit zero code writes one pixel and the
// data runs out), so only the budget for a file's decoded images stops them.
TEST(GifReaderHostile, ImagesOfOneFileStayWithinTheDecodedImageBudget) {
#if defined(__SANITIZE_THREAD__)
    // Half a gigabyte of pixels costs four times as much shadow memory under the thread
    // sanitizer, and this test has no threads for it to check.
    GTEST_SKIP() << "not under the thread sanitizer";
#endif
    constexpr int kSide = 8000;  // 64,000,000 bytes an image
    constexpr std::uint64_t kImageBytes = std::uint64_t{kSide} * kSide;
    // Rounds down to the number of whole images the budget holds. It is computed from the budget,
    // so the test adapts when that constant changes.
    constexpr int kFitting = static_cast<int>(vesk::budget::kDecodedImageBytes / kImageBytes);
    // By the numbers alone this could fill an image: 32 KiB hold about 21,800 codes of 12 bits,
    // and a table string can grow to more than 3,800 pixels, which makes over 80 million. What the
    // zeros really write is one pixel a code, which keeps the decoding short.
    const Bytes zeros(32 * 1024, 0);
    GifBuilder gif;
    gif.Header(kSide, kSide, Palette(256));
    // An image that fails to decode first: what it reserved is given back.
    gif.ImageDescriptor(99, 0, kSide, kSide).ImageData(8, Bytes{0x02, 0x03});
    // Two images more than fit. They would have the left positions 100 + kFitting and 101 +
    // kFitting, which must be absent from the result.
    for (int i = 0; i < kFitting + 2; ++i) {
        gif.ImageDescriptor(100 + i, 0, kSide, kSide).ImageData(8, zeros);
    }
    AddImage(gif, 5).Trailer();

    const Loaded loaded = LoadBytes(gif.bytes());
    std::uint64_t total = 0;
    std::vector<int> want;
    for (int i = 0; i < kFitting; ++i) {
        want.push_back(100 + i);
    }
    // The small image after the refused ones needs only 4 * 2 = 8 bytes, so running into the
    // budget must not end the reading.
    want.push_back(5);
    EXPECT_EQ(Lefts(*loaded.set), want);
    for (const auto& image : loaded.set->images) {
        // Counts stride times height, the memory the pixels take, and widens before multiplying so
        // that the sum cannot overflow 32 bits.
        total += std::uint64_t(image->stride) * std::uint64_t(image->height);
    }
    EXPECT_LE(total, vesk::budget::kDecodedImageBytes);
}

// Images are decoded on several threads; what a file yields must not depend on how many. A file
// of many images of all kinds: plain and interlaced, local tables, images that fail to decode
// between ones that do, a cut-off stream, and more images than the pool has threads.
TEST(GifReaderThreads, EveryThreadCountGivesTheSameImages) {
    std::mt19937 random(5);
    GifBuilder gif;
    gif.Header(300, 200, Palette(256));
    for (int i = 0; i < 150; ++i) {
        const int width = 1 + static_cast<int>(random() % 300);
        const int height = 1 + static_cast<int>(random() % 200);
        const bool interlaced = i % 5 == 1;
        // Values below 32 reach the transparency flag, the user-input flag and all disposal
        // methods. The order of the random() calls is fixed, so the file is the same in every run.
        gif.GraphicControl(static_cast<int>(random() % 32), i, static_cast<int>(random() % 256));
        // Palette(0) is empty and stands for "no local table".
        gif.ImageDescriptor(i, 0, width, height, interlaced, i % 7 == 3 ? Palette(16) : Palette(0));
        if (i % 11 == 4) {
            // As 9-bit codes from the low end, these bytes give 256, the clear code, and then 385,
            // while the table at that point ends at 257.
            gif.ImageData(8, Bytes{0x00, 0x03, 0x07});  // a code past the table: fails
            continue;
        }
        Bytes indices(std::size_t(width) * std::size_t(height));
        for (auto& index : indices) {
            // Every third image uses only four colours, which makes for longer strings than 256
            // random ones do.
            index = static_cast<std::uint8_t>(random() % (i % 3 == 0 ? 4 : 256));
        }
        const int minimumCodeSize = i % 7 == 3 ? 4 : 8;
        for (auto& index : indices) {
            // With minimum code size 4 the mask is 15, which keeps the indices inside the 16-entry
            // local table and below the clear code 16.
            index &= static_cast<std::uint8_t>((1 << minimumCodeSize) - 1);
        }
        const Bytes stream =
            interlaced ? vorlin::test::InterlaceRows(indices, width, height) : indices;
        Bytes data = EncodeLzw(stream, {.minimumCodeSize = minimumCodeSize});
        if (i % 13 == 6) {
            // Only the code stream is shortened. It still goes out as complete sub-blocks, so the
            // file stays readable after this image.
            data.resize(data.size() / 2);  // cut off: keeps what arrived
        }
        gif.ImageData(minimumCodeSize, data);
    }
    gif.Trailer();
    const std::string path = WriteTempFile("threads.gif", gif.bytes());

    // The result with one thread is the reference for all the other thread counts.
    vesk::gif::SetDecodeThreads(1);
    C_ImageSet sequential;
    const std::int32_t count = sequential.Load(path.c_str());
    // 14 of the 150 images have the bad code, so at most 136 can be there. The check makes sure
    // the comparison covers many images and not a nearly empty set.
    EXPECT_GT(count, 100);
    for (int threads : {2, 3, 8, 0}) {
        vesk::gif::SetDecodeThreads(threads);
        C_ImageSet parallel;
        EXPECT_EQ(parallel.Load(path.c_str()), count) << threads << " threads";
        // The helper returns a description of the first thing that differs, so an empty string
        // means the two sets are alike.
        EXPECT_EQ(vorlin::test::DecodedDifference(sequential, parallel), "")
            << threads << " threads";
    }
    // The setting belongs to the process and not to a set, so it would otherwise carry over to the
    // tests that run after this one.
    vesk::gif::SetDecodeThreads(0);
}

// A load that keeps many images cuts the later ones from shared blocks: each still holds its own
// pixels, however the pool decodes them side by side (and an address sanitizer sees the gaps
// between them as outside every image).
TEST(GifReaderImage, ImagesCutFromSharedBlocksStayApart) {
    constexpr int kSide = 1024;  // 1 MiB of indices an image
    constexpr int kImages = 24;  // past the first 16 MiB, which have memory of their own
    // Neighbouring images differ by one at every position, so a pixel that came from the image
    // before or after always shows. Image 5 at row 20, column 600 is 5 + 2 + 1 = 8, which gives 0.
    const auto pattern = [](int image, int y, int x) {
        return static_cast<std::uint8_t>((image + y / 7 + (x >= 512 ? 1 : 0)) % 4);
    };
    GifBuilder gif;
    gif.Header(kSide, kSide, Palette(4));
    for (int i = 0; i < kImages; ++i) {
        Bytes indices(std::size_t(kSide) * kSide);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                indices[std::size_t(y) * kSide + x] = pattern(i, y, x);
            }
        }
        gif.ImageDescriptor(0, 0, kSide, kSide);
        gif.ImageData(2, EncodeLzw(indices, {.minimumCodeSize = 2}));
    }
    gif.Trailer();

    C_ImageSet set;
    ASSERT_EQ(set.Load(gif.bytes().data(), gif.bytes().size()), kImages);
    int adjacent = 0;
    for (int i = 0; i < kImages; ++i) {
        const vesk::gif::C_Image& image = *set.images[std::size_t(i)];
        int wrong = 0;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                // Adds up the mismatches, so that a damaged image gives one message and not up to
                // a million.
                wrong += image.pixels[std::size_t(y) * std::size_t(image.stride) + x] !=
                         pattern(i, y, x);
            }
        }
        EXPECT_EQ(wrong, 0) << "image " << i;
        if (i > 0) {
            const std::uint8_t* before = set.images[std::size_t(i) - 1]->pixels.get();
            // Parts of a block follow each other on 64-byte boundaries, within PartBytes.
            const std::ptrdiff_t gap = image.pixels.get() - before;
            // The size of one image's part: its 1,048,576 pixel bytes plus the slack behind them.
            // A gap larger than this proves that the two parts do not overlap.
            const std::size_t bytes = std::size_t(kSide) * kSide + vesk::gif::kPixelSlack;
            adjacent += gap > std::ptrdiff_t(bytes) && gap % 64 == 0 &&
                        std::size_t(gap) <= vesk::TPixelBlock::PartBytes(bytes);
        }
    }
    // Going by the sizes above, about 8 of the 24 images come from shared blocks. Asking for 4
    // neighbours leaves room for pairs that lie on either side of a block's end.
    EXPECT_GE(adjacent, 4) << "the later images come one after another from blocks";
}

// An image whose buffers cannot be allocated: Load throws nothing, keeps the images read before
// it and does not keep that one.
TEST(GifReaderHostile, FailedAllocationIsNotFatal) {
    constexpr int kSide = 2000;  // 4,000,000 pixel bytes
    GifBuilder gif;
    gif.Header(kSide, kSide, Palette(256));
    AddImage(gif, 1);
    gif.ImageDescriptor(2, 0, kSide, kSide).ImageData(8, Bytes(4096, 0));
    AddImage(gif, 3).Trailer();
    const std::string path = WriteTempFile("big.gif", gif.bytes());

    Loaded probe;
    // If the pixels did not come through the replaced operator new, the limit below would have no
    // effect and the test would pass without showing anything. 4,000,000 bytes is the least that
    // one request for this image can be.
    if (LargestAllocationDuring(path, probe) < std::size_t{kSide} * kSide) {
        GTEST_SKIP() << "the reader does not allocate pixel buffers through operator new";
    }
    // Without a limit all three images load, so an image absent below is due to the refused
    // allocation alone.
    ASSERT_EQ(Lefts(*probe.set), (std::vector<int>{1, 2, 3}));

    Loaded loaded;
    // 1 MiB lies between the two needs: the small images and the 4096 data bytes fit under it, the
    // 4,000,000 pixel bytes do not.
    gFailAllocationsAbove = std::size_t{1} << 20;
    EXPECT_NO_THROW(loaded.count = loaded.set->Load(path.c_str()));
    // This line runs even when Load throws, because EXPECT_NO_THROW catches the exception. A limit
    // left in place would disturb the tests that follow.
    gFailAllocationsAbove = SIZE_MAX;
    const std::vector<int> lefts = Lefts(*loaded.set);
    // Reading may go on after the dropped image or stop there.
    EXPECT_TRUE(lefts == (std::vector<int>{1}) || lefts == (std::vector<int>{1, 3}))
        << "have " << testing::PrintToString(lefts) << ", want [1] or [1, 3]";
    EXPECT_EQ(loaded.count, static_cast<int>(lefts.size()));
}

}  // namespace

namespace {

// The images an ImageReader hands over, in order.
std::vector<std::unique_ptr<C_Image>> ReadImages(const Bytes& bytes, std::size_t lookahead) {
    vesk::gif::ImageReader reader(bytes.data(), bytes.size(), nullptr, lookahead);
    std::vector<std::unique_ptr<C_Image>> images;
    if (!reader.Begin()) {
        return images;
    }
    while (std::unique_ptr<C_Image> image = reader.Next()) {
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace

// A view's reader keeps of each image only the part on the logical screen: the same images as
// Load, with the same placement, palette and timing, and the same pixels where they lie on the
// screen; nothing of an image right of or below it. One after another and read ahead on the
// pool alike, since the pool decodes large images.
TEST(GifReaderImage, AViewsReaderHoldsOnlyThePartOnTheScreen) {
    struct Case {
        const char* what;
        int left, top, width, height;
        bool interlaced;
        // The overlap with the 200 x 200 screen, never below 0. An image at left 30 and 900 wide
        // keeps 200 - 30 = 170 columns, and one at left 200 keeps none.
        int heldWidth, heldHeight;
    };
    const Case cases[] = {
        {"inside", 10, 20, 50, 40, false, 50, 40},
        {"past the right edge", 150, 5, 120, 30, false, 50, 30},
        {"past the bottom edge", 5, 170, 30, 120, true, 30, 30},
        {"past both, wide rows", 30, 190, 900, 700, false, 170, 10},
        {"past both, interlaced", 199, 199, 700, 900, true, 1, 1},
        {"right of the screen", 200, 0, 20, 20, false, 0, 0},
        {"below the screen", 0, 200, 20, 20, true, 0, 0},
        {"narrow, past the bottom", 3, 100, 9, 400, true, 9, 100},
    };
    GifBuilder gif;
    gif.Header(200, 200, Palette(16));
    for (const Case& c : cases) {
        Bytes indices(static_cast<std::size_t>(c.width) * c.height);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // Runs of a colour, so that strings cross rows and the screen's edges.
            indices[i] = static_cast<std::uint8_t>((i / 37 + i % 5) % 16);
        }
        gif.ImageDescriptor(c.left, c.top, c.width, c.height, c.interlaced)
            .ImageData(
                4, EncodeLzw(c.interlaced ? vorlin::test::InterlaceRows(indices, c.width, c.height)
                                          : indices,
                             {.minimumCodeSize = 4}));
    }
    const Bytes bytes = gif.Trailer().bytes();
    // Load keeps whole images, so its result is the reference from which the expected parts are
    // cut.
    const Loaded loaded = LoadBytes(bytes);
    ASSERT_EQ(loaded.count, static_cast<std::int32_t>(std::size(cases)));
    // 1 reads one image after another; 64 is more than the file has, so all of them can be read
    // ahead.
    for (const std::size_t lookahead : {std::size_t{1}, std::size_t{64}}) {
        const auto images = ReadImages(bytes, lookahead);
        // Images wholly off the screen are still handed over, so the positions in both lists match
        // up. The indexing below relies on it.
        ASSERT_EQ(images.size(), std::size(cases)) << "lookahead " << lookahead;
        for (std::size_t k = 0; k < images.size(); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(std::string(c.what) + ", lookahead " + std::to_string(lookahead));
            const C_Image& whole = *loaded.set->images[k];
            const C_Image& held = *images[k];
            // Load must not cut anything: the held size is the full size there.
            EXPECT_EQ(whole.heldWidth, c.width);
            EXPECT_EQ(whole.heldHeight, c.height);
            EXPECT_EQ(held.width, c.width);
            EXPECT_EQ(held.height, c.height);
            EXPECT_EQ(held.left, c.left);
            EXPECT_EQ(held.top, c.top);
            EXPECT_EQ(held.heldWidth, c.heldWidth);
            EXPECT_EQ(held.heldHeight, c.heldHeight);
            // The stride follows the held width and not the image's width: 170 gives 172, 1 gives
            // 4 and 0 gives 0.
            EXPECT_EQ(held.stride, (c.heldWidth + 3) / 4 * 4);
            // Holds for images with no held pixels too: they get a buffer all the same, so a null
            // pointer is not the sign of an empty one.
            ASSERT_NE(held.pixels, nullptr);
            for (int y = 0; y < c.heldHeight; ++y) {
                for (int x = 0; x < held.stride; ++x) {
                    // Each side uses its own stride, since the held rows are shorter. Padding
                    // after the held columns must be zero and not contain the pixels that were cut
                    // off.
                    const int want = x < c.heldWidth ? whole.pixels[y * whole.stride + x] : 0;
                    ASSERT_EQ(held.pixels[y * held.stride + x], want) << "x " << x << " y " << y;
                }
            }
            EXPECT_EQ(held.depth, whole.depth);
            EXPECT_EQ(held.transparentIndex, whole.transparentIndex);
            EXPECT_EQ(held.delay, whole.delay);
            EXPECT_EQ(held.disposal, whole.disposal);
            const std::size_t header = vesk::gif::kBitmapInfoHeaderSize +
                                       sizeof(PaletteEntry) * std::size_t(whole.PaletteSize());
            // Compares the info header and the palette together, 40 + 4 * 16 = 104 bytes here. As
            // the reference comes from Load, the header of a cut image must still give the image's
            // full width and height; code that walks the held pixels has to use heldWidth,
            // heldHeight and stride.
            EXPECT_EQ(std::memcmp(held.headerBlock.get(), whole.headerBlock.get(), header), 0);
        }
    }
}
