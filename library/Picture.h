// The pictures a host sees of one GIF at one output size, in one of its pixel formats: the
// frame stream's frames drawn one over the other into a picture of the output size (and, for the
// alpha formats, into a coverage picture of where an image has painted), as a view's surface
// shows them. The pull decoder hands these pictures to the host; a view of the host API draws
// them into its target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/FrameStream.h"
#include "vesk/Graphics/Source/Probe.h"

namespace vorlin::api {

// Bytes per pixel of a VORLIN_FORMAT_* value; 0 for an unknown format.
std::int32_t BytesPerPixel(std::int32_t format);
// True for the formats with alpha.
bool HasAlpha(std::int32_t format);

// The output size asked for from a logical screen of screenWidth x screenHeight: both 0, the
// screen's; one 0, that side scaled by the other side's factor, truncated as Scale does.
void OutputSize(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t& width,
                std::int32_t& height);

// The status of vorlin.h for a source whose bytes could not be had.
std::int32_t StatusOf(vesk::files::Failure failure);
// The status of vorlin.h for bytes probed into facts: VORLIN_OK, VORLIN_ERROR_NOT_GIF or
// VORLIN_ERROR_NO_FRAME.
std::int32_t ProbeBytes(const std::uint8_t* data, std::size_t size, vesk::gif::Facts& facts);
// A source as the host API's configs give it, a UTF-8 path or memory (copied, or borrowed with
// VORLIN_SOURCE_BORROW), into bytes, probed into facts: VORLIN_OK, or the status of what failed.
// A logical screen without area shows nothing: VORLIN_ERROR_NO_FRAME. Throws std::bad_alloc.
std::int32_t OpenSource(vesk::files::FileBytes& bytes, const char* path, const void* data,
                        std::size_t size, std::uint32_t flags, vesk::gif::Facts& facts);

// Writes the first struct_size bytes of value into the caller's struct (struct_size itself
// stays as the caller set it).
template <typename T>
void WriteOut(const T& value, T* out) {
    const std::size_t size = std::min<std::size_t>(out->struct_size, sizeof(T));
    const std::uint32_t callerSize = out->struct_size;
    std::memcpy(out, &value, size);
    out->struct_size = callerSize;
}

// The caller's struct, of which only struct_size bytes are read; the rest stays zero.
template <typename T>
T ReadIn(const T* in) {
    T value{};
    std::memcpy(&value, in, std::min<std::size_t>(in->struct_size, sizeof(T)));
    return value;
}

// A rectangle left <= x < right, top <= y < bottom; all four 0 when empty.
struct Area {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
};

class PictureStream {
  public:
    // Pictures of width x height (both above 0) in format of the GIF file in data, which stays
    // valid and unchanged while the stream lives.
    PictureStream(const std::uint8_t* data, std::size_t size, std::int32_t width,
                  std::int32_t height, std::int32_t format);
    PictureStream(const PictureStream&) = delete;
    PictureStream& operator=(const PictureStream&) = delete;
    ~PictureStream();

    // Starts the play again from frame 0. With clear, the picture first shows the background
    // colour, unpainted, where no frame reaches (a scaled screen may fall short of the output by
    // a pixel). False when the file has no frame. Throws std::bad_alloc.
    bool Start(bool clear);
    // Composes the next frame of the play, which Apply then draws; false when the play has no
    // more frames. Throws std::bad_alloc.
    bool Compose();
    // The composed frame's index in the play and its delay as played, in milliseconds.
    std::int32_t ComposedIndex() const { return produced_ - 1; }
    std::int32_t ComposedDelay() const;
    // Draws the composed frame over the picture; returns the area that changed, within the
    // output.
    Area Apply();

    // Keeps every frame of the first play that ends (in the memory the stored mode takes), so
    // that later plays are drawn from them without decoding the file again; frames that would
    // take more than bytes (with their coverage) are not kept, and the plays stay streamed.
    // Before Start.
    void KeepFrames(std::uint64_t bytes) {
        keeping_ = true;
        keepLimit_ = bytes;
    }
    // True once the frames are kept whole.
    bool FramesKept() const { return kept_; }

    // Writes the picture's area into the host's rows: to is where the area's top-left pixel
    // goes, stride the bytes from one row to the next.
    void Write(std::uint8_t* to, std::ptrdiff_t stride, const Area& area) const;
    // The picture itself, at 24 bits (opaque: unpainted pixels show the background colour).
    const vesk::TBitmap& Picture() const { return picture_; }

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    std::int32_t Format() const { return format_; }

  private:
    const std::uint8_t* const data_;
    const std::size_t size_;
    const std::int32_t width_;
    const std::int32_t height_;
    const std::int32_t format_;
    const bool alpha_;
    vesk::playback::FrameStream stream_;
    vesk::TBitmap picture_;
    vesk::TBitmap covered_;
    vesk::TAnimatedImage frame_;
    vesk::TAnimatedImage coverage_;
    vesk::TBitmap scratch_;
    vesk::TBitmap coverageScratch_;
    vesk::TColor background_ = 0;
    // The frame Compose made (or took from the kept ones) and Apply draws.
    const vesk::TAnimatedImage* composedFrame_ = nullptr;
    const vesk::TAnimatedImage* composedCoverage_ = nullptr;
    std::int32_t produced_ = 0;
    // The kept frames, with their coverage when the format has alpha.
    struct Kept {
        vesk::TAnimatedImage frame;
        vesk::TAnimatedImage coverage;
    };
    bool keeping_ = false;  // keep the frames of the play under way
    std::uint64_t keepLimit_ = 0;
    std::uint64_t keptBytes_ = 0;
    bool kept_ = false;  // every frame is kept: plays come from them
    std::vector<std::unique_ptr<Kept>> frames_;
};

}  // namespace vorlin::api
