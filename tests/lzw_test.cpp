// The LZW decoder: code stream layout, code widths, table limits, row orders and damaged streams.
// Each case runs against the library's decoder and against the plain one that it is compared
// with in the tests, so that a case pins both and a fault in the oracle shows too.
#include "vesk/Graphics/Source/Lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/GifEncoder.h"
#include "support/ReferenceLzw.h"

namespace {

using vorlin::test::Bytes;
using vorlin::test::EncodeLzw;
using vorlin::test::FullTable;
using vorlin::test::InterlaceRows;
using vorlin::test::LzwOptions;

// Pixel buffers start out filled with this, so bytes the decoder never writes stand out.
constexpr std::uint8_t kUntouched = 0xEE;

// The library's decoder (DecodeLzwAndClear), which the reader uses, and the plain one of the
// tests. On success the library's leaves zero where the stream wrote nothing, the plain one
// leaves those bytes untouched.
enum class Decoder { Library, Plain };
constexpr Decoder kDecoders[] = {Decoder::Library, Decoder::Plain};

const char* Name(Decoder decoder) {
    return decoder == Decoder::Library ? "library decoder" : "plain decoder";
}

// What a decoder that succeeded leaves where want holds kUntouched (a byte the stream does not
// write).
Bytes AfterSuccess(Decoder decoder, Bytes want) {
    if (decoder == Decoder::Library) {
        std::replace(want.begin(), want.end(), kUntouched, std::uint8_t{0});
    }
    return want;
}

struct Decoded {
    std::int32_t result = 0;
    Bytes pixels;  // stride * height bytes
};

// Calls the decoder on a copy of data followed by exactly the 4 spare bytes it may read (filled
// with `spare`), into pixels full of kUntouched (for the library's, followed by exactly the
// slack it may read), so that a sanitizer build catches every read beyond them.
Decoded Decode(Decoder decoder, const Bytes& data, int minimumCodeSize, int width, int height,
               int stride, bool interlaced = false, std::uint8_t spare = 0) {
    Bytes buffer = data;
    buffer.insert(buffer.end(), 4, spare);
    const std::size_t bytes = static_cast<std::size_t>(stride) * height;
    const auto size = static_cast<std::uint16_t>(minimumCodeSize);
    Decoded decoded;
    if (decoder == Decoder::Library) {
        decoded.pixels.assign(bytes + vesk::gif::kPixelSlack, kUntouched);
        decoded.result =
            vesk::gif::DecodeLzwAndClear(buffer.data(), data.size(), decoded.pixels.data(), size,
                                         stride, width, height, interlaced);
        decoded.pixels.resize(bytes);
    } else {
        decoded.pixels.assign(bytes, kUntouched);
        decoded.result =
            vorlin::test::ReferenceDecodeLzw(buffer.data(), data.size(), decoded.pixels.data(),
                                             size, stride, width, height, interlaced);
    }
    return decoded;
}

Decoded Decode(Decoder decoder, const Bytes& data, int minimumCodeSize, int width, int height) {
    return Decode(decoder, data, minimumCodeSize, width, height, width);
}

// Codes with explicit widths, packed least significant bit first: streams written out by hand,
// independent of the test encoder's own width bookkeeping.
Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const auto& [code, width] : codes) {
        accumulator |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) {
        out.push_back(static_cast<std::uint8_t>(accumulator));
    }
    return out;
}

std::string Show(const Bytes& bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i ? " " : "") << static_cast<int>(bytes[i]);
        if (i == 40 && bytes.size() > 48) {
            out << " ... (" << bytes.size() << " bytes)";
            break;
        }
    }
    return out.str();
}

Bytes RandomIndices(std::mt19937& random, std::size_t count, int minimumCodeSize) {
    std::uniform_int_distribution<int> index(0, (1 << minimumCodeSize) - 1);
    Bytes indices(count);
    for (auto& value : indices) {
        value = static_cast<std::uint8_t>(index(random));
        if (value == kUntouched) {
            value = 0;  // keeps written pixels apart from untouched ones
        }
    }
    return indices;
}

// Rows in runs of equal indices compress into long strings, random rows into short ones; mixing
// both makes the table fill at every code width.
Bytes PatternedIndices(std::mt19937& random, std::size_t count, int minimumCodeSize) {
    Bytes indices = RandomIndices(random, count, minimumCodeSize);
    std::uniform_int_distribution<std::size_t> run(1, 40);
    for (std::size_t at = 0; at < count;) {
        const std::size_t length = run(random);
        for (std::size_t i = at + 1; i < at + length && i < count; ++i) {
            indices[i] = indices[at];
        }
        at += 2 * length;
    }
    return indices;
}

// --- Hand-made streams: each row is one code sequence and what it must decode to ---------------

struct CodeCase {
    const char* what;
    int minimumCodeSize;
    std::vector<std::pair<int, int>> codes;  // (code, width in bits)
    int width;
    int height;
    std::int32_t wantResult;  // 0: the decode fails
    Bytes wantPixels;         // checked when the decode succeeds; kUntouched where not written
};

constexpr std::uint8_t U = kUntouched;

const CodeCase kCodeCases[] = {
    {"clear then end code writes nothing", 2, {{4, 3}, {5, 3}}, 2, 1, 6, {U, U}},
    {"end code before the last pixel leaves the rest untouched",
     2,
     {{4, 3}, {1, 3}, {2, 3}, {5, 3}},
     4,
     1,
     12,
     {1, 2, U, U}},
    {"end code is tested before anything else, also as the first code",
     2,
     {{5, 3}, {0, 3}},
     2,
     1,
     3,
     {U, U}},
    {"a code above the next free code extends the previous string",
     2,
     {{4, 3}, {0, 3}, {7, 3}},
     3,
     1,
     9,
     {0, 0, 0}},
    {"after a clear code the width is back at minimum + 1 and nothing is defined",
     2,
     // 6 = 0 1 and 7 = 1 0 make the width 4; the clear code comes at 4 bits. Afterwards 1
     // defines nothing, so 6 is the code about to be defined: 1 1.
     {{4, 3}, {0, 3}, {1, 3}, {6, 3}, {4, 4}, {1, 3}, {6, 3}, {5, 3}},
     9,
     1,
     25,
     {0, 1, 0, 1, 1, 1, 1, U, U}},
    {"after a clear code the table is rebuilt from the first free code",
     2,
     // 6 = 0 1 before the clear; after it 2 then 3 define 6 = 2 3, so 6 is 2 3 again.
     {{4, 3}, {0, 3}, {1, 3}, {4, 3}, {2, 3}, {3, 3}, {6, 3}, {5, 3}},
     6,
     1,
     21,
     {0, 1, 2, 3, 2, 3}},
    {"the next free code right after a clear code fails", 2, {{4, 3}, {6, 3}}, 4, 1, 0, {}},
    {"a code above the next free code right after a clear code fails",
     2,
     {{4, 3}, {0, 3}, {1, 3}, {4, 3}, {7, 3}},
     4,
     1,
     0,
     {}},
    {"the next free code as the very first code fails", 2, {{6, 3}, {0, 3}}, 4, 1, 0, {}},
    {"minimum code size 11: codes below the clear code write their low byte",
     11,
     {{2048, 12}, {300, 12}, {2047, 12}, {2049, 12}},
     3,
     1,
     48,
     {44, 255, U}},
    {"minimum code size 1: clear 2, end 3, first free 4",
     1,
     {{2, 2}, {1, 2}, {0, 2}, {4, 3}, {3, 3}},
     5,
     1,
     12,
     {1, 0, 1, 0, U}},
    {"a prefix cycle (7 defined as its own prefix) fails at the 4097-character guard",
     2,
     // 7 above the next free code becomes the previous code; the next code then defines 7 with
     // prefix 7, and walking 7 never reaches a root.
     {{4, 3}, {0, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}},
     10000,
     1,
     0,
     {}},
};

TEST(DecodeLzw, HandMadeCodeStreams) {
    for (const Decoder decoder : kDecoders) {
        for (const CodeCase& c : kCodeCases) {
            SCOPED_TRACE(std::string(Name(decoder)) + ": " + c.what);
            const Decoded decoded =
                Decode(decoder, PackCodes(c.codes), c.minimumCodeSize, c.width, c.height);
            EXPECT_EQ(decoded.result, c.wantResult)
                << "result: have " << decoded.result << ", want " << c.wantResult;
            if (c.wantResult != 0 && decoded.result == c.wantResult) {
                const Bytes want = AfterSuccess(decoder, c.wantPixels);
                EXPECT_EQ(decoded.pixels, want)
                    << "pixels: have " << Show(decoded.pixels) << ", want " << Show(want);
            }
        }
    }
}

// The byte streams worked through by hand in the decoder's description.
TEST(DecodeLzw, WorkedByteStreams) {
    struct Case {
        const char* what;
        Bytes data;
        int width;
        std::int32_t wantResult;
        Bytes wantPixels;
    };
    const Case cases[] = {
        {"44 8C 05: codes clear 0 1 6 at 3 bits, 8 at 4 bits; the end code is not read",
         {0x44, 0x8C, 0x05},
         7,
         16,
         {0, 1, 0, 1, 0, 1, 0}},
        {"44 5C: the first character of code 6 ends the image", {0x44, 0x5C}, 3, 12, {0, 1, 0}},
        {"2C: clear then end code", {0x2C}, 1, 6, {U}},
    };
    for (const Decoder decoder : kDecoders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(decoder)) + ": " + c.what);
            const Decoded decoded = Decode(decoder, c.data, 2, c.width, 1);
            EXPECT_EQ(decoded.result, c.wantResult)
                << "result: have " << decoded.result << ", want " << c.wantResult;
            const Bytes want = AfterSuccess(decoder, c.wantPixels);
            EXPECT_EQ(decoded.pixels, want)
                << "pixels: have " << Show(decoded.pixels) << ", want " << Show(want);
        }
    }
}

TEST(DecodeLzw, RefusesMinimumCodeSizeAbove11) {
    for (const Decoder decoder : kDecoders) {
        for (int size : {12, 13, 255, 65535}) {
            const Decoded decoded = Decode(decoder, Bytes(16, 0), size, 4, 1);
            EXPECT_EQ(decoded.result, 0) << Name(decoder) << ", minimum code size " << size;
        }
    }
}

TEST(DecodeLzw, EmptyImageReadsNothing) {
    Bytes pixels(1 + vesk::gif::kPixelSlack, kUntouched);
    for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        EXPECT_EQ(
            vesk::gif::DecodeLzwAndClear(nullptr, 0, pixels.data(), 2, 4, width, height, false), 0)
            << "library decoder, " << width << " x " << height;
        EXPECT_EQ(
            vorlin::test::ReferenceDecodeLzw(nullptr, 0, pixels.data(), 2, 4, width, height, false),
            0)
            << "plain decoder, " << width << " x " << height;
    }
    EXPECT_EQ(pixels, Bytes(pixels.size(), kUntouched));
}

// With minimum code size 8 a stream of literal codes only: the decoder defines one entry per
// code after the first, so the width grows after the codes that bring the next free code to
// 512, 1024 and 2048, and stays at 12 bits once the table is full (no clear code).
TEST(DecodeLzw, CodeWidthGrowsWithTheTableAtMinimumCodeSize8) {
    constexpr int kLiterals = 5000;
    std::vector<std::pair<int, int>> codes = {{256, 9}};
    Bytes want;
    for (int i = 0; i < kLiterals; ++i) {
        const int nextFreeBefore = 258 + (i > 0 ? i - 1 : 0);
        const int width = nextFreeBefore < 512    ? 9
                          : nextFreeBefore < 1024 ? 10
                          : nextFreeBefore < 2048 ? 11
                                                  : 12;
        codes.push_back({(i * 7) % 256, width});
        want.push_back(static_cast<std::uint8_t>((i * 7) % 256));
    }
    // A clear code restores 9 bits; one more literal and the end code follow.
    codes.push_back({256, 12});
    codes.push_back({42, 9});
    codes.push_back({257, 9});
    want.push_back(42);

    const Bytes data = PackCodes(codes);
    for (const Decoder decoder : kDecoders) {
        const Decoded decoded = Decode(decoder, data, 8, static_cast<int>(want.size()), 1);
        EXPECT_GT(decoded.result, 0) << Name(decoder);
        EXPECT_EQ(decoded.pixels, want)
            << Name(decoder) << ": pixels have " << Show(decoded.pixels);
    }
}

// Row k of the stream lands in row rows[k]. At width 2 every image is decoded in place; at width
// 255, images of 5 rows or more are narrow ones that the library decodes as one long row and
// then copies into place, row by row.
TEST(DecodeLzw, InterlacedRowOrderByHeight) {
    struct Case {
        int height;
        std::vector<int> rows;  // the row that each arriving row of pixels lands in
    };
    const Case cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {4, {0, 2, 1, 3}},
        {5, {0, 4, 2, 1, 3}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const Decoder decoder : kDecoders) {
        for (const int width : {2, 255}) {
            const int stride = width + 2;
            for (const Case& c : cases) {
                // Row k of the stream holds the value k in all of its pixels.
                Bytes stream;
                for (int k = 0; k < c.height; ++k) {
                    stream.insert(stream.end(), width, static_cast<std::uint8_t>(k));
                }
                const Decoded decoded = Decode(decoder, EncodeLzw(stream, {.minimumCodeSize = 5}),
                                               5, width, c.height, stride, true);
                ASSERT_GT(decoded.result, 0) << Name(decoder) << ", height " << c.height;
                std::vector<int> have(c.height, -1);
                for (int y = 0; y < c.height; ++y) {
                    const std::uint8_t arrival = decoded.pixels[y * stride + width - 1];
                    if (arrival < c.height) {
                        have[arrival] = y;
                    }
                }
                EXPECT_EQ(have, c.rows)
                    << Name(decoder) << ", width " << width << ", height " << c.height;
            }
        }
    }
}

// The plain decoder leaves the padding untouched, the library's clears it.
TEST(DecodeLzw, LeavesStridePaddingAlone) {
    constexpr int kWidth = 3;
    constexpr int kStride = 4;
    constexpr int kHeight = 5;
    const Bytes indices = {1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 1, 2, 2, 2};
    for (const Decoder decoder : kDecoders) {
        for (bool interlaced : {false, true}) {
            const Bytes stream = interlaced ? InterlaceRows(indices, kWidth, kHeight) : indices;
            const Decoded decoded =
                Decode(decoder, EncodeLzw(stream, {}), 2, kWidth, kHeight, kStride, interlaced);
            ASSERT_GT(decoded.result, 0) << Name(decoder);
            Bytes want;
            for (int y = 0; y < kHeight; ++y) {
                want.insert(want.end(), indices.begin() + y * kWidth,
                            indices.begin() + (y + 1) * kWidth);
                want.push_back(kUntouched);
            }
            want = AfterSuccess(decoder, want);
            EXPECT_EQ(decoded.pixels, want)
                << Name(decoder) << (interlaced ? ", interlaced" : ", plain") << ": have "
                << Show(decoded.pixels) << ", want " << Show(want);
        }
    }
}

// More codes than pixels: the decoder stops at the last pixel, mid-string, and leaves the rest
// of the stream, including the end code, unread.
TEST(DecodeLzw, StopsAtTheLastPixel) {
    std::mt19937 random(7);
    const Bytes indices = PatternedIndices(random, 400, 3);
    const Bytes data = EncodeLzw(indices, {.minimumCodeSize = 3});
    for (const Decoder decoder : kDecoders) {
        const Decoded decoded = Decode(decoder, data, 3, 7, 11, 9);
        ASSERT_GT(decoded.result, 0) << Name(decoder);
        EXPECT_LT(decoded.result, static_cast<std::int32_t>(data.size() * 8)) << Name(decoder);
        const std::uint8_t padding = AfterSuccess(decoder, {kUntouched})[0];
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 9; ++x) {
                const std::uint8_t want = x < 7 ? indices[y * 7 + x] : padding;
                ASSERT_EQ(decoded.pixels[y * 9 + x], want)
                    << Name(decoder) << ": x " << x << " y " << y;
            }
        }
    }
}

// --- Round trips through the test encoder ------------------------------------------------------

struct RoundTrip {
    const char* what;
    LzwOptions options;
    int width;
    int height;
    bool interlaced;
    bool patterned;  // runs of equal indices; otherwise uniformly random
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> trips;
    for (int size = 1; size <= 8; ++size) {
        trips.push_back({"random", {.minimumCodeSize = size}, 61, 37, false, false});
        trips.push_back({"random, interlaced", {.minimumCodeSize = size}, 13, 29, true, false});
        trips.push_back({"runs", {.minimumCodeSize = size}, 200, 150, false, true});
        trips.push_back({"runs, interlaced", {.minimumCodeSize = size}, 97, 101, true, true});
        trips.push_back({"no leading clear, no end code",
                         {.minimumCodeSize = size, .leadingClear = false, .endCode = false},
                         50,
                         20,
                         false,
                         false});
        trips.push_back({"clear code every 5 codes",
                         {.minimumCodeSize = size, .clearEvery = 5},
                         40,
                         9,
                         false,
                         true});
    }
    // Tables that fill up: enough data at small and large code sizes for many full tables.
    for (int size : {2, 5, 8}) {
        for (FullTable full :
             {FullTable::ClearBefore4095, FullTable::ClearAfter4095, FullTable::Deferred}) {
            const char* what = full == FullTable::ClearBefore4095  ? "full table, clear before 4095"
                               : full == FullTable::ClearAfter4095 ? "full table, clear after 4095"
                                                                   : "full table, deferred clear";
            trips.push_back(
                {what, {.minimumCodeSize = size, .fullTable = full}, 300, 200, false, false});
            trips.push_back(
                {what, {.minimumCodeSize = size, .fullTable = full}, 257, 301, true, true});
        }
        trips.push_back(
            {"deferred clear, then a clear code after 6000 codes",
             {.minimumCodeSize = size, .fullTable = FullTable::Deferred, .clearEvery = 6000},
             400,
             300,
             false,
             false});
    }
    return trips;
}

TEST(DecodeLzw, RoundTripsThroughTheEncoder) {
    std::mt19937 random(2024);
    for (const RoundTrip& trip : RoundTrips()) {
        const int size = trip.options.minimumCodeSize;
        SCOPED_TRACE(std::string(trip.what) + ", minimum code size " + std::to_string(size) + ", " +
                     std::to_string(trip.width) + " x " + std::to_string(trip.height));
        const std::size_t count = static_cast<std::size_t>(trip.width) * trip.height;
        const Bytes indices = trip.patterned ? PatternedIndices(random, count, size)
                                             : RandomIndices(random, count, size);
        const Bytes stream =
            trip.interlaced ? InterlaceRows(indices, trip.width, trip.height) : indices;
        const Bytes data = EncodeLzw(stream, trip.options);
        const int stride = trip.width + 3;  // padding: untouched by the plain decoder, cleared

        for (const Decoder decoder : kDecoders) {
            const Decoded decoded =
                Decode(decoder, data, size, trip.width, trip.height, stride, trip.interlaced, 0xFF);
            ASSERT_GT(decoded.result, 0) << Name(decoder) << ": the stream does not decode";
            EXPECT_LE(decoded.result, static_cast<std::int32_t>(data.size() * 8)) << Name(decoder);
            const std::uint8_t padding = AfterSuccess(decoder, {kUntouched})[0];
            for (int y = 0; y < trip.height; ++y) {
                for (int x = 0; x < stride; ++x) {
                    const std::uint8_t have =
                        decoded.pixels[static_cast<std::size_t>(y) * stride + x];
                    const std::uint8_t want =
                        x < trip.width ? indices[static_cast<std::size_t>(y) * trip.width + x]
                                       : padding;
                    ASSERT_EQ(have, want) << Name(decoder) << ": x " << x << " y " << y;
                }
            }
        }
    }
}

// An image of one colour makes every code one character longer than the one before. With the
// table left full (deferred clear), or cleared only after it, the stream ends up using code
// 4095, first as the code about to be defined and then as a defined code. At minimum code size
// 1 its string has 4093 characters, the longest that a sound stream can hold.
TEST(DecodeLzw, UsesCode4095LikeAnyOther) {
    struct Case {
        int minimumCodeSize;
        FullTable full;
    };
    for (const Case c : {Case{1, FullTable::Deferred}, Case{1, FullTable::ClearAfter4095},
                         Case{8, FullTable::Deferred}}) {
        SCOPED_TRACE("minimum code size " + std::to_string(c.minimumCodeSize) +
                     (c.full == FullTable::Deferred ? ", deferred clear" : ", clear after 4095"));
        const int firstFree = (1 << c.minimumCodeSize) + 2;
        const int longest = 4095 - firstFree + 2;
        std::size_t count = 0;
        for (int length = 1; length <= longest; ++length) {
            count += length;
        }
        count += 3 * longest;  // three more strings as long as code 4095's
        ASSERT_EQ(count % longest, 0u);
        const Bytes indices(count, 1);
        const Bytes data =
            EncodeLzw(indices, {.minimumCodeSize = c.minimumCodeSize, .fullTable = c.full});
        for (const Decoder decoder : kDecoders) {
            const Decoded decoded = Decode(decoder, data, c.minimumCodeSize, longest,
                                           static_cast<int>(count / longest));
            EXPECT_GT(decoded.result, 0) << Name(decoder);
            EXPECT_EQ(decoded.pixels, indices) << Name(decoder);
        }
    }
}

// --- Data that runs out -------------------------------------------------------------------------

// The decoder takes no code whose bits go past `length`: the spare bytes only make the 32-bit
// load safe. Whatever they hold, a cut-off stream decodes to the same prefix of the image and
// succeeds, and the pixels after it keep the buffer's content (the plain decoder) or are cleared
// (the library's).
TEST(DecodeLzw, CutOffStreamKeepsWhatItWroteAndIgnoresSpareBytes) {
    std::mt19937 random(99);
    constexpr int kWidth = 23;
    constexpr int kHeight = 17;
    for (int size : {2, 4, 8}) {
        const Bytes indices = PatternedIndices(random, kWidth * kHeight, size);
        const Bytes whole = EncodeLzw(indices, {.minimumCodeSize = size});
        // At least two bytes, so that the clear code and possibly one more code fit.
        for (std::size_t cut : {std::size_t{2}, std::size_t{3}, std::size_t{5}, whole.size() / 3,
                                whole.size() / 2, whole.size() - 3}) {
            SCOPED_TRACE("minimum code size " + std::to_string(size) + ", " + std::to_string(cut) +
                         " of " + std::to_string(whole.size()) + " bytes");
            const Bytes data(whole.begin(), whole.begin() + cut);
            // How far the stream reaches, from the bytes the plain decoder leaves untouched.
            const Decoded plain = Decode(Decoder::Plain, data, size, kWidth, kHeight);
            std::size_t written = 0;
            while (written < plain.pixels.size() && plain.pixels[written] != kUntouched) {
                ++written;
            }
            EXPECT_LT(written, indices.size()) << "more pixels than the data holds";
            for (const Decoder decoder : kDecoders) {
                const Decoded zeros =
                    Decode(decoder, data, size, kWidth, kHeight, kWidth, false, 0x00);
                const Decoded ones =
                    Decode(decoder, data, size, kWidth, kHeight, kWidth, false, 0xFF);
                EXPECT_GT(zeros.result, 0)
                    << Name(decoder) << ": a cut-off stream succeeds with what it wrote";
                EXPECT_LE(zeros.result, static_cast<std::int32_t>(cut * 8)) << Name(decoder);
                EXPECT_EQ(zeros.result, ones.result)
                    << Name(decoder) << ": the spare bytes changed the result";
                EXPECT_EQ(zeros.result, plain.result) << Name(decoder) << ": another result";
                EXPECT_EQ(zeros.pixels, ones.pixels)
                    << Name(decoder) << ": the spare bytes changed the pixels";
                const std::uint8_t rest = AfterSuccess(decoder, {kUntouched})[0];
                for (std::size_t i = 0; i < zeros.pixels.size(); ++i) {
                    const std::uint8_t want = i < written ? indices[i] : rest;
                    ASSERT_EQ(zeros.pixels[i], want) << Name(decoder) << ": pixel " << i;
                }
            }
        }
    }
}

// Exact cases: which codes lie wholly within the data, and the spare bytes chosen so that a code
// taken from them would show (as a pixel, or as an end code changing the result).
TEST(DecodeLzw, TakesNoCodeFromBeyondTheLength) {
    struct Case {
        const char* what;
        Bytes data;  // minimum code size 2
        std::int32_t wantResult;
        Bytes wantPixels;
    };
    const Case cases[] = {
        // 0x44: clear (bits 0-2), 0 (3-5); the code at bits 6-8 reaches past the data.
        {"one byte: the third code straddles the end", {0x44}, 6, {0, U, U, U, U, U}},
        // 0x44 0x00: clear, 0, 1, then 0 (bits 9-11, at 3 bits) and 0 (bits 12-15, at 4 bits)
        // from the padding; the next code would start at bit 16.
        {"two bytes: codes end exactly at the length", {0x44, 0x00}, 16, {0, 1, 0, 0, U, U}},
    };
    for (const Decoder decoder : kDecoders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(decoder)) + ": " + c.what);
            const Bytes want = AfterSuccess(decoder, c.wantPixels);
            for (std::uint8_t spare : {0x00, 0x55, 0xAA, 0xFF}) {
                const Decoded decoded = Decode(decoder, c.data, 2, 6, 1, 6, false, spare);
                EXPECT_EQ(decoded.result, c.wantResult)
                    << "spare bytes " << int(spare) << ": result have " << decoded.result
                    << ", want " << c.wantResult;
                EXPECT_EQ(decoded.pixels, want) << "spare bytes " << int(spare) << ": pixels have "
                                                << Show(decoded.pixels) << ", want " << Show(want);
            }
        }
    }
}

// No code fits at all: whatever the result, nothing is written and nothing past the data is used
// (the library's decoder, when it succeeds, clears every byte).
TEST(DecodeLzw, DataTooShortForOneCodeWritesNothing) {
    const Bytes cases[] = {{}, {0x04}};
    for (const Bytes& data : cases) {
        for (std::uint8_t spare : {0x00, 0xFF}) {
            const Decoded plain = Decode(Decoder::Plain, data, 8, 3, 2, 4, false, spare);
            EXPECT_EQ(plain.pixels, Bytes(8, kUntouched))
                << "plain decoder, " << data.size() << " bytes, spare " << int(spare);
            const Decoded library = Decode(Decoder::Library, data, 8, 3, 2, 4, false, spare);
            EXPECT_EQ(library.result, plain.result)
                << "library decoder, " << data.size() << " bytes, spare " << int(spare);
            if (library.result != 0) {
                EXPECT_EQ(library.pixels, Bytes(8, 0))
                    << "library decoder, " << data.size() << " bytes, spare " << int(spare);
            }
        }
    }
}

// A set stop flag makes the decode fail, for a narrow image decoded as one long row as for a
// wide one decoded in place; cleared, the same stream decodes.
TEST(DecodeLzw, StopFlagMakesTheDecodeFail) {
    const struct { int width, height; } sizes[] = {{8, 200}, {300, 4}};
    for (const auto& size : sizes) {
        const std::size_t count = std::size_t(size.width) * std::size_t(size.height);
        Bytes indices(count);
        for (std::size_t i = 0; i < count; ++i) {
            indices[i] = static_cast<std::uint8_t>((i / 5) % 4);
        }
        LzwOptions options;
        options.minimumCodeSize = 2;
        Bytes data = EncodeLzw(indices, options);
        const std::size_t length = data.size();
        data.insert(data.end(), 4, 0);
        Bytes pixels(count + vesk::gif::kPixelSlack);
        vesk::StopFlag stop{true};
        EXPECT_EQ(vesk::gif::DecodeLzwAndClear(data.data(), length, pixels.data(), 2, size.width,
                                               size.width, size.height, false, &stop),
                  0)
            << size.width << " x " << size.height;
        stop = false;
        EXPECT_NE(vesk::gif::DecodeLzwAndClear(data.data(), length, pixels.data(), 2, size.width,
                                               size.width, size.height, false, &stop),
                  0)
            << size.width << " x " << size.height;
        pixels.resize(count);
        EXPECT_EQ(pixels, indices) << size.width << " x " << size.height;
    }
}

// The decoder copies strings out of the pixels it already wrote, and falls back to the prefix
// table for strings split across rows and for damaged streams. Whatever the stream, it must give
// exactly what rebuilding every string from the table gives: the same result, the same pixels,
// the same untouched bytes. Streams: valid encodings (every full-table behaviour, clears, no end
// code), the same with bytes flipped or cut off, and random bits; shapes from 1 pixel wide to
// wider than the longest string, with and without padding and interlacing.
TEST(DecodeLzw, AgreesWithRebuildingEveryString) {
    std::mt19937 random(2024);
    const FullTable tables[] = {FullTable::ClearBefore4095, FullTable::ClearAfter4095,
                                FullTable::Deferred};
    int mismatches = 0;
    for (int round = 0; round < 3000 && mismatches < 5; ++round) {
        const int minimumCodeSize = 1 + static_cast<int>(random() % 11);
        const int width = 1 + static_cast<int>(random() % (round % 3 == 0 ? 5000 : 70));
        const int height = 1 + static_cast<int>(random() % 60);
        const int stride = width + static_cast<int>(random() % 5);
        const bool interlaced = random() % 3 == 0;
        const std::size_t pixels = std::size_t(width) * std::size_t(height);
        Bytes data;
        const int kind = static_cast<int>(random() % 4);
        if (kind == 3) {
            data.resize(random() % 4000);
            for (auto& byte : data) {
                byte = static_cast<std::uint8_t>(random());
            }
        } else {
            // Sometimes fewer pixels than the image has, sometimes more.
            const auto count = static_cast<std::size_t>(
                std::max<std::int64_t>(1, std::int64_t(pixels) + std::int64_t(random() % 64) - 32));
            const Bytes indices = random() % 2 == 0
                                      ? PatternedIndices(random, count, minimumCodeSize)
                                      : RandomIndices(random, count, minimumCodeSize);
            LzwOptions options;
            options.minimumCodeSize = minimumCodeSize;
            options.leadingClear = random() % 4 != 0;
            options.endCode = random() % 4 != 0;
            options.fullTable = tables[random() % 3];
            options.clearEvery = random() % 3 == 0 ? static_cast<int>(random() % 600) : 0;
            data = EncodeLzw(indices, options);
            if (kind >= 1 && !data.empty()) {
                for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                    data[random() % data.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                }
            }
            if (kind == 2) {
                data.resize(random() % (data.size() + 1));
            }
        }
        // The library's decoder, into pixels full of leftovers followed by exactly the slack it
        // may read, against the plain one into zero pixels: on success it leaves zero wherever
        // the stream wrote nothing.
        const Decoded have =
            Decode(Decoder::Library, data, minimumCodeSize, width, height, stride, interlaced);
        Bytes buffer = data;
        buffer.insert(buffer.end(), 4, 0);
        Bytes want(std::size_t(stride) * std::size_t(height), 0);
        const std::int32_t wantResult = vorlin::test::ReferenceDecodeLzw(
            buffer.data(), data.size(), want.data(), static_cast<std::uint16_t>(minimumCodeSize),
            stride, width, height, interlaced);
        if (have.result != wantResult || (wantResult != 0 && have.pixels != want)) {
            ++mismatches;
            ADD_FAILURE() << "round " << round << ": code size " << minimumCodeSize << ", " << width
                          << " x " << height << " stride " << stride
                          << (interlaced ? " interlaced" : "") << ", stream kind " << kind
                          << ": result have " << have.result << ", want " << wantResult
                          << (wantResult != 0 && have.pixels != want ? "; pixels differ" : "");
        }
    }
}

}  // namespace

// An image of which only the top-left part is kept (the part on the logical screen): the result
// is the whole image's, and the part kept holds the whole image's pixels there, on every path
// (rows decoded whole, the narrow images' single row, rows outside the part only counted),
// also for damaged and cut-off streams. The kept part and the decoder's row each have exactly
// the slack they may read after them.
TEST(DecodeLzw, KeepsOnlyTheHeldPartAsTheWholeImageHasIt) {
    std::mt19937 random(77);
    const FullTable tables[] = {FullTable::ClearBefore4095, FullTable::ClearAfter4095,
                                FullTable::Deferred};
    int mismatches = 0;
    for (int round = 0; round < 3000 && mismatches < 5; ++round) {
        const int minimumCodeSize = 1 + static_cast<int>(random() % 8);
        const int width = 1 + static_cast<int>(random() % (round % 3 == 0 ? 3000 : 300));
        const int height = 1 + static_cast<int>(random() % 80);
        const bool interlaced = random() % 3 == 0;
        // Nothing, part of the rows or columns or both, or the whole image.
        const int choice = static_cast<int>(random() % 5);
        int heldWidth = choice == 0 ? 0 : 1 + static_cast<int>(random() % width);
        int heldHeight = choice == 0 ? 0 : 1 + static_cast<int>(random() % height);
        if (choice == 1) {
            heldWidth = width;
        } else if (choice == 2) {
            heldHeight = height;
        } else if (choice == 4 && round % 2 == 0) {
            heldWidth = width;
            heldHeight = height;
        }
        const int stride = (heldWidth + 3) / 4 * 4;
        const std::size_t pixels = std::size_t(width) * std::size_t(height);
        Bytes data;
        const int kind = static_cast<int>(random() % 4);
        if (kind == 3) {
            data.resize(random() % 4000);
            for (auto& byte : data) {
                byte = static_cast<std::uint8_t>(random());
            }
        } else {
            const auto count = static_cast<std::size_t>(
                std::max<std::int64_t>(1, std::int64_t(pixels) + std::int64_t(random() % 64) - 32));
            // Long runs make long strings, which cross rows and the kept part's edges.
            Bytes indices = random() % 2 == 0 ? PatternedIndices(random, count, minimumCodeSize)
                                              : RandomIndices(random, count, minimumCodeSize);
            if (random() % 3 == 0) {
                std::fill(indices.begin(), indices.begin() + indices.size() / 2, 1);
            }
            LzwOptions options;
            options.minimumCodeSize = minimumCodeSize;
            options.leadingClear = random() % 4 != 0;
            options.endCode = random() % 4 != 0;
            options.fullTable = tables[random() % 3];
            options.clearEvery = random() % 3 == 0 ? static_cast<int>(random() % 600) : 0;
            data = EncodeLzw(indices, options);
            if (kind >= 1 && !data.empty()) {
                for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                    data[random() % data.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                }
            }
            if (kind == 2) {
                data.resize(random() % (data.size() + 1));
            }
        }
        Bytes buffer = data;
        buffer.insert(buffer.end(), 4, 0);
        Bytes whole(pixels, 0);
        const std::int32_t wantResult = vorlin::test::ReferenceDecodeLzw(
            buffer.data(), data.size(), whole.data(), static_cast<std::uint16_t>(minimumCodeSize),
            width, width, height, interlaced);
        const std::size_t heldBytes = std::size_t(stride) * std::size_t(heldHeight);
        Bytes held(heldBytes + vesk::gif::kPixelSlack, kUntouched);
        Bytes scratch(std::size_t(width) + vesk::gif::kPixelSlack, kUntouched);
        const std::int32_t result = vesk::gif::DecodeLzwHeldAndClear(
            buffer.data(), data.size(), held.data(), static_cast<std::uint16_t>(minimumCodeSize),
            stride, width, height, heldWidth, heldHeight, scratch.data(), interlaced);
        held.resize(heldBytes);
        Bytes want(heldBytes, 0);
        for (int y = 0; y < heldHeight; ++y) {
            std::copy_n(whole.begin() + std::ptrdiff_t(y) * width, heldWidth,
                        want.begin() + std::ptrdiff_t(y) * stride);
        }
        if (result != wantResult || (wantResult != 0 && held != want)) {
            ++mismatches;
            ADD_FAILURE() << "round " << round << ": code size " << minimumCodeSize << ", " << width
                          << " x " << height << " holding " << heldWidth << " x " << heldHeight
                          << (interlaced ? " interlaced" : "") << ", stream kind " << kind
                          << ": result have " << result << ", want " << wantResult
                          << (wantResult != 0 && held != want ? "; pixels differ" : "");
        }
    }
}
