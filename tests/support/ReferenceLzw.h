// A plain LZW decoder with the same contract and results as vesk::gif::DecodeLzw, for checking
// the library's fast decoder against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlin::test {

std::int32_t ReferenceDecodeLzw(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels,
                                std::uint16_t minimumCodeSize, std::int32_t stride,
                                std::int32_t width, std::int32_t height, bool interlaced);

}  // namespace vorlin::test
