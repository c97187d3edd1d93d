// Scaling one frame at a time, with the same sizes, positions and pixels that Scale gives the
// frames of a whole set: for the playing view, which scales frames as they are composed or drawn.
#pragma once

#include <cstdint>

#include "vesk/Graphics/ANIMATION.h"

namespace vesk::scale {

class FrameScaler {
  public:
    // From a logical size of fromWidth x fromHeight (both above 0) to toWidth x toHeight (a
    // negative size counts as 0).
    FrameScaler(std::int32_t fromWidth, std::int32_t fromHeight, std::int32_t toWidth,
                std::int32_t toHeight);

    std::int32_t ScaledX(std::int32_t value) const;
    std::int32_t ScaledY(std::int32_t value) const;
    // Bytes of the scaled bitmap of a width x height frame.
    std::uint64_t ScaledBytes(std::int32_t width, std::int32_t height) const;
    // target becomes source scaled, as Scale scales a frame's bitmap. Throws std::bad_alloc.
    void ScaleBitmap(const TBitmap& source, TBitmap& target) const;
    // Scales frame in place: its bitmap, Left and Top. The scaled pixels are made in scratch
    // (whose memory is used again when it has the scaled size already), which holds the frame's
    // old pixels afterwards.
    void ScaleFrame(TAnimatedImage& frame, TBitmap& scratch) const;
    // True when scaling changes nothing.
    bool Identity() const { return identity_; }

  private:
    double horizontal_;
    double vertical_;
    bool identity_;
};

}  // namespace vesk::scale
