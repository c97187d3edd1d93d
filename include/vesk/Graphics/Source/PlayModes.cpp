#include "vesk/Graphics/Source/PlayModes.h"

#include <algorithm>
#include <vector>

#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/Disposal.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/Scale.h"

namespace vesk::playback {

namespace {

std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
    const auto sum = budget::CheckedAdd(a, b);
    return sum ? *sum : UINT64_MAX;
}

std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
    const auto product = budget::CheckedMul(a, b);
    return product ? *product : UINT64_MAX;
}

}  // namespace

std::uint64_t Sizes::StoredBytes(bool withScaling) const {
    // The frame being composed exists at the logical size next to the scaled ones.
    return Add(Add(working, scaledFrames), withScaling ? largestUnscaled : 0);
}

std::uint64_t Sizes::ScaledWhileDrawingBytes() const {
    // The first two frames are kept scaled, besides the scratch frame.
    return Add(Add(working, unscaledFrames), Times(3, largestScaled));
}

std::uint64_t Sizes::StreamedBytes() const {
    // The frame being composed, the ones ready ahead, the one showing and the one before it,
    // whose memory the next scaled frame takes.
    return Add(Add(working, largestUnscaled), Times(kStreamedAhead + 2, largestScaled));
}

bool MeasureSizes(const std::uint8_t* data, std::size_t size, std::int32_t width,
                  std::int32_t height, Sizes& sizes) {
    gif::C_ImageSet screen;
    std::vector<gif::ImageShape> shapes;
    if (!gif::ScanShapes(data, size, screen, shapes) || screen.width <= 0 || screen.height <= 0) {
        return false;
    }
    sizes = Sizes{};
    sizes.width = screen.width;
    sizes.height = screen.height;
    sizes.images = shapes.size();
    const scale::FrameScaler scaler(screen.width, screen.height, width, height);
    sizes.scaling = !scaler.Identity();
    const TRect whole{0, 0, screen.width, screen.height};
    // Which images decode is known only once they have: a frame covers its own rectangle and
    // what the last kept image before it disposed of, so it is bounded by its own rectangle
    // joined with everything that any earlier image disposes of.
    TRect disposedSoFar;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const gif::ImageShape& shape = shapes[k];
        const TRect painted = compose::ClipToScreen(shape.left, shape.top, shape.width,
                                                    shape.height, screen.width, screen.height);
        const TRect bound = k == 0 ? whole : compose::Union(painted, disposedSoFar);
        const std::uint64_t unscaled = compose::BitmapBytes(bound);
        const std::uint64_t scaled =
            scaler.ScaledBytes(bound.Right - bound.Left, bound.Bottom - bound.Top);
        sizes.unscaledFrames =
            Add(sizes.unscaledFrames, Add(unscaled, compose::kFrameOverheadBytes));
        sizes.scaledFrames = Add(sizes.scaledFrames, Add(scaled, compose::kFrameOverheadBytes));
        // The first frame is scaled straight from the composite, unless its image disposes of
        // itself (and any image may turn out to be the first); the others are composed at the
        // logical size first.
        if (k > 0) {
            sizes.largestUnscaled = std::max(sizes.largestUnscaled, unscaled);
        }
        if (ChangesComposite(shape.disposal)) {
            sizes.largestUnscaled = std::max(sizes.largestUnscaled, compose::BitmapBytes(whole));
        }
        sizes.largestScaled = std::max(sizes.largestScaled, scaled);
        if (ChangesComposite(shape.disposal)) {
            disposedSoFar = compose::Union(painted, disposedSoFar);
        }
        if (RestoresPrevious(shape.disposal)) {
            sizes.saved = std::max(sizes.saved, compose::SavedBytes(painted));
        }
    }
    sizes.working = Add(compose::BitmapBytes(whole), sizes.saved);
    return true;
}

std::uint64_t FrameLimit(const TPlaySettings& settings) {
    return settings.FrameBudget != 0 ? settings.FrameBudget : budget::kFrameBytes;
}

TPlayMode ChooseMode(const Sizes& sizes, const TPlaySettings& settings) {
    const std::uint64_t limit = FrameLimit(settings);
    const auto fits = [&](TPlayMode mode) {
        switch (mode) {
            case TPlayMode::Stored:
                return sizes.StoredBytes(sizes.scaling) <= limit;
            case TPlayMode::ScaledWhileDrawing:
                return sizes.ScaledWhileDrawingBytes() <= limit;
            case TPlayMode::Streamed:
                return sizes.StreamedBytes() <= limit;
            case TPlayMode::Automatic:
                break;
        }
        return false;
    };
    if (settings.Mode != TPlayMode::Automatic) {
        return fits(settings.Mode) ? settings.Mode : TPlayMode::Automatic;
    }
    for (const TPlayMode mode :
         {TPlayMode::Stored, TPlayMode::ScaledWhileDrawing, TPlayMode::Streamed}) {
        if (fits(mode)) {
            return mode;
        }
    }
    return TPlayMode::Automatic;
}

Sizes WorstStreamedSizes(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t width,
                         std::int32_t height) {
    const std::uint64_t screen = compose::BitmapBytes(TRect{0, 0, screenWidth, screenHeight});
    const scale::FrameScaler scaler(screenWidth, screenHeight, width, height);
    Sizes worst;
    worst.width = screenWidth;
    worst.height = screenHeight;
    worst.working = Times(2, screen);
    worst.largestUnscaled = screen;
    worst.largestScaled = scaler.ScaledBytes(screenWidth, screenHeight);
    worst.scaling = !scaler.Identity();
    return worst;
}

bool ChoiceCanWait(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t width,
                   std::int32_t height, const TPlaySettings& settings) {
    return settings.Mode == TPlayMode::Automatic &&
           WorstStreamedSizes(screenWidth, screenHeight, width, height).StreamedBytes() <=
               FrameLimit(settings);
}

}  // namespace vesk::playback
