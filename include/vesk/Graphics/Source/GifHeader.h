// The fixed-size parts of a GIF file, read in one place: the signature, the header with the
// logical screen descriptor, and the packed bytes of the logical screen, image descriptor and
// graphic control blocks, each read through named accessors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::gif {

// "GIF", the first bytes of every GIF file.
constexpr std::size_t kSignatureBytes = 3;
// The header (signature and version) and the logical screen descriptor after it.
constexpr std::size_t kScreenBytes = 13;

// True when the size bytes at bytes begin with the GIF signature.
inline bool HasGifSignature(const std::uint8_t* bytes, std::size_t size) {
    return bytes != nullptr && size >= kSignatureBytes && bytes[0] == 'G' && bytes[1] == 'I' &&
           bytes[2] == 'F';
}

// The logical screen descriptor's packed byte:
//   bit  7    global colour table follows
//   bits 6-4  colour resolution - 1
//   bit  3    global table sorted
//   bits 2-0  table depth - 1 (the table holds 2^depth entries)
struct ScreenFlags {
    std::uint8_t bits = 0;
    bool HasGlobalTable() const { return (bits & 0x80) != 0; }
    int ColorResolution() const { return ((bits >> 4) & 0x07) + 1; }
    bool Sorted() const { return (bits & 0x08) != 0; }
    int TableDepth() const { return (bits & 0x07) + 1; }
    int TableEntries() const { return 1 << TableDepth(); }
};

// An image descriptor's packed byte:
//   bit  7    local colour table follows
//   bit  6    rows interlaced
//   bit  5    local table sorted
//   bits 4-3  reserved
//   bits 2-0  table depth - 1 (the table holds 2^depth entries)
struct ImageFlags {
    std::uint8_t bits = 0;
    bool HasLocalTable() const { return (bits & 0x80) != 0; }
    bool Interlaced() const { return (bits & 0x40) != 0; }
    bool Sorted() const { return (bits & 0x20) != 0; }
    int TableDepth() const { return (bits & 0x07) + 1; }
    int TableEntries() const { return 1 << TableDepth(); }
};

// A graphic control extension's packed byte:
//   bits 7-5  reserved
//   bits 4-2  disposal method
//   bit  1    user input expected
//   bit  0    transparent index given
struct ControlFlags {
    std::uint8_t bits = 0;
    int Disposal() const { return (bits >> 2) & 0x07; }
    bool UserInput() const { return (bits & 0x02) != 0; }
    bool HasTransparency() const { return (bits & 0x01) != 0; }
};

// The header and the logical screen descriptor, kScreenBytes bytes:
//   0-2   "GIF"
//   3-5   version ("87a", "89a"; not checked)
//   6-7   screen width, little-endian
//   8-9   screen height, little-endian
//   10    packed fields (ScreenFlags)
//   11    background colour index
//   12    pixel aspect ratio
struct ScreenDescriptor {
    std::int32_t width = 0;
    std::int32_t height = 0;
    ScreenFlags flags;
    int backgroundIndex = 0;
    int aspect = 0;
};

// Reads the header and logical screen at bytes; false (screen untouched) when there are fewer
// than kScreenBytes of them or they lack the signature.
inline bool ParseScreen(const std::uint8_t* bytes, std::size_t size, ScreenDescriptor& screen) {
    if (size < kScreenBytes || !HasGifSignature(bytes, size)) {
        return false;
    }
    screen.width = bytes[6] | (bytes[7] << 8);
    screen.height = bytes[8] | (bytes[9] << 8);
    screen.flags = ScreenFlags{bytes[10]};
    screen.backgroundIndex = bytes[11];
    screen.aspect = bytes[12];
    return true;
}

}  // namespace vesk::gif
