// The painter: draws the frames of an image set onto a canvas for the playback engine.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Assert.h"
#include "vesk/Graphics/Source/Disposal.h"

namespace vesk {

namespace {

// a + b + c, held to the 32-bit range: a position pushed beyond it lies off every canvas either
// way, and unlike a wrapped sum it stays there.
std::int32_t Position(std::int32_t a, std::int32_t b, std::int32_t c) {
    const std::int64_t sum = std::int64_t{a} + b + c;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

AnimatedImageSetPainter::~AnimatedImageSetPainter() = default;

bool AnimatedImageSetPainter::WaitForFrame(std::uint32_t index) {
    return index < static_cast<std::uint32_t>(std::max(Count(), 0));
}

void AnimatedImageSetPainter::Shown(std::uint32_t /*index*/) {}

void AnimatedImageSetPainter::Interrupt() {}

void AnimatedImageSetPainter::Resume() {}

TAnimatedImageSetPainter::~TAnimatedImageSetPainter() {
    Close();
}

bool TAnimatedImageSetPainter::Open(TAnimatedImageSet* set, TCanvas* canvas, std::int32_t x,
                                    std::int32_t y) {
    VESK_ASSERT(!IsOpen());
    set_ = set;
    canvas_ = canvas;
    xOffset_ = x;
    yOffset_ = y;
    return true;
}

// The painter owns nothing, so closing only forgets the set and the canvas.
void TAnimatedImageSetPainter::Close() {
    set_ = nullptr;
    canvas_ = nullptr;
}

std::int32_t TAnimatedImageSetPainter::Count() {
    return set_->Count();
}

std::int32_t TAnimatedImageSetPainter::Delay(std::uint32_t index) {
    return set_->Image(index).Delay;
}

void TAnimatedImageSetPainter::Dispose(std::uint32_t index) {
    const TAnimatedImage& frame = set_->Image(index);
    if (!RestoresBackground(frame.Disposal)) {
        return;
    }
    TRect area;
    area.Left = Position(frame.Left, xOffset_, 0);
    area.Top = Position(frame.Top, yOffset_, 0);
    area.Right = Position(area.Left, frame.Bitmap().Width(), 0);
    area.Bottom = Position(area.Top, frame.Bitmap().Height(), 0);
    canvas_->SetBrushColor(set_->BackgroundColor);
    canvas_->FillRect(area);
}

std::int32_t TAnimatedImageSetPainter::Disposal(std::uint32_t index) {
    return set_->Image(index).Disposal;
}

TColor TAnimatedImageSetPainter::BackgroundColor() {
    return set_->BackgroundColor;
}

void TAnimatedImageSetPainter::Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) {
    const TAnimatedImage& frame = set_->Image(index);
    canvas_->Draw(Position(frame.Left, dx, xOffset_), Position(frame.Top, dy, yOffset_),
                  frame.Bitmap());
}

}  // namespace vesk
