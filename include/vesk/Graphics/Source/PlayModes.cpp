#include "vesk/Graphics/Source/PlayModes.h"

#include <algorithm>
#include <tuple>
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
    sizes.fileBytes = size;
    sizes.viewWidth = width;
    sizes.viewHeight = height;
    const scale::FrameScaler scaler(screen.width, screen.height, width, height);
    sizes.scaling = !scaler.Identity();
    const TRect whole{0, 0, screen.width, screen.height};
    // Which images decode is known only once they have: a frame covers its own rectangle and
    // what the last kept image before it disposed of, so it is bounded by its own rectangle
    // joined with everything that any earlier image disposes of. That bound gives the largest
    // frames. The frames kept all together are counted as they are when every image decodes
    // (each joined with what the image just before it disposes of, as the compositor plans
    // them): an animation of sprites that each clear what they painted would otherwise count a
    // whole screen per frame. Where images fail and kept frames grow past that, the painter
    // keeps no more of them than its budget holds.
    TRect disposedSoFar;
    compose::FramePlanner planner(screen.width, screen.height);
    // The composite holds pixels only in tiles that images paint: each distinct rectangle on
    // the screen counts its tiles (images at one place, as in full-frame video, count once).
    std::vector<TRect> paintedAreas;
    paintedAreas.reserve(shapes.size());
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const gif::ImageShape& shape = shapes[k];
        const TRect painted = compose::ClipToScreen(shape.left, shape.top, shape.width,
                                                    shape.height, screen.width, screen.height);
        paintedAreas.push_back(painted);
        const TRect bound = k == 0 ? whole : compose::Union(painted, disposedSoFar);
        const std::uint64_t unscaled = compose::BitmapBytes(bound);
        const std::uint64_t scaled =
            scaler.ScaledBytes(bound.Right - bound.Left, bound.Bottom - bound.Top);
        const TRect planned =
            planner.Next(shape.left, shape.top, shape.width, shape.height, shape.disposal).stored;
        sizes.unscaledFrames = Add(
            sizes.unscaledFrames, Add(compose::BitmapBytes(planned), compose::kFrameOverheadBytes));
        sizes.scaledFrames =
            Add(sizes.scaledFrames,
                Add(scaler.ScaledBytes(planned.Right - planned.Left, planned.Bottom - planned.Top),
                    compose::kFrameOverheadBytes));
        // The first frame (whichever image turns out to be the first) is sampled from the
        // composite's tiles at the view's size, its disposal left until the next image; the
        // others are composed at the logical size first.
        if (k > 0) {
            sizes.largestUnscaled = std::max(sizes.largestUnscaled, unscaled);
        }
        sizes.largestScaled = std::max(sizes.largestScaled, scaled);
        if (ChangesComposite(shape.disposal)) {
            disposedSoFar = compose::Union(painted, disposedSoFar);
        }
        if (RestoresPrevious(shape.disposal)) {
            sizes.saved = std::max(sizes.saved, compose::SavedBytes(painted));
        }
    }
    const auto before = [](const TRect& a, const TRect& b) {
        return std::tie(a.Left, a.Top, a.Right, a.Bottom) <
               std::tie(b.Left, b.Top, b.Right, b.Bottom);
    };
    const auto same = [](const TRect& a, const TRect& b) {
        return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
    };
    std::sort(paintedAreas.begin(), paintedAreas.end(), before);
    paintedAreas.erase(std::unique(paintedAreas.begin(), paintedAreas.end(), same),
                       paintedAreas.end());
    const std::uint64_t allTiles = compose::TilesTouched(whole);
    std::uint64_t paintedTiles = 0;
    for (const TRect& area : paintedAreas) {
        paintedTiles = std::min(allTiles, paintedTiles + compose::TilesTouched(area));
    }
    sizes.working =
        Add(compose::CompositeBytes(screen.width, screen.height, paintedTiles), sizes.saved);
    return true;
}

std::uint64_t FrameLimit(const TPlaySettings& settings) {
    return settings.FrameBudget != 0 ? settings.FrameBudget : budget::kFrameBytes;
}

std::uint64_t FrameLimit(const TPlaySettings& settings, std::uint64_t fileBytes, std::int32_t width,
                         std::int32_t height) {
    return settings.FrameBudget != 0 ? settings.FrameBudget
                                     : budget::FrameBytesFor(fileBytes, width, height);
}

std::uint64_t KeptFramesLimit(const Sizes& sizes, TPlayMode mode, std::uint64_t limit) {
    // The budget less what the mode's peak holds besides its kept frames.
    std::uint64_t others = UINT64_MAX;
    switch (mode) {
        case TPlayMode::Stored:
            others = Add(sizes.working, sizes.scaling ? sizes.largestUnscaled : 0);
            break;
        case TPlayMode::ScaledWhileDrawing:
            others = Add(sizes.working, sizes.largestScaled);  // the scratch frame
            break;
        case TPlayMode::Streamed:
        case TPlayMode::Automatic:
            return UINT64_MAX;
    }
    return limit > others ? limit - others : 0;
}

TPlayMode ChooseMode(const Sizes& sizes, const TPlaySettings& settings) {
    const std::uint64_t limit =
        FrameLimit(settings, sizes.fileBytes, sizes.viewWidth, sizes.viewHeight);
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
    // Every tile painted, and the whole screen saved for "restore to previous".
    worst.working = Add(compose::CompositeBytes(screenWidth, screenHeight, UINT64_MAX), screen);
    worst.largestUnscaled = screen;
    worst.largestScaled = scaler.ScaledBytes(screenWidth, screenHeight);
    worst.scaling = !scaler.Identity();
    return worst;
}

bool ChoiceCanWait(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t width,
                   std::int32_t height, std::uint64_t fileBytes, const TPlaySettings& settings) {
    return settings.Mode == TPlayMode::Automatic &&
           WorstStreamedSizes(screenWidth, screenHeight, width, height).StreamedBytes() <=
               FrameLimit(settings, fileBytes, width, height);
}

}  // namespace vesk::playback
