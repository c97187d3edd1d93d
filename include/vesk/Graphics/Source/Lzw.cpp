// The GIF variant of LZW.
//
// Speed comes from not rebuilding strings. Every string a code stands for was, when the code was
// defined, the previous code's output plus one more pixel, and both were written side by side
// into the image. So each code remembers where that happened (offset and length) and its string
// is later copied from the pixels already written, with a few wide loads and stores instead of a
// walk along the prefix table. The prefix table is still kept, because a string that was written
// across the end of a row is not in one piece: such a code (about one per row) is rebuilt by the
// walk, as is every code of a damaged stream whose table no longer describes what was written.
//
// One image's decode is a Decoder: the code stream, the table and the cursor in the pixels. Most
// codes take its inner loop (FastCodes), which handles only what is common; every other code
// takes GeneralCode, which handles every case. Both read codes with CodeAt and define entries
// with Define, so the two paths cannot drift apart in what a code does to the table.
#include "vesk/Graphics/Source/Lzw.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace vesk::gif {
namespace {

constexpr std::uint32_t kMaxCodeWidth = 12;
constexpr std::uint32_t kTableSize = 1u << kMaxCodeWidth;
// Keeps the bit position, which is the result, within 31 bits.
constexpr std::size_t kMaxLength = (INT32_MAX / 8) - 8;

// How a decode ends. Only Decoded keeps the image; the others are the reasons it does not.
enum class Status : std::uint8_t {
    Decoding,          // not ended yet
    Decoded,           // every pixel written, an end code, or the data used up
    CodeSizeTooLarge,  // a minimum code size above 11
    NoPixels,          // a width or height of 0 or less
    NothingToExtend,   // a code not yet in the table right after a clear code
    StringTooLong,     // a string over kMaxStringLength characters: the table holds a cycle
    Stopped,           // the stop flag was set
};

struct Outcome {
    Status status;
    std::int32_t bits;  // consumed, when decoded

    // The public result: the bits consumed, or 0 when the image does not decode.
    std::int32_t Result() const { return status == Status::Decoded ? bits : 0; }
};

// Row order of one image: plain, or the four interlaced passes.
class RowCursor {
  public:
    RowCursor(std::int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}

    std::int32_t Row() const { return y_; }

    void Advance() {
        if (!interlaced_) {
            ++y_;
            return;
        }
        static constexpr std::int32_t kStart[4] = {0, 4, 2, 1};
        static constexpr std::int32_t kStep[4] = {8, 8, 4, 2};
        y_ += kStep[pass_];
        while (y_ >= height_ && pass_ < 3) {
            ++pass_;
            y_ = kStart[pass_];
        }
    }

  private:
    std::int32_t height_;
    bool interlaced_;
    std::int32_t y_ = 0;
    int pass_ = 0;
};

std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) |
                (value >> 24);
    }
    return value;
}

// The code whose first bit is at position, of the width that mask keeps. The 32-bit load covers
// any code of up to 12 bits (7 + 12 <= 24 bits from the byte that holds its first bit).
inline std::uint32_t CodeAt(const std::uint8_t* data, std::uint64_t position, std::uint32_t mask) {
    return (LoadLittleEndian32(data + (position >> 3)) >> (position & 7)) & mask;
}

template <std::size_t N>
void CopyBlock(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t block[N];
    std::memcpy(block, from, N);
    std::memcpy(to, block, N);
}

// Per code: the prefix and last character (entries never defined stay zero, so every walk ends
// inside the tables); and for the copies, the first character, the length, and where the string
// can be read in one piece: in the pixels, in roots for the one-character codes, or null when it
// was written across the end of a row. Then the buffer that a walked string is built in, at its
// end.
struct Table {
    std::uint16_t prefix[kTableSize];
    std::uint8_t suffix[kTableSize];
    std::uint8_t first[kTableSize];
    std::uint16_t lengths[kTableSize];
    const std::uint8_t* strings[kTableSize];
    std::uint8_t roots[kTableSize + 8];  // the 8 more let a root be copied as a word
    std::uint8_t string[kMaxStringLength];
};

// The code that the next entry receives, and the width of codes that follows from it.
struct Growth {
    std::uint32_t nextFree;
    std::uint32_t codeWidth;
    std::uint32_t mask;  // the low codeWidth bits
};

// The table update of every code that is neither a clear nor an end code and follows another
// such code, on either path: the next free code is defined as the previous code's string and the
// first character of this code's string, and the code width grows with the table. With copies
// (always on the inner loop; on the general path while the table describes the pixels), the
// entry also learns its first character, its length and where the previous string was written.
inline void Define(Table& table, Growth& growth, std::uint32_t previous, std::uint8_t character,
                   const std::uint8_t* previousString, bool copies) {
    const std::uint32_t code = growth.nextFree;
    // Tolerance (deferred clear): a full table stays as it is, at 12 bits, until a clear code.
    if (code >= kTableSize) {
        return;
    }
    table.prefix[code] = static_cast<std::uint16_t>(previous);
    table.suffix[code] = character;
    if (copies) {
        table.first[code] = table.first[previous];
        table.lengths[code] = static_cast<std::uint16_t>(table.lengths[previous] + 1);
        table.strings[code] = previousString;
    }
    growth.nextFree = code + 1;
    if (growth.nextFree >= (1u << growth.codeWidth) && growth.codeWidth < kMaxCodeWidth) {
        ++growth.codeWidth;
        growth.mask = (1u << growth.codeWidth) - 1;
    }
}

// One image's decode. The pixels may hold anything and are followed by kPixelSlack readable
// bytes: strings are copied in 8-byte words that may run past their end, within the row, and
// whatever a word leaves beyond a string is overwritten by the strings that follow.
//
// Held: when only the image's top-left part is kept, every row is decoded whole in a scratch row
// and its kept columns are copied out once it is complete (Retire). The strings of the codes
// defined in that row then either lie in the kept part, where the copies read them from, or are
// rebuilt by the walk like those written across a row end. A code of an intact table whose
// string lies wholly outside the kept part is only counted: its first character and length are
// in the table, and the entry it helps define is then walked too.
// The table lives apart: pixels are written through byte pointers, which may alias whatever
// else has its address taken (and the table holds pointers into itself), so the Decoder's own
// few words can stay in registers.
class Decoder {
  public:
    // The minimum code size is at most 11, width and height above 0.
    // scratch: null when the whole image is kept (heldWidth and heldHeight are then its size),
    // else width + kPixelSlack bytes for the row being decoded.
    Decoder(Table& table, const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
            std::uint16_t minimumCodeSize, std::int32_t stride, std::int32_t width,
            std::int32_t height, bool interlaced, std::int32_t heldWidth = 0,
            std::int32_t heldHeight = 0, std::uint8_t* scratch = nullptr)
        : table_(table),
          data_(data),
          bitLength_(static_cast<std::uint64_t>(length < kMaxLength ? length : kMaxLength) * 8),
          minimumCodeSize_(minimumCodeSize),
          clearCode_(1u << minimumCodeSize),
          endCode_(clearCode_ + 1),
          firstFree_(clearCode_ + 2),
          pixels_(pixels),
          stride_(stride),
          width_(width),
          height_(height),
          heldWidth_(scratch != nullptr ? heldWidth : width),
          heldHeight_(scratch != nullptr ? heldHeight : height),
          scratch_(scratch),
          interlaced_(interlaced),
          rows_(height, interlaced),
          row_(scratch != nullptr ? scratch : pixels) {
        Clear();
        std::memset(table_.prefix, 0, sizeof table_.prefix);
        std::memset(table_.suffix, 0, sizeof table_.suffix);
        std::memset(table_.roots, 0, sizeof table_.roots);
        for (std::uint32_t code = 0; code < clearCode_; ++code) {
            table_.roots[code] = static_cast<std::uint8_t>(code & 0xFF);
            table_.first[code] = table_.roots[code];
            table_.lengths[code] = 1;
            table_.strings[code] = &table_.roots[code];
        }
    }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Takes codes until the image ends; a set stop flag, looked at once a row at least, makes
    // it fail.
    Status Run(const StopFlag* stop) {
        while (!Finished()) {
            if (StopRequested(stop)) {
                return Status::Stopped;
            }
            if (fast_ && previous_ != clearCode_ && x_ < width_ && !Counting()) {
                FastCodes();
                if (Finished()) {
                    break;
                }
            }
            // Tolerance (cut-off code stream): a stream ending early succeeds with what it wrote.
            // No code is taken from bits past the data.
            if (bitPosition_ + growth_.codeWidth > bitLength_) {
                break;
            }
            const std::uint32_t code = CodeAt(data_, bitPosition_, growth_.mask);
            bitPosition_ += growth_.codeWidth;
            const Status status = GeneralCode(code);
            if (status != Status::Decoding) {
                return status;
            }
        }
        return Status::Decoded;
    }

    // Success is reported as the bits consumed, which an empty stream would make 0.
    std::int32_t BitsConsumed() const {
        return bitPosition_ == 0 ? 1 : static_cast<std::int32_t>(bitPosition_);
    }

    // After a decode that succeeded: zeroes the rest of this row (and with it what the last
    // words left past the cursor), the rows the stream did not reach, and the padding of every
    // row. After a failure nothing more is touched, so an image that fails early costs no more
    // than its data.
    void ClearUnwritten() {
        std::memset(row_ + x_, 0, static_cast<std::size_t>(width_ - x_));
        if (scratch_ != nullptr) {
            Retire();
            while (rowIndex_ < height_ - 1) {
                rows_.Advance();
                ++rowIndex_;
                if (Held(rows_.Row())) {
                    std::memset(RowAt(rows_.Row()), 0, static_cast<std::size_t>(heldWidth_));
                }
            }
            if (stride_ > heldWidth_) {
                for (std::int32_t y = 0; y < heldHeight_ && heldWidth_ > 0; ++y) {
                    std::memset(RowAt(y) + heldWidth_, 0,
                                static_cast<std::size_t>(stride_ - heldWidth_));
                }
            }
            return;
        }
        while (rowIndex_ < height_ - 1) {
            rows_.Advance();
            ++rowIndex_;
            std::memset(RowAt(rows_.Row()), 0, static_cast<std::size_t>(width_));
        }
        if (stride_ > width_) {
            for (std::int32_t y = 0; y < height_; ++y) {
                std::memset(RowAt(y) + width_, 0, static_cast<std::size_t>(stride_ - width_));
            }
        }
    }

  private:
    std::uint8_t* RowAt(std::int32_t y) const {
        return pixels_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
    }

    bool Finished() const { return x_ == width_ && rowIndex_ == height_ - 1; }

    // Held: whether row y has a kept part.
    bool Held(std::int32_t y) const { return y < heldHeight_ && heldWidth_ > 0; }
    // Held: whether codes of the current row are only counted (the row has no kept part).
    bool Counting() const { return scratch_ != nullptr && !Held(rows_.Row()); }
    // Held: whether no row from the current one on has a kept part.
    bool NoneHeldFromHere() const {
        return heldWidth_ == 0 || heldHeight_ == 0 || (!interlaced_ && rows_.Row() >= heldHeight_);
    }

    // Held: the current row is complete. Its kept part goes to the pixels, and each code defined
    // in it reads its string from there, or is walked when the string lies outside that part.
    // Codes defined while the table did not describe the pixels are redefined after the next
    // clear code before any copy reads them; they are walked meanwhile.
    void Retire() {
        const std::int32_t y = rows_.Row();
        std::uint8_t* const kept = Held(y) ? RowAt(y) : nullptr;
        if (kept != nullptr) {
            std::memcpy(kept, scratch_, static_cast<std::size_t>(heldWidth_));
        }
        for (std::uint32_t code = rowFirstCode_; code < growth_.nextFree; ++code) {
            const std::uint8_t* const string = table_.strings[code];
            if (string == nullptr) {
                continue;
            }
            if (!fast_ || kept == nullptr) {
                table_.strings[code] = nullptr;
                continue;
            }
            const auto offset = static_cast<std::size_t>(string - scratch_);
            table_.strings[code] =
                offset + table_.lengths[code] <= static_cast<std::size_t>(heldWidth_)
                    ? kept + offset
                    : nullptr;
        }
        rowFirstCode_ = growth_.nextFree;
        previousString_ = nullptr;
    }

    // Held: moves the cursor count pixels on (at most Left()) without writing them.
    void Count(std::uint64_t count) {
        while (count > 0) {
            StartWriting();
            const std::uint64_t room = static_cast<std::uint64_t>(width_ - x_);
            const auto run = count < room ? count : room;
            x_ += static_cast<std::int32_t>(run);
            count -= run;
        }
    }

    // Pixels still to be written.
    std::uint64_t Left() const {
        return static_cast<std::uint64_t>(height_ - 1 - rowIndex_) *
                   static_cast<std::uint64_t>(width_) +
               static_cast<std::uint64_t>(width_ - x_);
    }

    // The state of the start and of every clear code. Every code is undefined again, so
    // whatever made the table unlike the pixels is gone.
    void Clear() {
        growth_.nextFree = firstFree_;
        growth_.codeWidth = minimumCodeSize_ + 1u;
        growth_.mask = (1u << growth_.codeWidth) - 1;
        previous_ = clearCode_;
        fast_ = true;
        rowFirstCode_ = firstFree_;
    }

    // Moves to the next row when the current one is full; then at least one pixel fits.
    void StartWriting() {
        if (x_ == width_) {
            if (scratch_ != nullptr) {
                Retire();
            }
            rows_.Advance();
            ++rowIndex_;
            row_ = scratch_ != nullptr ? scratch_ : RowAt(rows_.Row());
            x_ = 0;
        }
    }

    // Writes count bytes of a built string at the cursor, across rows as needed.
    void Write(const std::uint8_t* from, std::uint64_t count) {
        while (count > 0) {
            StartWriting();
            const std::uint64_t room = static_cast<std::uint64_t>(width_ - x_);
            const auto run = static_cast<std::size_t>(count < room ? count : room);
            std::memcpy(row_ + x_, from, run);
            from += run;
            x_ += static_cast<std::int32_t>(run);
            count -= run;
        }
    }

    // Builds the string of code from the table, last character first from the end of the
    // table's string buffer downwards, and returns where it begins; null when it is longer than any
    // string may be. With extend, the string and its own first character once more (the string of
    // the code about to be defined, when code is the previous one).
    const std::uint8_t* Walk(std::uint32_t code, bool extend, int& built) {
        std::uint8_t* const end = table_.string + kMaxStringLength;
        int position = extend ? 1 : 0;
        while (code >= firstFree_) {
            if (position >= kMaxStringLength) {
                return nullptr;
            }
            end[-1 - position++] = table_.suffix[code];
            code = table_.prefix[code];
        }
        if (position >= kMaxStringLength) {
            return nullptr;
        }
        const auto root = static_cast<std::uint8_t>(code & 0xFF);
        end[-1 - position++] = root;
        if (extend) {
            end[-1] = root;
        }
        built = position;
        return end - position;
    }

    // The general path: one code, any code, already taken from the data. Decoding goes on,
    // Decoded ends at an end code, anything else is why the decode fails.
    Status GeneralCode(std::uint32_t code) {
        if (code == endCode_) {
            return Status::Decoded;
        }
        if (code == clearCode_) {
            Clear();
            return Status::Decoding;
        }
        // A code not yet in the table stands for the code about to be defined: the previous
        // string and its first character. Right after a clear there is nothing to extend.
        const bool extend = code >= growth_.nextFree;
        if (extend && previous_ == clearCode_) {
            return Status::NothingToExtend;
        }
        // A code beyond the next free one (damaged data) then becomes a prefix without having
        // been defined, so strings may change after they were written: from here to the next
        // clear code every string is rebuilt from the table as it stands.
        if (code > growth_.nextFree) {
            fast_ = false;
        }
        if (scratch_ != nullptr && fast_) {
            // Held: a string that lies wholly outside the kept part (right of it in this row, or
            // in rows without a kept part) is only counted.
            StartWriting();
            const bool held = Held(rows_.Row());
            if (!held || x_ >= heldWidth_) {
                const std::uint32_t source = extend ? previous_ : code;
                const std::uint64_t length = table_.lengths[source] + (extend ? 1u : 0u);
                const std::uint64_t left = Left();
                const std::uint64_t count = left < length ? left : length;
                if (count <= static_cast<std::uint64_t>(width_ - x_) ||
                    (!held && NoneHeldFromHere())) {
                    if (previous_ != clearCode_) {
                        Define(table_, growth_, previous_, table_.first[source], nullptr, true);
                    }
                    previous_ = code;
                    previousString_ = nullptr;
                    Count(count);
                    return Status::Decoding;
                }
            }
        }
        int built = 0;
        const std::uint8_t* const from = Walk(extend ? previous_ : code, extend, built);
        if (from == nullptr) {
            return Status::StringTooLong;
        }
        if (previous_ != clearCode_) {
            Define(table_, growth_, previous_, from[0], previousString_, fast_);
        }
        previous_ = code;
        StartWriting();
        const std::int32_t startX = x_;
        std::uint8_t* const to = row_ + x_;
        const std::uint64_t left = Left();
        Write(from, left < std::uint64_t(built) ? left : std::uint64_t(built));
        previousString_ = std::int64_t{startX} + built < width_ ? to : nullptr;
        return Status::Decoding;
    }

    // The inner loop, for codes that are already in the table (or the one about to be defined)
    // whose string is in one piece and fits in the current row; it leaves every other code to
    // the general path. It works on copies of the state in locals of its own, so that they
    // stay in registers across the pixel stores.
    void FastCodes() {
        const std::uint8_t* const data = data_;
        const std::uint32_t clearCode = clearCode_;
        const std::int32_t width = width_;
        Table& table = table_;
        Growth growth = growth_;
        std::uint64_t position = bitPosition_;
        std::uint32_t last = previous_;
        const std::uint8_t* lastString = previousString_;
        std::uint8_t* const rowStart = row_;
        std::int32_t column = x_;
        // Leaves room for a code of the widest kind, so no check against the data's end is
        // needed inside.
        const std::uint64_t limit = bitLength_ >= kMaxCodeWidth ? bitLength_ - kMaxCodeWidth : 0;
        while (position <= limit && column < width) {
            const std::uint32_t code = CodeAt(data, position, growth.mask);
            if (code > growth.nextFree || code - clearCode < 2) {
                break;  // damaged, or a clear or end code
            }
            const bool extend = code == growth.nextFree;
            const std::uint32_t source = extend ? last : code;
            const std::uint8_t* const from = table.strings[source];
            const std::uint32_t sourceLength = table.lengths[source];
            const std::uint32_t stringLength = sourceLength + (extend ? 1 : 0);
            const auto room = static_cast<std::uint32_t>(width - column);
            if (from == nullptr || ((stringLength + 7) & ~7u) > room) {
                break;  // split across a row end, or too close to this row's end for words
            }
            const std::uint8_t firstOfCode = table.first[source];
            position += growth.codeWidth;
            Define(table, growth, last, firstOfCode, lastString, /*copies=*/true);
            last = code;
            std::uint8_t* const to = rowStart + column;
            std::uint32_t i = 0;
            do {
                CopyBlock<8>(to + i, from + i);
                i += 8;
            } while (i < sourceLength);
            if (extend) {
                to[sourceLength] = firstOfCode;
            }
            column += static_cast<std::int32_t>(stringLength);
            lastString = column < width ? to : nullptr;
        }
        bitPosition_ = position;
        growth_ = growth;
        previous_ = last;
        previousString_ = lastString;
        x_ = column;
    }

    Table& table_;

    // The code stream.
    const std::uint8_t* const data_;
    const std::uint64_t bitLength_;
    std::uint64_t bitPosition_ = 0;

    // The codes and the table.
    const std::uint32_t minimumCodeSize_;
    const std::uint32_t clearCode_;
    const std::uint32_t endCode_;
    const std::uint32_t firstFree_;
    Growth growth_{};
    std::uint32_t previous_ = 0;
    // Where the previous code's string was written, when it and the pixel after it lie in one
    // row; the next entry is that string and one more pixel.
    const std::uint8_t* previousString_ = nullptr;
    // False while the table may not describe what was written (see GeneralCode).
    bool fast_ = true;

    // The cursor in the pixels.
    std::uint8_t* const pixels_;
    const std::int32_t stride_;
    const std::int32_t width_;
    const std::int32_t height_;
    // Held: the kept part, the row being decoded, and the first code defined in that row.
    const std::int32_t heldWidth_;
    const std::int32_t heldHeight_;
    std::uint8_t* const scratch_;
    const bool interlaced_;
    std::uint32_t rowFirstCode_ = 0;
    RowCursor rows_;
    std::int32_t rowIndex_ = 0;  // rows begun, in decoding order, less one
    std::uint8_t* row_;
    std::int32_t x_ = 0;
};

Outcome Decode(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
               std::uint16_t minimumCodeSize, std::int32_t stride, std::int32_t width,
               std::int32_t height, bool interlaced, const StopFlag* stop,
               std::int32_t heldWidth = 0, std::int32_t heldHeight = 0,
               std::uint8_t* scratch = nullptr) {
    if (minimumCodeSize > 11) {
        return {Status::CodeSizeTooLarge, 0};
    }
    if (width <= 0 || height <= 0) {
        return {Status::NoPixels, 0};
    }
    Table table;
    Decoder decoder(table, data, length, pixels, minimumCodeSize, stride, width, height, interlaced,
                    heldWidth, heldHeight, scratch);
    const Status status = decoder.Run(stop);
    if (status != Status::Decoded) {
        return {status, 0};
    }
    decoder.ClearUnwritten();
    return {status, decoder.BitsConsumed()};
}

}  // namespace

// Narrow images are decoded as one long row into a buffer of their own, then copied row by row
// into place (or, when their rows lie end to end in order, straight into their pixels as that
// long row). A string that would run across a row end is then in one piece, so it is copied like
// any other instead of rebuilt from the prefix table, and the next code that extends it is too;
// in a narrow image that is most of the strings that matter (a run of background may span
// several rows). Only images of at most kLinearPixels take this path: the stop flag is looked at
// once a row, and here the row is the whole image.
// Tiny images are not worth the allocation.
constexpr std::int32_t kLinearBelowWidth = 256;
constexpr std::uint64_t kLinearLeastPixels = 1024;
constexpr std::uint64_t kLinearPixels = std::uint64_t{1} << 20;

std::int32_t DecodeLzwHeldAndClear(const std::uint8_t* data, std::size_t length,
                                   std::uint8_t* pixels, std::uint16_t minimumCodeSize,
                                   std::int32_t stride, std::int32_t width, std::int32_t height,
                                   std::int32_t heldWidth, std::int32_t heldHeight,
                                   std::uint8_t* scratch, bool interlaced, const StopFlag* stop) {
    const std::uint64_t count = static_cast<std::uint64_t>(width > 0 ? width : 0) *
                                static_cast<std::uint64_t>(height > 0 ? height : 0);
    const bool whole = heldWidth >= width && heldHeight >= height;
    if (width < kLinearBelowWidth && (!whole || stride >= width) && height > 1 &&
        count >= kLinearLeastPixels && count <= kLinearPixels) {
        const auto bytes = static_cast<std::size_t>(count);
        if (whole && stride == width && !interlaced) {
            // The whole image is kept and its rows lie end to end already: it is that long row.
            return Decode(data, length, pixels, minimumCodeSize, static_cast<std::int32_t>(bytes),
                          static_cast<std::int32_t>(bytes), 1, /*interlaced=*/false, stop)
                .Result();
        }
        // Without the memory, the image is decoded in place.
        const std::unique_ptr<std::uint8_t[]> linear(new (std::nothrow)
                                                         std::uint8_t[bytes + kPixelSlack]);
        if (linear != nullptr) {
            const Outcome outcome =
                Decode(data, length, linear.get(), minimumCodeSize,
                       static_cast<std::int32_t>(bytes), static_cast<std::int32_t>(bytes), 1,
                       /*interlaced=*/false, stop);
            if (outcome.status != Status::Decoded) {
                return outcome.Result();
            }
            // The decoded rows, in decoding order, to their places (those kept); the padding
            // cleared.
            const std::int32_t keptWidth = whole ? width : heldWidth;
            const std::int32_t keptHeight = whole ? height : heldHeight;
            RowCursor rows(height, interlaced);
            const auto rowBytes = static_cast<std::size_t>(width);
            const auto keptBytes = static_cast<std::size_t>(keptWidth > 0 ? keptWidth : 0);
            const auto padding = static_cast<std::size_t>(stride) - keptBytes;
            for (std::int32_t i = 0; i < height; ++i, rows.Advance()) {
                if (rows.Row() >= keptHeight || keptBytes == 0) {
                    continue;
                }
                std::uint8_t* const to = pixels + static_cast<std::size_t>(rows.Row()) *
                                                      static_cast<std::size_t>(stride);
                std::memcpy(to, linear.get() + static_cast<std::size_t>(i) * rowBytes, keptBytes);
                std::memset(to + keptBytes, 0, padding);
            }
            return outcome.Result();
        }
    }
    if (whole) {
        return Decode(data, length, pixels, minimumCodeSize, stride, width, height, interlaced,
                      stop)
            .Result();
    }
    return Decode(data, length, pixels, minimumCodeSize, stride, width, height, interlaced, stop,
                  heldWidth < 0 ? 0 : heldWidth, heldHeight < 0 ? 0 : heldHeight, scratch)
        .Result();
}

std::int32_t DecodeLzwAndClear(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                               std::uint16_t minimumCodeSize, std::int32_t stride,
                               std::int32_t width, std::int32_t height, bool interlaced,
                               const StopFlag* stop) {
    return DecodeLzwHeldAndClear(data, length, pixels, minimumCodeSize, stride, width, height,
                                 width, height, nullptr, interlaced, stop);
}

}  // namespace vesk::gif
