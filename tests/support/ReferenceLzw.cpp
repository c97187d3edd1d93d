// The plain LZW decoder that the fast one in the library must agree with, byte for byte and
// result for result: every code's string rebuilt from the prefix table, one code at a time.
#include "support/ReferenceLzw.h"

#include <bit>
#include <cstring>
#include <vector>

namespace vorlin::test {
namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kTableSize = 1 << kMaxCodeWidth;
// The longest string a code may stand for; only damaged data (a prefix cycle) reaches it.
constexpr int kMaxStringLength = 4097;
// Keeps the bit position, which is the result, within 31 bits.
constexpr std::size_t kMaxLength = (INT32_MAX / 8) - 8;

// The row that each row of the stream lands in, in the order the rows arrive: top to bottom, or
// for an interlaced image every 8th row from row 0, then every 8th from row 4, every 4th from
// row 2 and every 2nd from row 1. Written out pass by pass, independently of the library's.
std::vector<std::int32_t> RowOrder(std::int32_t height, bool interlaced) {
    std::vector<std::int32_t> order;
    if (!interlaced) {
        for (std::int32_t y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    for (std::int32_t y = 0; y < height; y += 8) {
        order.push_back(y);
    }
    for (std::int32_t y = 4; y < height; y += 8) {
        order.push_back(y);
    }
    for (std::int32_t y = 2; y < height; y += 4) {
        order.push_back(y);
    }
    for (std::int32_t y = 1; y < height; y += 2) {
        order.push_back(y);
    }
    return order;
}

std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) |
                (value >> 24);
    }
    return value;
}

}  // namespace

std::int32_t ReferenceDecodeLzw(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                                std::uint16_t minimumCodeSize, std::int32_t stride,
                                std::int32_t width, std::int32_t height, bool interlaced) {
    if (minimumCodeSize > 11) {
        return 0;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const std::uint64_t total =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t bitLength =
        static_cast<std::uint64_t>(length < kMaxLength ? length : kMaxLength) * 8;

    const std::uint32_t clearCode = 1u << minimumCodeSize;
    const std::uint32_t endCode = clearCode + 1;
    const std::uint32_t firstFree = clearCode + 2;
    std::uint32_t codeWidth = minimumCodeSize + 1;
    std::uint32_t nextFree = firstFree;
    std::uint32_t previous = clearCode;

    // Entries that were never defined stay zero, so every walk ends inside the tables.
    std::uint16_t prefix[kTableSize];
    std::uint8_t suffix[kTableSize];
    // A code's string is built last character first, from the end of this buffer downwards, so
    // that it ends up in reading order and goes out with plain copies.
    std::uint8_t string[kMaxStringLength];
    std::uint8_t* const stringEnd = string + kMaxStringLength;
    std::memset(prefix, 0, sizeof prefix);
    std::memset(suffix, 0, sizeof suffix);

    std::uint64_t bitPosition = 0;
    std::uint64_t written = 0;
    std::int32_t x = 0;
    const std::vector<std::int32_t> rows = RowOrder(height, interlaced);
    std::size_t rowIndex = 0;  // of the row being written, in rows
    std::uint8_t* row = pixels;

    while (written < total) {
        // Tolerance (cut-off code stream): a stream ending early succeeds with what it wrote.
        // No code is taken from bits past the data.
        if (bitPosition + codeWidth > bitLength) {
            break;
        }
        const std::uint32_t code =
            (LoadLittleEndian32(data + (bitPosition >> 3)) >> (bitPosition & 7)) &
            ((1u << codeWidth) - 1);
        bitPosition += codeWidth;

        if (code == endCode) {
            break;
        }
        if (code == clearCode) {
            codeWidth = minimumCodeSize + 1;
            nextFree = firstFree;
            previous = clearCode;
            continue;
        }

        // Build the string; position p (0 = the last character) is stringEnd[-1 - p].
        int position = 0;
        std::uint32_t walk;
        if (code < nextFree) {
            walk = code;
        } else {
            // A code not yet in the table stands for the code about to be defined: the previous
            // string and its first character. Right after a clear there is nothing to extend.
            if (previous == clearCode) {
                return 0;
            }
            walk = previous;
            position = 1;
        }
        while (walk >= firstFree) {
            if (position >= kMaxStringLength) {
                return 0;
            }
            stringEnd[-1 - position++] = suffix[walk];
            walk = prefix[walk];
        }
        if (position >= kMaxStringLength) {
            return 0;
        }
        const auto root = static_cast<std::uint8_t>(walk & 0xFF);
        stringEnd[-1 - position++] = root;
        if (code >= nextFree) {
            stringEnd[-1] = root;
        }

        // Tolerance (deferred clear): a full table stays as it is, at 12 bits, until a clear code.
        if (previous != clearCode && nextFree < kTableSize) {
            prefix[nextFree] = static_cast<std::uint16_t>(previous);
            suffix[nextFree] = root;
            ++nextFree;
            if (nextFree >= (1u << codeWidth) && codeWidth < kMaxCodeWidth) {
                ++codeWidth;
            }
        }
        previous = code;

        std::uint64_t count = static_cast<std::uint64_t>(position);
        if (count > total - written) {
            count = total - written;
        }
        written += count;
        // Copy out a row's worth at a time, first character first.
        const std::uint8_t* from = stringEnd - position;
        while (count > 0) {
            if (x == width) {
                ++rowIndex;
                row = pixels +
                      static_cast<std::size_t>(rows[rowIndex]) * static_cast<std::size_t>(stride);
                x = 0;
            }
            const std::uint64_t room = static_cast<std::uint64_t>(width - x);
            const auto run = static_cast<std::size_t>(count < room ? count : room);
            std::memcpy(row + x, from, run);
            from += run;
            x += static_cast<std::int32_t>(run);
            count -= run;
        }
    }
    // Success is reported as the bits consumed, which an empty stream would make 0.
    return bitPosition == 0 ? 1 : static_cast<std::int32_t>(bitPosition);
}

}  // namespace vorlin::test
