// A small GIF and LZW encoder for building test fixtures, and helpers around them.
//
// Fixtures are made in the tests themselves from readable recipes, so every test runs without
// external files. The encoder can also produce the unusual streams that decoders must handle:
// no leading clear code, no end code, a table that fills up, deferred clear, cut-off data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlin::test {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// What the encoder does when its code table reaches the end of the 12-bit range.
enum class FullTable {
    ClearBefore4095,  // sends a clear code once its next code would be 4095 (never defines 4095)
    ClearAfter4095,   // defines code 4095, then sends a clear code
    Deferred,         // defines nothing more and keeps sending 12-bit codes, never clears
};

struct LzwOptions {
    int minimumCodeSize = 2;
    bool leadingClear = true;
    bool endCode = true;
    FullTable fullTable = FullTable::ClearBefore4095;
    // Sends a clear code after this many codes since the last clear (0: never for this reason).
    int clearEvery = 0;
};

// The raw LZW code stream (not split into sub-blocks) for the given palette indices, in the
// order the decoder is to write them. Every index must be below 2^minimumCodeSize.
Bytes EncodeLzw(const Bytes& indices, const LzwOptions& options);

// Splits data into GIF data sub-blocks of at most blockSize bytes and adds the 0 terminator.
Bytes SubBlocks(const Bytes& data, int blockSize = 255);

// Reorders the rows of a width x height image (row 0 first) into four-pass interlaced order.
Bytes InterlaceRows(const Bytes& indices, int width, int height);

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    Bytes indices{};             // width * height palette indices, row 0 first (not interlaced)
    std::vector<Rgb> palette{};  // local colour table; empty: none. Size must be a power of 2.
    bool interlaced = false;
    bool graphicControl = true;  // write a graphic control extension before the image
    int delayCentiseconds = 0;
    int disposal = 0;
    int transparentIndex = -1;  // -1: transparent flag clear
    // minimumCodeSize 0: derived from the palette in effect (at least 2, and enough bits for
    // every index).
    LzwOptions lzw{.minimumCodeSize = 0};
};

struct GifFile {
    int width = 0;
    int height = 0;
    std::vector<Rgb> globalPalette{};  // empty: no global colour table. Power-of-2 size.
    int backgroundIndex = 0;
    bool netscapeLoop = false;  // add a NETSCAPE2.0 application extension
    std::vector<GifFrame> frames{};
    bool trailer = true;
};

// The whole file.
Bytes EncodeGif(const GifFile& file);

// Byte-level writer for hand-made and malformed files.
class GifBuilder {
  public:
    // "GIF89a", the logical screen descriptor and, when palette is not empty, the global table
    // (its size gives the depth); depthBits overrides bits 0-2 when >= 0.
    GifBuilder& Header(int width, int height, const std::vector<Rgb>& palette = {},
                       int backgroundIndex = 0, int depthBits = -1);
    GifBuilder& GraphicControl(int packedFields, int delayCentiseconds, int transparentIndex);
    GifBuilder& Comment(const std::vector<std::string>& subBlocks);
    // Any extension: 0x21, label, each entry as one data sub-block (split when over 255 bytes),
    // and the terminator.
    GifBuilder& Extension(int label, const std::vector<Bytes>& subBlocks);
    // The NETSCAPE2.0 application extension with a loop count (0: for ever).
    GifBuilder& NetscapeLoop(int loops = 0);
    // Image descriptor (0x2C ...) and local table when palette is not empty.
    GifBuilder& ImageDescriptor(int left, int top, int width, int height, bool interlaced = false,
                                const std::vector<Rgb>& palette = {});
    // LZW minimum code size, the code stream as sub-blocks, and the terminator.
    GifBuilder& ImageData(int minimumCodeSize, const Bytes& codeStream, int blockSize = 255);
    GifBuilder& Raw(const Bytes& bytes);
    GifBuilder& Trailer();
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Writes bytes to a new file in the test temporary directory and returns its path.
std::string WriteTempFile(const std::string& name, const Bytes& bytes);

// The corpus directory beside the project, or "" when it is absent.
std::string CorpusDir();

}  // namespace vorlin::test
