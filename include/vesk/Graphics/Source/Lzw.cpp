// The GIF variant of LZW.
//
// Speed comes from not rebuilding strings. Every string a code stands for was, when the code was
// defined, the previous code's output plus one more pixel, and both were written side by side
// into the image. So each code remembers where that happened (offset and length) and its string
// is later copied from the pixels already written, with a few wide loads and stores instead of a
// walk along the prefix table. The prefix table is still kept, because a string that was written
// across the end of a row is not in one piece: such a code (about one per row) is rebuilt by the
// walk, as is every code of a damaged stream whose table no longer describes what was written.
#include "vesk/Graphics/Source/Lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace vesk::gif {
namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kTableSize = 1 << kMaxCodeWidth;
// The longest string a code may stand for; only damaged data (a prefix cycle) reaches it.
constexpr int kMaxStringLength = 4097;
// Keeps the bit position, which is the result, within 31 bits.
constexpr std::size_t kMaxLength = (INT32_MAX / 8) - 8;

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

template <std::size_t N>
void CopyBlock(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t block[N];
    std::memcpy(block, from, N);
    std::memcpy(to, block, N);
}

// Copies count bytes (at least 1) that do not overlap. Exact: nothing before or after either
// range is read or written. Short strings, by far the most common, take two possibly
// overlapping loads and stores.
inline void CopyString(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count <= 16) {
        if (count >= 8) {
            CopyBlock<8>(to, from);
            CopyBlock<8>(to + count - 8, from + count - 8);
        } else if (count >= 4) {
            CopyBlock<4>(to, from);
            CopyBlock<4>(to + count - 4, from + count - 4);
        } else if (count >= 2) {
            CopyBlock<2>(to, from);
            CopyBlock<2>(to + count - 2, from + count - 2);
        } else {
            *to = *from;
        }
        return;
    }
    std::size_t i = 0;
    for (; i + 16 < count; i += 16) {
        CopyBlock<16>(to + i, from + i);
    }
    CopyBlock<16>(to + count - 16, from + count - 16);
}

// The decoder behind both entry points. With Overrun, the pixels may hold anything and are
// followed by kPixelSlack readable bytes, and strings are copied in 8-byte words that may run
// past their end, within the row: whatever a word leaves beyond a string is overwritten by the
// strings that follow. On success every byte the stream did not write is then cleared; on
// failure nothing more is touched, so an image that fails early costs no more than its data.
// Without Overrun, every copy is exact and no byte that is not written is touched.
//
// Most codes take the inner loop, which handles only what is common: a code already in the table
// (or the one about to be defined) whose string is in one piece and fits in the current row. It
// keeps its state in locals of its own, so that they stay in registers across the pixel stores.
// Everything else (clear and end codes, the end of the data or of a row, damaged streams) goes
// one code at a time through the general path, which handles every case.
template <bool Overrun>
std::int32_t Decode(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                    std::uint16_t minimumCodeSize, std::int32_t stride, std::int32_t width,
                    std::int32_t height, bool interlaced, const StopFlag* stop) {
    if (minimumCodeSize > 11) {
        return 0;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const std::uint64_t bitLength =
        static_cast<std::uint64_t>(length < kMaxLength ? length : kMaxLength) * 8;
    const std::uint32_t clearCode = 1u << minimumCodeSize;
    const std::uint32_t endCode = clearCode + 1;
    const std::uint32_t firstFree = clearCode + 2;
    std::uint32_t codeWidth = minimumCodeSize + 1;
    std::uint32_t nextFree = firstFree;
    std::uint32_t previous = clearCode;
    // False while the table may not describe what was written (see below).
    bool fast = true;

    // Per code: the prefix and last character (entries never defined stay zero, so every walk
    // ends inside the tables); and for the copies, the first character, the length, and where
    // the string can be read in one piece: in the pixels, in roots for the one-character codes,
    // or null when it was written across the end of a row.
    std::uint16_t prefix[kTableSize];
    std::uint8_t suffix[kTableSize];
    std::uint8_t first[kTableSize];
    std::uint16_t lengths[kTableSize];
    const std::uint8_t* strings[kTableSize];
    std::uint8_t roots[kTableSize + 8];
    std::memset(prefix, 0, sizeof prefix);
    std::memset(suffix, 0, sizeof suffix);
    std::memset(roots, 0, sizeof roots);
    for (std::uint32_t code = 0; code < clearCode; ++code) {
        roots[code] = static_cast<std::uint8_t>(code & 0xFF);
        first[code] = roots[code];
        lengths[code] = 1;
        strings[code] = &roots[code];
    }
    // A walked string is built last character first, from the end of this buffer downwards, so
    // that it ends up in reading order.
    std::uint8_t string[kMaxStringLength];
    std::uint8_t* const stringEnd = string + kMaxStringLength;

    // Where the previous code's string was written, when it and the pixel after it lie in one
    // row; the next entry is that string and one more pixel.
    const std::uint8_t* previousString = nullptr;

    std::uint64_t bitPosition = 0;
    std::int32_t x = 0;
    std::int32_t rowIndex = 0;  // rows begun, in decoding order, less one
    RowCursor rows(height, interlaced);
    std::uint8_t* row = pixels;

    const auto finished = [&] { return x == width && rowIndex == height - 1; };
    // Pixels still to be written.
    const auto left = [&] {
        return static_cast<std::uint64_t>(height - 1 - rowIndex) *
                   static_cast<std::uint64_t>(width) +
               static_cast<std::uint64_t>(width - x);
    };
    // Moves to the next row when the current one is full; then at least one pixel fits.
    const auto startWriting = [&] {
        if (x == width) {
            rows.Advance();
            ++rowIndex;
            row = pixels + static_cast<std::size_t>(rows.Row()) * static_cast<std::size_t>(stride);
            x = 0;
        }
    };
    // Writes count bytes of a built string at the cursor, across rows as needed.
    const auto write = [&](const std::uint8_t* from, std::uint64_t count) {
        while (count > 0) {
            startWriting();
            const std::uint64_t room = static_cast<std::uint64_t>(width - x);
            const auto run = static_cast<std::size_t>(count < room ? count : room);
            std::memcpy(row + x, from, run);
            from += run;
            x += static_cast<std::int32_t>(run);
            count -= run;
        }
    };
    // Builds the string of code from the table and returns where it begins; null when it is
    // longer than any string may be. With extend, the string and its own first character once
    // more (the string of the code about to be defined, when code is the previous one).
    const auto walk = [&](std::uint32_t code, bool extend, int& built) -> const std::uint8_t* {
        int position = extend ? 1 : 0;
        while (code >= firstFree) {
            if (position >= kMaxStringLength) {
                return nullptr;
            }
            stringEnd[-1 - position++] = suffix[code];
            code = prefix[code];
        }
        if (position >= kMaxStringLength) {
            return nullptr;
        }
        const auto root = static_cast<std::uint8_t>(code & 0xFF);
        stringEnd[-1 - position++] = root;
        if (extend) {
            stringEnd[-1] = root;
        }
        built = position;
        return stringEnd - position;
    };
    // Adds an entry for the code about to be defined. Once code 4095 is defined the table is
    // full: nothing more is defined and codes stay 12 bits wide until a clear code (the
    // "deferred clear" that encoders may use).
    const auto grow = [&] {
        ++nextFree;
        if (nextFree >= (1u << codeWidth) && codeWidth < kMaxCodeWidth) {
            ++codeWidth;
        }
    };

    enum class Step { Next, End, Fail };
    // The general path: one code, any code, already taken from the data.
    const auto general = [&](std::uint32_t code) -> Step {
        if (code == endCode) {
            return Step::End;
        }
        if (code == clearCode) {
            codeWidth = minimumCodeSize + 1;
            nextFree = firstFree;
            previous = clearCode;
            // Every code is undefined again, so whatever made the table unlike the pixels is
            // gone.
            fast = true;
            return Step::Next;
        }
        // A code not yet in the table stands for the code about to be defined: the previous
        // string and its first character. Right after a clear there is nothing to extend.
        const bool extend = code >= nextFree;
        if (extend && previous == clearCode) {
            return Step::Fail;
        }
        // A code beyond the next free one (damaged data) then becomes a prefix without having
        // been defined, so strings may change after they were written: from here to the next
        // clear code every string is rebuilt from the table as it stands.
        if (code > nextFree) {
            fast = false;
        }
        const std::uint32_t source = extend ? previous : code;
        int built = 0;
        const std::uint8_t* const from = walk(source, extend, built);
        if (from == nullptr) {
            return Step::Fail;
        }
        if (previous != clearCode && nextFree < kTableSize) {
            prefix[nextFree] = static_cast<std::uint16_t>(previous);
            suffix[nextFree] = from[0];
            if (fast) {
                // While the table describes the pixels, the previous code's entry holds its
                // string's first character and length.
                first[nextFree] = first[previous];
                lengths[nextFree] = static_cast<std::uint16_t>(lengths[previous] + 1);
                strings[nextFree] = previousString;
            }
            grow();
        }
        previous = code;
        startWriting();
        const std::int32_t startX = x;
        std::uint8_t* const to = row + x;
        const std::uint64_t count = left() < std::uint64_t(built) ? left() : std::uint64_t(built);
        write(from, count);
        previousString = std::int64_t{startX} + built < width ? to : nullptr;
        return Step::Next;
    };

    std::int32_t result = 0;
    while (!finished()) {
        // At least once a row: a decode that is no longer wanted ends as a failure.
        if (StopRequested(stop)) {
            goto failed;
        }
        if (fast && previous != clearCode && x < width) {
            // The inner loop, on copies of the state.
            std::uint64_t position = bitPosition;
            std::uint32_t width_ = codeWidth;
            std::uint32_t mask = (1u << width_) - 1;
            std::uint32_t free = nextFree;
            std::uint32_t last = previous;
            const std::uint8_t* lastString = previousString;
            std::uint8_t* const rowStart = row;
            std::int32_t column = x;
            // Leaves room for a code of the widest kind, so no check against the data's end
            // is needed inside.
            const std::uint64_t limit = bitLength >= kMaxCodeWidth ? bitLength - kMaxCodeWidth : 0;
            while (position <= limit && column < width) {
                const std::uint32_t code =
                    (LoadLittleEndian32(data + (position >> 3)) >> (position & 7)) & mask;
                if (code - clearCode < 2 || code > free) {
                    break;  // clear, end, or damaged: the general path
                }
                const bool extend = code == free;
                const std::uint32_t source = extend ? last : code;
                const std::uint8_t* const from = strings[source];
                const std::uint32_t sourceLength = lengths[source];
                const std::uint32_t stringLength = sourceLength + (extend ? 1 : 0);
                const auto room = static_cast<std::uint32_t>(width - column);
                if (from == nullptr) {
                    break;
                }
                if constexpr (Overrun) {
                    if (((stringLength + 7) & ~7u) > room) {
                        break;
                    }
                } else {
                    if (stringLength > room) {
                        break;
                    }
                }
                const std::uint8_t firstOfCode = first[source];
                position += width_;
                if (free < kTableSize) {
                    prefix[free] = static_cast<std::uint16_t>(last);
                    suffix[free] = firstOfCode;
                    first[free] = first[last];
                    lengths[free] = static_cast<std::uint16_t>(lengths[last] + 1);
                    strings[free] = lastString;
                    ++free;
                    if (free >= (1u << width_) && width_ < kMaxCodeWidth) {
                        ++width_;
                        mask = (1u << width_) - 1;
                    }
                }
                last = code;
                std::uint8_t* const to = rowStart + column;
                if constexpr (Overrun) {
                    std::uint32_t i = 0;
                    do {
                        CopyBlock<8>(to + i, from + i);
                        i += 8;
                    } while (i < sourceLength);
                } else {
                    CopyString(to, from, sourceLength);
                }
                if (extend) {
                    to[sourceLength] = firstOfCode;
                }
                column += static_cast<std::int32_t>(stringLength);
                lastString = column < width ? to : nullptr;
            }
            bitPosition = position;
            codeWidth = width_;
            nextFree = free;
            previous = last;
            previousString = lastString;
            x = column;
            if (finished()) {
                break;
            }
        }
        // Tolerance: a stream that runs out before its end code and last pixel keeps what it
        // wrote, as after an end code, so a cut-off file shows what it has. No code is taken
        // from bits past the data.
        if (bitPosition + codeWidth > bitLength) {
            break;
        }
        const std::uint32_t code =
            (LoadLittleEndian32(data + (bitPosition >> 3)) >> (bitPosition & 7)) &
            ((1u << codeWidth) - 1);
        bitPosition += codeWidth;
        const Step step = general(code);
        if (step == Step::End) {
            break;
        }
        if (step == Step::Fail) {
            goto failed;
        }
    }
    // Success is reported as the bits consumed, which an empty stream would make 0.
    result = bitPosition == 0 ? 1 : static_cast<std::int32_t>(bitPosition);
    if constexpr (Overrun) {
        // The rest of this row (and with it what the last words left past the cursor), the rows
        // the stream did not reach, and the padding of every row.
        std::memset(row + x, 0, static_cast<std::size_t>(width - x));
        while (rowIndex < height - 1) {
            rows.Advance();
            ++rowIndex;
            std::memset(
                pixels + static_cast<std::size_t>(rows.Row()) * static_cast<std::size_t>(stride), 0,
                static_cast<std::size_t>(width));
        }
        if (stride > width) {
            for (std::int32_t y = 0; y < height; ++y) {
                std::memset(pixels +
                                static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                                static_cast<std::size_t>(width),
                            0, static_cast<std::size_t>(stride - width));
            }
        }
    }
failed:
    return result;
}

}  // namespace

std::int32_t DecodeLzw(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                       std::uint16_t minimumCodeSize, std::int32_t stride, std::int32_t width,
                       std::int32_t height, bool interlaced) {
    return Decode<false>(data, length, pixels, minimumCodeSize, stride, width, height, interlaced,
                         nullptr);
}

// Narrow images are decoded as one long row into a buffer of their own, then copied row by row
// into place. A string that would run across a row end is then in one piece, so it is copied
// like any other instead of rebuilt from the prefix table, and the next code that extends it is
// too; in a narrow image that is most of the strings that matter (a run of background may span
// several rows). Only images of at most kLinearPixels take this path: the stop flag is looked at
// once a row, and here the row is the whole image.
// Tiny images are not worth the allocation.
constexpr std::int32_t kLinearBelowWidth = 256;
constexpr std::uint64_t kLinearLeastPixels = 1024;
constexpr std::uint64_t kLinearPixels = std::uint64_t{1} << 20;

std::int32_t DecodeLzwAndClear(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                               std::uint16_t minimumCodeSize, std::int32_t stride,
                               std::int32_t width, std::int32_t height, bool interlaced,
                               const StopFlag* stop) {
    const std::uint64_t count = static_cast<std::uint64_t>(width > 0 ? width : 0) *
                                static_cast<std::uint64_t>(height > 0 ? height : 0);
    if (width < kLinearBelowWidth && stride >= width && height > 1 && count >= kLinearLeastPixels &&
        count <= kLinearPixels) {
        const auto bytes = static_cast<std::size_t>(count);
        // Without the memory, the image is decoded in place.
        const std::unique_ptr<std::uint8_t[]> linear(new (std::nothrow)
                                                         std::uint8_t[bytes + kPixelSlack]);
        if (linear != nullptr) {
            const std::int32_t result =
                Decode<true>(data, length, linear.get(), minimumCodeSize,
                             static_cast<std::int32_t>(bytes), static_cast<std::int32_t>(bytes), 1,
                             /*interlaced=*/false, stop);
            if (result == 0) {
                return 0;
            }
            // The decoded rows, in decoding order, to their places; the padding cleared.
            RowCursor rows(height, interlaced);
            const auto rowBytes = static_cast<std::size_t>(width);
            const auto padding = static_cast<std::size_t>(stride - width);
            for (std::int32_t i = 0; i < height; ++i, rows.Advance()) {
                std::uint8_t* const to = pixels + static_cast<std::size_t>(rows.Row()) *
                                                      static_cast<std::size_t>(stride);
                std::memcpy(to, linear.get() + static_cast<std::size_t>(i) * rowBytes, rowBytes);
                std::memset(to + rowBytes, 0, padding);
            }
            return result;
        }
    }
    return Decode<true>(data, length, pixels, minimumCodeSize, stride, width, height, interlaced,
                        stop);
}

}  // namespace vesk::gif
