#include "vesk/Graphics/Source/FrameStream.h"

#include <array>

#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/Scale.h"

namespace vesk::playback {

FrameStream::FrameStream(std::int32_t width, std::int32_t height, const StopFlag* stop)
    : width_(width), height_(height), stop_(stop) {}

FrameStream::~FrameStream() = default;

bool FrameStream::Start(const std::uint8_t* data, std::size_t size, files::ByteSource* source,
                        std::size_t lookahead, std::uint64_t savedBytes) {
    Release();
    reader_ = std::make_unique<gif::ImageReader>(data, size, source, stop_, lookahead);
    if (!reader_->Begin() || reader_->width <= 0 || reader_->height <= 0) {
        reader_.reset();
        return false;
    }
    screenWidth_ = reader_->width;
    screenHeight_ = reader_->height;
    background_ = compose::BackgroundColor(reader_->background);
    if (!scaler_) {
        scaler_ =
            std::make_unique<scale::FrameScaler>(screenWidth_, screenHeight_, width_, height_);
    }
    // The composite keeps pixels of its own: frames are scaled, or handed on, once composed.
    composer_ = std::make_unique<compose::FrameComposer>(screenWidth_, screenHeight_, background_,
                                                         /*owning=*/true, stop_);
    composer_->ReserveSaved(savedBytes);
    if (tracking_) {
        coverage_ = std::make_unique<compose::FrameComposer>(screenWidth_, screenHeight_,
                                                             MakeColor(0, 0, 0), true, stop_);
        coverage_->ReserveSaved(savedBytes);
    }
    return true;
}

void FrameStream::SetLookahead(std::size_t lookahead) {
    if (reader_) {
        reader_->SetLookahead(lookahead);
    }
}

bool FrameStream::Fetch() {
    ThrowIfStopped(stop_);
    if (!image_ && reader_) {
        image_ = reader_->Next();
    }
    // A decode that gave up ends the images early; that is no end of the frames.
    ThrowIfStopped(stop_);
    return image_ != nullptr;
}

const TBitmap* FrameStream::Next(TAnimatedImage& frame, TBitmap& scratch, bool scaled) {
    if (!Fetch()) {
        return nullptr;
    }
    std::unique_ptr<gif::C_Image> image = std::move(image_);
    // A picture left at the logical size stays in the frame; a scaled one does at 1:1 only (else
    // the unscaled one goes to scratch).
    const bool stays = framesStay_ && (!scaled || scaler_->Identity());
    const TBitmap* picture = Compose(*composer_, std::move(image), frame, scratch, scaled, stays);
    ++produced_;
    return picture;
}

const TBitmap* FrameStream::Next(TAnimatedImage& frame, TBitmap& scratch, TAnimatedImage& coverage,
                                 TBitmap& coverageScratch) {
    if (!coverage_ || !Fetch()) {
        return nullptr;
    }
    std::unique_ptr<gif::C_Image> image = std::move(image_);
    // The same image with every index painting white, over a black screen: the transparent
    // index still leaves what is under it, and the disposals clear and restore as they do for
    // the picture. Indices past a short palette paint (black) in the picture, so the coverage
    // has a full palette.
    static const std::array<gif::PaletteEntry, 256> kWhite = [] {
        std::array<gif::PaletteEntry, 256> white;
        white.fill(gif::PaletteEntry{255, 255, 255, 0});
        return white;
    }();
    auto mask = std::make_unique<gif::C_Image>();
    mask->width = image->width;
    mask->height = image->height;
    mask->depth = 8;
    mask->heldWidth = image->heldWidth;
    mask->heldHeight = image->heldHeight;
    mask->pixels = image->pixels;
    mask->palette = const_cast<gif::PaletteEntry*>(kWhite.data());
    mask->stride = image->stride;
    mask->transparentIndex = image->transparentIndex;
    mask->left = image->left;
    mask->top = image->top;
    mask->delay = image->delay;
    mask->disposal = image->disposal;
    mask->disposalGiven = image->disposalGiven;
    Compose(*coverage_, std::move(mask), coverage, coverageScratch, true, false);
    const TBitmap* picture = Compose(*composer_, std::move(image), frame, scratch, true, false);
    ++produced_;
    return picture;
}

const TBitmap* FrameStream::Compose(compose::FrameComposer& composer,
                                    std::unique_ptr<gif::C_Image> image, TAnimatedImage& frame,
                                    TBitmap& scratch, bool scaled, bool stays) {
    const bool identity = scaler_->Identity();
    if (produced_ > 0 && frame.Bitmap().Empty() && identity) {
        // Unscaled, a fresh frame is composed in the scratch memory itself.
        frame.Bitmap().ExchangePixels(scratch);
    } else if (!frame.Bitmap().Empty() && scaled && !identity) {
        // A frame used again holds the last scaled picture, and scratch the last unscaled one:
        // the frame is composed in the one and scaled into the other.
        frame.Bitmap().ExchangePixels(scratch);
    }
    composer.Add(*image, frame, stays);
    image.reset();
    if (produced_ == 0 && frame.Bitmap().Empty()) {
        // The first frame is the whole composite, copied or sampled at the output size straight
        // from its tiles, at a cost that follows the output and not the logical screen.
        if (!scaled || identity) {
            composer.CopyWholeScreen(frame.Bitmap());
        } else {
            composer.ScaleWholeScreen(scaler_->ScaledX(screenWidth_),
                                      scaler_->ScaledY(screenHeight_), scratch);
            frame.Bitmap().ExchangePixels(scratch);
        }
    } else if (scaled) {
        scaler_->ScaleFrame(frame, scratch);
    }
    return &frame.Bitmap();
}

void FrameStream::EndThreads() {
    if (reader_) {
        reader_->EndThreads();
    }
}

void FrameStream::Release() {
    image_.reset();
    coverage_.reset();
    composer_.reset();
    reader_.reset();
    produced_ = 0;
}

}  // namespace vesk::playback
