#include "vesk/Graphics/Source/FrameStream.h"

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
    background_ =
        MakeColor(reader_->background.red, reader_->background.green, reader_->background.blue);
    if (!scaler_) {
        scaler_ =
            std::make_unique<scale::FrameScaler>(screenWidth_, screenHeight_, width_, height_);
    }
    // The composite keeps pixels of its own: frames are scaled, or handed on, once composed.
    composer_ = std::make_unique<compose::FrameComposer>(screenWidth_, screenHeight_, background_,
                                                         /*owning=*/true, stop_);
    composer_->ReserveSaved(savedBytes);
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
    const bool identity = scaler_->Identity();
    if (produced_ > 0 && frame.Bitmap().Empty() && identity) {
        // Unscaled, a fresh frame is composed in the scratch memory itself.
        frame.Bitmap().ExchangePixels(scratch);
    } else if (!frame.Bitmap().Empty() && scaled && !identity) {
        // A frame used again holds the last scaled picture, and scratch the last unscaled one:
        // the frame is composed in the one and scaled into the other.
        frame.Bitmap().ExchangePixels(scratch);
    }
    composer_->Add(*image, frame);
    image.reset();
    if (produced_ == 0 && frame.Bitmap().Empty()) {
        // The first frame is the whole composite, copied or sampled at the output size straight
        // from its tiles, at a cost that follows the output and not the logical screen.
        if (!scaled || identity) {
            composer_->CopyWholeScreen(frame.Bitmap());
        } else {
            composer_->ScaleWholeScreen(scaler_->ScaledX(screenWidth_),
                                        scaler_->ScaledY(screenHeight_), scratch);
            frame.Bitmap().ExchangePixels(scratch);
        }
    } else if (scaled) {
        scaler_->ScaleFrame(frame, scratch);
    }
    ++produced_;
    return &frame.Bitmap();
}

void FrameStream::EndThreads() {
    if (reader_) {
        reader_->EndThreads();
    }
}

void FrameStream::Release() {
    image_.reset();
    composer_.reset();
    reader_.reset();
    produced_ = 0;
}

}  // namespace vesk::playback
