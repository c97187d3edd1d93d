// Clipping of rows and columns to a raster, shared by every drawing target.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vesk::raster {

// A half-open span [begin, end) of rows or columns, already clipped to a raster.
struct Span {
    std::int32_t begin = 0;
    std::int32_t end = 0;
    bool Empty() const { return begin >= end; }
};

// The part of [begin, end) that lies within [0, limit). 64-bit bounds, so positions plus sizes
// from hostile files cannot overflow on the way in.
inline Span Clip(std::int64_t begin, std::int64_t end, std::int32_t limit) {
    const std::int64_t clippedBegin = std::max<std::int64_t>(begin, 0);
    const std::int64_t clippedEnd = std::min<std::int64_t>(end, limit);
    if (clippedBegin >= clippedEnd) {
        return {};
    }
    return {static_cast<std::int32_t>(clippedBegin), static_cast<std::int32_t>(clippedEnd)};
}

}  // namespace vesk::raster
