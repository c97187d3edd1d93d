// The playable frames of an animation: TAnimatedImage and TAnimatedImageSet.
#include <cstddef>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Assert.h"

namespace vesk {

TAnimatedImage::TAnimatedImage() : bitmap_(std::make_unique<TBitmap>()) {}

TAnimatedImage::TAnimatedImage(const TAnimatedImage& other)
    : Delay(other.Delay),
      Disposal(other.Disposal),
      Left(other.Left),
      Top(other.Top),
      bitmap_(std::make_unique<TBitmap>()) {
    bitmap_->Assign(*other.bitmap_);
}

TAnimatedImage& TAnimatedImage::operator=(const TAnimatedImage& other) {
    // Assign copies the pixels before it changes anything, so a failed copy leaves this frame
    // as it was.
    bitmap_->Assign(*other.bitmap_);
    Delay = other.Delay;
    Disposal = other.Disposal;
    Left = other.Left;
    Top = other.Top;
    return *this;
}

TAnimatedImage::~TAnimatedImage() = default;

void TAnimatedImage::SetBitmap(const TBitmap& source) {
    bitmap_->Assign(source);
}

TAnimatedImage& TAnimatedImageSet::Image(std::uint32_t index) {
    // The frame count as an unsigned value, so that the check compares unsigned values and a
    // negative index passed in as unsigned fails it too.
    const auto Count = [this] { return static_cast<std::uint32_t>(frames_.size()); };
    VESK_ASSERT(index < Count());
    return *frames_[index];
}

const TAnimatedImage& TAnimatedImageSet::Image(std::uint32_t index) const {
    return const_cast<TAnimatedImageSet*>(this)->Image(index);
}

void TAnimatedImageSet::Add(const TAnimatedImage& frame) {
    auto copy = std::make_unique<TAnimatedImage>(frame);
    frames_.push_back(std::move(copy));
}

void TAnimatedImageSet::Clear() {
    frames_.clear();
}

void TAnimatedImageSet::Truncate(std::int32_t count) {
    if (count < 0) {
        count = 0;
    }
    if (static_cast<std::size_t>(count) < frames_.size()) {
        frames_.erase(frames_.begin() + count, frames_.end());
    }
}

}  // namespace vesk
