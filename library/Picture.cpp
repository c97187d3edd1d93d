/*
 * Loads and probes a GIF source, then turns its frames into full pictures in the host's pixel
 * format. OpenSource fills the bytes that a PictureStream reads for as long as it lives. Each play
 * runs in a fixed order: Start resets the picture, Compose selects the next frame, Apply draws it
 * over what is there, and Write converts an area into the host's rows. Frames come from the
 * decoding stream, or from copies kept during an earlier play once that play has ended within its
 * memory limit.
 */
#include "library/Picture.h"

#include <algorithm>
#include <cstring>

#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/PixelRows.h"
#include "vesk/Graphics/Source/Probe.h"
#include "vesk/Graphics/Source/Scale.h"
#include "vorlin.h"

namespace vorlin::api {

// A bad name counts as a bad argument, since the path came from the host, and a file too large as
// a budget failure. The return after the switch covers a value outside the enum.
std::int32_t StatusOf(vesk::files::Failure failure) {
    using vesk::files::Failure;
    switch (failure) {
        case Failure::None:
            return VORLIN_OK;
        case Failure::NotFound:
            return VORLIN_ERROR_NOT_FOUND;
        case Failure::Unreadable:
            return VORLIN_ERROR_READ;
        case Failure::BadName:
            return VORLIN_ERROR_ARGUMENT;
        case Failure::TooLarge:
            return VORLIN_ERROR_BUDGET;
    }
    return VORLIN_ERROR_READ;
}

std::int32_t ProbeBytes(const std::uint8_t* data, std::size_t size, vesk::gif::Facts& facts) {
    switch (vesk::gif::Probe(data, size, facts)) {
        case vesk::gif::ProbeResult::Ok:
            return VORLIN_OK;
        case vesk::gif::ProbeResult::NotGif:
            return VORLIN_ERROR_NOT_GIF;
        case vesk::gif::ProbeResult::NoFrame:
            return VORLIN_ERROR_NO_FRAME;
    }
    return VORLIN_ERROR_NOT_GIF;
}

std::int32_t OpenSource(vesk::files::FileBytes& bytes, const char* path, const void* data,
                        std::size_t size, std::uint32_t flags, vesk::gif::Facts& facts) {
    using vesk::files::Failure;
    // The path is looked at first, so the borrow flag has no effect on a file.
    if (path != nullptr) {
        const Failure failure = bytes.Open(path, vesk::files::Names::Utf8);
        if (failure != Failure::None) {
            return StatusOf(failure);
        }
        // Asks for everything at once, because the probe below and later the frame stream work
        // from Data() and Available().
        bytes.Fill(SIZE_MAX);
    } else if ((flags & VORLIN_SOURCE_BORROW) != 0) {
        // Nothing is copied here: the host's memory must stay valid and unchanged for as long as
        // bytes is read.
        bytes.Borrow(static_cast<const std::uint8_t*>(data), size);
    } else if (bytes.Copy(static_cast<const std::uint8_t*>(data), size) != Failure::None) {
        return VORLIN_ERROR_BUDGET;
    }
    const std::int32_t probed = ProbeBytes(bytes.Data(), bytes.Available(), facts);
    if (probed != VORLIN_OK) {
        return probed;
    }
    // This also keeps OutputSize from getting a screen side of 0 as the base of its scale.
    if (facts.width <= 0 || facts.height <= 0) {
        return VORLIN_ERROR_NO_FRAME;
    }
    return VORLIN_OK;
}

// The 0 doubles as the test for an unknown format; vorlin_decoder_open relies on it, and a new
// format needs a case here before it is accepted.
std::int32_t BytesPerPixel(std::int32_t format) {
    switch (format) {
        case VORLIN_FORMAT_BGRX32:
        case VORLIN_FORMAT_RGBX32:
        case VORLIN_FORMAT_BGRA32:
        case VORLIN_FORMAT_RGBA32:
            return 4;
        case VORLIN_FORMAT_BGR24:
            return 3;
        default:
            return 0;
    }
}

bool HasAlpha(std::int32_t format) {
    return format == VORLIN_FORMAT_BGRA32 || format == VORLIN_FORMAT_RGBA32;
}

// width and height are both input and output. When neither is 0 they stay as asked, even if that
// changes the proportions.
void OutputSize(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t& width,
                std::int32_t& height) {
    if (width == 0 && height == 0) {
        width = screenWidth;
        height = screenHeight;
    } else if (width == 0) {
        // The known side is given for both axes, so both get the same factor. A 200 x 100 screen
        // with height 50 builds the scaler from 100 to 50, and ScaledX(200) gives width 100.
        width = vesk::scale::FrameScaler(screenHeight, screenHeight, height, height)
                    .ScaledX(screenWidth);
    } else if (height == 0) {
        height =
            vesk::scale::FrameScaler(screenWidth, screenWidth, width, width).ScaledY(screenHeight);
    }
}

PictureStream::PictureStream(const std::uint8_t* data, std::size_t size, std::int32_t width,
                             std::int32_t height, std::int32_t format)
    : data_(data),
      size_(size),
      width_(width),
      height_(height),
      format_(format),
      alpha_(HasAlpha(format)),
      stream_(width, height, nullptr) {
    // Coverage is switched on once, ahead of any Start, because Compose asks the stream for
    // coverage images whenever alpha_ is set.
    if (alpha_) {
        stream_.TrackCoverage();
    }
}

PictureStream::~PictureStream() = default;

bool PictureStream::Start(bool clear) {
    // The pointers may still refer to a frame of the earlier play; with them null, an Apply before
    // the next Compose draws nothing.
    composedFrame_ = nullptr;
    composedCoverage_ = nullptr;
    produced_ = 0;
    if (clear) {
        // The picture has 24 bits whatever the output format: Write steps through it at 3 bytes
        // per pixel and converts.
        picture_.SetPixelFormat(vesk::TPixelFormat::Bit24);
        picture_.SetSize(width_, height_);
        if (alpha_) {
            covered_.SetPixelFormat(vesk::TPixelFormat::Bit24);
            covered_.SetSize(width_, height_);
            // Black stands for unpainted: Write tests the mask for 0, so without this fill old
            // coverage would make background pixels opaque.
            covered_.Canvas().SetBrushColor(vesk::MakeColor(0, 0, 0));
            covered_.Canvas().FillRect({0, 0, width_, height_});
        }
    }
    // With all frames kept the stream has been released and must not be started; the background
    // comes from background_, saved when the stream last started.
    if (kept_) {
        if (clear) {
            picture_.Canvas().SetBrushColor(background_);
            picture_.Canvas().FillRect({0, 0, width_, height_});
        }
        return !frames_.empty();
    }
    // The frame stream reuses a frame only within one play.
    frame_ = vesk::TAnimatedImage();
    coverage_ = vesk::TAnimatedImage();
    frames_.clear();
    if (!stream_.Start(data_, size_, nullptr, 1)) {
        return false;
    }
    // Read only after the stream has started on the data, which is why this fill comes later than
    // the sizing above. It is saved for plays from kept frames, when the stream is gone.
    background_ = stream_.Background();
    if (clear) {
        picture_.Canvas().SetBrushColor(background_);
        picture_.Canvas().FillRect({0, 0, width_, height_});
    }
    // The first fetch decides the result, so a file in which no frame decodes is found out here
    // and not in Compose.
    return stream_.Fetch();
}

// Only selects the frame and sets the pointers; the picture does not change until Apply.
bool PictureStream::Compose() {
    composedFrame_ = nullptr;
    composedCoverage_ = nullptr;
    if (kept_) {
        // produced_ is not raised at the end, so further calls go on returning false until Start
        // sets it back to 0.
        if (static_cast<std::size_t>(produced_) >= frames_.size()) {
            return false;
        }
        const Kept& kept = *frames_[static_cast<std::size_t>(produced_)];
        composedFrame_ = &kept.frame;
        composedCoverage_ = alpha_ ? &kept.coverage : nullptr;
        ++produced_;
        return true;
    }
    // Next works in the same frame and scratch bitmaps each time, so the composed pointers hold
    // only until the next Compose.
    const vesk::TBitmap* made = alpha_ ? stream_.Next(frame_, scratch_, coverage_, coverageScratch_)
                                       : stream_.Next(frame_, scratch_);
    if (made == nullptr) {
        if (keeping_ && !frames_.empty()) {
            // The play ended whole: later plays come from the kept frames, and the stream's
            // working set goes.
            kept_ = true;
            stream_.Release();
        }
        return false;
    }
    ++produced_;
    composedFrame_ = &frame_;
    composedCoverage_ = alpha_ ? &coverage_ : nullptr;
    if (keeping_) {
        // Images that failed to decode can make frames larger than the share counted.
        const auto bytes = [](const vesk::TAnimatedImage& frame) {
            return vesk::budget::BitmapBytes(frame.Bitmap().Width(), frame.Bitmap().Height()) +
                   vesk::compose::kFrameOverheadBytes;
        };
        keptBytes_ += bytes(frame_) + (alpha_ ? bytes(coverage_) : 0);
        // One frame too many drops them all, as a partial set could not replay the file. With a
        // limit of 10,000 and frames of 4,000, the totals 4,000 and 8,000 pass and 12,000 ends the
        // keeping; a total equal to the limit still passes. The frame just composed is shown
        // either way.
        if (keptBytes_ > keepLimit_) {
            keeping_ = false;
            frames_.clear();
            return true;
        }
        try {
            auto kept = std::make_unique<Kept>();
            // Assigned, not moved: composedFrame_ points at frame_, which Apply has yet to draw
            // and the stream uses again. That also lets the list be cleared on failure without
            // harm to the current frame.
            kept->frame = frame_;
            if (alpha_) {
                kept->coverage = coverage_;
            }
            frames_.push_back(std::move(kept));
        } catch (const std::bad_alloc&) {
            // No room to keep them: the plays stay streamed.
            keeping_ = false;
            frames_.clear();
        }
    }
    return true;
}

std::int32_t PictureStream::ComposedDelay() const {
    return composedFrame_ != nullptr ? std::max(0, vesk::gif::PlayedDelay(composedFrame_->Delay))
                                     : 0;
}

Area PictureStream::Apply() {
    Area area;
    if (composedFrame_ == nullptr) {
        return area;
    }
    const vesk::TAnimatedImage& frame = *composedFrame_;
    // Drawn over the pictures before it, as a view's playback draws onto its surface.
    picture_.Canvas().Draw(frame.Left, frame.Top, frame.Bitmap());
    if (composedCoverage_ != nullptr) {
        covered_.Canvas().Draw(composedCoverage_->Left, composedCoverage_->Top,
                               composedCoverage_->Bitmap());
    }
    // Works in 64 bits so that an offset plus a width cannot overflow. At output width 100, a
    // frame 20 wide at left 90 ends at 110 and is cut to 100; one 30 wide at left -10 gives 0 to
    // 20.
    const auto clamp = [](std::int64_t value, std::int32_t high) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, high));
    };
    area.left = clamp(frame.Left, width_);
    area.top = clamp(frame.Top, height_);
    area.right = clamp(std::int64_t{frame.Left} + frame.Bitmap().Width(), width_);
    area.bottom = clamp(std::int64_t{frame.Top} + frame.Bitmap().Height(), height_);
    composedFrame_ = nullptr;
    composedCoverage_ = nullptr;
    // A frame wholly outside can leave edges such as left 100 and right 100; the result is then
    // set to all zeros, the form Area promises for empty.
    if (area.Empty()) {
        return Area{};
    }
    return area;
}

void PictureStream::Write(std::uint8_t* to, std::ptrdiff_t stride, const Area& area) const {
    if (area.Empty()) {
        return;
    }
    const auto count = static_cast<std::size_t>(area.right - area.left);
    if (!alpha_) {
        // The last branch is Bgrx32, so any format without alpha that is not named here is written
        // that way.
        const vesk::raster::RowFormat rows =
            format_ == VORLIN_FORMAT_BGR24    ? vesk::raster::RowFormat::Bgr24
            : format_ == VORLIN_FORMAT_RGBX32 ? vesk::raster::RowFormat::Rgbx32
                                              : vesk::raster::RowFormat::Bgrx32;
        const vesk::raster::RowWriter writeRow = vesk::raster::RowWriterFor(rows);
        // Only to moves by the stride; y indexes the full picture. The area's left edge is added
        // at 3 bytes per pixel, so left 10 starts 30 bytes into the row.
        for (std::int32_t y = area.top; y < area.bottom; ++y, to += stride) {
            writeRow(to, picture_.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(area.left), count);
        }
        return;
    }
    const bool rgb = format_ == VORLIN_FORMAT_RGBA32;
    for (std::int32_t y = area.top; y < area.bottom; ++y, to += stride) {
        const std::uint8_t* from =
            picture_.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(area.left);
        const std::uint8_t* mask =
            covered_.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(area.left);
        std::uint8_t* pixel = to;
        for (std::size_t x = 0; x < count; ++x, from += 3, mask += 3, pixel += 4) {
            // Unpainted pixels become four zeros, not the background colour that picture_ holds
            // there. Alpha is thus either 0 or 255, and the values are the same whether the host
            // reads them as premultiplied or not.
            if (mask[0] == 0) {
                std::memset(pixel, 0, 4);
                continue;
            }
            // The picture's bytes are in blue, green, red order. A pixel 10, 20, 30 becomes 10,
            // 20, 30, 255 for BGRA and 30, 20, 10, 255 for RGBA.
            pixel[0] = rgb ? from[2] : from[0];
            pixel[1] = from[1];
            pixel[2] = rgb ? from[0] : from[2];
            pixel[3] = 0xFF;
        }
    }
}

}  // namespace vorlin::api
