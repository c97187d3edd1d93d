// A plain LZW decoder, the oracle that the library's fast one (vesk::gif::DecodeLzwAndClear) is
// checked against. Same arguments and results; it needs only the 4 spare bytes after the data,
// writes no byte that the stream does not write, and may leave part of the image on failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlin::test {

std::int32_t ReferenceDecodeLzw(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                                std::uint16_t minimumCodeSize, std::int32_t stride,
                                std::int32_t width, std::int32_t height, bool interlaced);

}  // namespace vorlin::test
