// The test GIF and LZW encoder: readable over fast, but a real encoder that a decoder must accept.
#include "support/GifEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include "vesk/Graphics/Source/Threads.h"

namespace vorlin::test {
namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kTableSize = 1 << kMaxCodeWidth;  // codes 0 to 4095

// Packs codes least significant bit first, as GIF does.
class BitWriter {
  public:
    void Put(int code, int width) {
        accumulator_ |= static_cast<std::uint32_t>(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
            accumulator_ >>= 8;
            bits_ -= 8;
        }
    }
    Bytes Finish() {
        if (bits_ > 0) {
            bytes_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
        }
        accumulator_ = 0;
        bits_ = 0;
        return std::move(bytes_);
    }

  private:
    Bytes bytes_;
    std::uint32_t accumulator_ = 0;
    int bits_ = 0;
};

// The encoder's side of the code table, together with a mirror of the decoder's code width.
//
// The decoder defines table entries one code later than the encoder (it learns a string's last
// character only from the following code), and its code width grows when its own next free code
// reaches 2^width. Tracking the decoder's next free code here keeps both widths in step.
class LzwEncoder {
  public:
    explicit LzwEncoder(const LzwOptions& options)
        : options_(options),
          clearCode_(1 << options.minimumCodeSize),
          endCode_(clearCode_ + 1),
          firstFree_(clearCode_ + 2) {
        Reset();
    }

    Bytes Encode(const Bytes& indices) {
        if (options_.leadingClear) {
            Emit(clearCode_);
            Reset();
        }
        int current = -1;  // code of the string matched so far; -1: none
        for (std::uint8_t index : indices) {
            if (current < 0) {
                current = index;
                continue;
            }
            // With minimum code size 1 the first free code (4) does not fit in the 2 bits of the
            // code after a clear code; such a match is not taken and its string is entered again.
            const auto found = table_.find(Key(current, index));
            if (found != table_.end() && found->second < (1 << codeWidth_)) {
                current = found->second;
                continue;
            }
            Emit(current);
            ++codesSinceClear_;
            Grow(current, index);
            current = index;
        }
        if (current >= 0) {
            Emit(current);
        }
        if (options_.endCode) {
            Emit(endCode_);
        }
        return writer_.Finish();
    }

  private:
    static std::uint32_t Key(int prefix, int character) {
        return static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(character);
    }

    // Writes one code at the width that the decoder reads it with, then follows the decoder's
    // table: every code but the first after a clear defines one entry there.
    void Emit(int code) {
        writer_.Put(code, codeWidth_);
        if (code == clearCode_) {
            codeWidth_ = options_.minimumCodeSize + 1;
            decoderNext_ = firstFree_;
            decoderDefines_ = false;
            return;
        }
        if (code == endCode_) {
            return;
        }
        if (decoderDefines_ && decoderNext_ < kTableSize) {
            ++decoderNext_;
            if (decoderNext_ >= (1 << codeWidth_) && codeWidth_ < kMaxCodeWidth) {
                ++codeWidth_;
            }
        }
        decoderDefines_ = true;
    }

    // After a code went out for the string `prefix`, the string prefix + character becomes the
    // next table entry, unless a clear code is due or the table is full.
    void Grow(int prefix, int character) {
        if (options_.clearEvery > 0 && codesSinceClear_ >= options_.clearEvery) {
            Emit(clearCode_);
            Reset();
            return;
        }
        const int limit =
            options_.fullTable == FullTable::ClearBefore4095 ? kTableSize - 1 : kTableSize;
        if (next_ < limit) {
            table_[Key(prefix, character)] = static_cast<std::uint16_t>(next_++);
            return;
        }
        if (options_.fullTable != FullTable::Deferred) {
            Emit(clearCode_);
            Reset();
        }
    }

    void Reset() {
        table_.clear();
        next_ = firstFree_;
        codesSinceClear_ = 0;
    }

    const LzwOptions options_;
    const int clearCode_;
    const int endCode_;
    const int firstFree_;
    std::unordered_map<std::uint32_t, std::uint16_t> table_;  // (prefix, character) -> code
    int next_ = 0;                                            // encoder's next free code
    int codesSinceClear_ = 0;
    int codeWidth_ = options_.minimumCodeSize + 1;
    int decoderNext_ = firstFree_;
    bool decoderDefines_ = false;  // false right after a clear code (and at the very start)
    BitWriter writer_;
};

void PutByte(Bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void PutWord(Bytes& out, int value) {
    PutByte(out, value);
    PutByte(out, value >> 8);
}

// Bits 0-2 of a packed field for a table of this many entries: the table has 2^(n+1) entries.
// Tables that are not a power of 2 are padded up by PutTable.
int TableSizeBits(std::size_t entries) {
    int bits = 0;
    while ((std::size_t{2} << bits) < entries && bits < 7) {
        ++bits;
    }
    return bits;
}

void PutTable(Bytes& out, const std::vector<Rgb>& palette) {
    const std::size_t entries = std::size_t{2} << TableSizeBits(palette.size());
    for (std::size_t i = 0; i < entries; ++i) {
        const Rgb colour = i < palette.size() ? palette[i] : Rgb{};
        PutByte(out, colour.red);
        PutByte(out, colour.green);
        PutByte(out, colour.blue);
    }
}

// Bits needed to hold every index, and at least 2: GIF's smallest usual minimum code size.
int DerivedCodeSize(const Bytes& indices, const std::vector<Rgb>& palette) {
    int size = palette.empty() ? 2 : TableSizeBits(palette.size()) + 1;
    const int highest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    while ((1 << size) <= highest) {
        ++size;
    }
    return std::max(size, 2);
}

std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe.push_back(plain ? c : '_');
    }
    return safe;
}

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

}  // namespace

Bytes EncodeLzw(const Bytes& indices, const LzwOptions& options) {
    return LzwEncoder(options).Encode(indices);
}

Bytes SubBlocks(const Bytes& data, int blockSize) {
    const std::size_t size = static_cast<std::size_t>(std::clamp(blockSize, 1, 255));
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += size) {
        const std::size_t n = std::min(size, data.size() - at);
        PutByte(out, static_cast<int>(n));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
    PutByte(out, 0);
    return out;
}

Bytes InterlaceRows(const Bytes& indices, int width, int height) {
    struct Pass {
        int first;
        int step;
    };
    static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    Bytes out;
    out.reserve(indices.size());
    for (const Pass& pass : kPasses) {
        for (int y = pass.first; y < height; y += pass.step) {
            const auto row = indices.begin() + static_cast<std::ptrdiff_t>(y) * width;
            out.insert(out.end(), row, row + width);
        }
    }
    return out;
}

Bytes EncodeGif(const GifFile& file) {
    GifBuilder gif;
    gif.Header(file.width, file.height, file.globalPalette, file.backgroundIndex);
    if (file.netscapeLoop) {
        gif.NetscapeLoop(0);
    }
    for (const GifFrame& frame : file.frames) {
        if (frame.graphicControl) {
            const int packed = (frame.disposal & 7) << 2 | (frame.transparentIndex >= 0 ? 1 : 0);
            gif.GraphicControl(packed, frame.delayCentiseconds,
                               std::max(frame.transparentIndex, 0));
        }
        gif.ImageDescriptor(frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                            frame.palette);
        LzwOptions lzw = frame.lzw;
        if (lzw.minimumCodeSize == 0) {
            lzw.minimumCodeSize = DerivedCodeSize(
                frame.indices, frame.palette.empty() ? file.globalPalette : frame.palette);
        }
        const Bytes& rows = frame.interlaced
                                ? InterlaceRows(frame.indices, frame.width, frame.height)
                                : frame.indices;
        gif.ImageData(lzw.minimumCodeSize, EncodeLzw(rows, lzw));
    }
    if (file.trailer) {
        gif.Trailer();
    }
    return gif.bytes();
}

GifBuilder& GifBuilder::Header(int width, int height, const std::vector<Rgb>& palette,
                               int backgroundIndex, int depthBits) {
    Raw({'G', 'I', 'F', '8', '9', 'a'});
    PutWord(bytes_, width);
    PutWord(bytes_, height);
    const int bits = depthBits >= 0 ? depthBits & 7 : TableSizeBits(palette.size());
    PutByte(bytes_, (palette.empty() ? 0 : 0x80) | bits << 4 | bits);  // colour resolution = depth
    PutByte(bytes_, backgroundIndex);
    PutByte(bytes_, 0);  // pixel aspect ratio
    if (!palette.empty()) {
        PutTable(bytes_, palette);
    }
    return *this;
}

GifBuilder& GifBuilder::GraphicControl(int packedFields, int delayCentiseconds,
                                       int transparentIndex) {
    Raw({0x21, 0xF9, 0x04});
    PutByte(bytes_, packedFields);
    PutWord(bytes_, delayCentiseconds);
    PutByte(bytes_, transparentIndex);
    PutByte(bytes_, 0);
    return *this;
}

GifBuilder& GifBuilder::Comment(const std::vector<std::string>& subBlocks) {
    std::vector<Bytes> blocks;
    for (const std::string& text : subBlocks) {
        blocks.emplace_back(text.begin(), text.end());
    }
    return Extension(0xFE, blocks);
}

GifBuilder& GifBuilder::Extension(int label, const std::vector<Bytes>& subBlocks) {
    PutByte(bytes_, 0x21);
    PutByte(bytes_, label);
    for (const Bytes& block : subBlocks) {
        Bytes framed = SubBlocks(block);
        framed.pop_back();  // the terminator comes once, after all blocks
        Raw(framed);
    }
    PutByte(bytes_, 0);
    return *this;
}

GifBuilder& GifBuilder::NetscapeLoop(int loops) {
    const std::string id = "NETSCAPE2.0";
    return Extension(0xFF, {Bytes(id.begin(), id.end()),
                            {0x01, static_cast<std::uint8_t>(loops & 0xFF),
                             static_cast<std::uint8_t>(loops >> 8 & 0xFF)}});
}

GifBuilder& GifBuilder::ImageDescriptor(int left, int top, int width, int height, bool interlaced,
                                        const std::vector<Rgb>& palette) {
    PutByte(bytes_, 0x2C);
    PutWord(bytes_, left);
    PutWord(bytes_, top);
    PutWord(bytes_, width);
    PutWord(bytes_, height);
    const int packed =
        (palette.empty() ? 0 : 0x80 | TableSizeBits(palette.size())) | (interlaced ? 0x40 : 0);
    PutByte(bytes_, packed);
    if (!palette.empty()) {
        PutTable(bytes_, palette);
    }
    return *this;
}

GifBuilder& GifBuilder::ImageData(int minimumCodeSize, const Bytes& codeStream, int blockSize) {
    PutByte(bytes_, minimumCodeSize);
    return Raw(SubBlocks(codeStream, blockSize));
}

GifBuilder& GifBuilder::Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::Trailer() {
    PutByte(bytes_, 0x3B);
    return *this;
}

namespace {

// The files WriteTempFile made, removed when the test program ends, so that repeated runs do not
// fill the temporary directory. (A death test's child leaves through _exit and removes nothing.)
class TempFiles {
  public:
    ~TempFiles() {
        for (const std::string& path : paths_) {
            std::remove(path.c_str());
        }
    }
    void Add(const std::string& path) {
        const vesk::platform::LockGuard guard(lock_);
        paths_.push_back(path);
    }

  private:
    vesk::platform::Lock lock_;  // the Windows build's C++ library has no std::mutex
    std::vector<std::string> paths_;
};

TempFiles& MadeTempFiles() {
    static TempFiles files;
    return files;
}

}  // namespace

std::string WriteTempFile(const std::string& name, const Bytes& bytes) {
    // Test programs run in parallel and share the directory: a per-process token and a counter
    // keep names apart.
    static const unsigned processToken = [] {
        std::random_device device;
        return device() ^
               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<unsigned> counter{0};

    std::string path;
    do {
        path = ::testing::TempDir() + "vorlin-" + std::to_string(processToken) + "-" +
               std::to_string(counter++) + "-" + SafeFileName(name);
    } while (FileExists(path));

    MadeTempFiles().Add(path);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot create " << path;
        return path;
    }
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        ADD_FAILURE() << "cannot write " << path;
    }
    return path;
}

std::string CorpusDir() {
#ifdef VORLIN_CORPUS_DIR
    const std::string dir = VORLIN_CORPUS_DIR;
    if (FileExists(dir + "/MANIFEST.tsv")) {
        return dir;
    }
#endif
    return "";
}

}  // namespace vorlin::test
