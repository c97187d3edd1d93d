// Clipping of rows and columns to a raster, and nearest-neighbour sampling, shared by every
// drawing target.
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

// Maps the positions of a destination span of the given length onto a source of sourceLength,
// nearest neighbour: position k picks floor(k * sourceLength / length). Stepped without a
// division per position; the quotient and remainder are exact, so each step equals the formula.
class NearestStepper {
  public:
    NearestStepper(std::int64_t first, std::int64_t sourceLength, std::int64_t length)
        : length_(length),
          quotient_(sourceLength / length),
          remainder_(sourceLength % length),
          index_(first * sourceLength / length),
          error_(first * sourceLength % length) {}

    std::int64_t Index() const { return index_; }
    void Next() {
        index_ += quotient_;
        error_ += remainder_;
        if (error_ >= length_) {
            error_ -= length_;
            ++index_;
        }
    }

  private:
    std::int64_t length_;
    std::int64_t quotient_;
    std::int64_t remainder_;
    std::int64_t index_;
    std::int64_t error_;
};

}  // namespace vesk::raster
