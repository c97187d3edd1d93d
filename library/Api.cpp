// The host API of vorlin.h besides the three original exports: statuses and their texts, the
// probe and the pull decoder. Shared by the platforms; every function catches what the C++ below
// it throws, so no exception crosses into the host.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/FrameStream.h"
#include "vesk/Graphics/Source/PlayModes.h"
#include "vesk/Graphics/Source/Probe.h"
#include "vesk/Graphics/Source/Scale.h"
#include "vorlin.h"

namespace {

using vesk::files::Failure;

// The first published size of each struct: smaller ones are refused.
constexpr std::uint32_t kInfoSize = sizeof(VorlinInfo);
constexpr std::uint32_t kDecoderConfigSize = sizeof(VorlinDecoderConfig);
constexpr std::uint32_t kFrameSize = sizeof(VorlinFrame);

std::int32_t StatusOf(Failure failure) {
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

VorlinInfo InfoOf(const vesk::gif::Facts& facts) {
    VorlinInfo info{};
    info.struct_size = sizeof info;
    info.width = facts.width;
    info.height = facts.height;
    info.frame_count = facts.frames;
    info.plays = facts.plays;
    info.transparent = facts.transparent ? 1 : 0;
    info.duration_ms = facts.durationMs;
    return info;
}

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

// The output size a config asks for from a logical screen of screenWidth x screenHeight: both
// 0, the screen's; one 0, that side scaled by the other side's factor, truncated as Scale does.
void OutputSize(std::int32_t screenWidth, std::int32_t screenHeight, std::int32_t& width,
                std::int32_t& height) {
    if (width == 0 && height == 0) {
        width = screenWidth;
        height = screenHeight;
    } else if (width == 0) {
        width = vesk::scale::FrameScaler(screenHeight, screenHeight, height, height)
                    .ScaledX(screenWidth);
    } else if (height == 0) {
        height =
            vesk::scale::FrameScaler(screenWidth, screenWidth, width, width).ScaledY(screenHeight);
    }
}

// What the open decoders of the process hold together, against the process's frame budget and
// its file budget (copied bytes only; borrowed ones are the host's). A decoder takes its share
// at open and gives it back when it closes.
std::atomic<std::uint64_t> framesInUse{0};
std::atomic<std::uint64_t> fileBytesInUse{0};

class Share {
  public:
    Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() {
        if (pool_ != nullptr) {
            pool_->fetch_sub(bytes_);
        }
    }

    // False, with nothing taken, when bytes more would pass limit.
    bool Take(std::atomic<std::uint64_t>& pool, std::uint64_t bytes, std::uint64_t limit) {
        std::uint64_t have = pool.load();
        do {
            if (bytes > limit || have > limit - bytes) {
                return false;
            }
        } while (!pool.compare_exchange_weak(have, have + bytes));
        pool_ = &pool;
        bytes_ = bytes;
        return true;
    }

  private:
    std::atomic<std::uint64_t>* pool_ = nullptr;
    std::uint64_t bytes_ = 0;
};

}  // namespace

struct VorlinDecoder {
    Share frameShare;
    Share fileShare;
    vesk::files::FileBytes bytes{nullptr};
    vesk::gif::Facts facts;
    std::int32_t width = 0;  // the output's
    std::int32_t height = 0;
    std::int32_t format = 0;
    bool alpha = false;
    std::unique_ptr<vesk::playback::FrameStream> stream;  // once the output size is known
    // The picture as a view's surface would show it, and with alpha where it has been painted.
    vesk::TBitmap picture;
    vesk::TBitmap covered;
    vesk::TAnimatedImage frame;
    vesk::TAnimatedImage coverage;
    vesk::TBitmap scratch;
    vesk::TBitmap coverageScratch;
    std::int32_t index = 0;  // of the next frame in this play
    bool ended = false;
    bool whole = true;  // the next picture counts as changed everywhere

    // From frame 0 again. False when no frame decodes. Throws std::bad_alloc.
    bool Start() {
        if (!stream->Start(bytes.Data(), bytes.Available(), nullptr, 1)) {
            return false;
        }
        // Where no frame reaches (a scaled screen may fall short of the output by a pixel), the
        // picture shows the background colour, unpainted.
        picture.SetPixelFormat(vesk::TPixelFormat::Bit24);
        picture.SetSize(width, height);
        picture.Canvas().SetBrushColor(stream->Background());
        picture.Canvas().FillRect({0, 0, width, height});
        if (alpha) {
            covered.SetPixelFormat(vesk::TPixelFormat::Bit24);
            covered.SetSize(width, height);
            covered.Canvas().SetBrushColor(vesk::MakeColor(0, 0, 0));
            covered.Canvas().FillRect({0, 0, width, height});
        }
        frame = vesk::TAnimatedImage();
        coverage = vesk::TAnimatedImage();
        index = 0;
        ended = false;
        whole = true;
        return stream->Fetch();
    }

    void Write(std::uint8_t* pixels, std::int32_t stride) const {
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint8_t* from = picture.ScanLine(y);
            const std::uint8_t* mask = alpha ? covered.ScanLine(y) : nullptr;
            std::uint8_t* to = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            switch (format) {
                case VORLIN_FORMAT_BGR24:
                    std::memcpy(to, from, static_cast<std::size_t>(width) * 3);
                    break;
                case VORLIN_FORMAT_BGRX32:
                case VORLIN_FORMAT_RGBX32:
                case VORLIN_FORMAT_BGRA32:
                case VORLIN_FORMAT_RGBA32: {
                    const bool rgb =
                        format == VORLIN_FORMAT_RGBX32 || format == VORLIN_FORMAT_RGBA32;
                    for (std::int32_t x = 0; x < width; ++x, from += 3, to += 4) {
                        if (mask != nullptr && mask[3 * x] == 0) {
                            std::memset(to, 0, 4);
                            continue;
                        }
                        to[0] = rgb ? from[2] : from[0];
                        to[1] = from[1];
                        to[2] = rgb ? from[0] : from[2];
                        to[3] = 0xFF;
                    }
                    break;
                }
                default:
                    break;
            }
        }
    }
};

extern "C" {

const char* VORLIN_CALL vorlin_status_text(int32_t status) {
    switch (status) {
        case VORLIN_OK:
            return "Success.";
        case VORLIN_END:
            return "There are no more frames in this play.";
        case VORLIN_ERROR_ARGUMENT:
            return "An argument is missing, out of range or of the wrong size.";
        case VORLIN_ERROR_NOT_FOUND:
            return "The file does not exist.";
        case VORLIN_ERROR_READ:
            return "The file cannot be read (a folder, no permission, or an I/O error).";
        case VORLIN_ERROR_NOT_GIF:
            return "The data is not a GIF file.";
        case VORLIN_ERROR_NO_FRAME:
            return "The GIF file has no frame that can be shown.";
        case VORLIN_ERROR_BUDGET:
            return "The file or its frames do not fit the memory budget.";
        case VORLIN_ERROR_NO_MEMORY:
            return "Out of memory.";
        case VORLIN_ERROR_IN_CALLBACK:
            return "This function cannot be called from a callback of the library.";
        default:
            return "Unknown status.";
    }
}

int32_t VORLIN_CALL vorlin_probe_memory(const void* data, size_t size, VorlinInfo* info) {
    if ((data == nullptr && size != 0) || info == nullptr || info->struct_size < kInfoSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    vesk::gif::Facts facts;
    const std::int32_t status = ProbeBytes(static_cast<const std::uint8_t*>(data), size, facts);
    if (status == VORLIN_OK) {
        WriteOut(InfoOf(facts), info);
    }
    return status;
}

int32_t VORLIN_CALL vorlin_probe_file(const char* path, VorlinInfo* info) {
    if (path == nullptr || info == nullptr || info->struct_size < kInfoSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    try {
        std::vector<std::uint8_t> bytes;
        const Failure failure = vesk::files::ReadWholeFile(path, vesk::files::Names::Utf8,
                                                           vesk::files::FileBytesLimit(), bytes);
        if (failure != Failure::None) {
            return StatusOf(failure);
        }
        return vorlin_probe_memory(bytes.data(), bytes.size(), info);
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_READ;
    }
}

int32_t VORLIN_CALL vorlin_decoder_open(const VorlinDecoderConfig* config,
                                        VorlinDecoder** decoder) {
    if (decoder == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    *decoder = nullptr;
    if (config == nullptr || config->struct_size < kDecoderConfigSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    const VorlinDecoderConfig c = ReadIn(config);
    const bool fromPath = c.path != nullptr;
    const bool fromMemory = c.data != nullptr || c.size != 0;
    if (fromPath == fromMemory || (fromMemory && c.data == nullptr) || c.width < 0 ||
        c.height < 0 || BytesPerPixel(c.format) == 0 || (c.flags & ~VORLIN_SOURCE_BORROW) != 0) {
        return VORLIN_ERROR_ARGUMENT;
    }
    try {
        auto opened = std::make_unique<VorlinDecoder>();
        if (fromPath) {
            const Failure failure = opened->bytes.Open(c.path, vesk::files::Names::Utf8);
            if (failure != Failure::None) {
                return StatusOf(failure);
            }
            opened->bytes.Fill(SIZE_MAX);
        } else if ((c.flags & VORLIN_SOURCE_BORROW) != 0) {
            opened->bytes.Borrow(static_cast<const std::uint8_t*>(c.data), c.size);
        } else if (opened->bytes.Copy(static_cast<const std::uint8_t*>(c.data), c.size) !=
                   Failure::None) {
            return VORLIN_ERROR_BUDGET;
        }
        const std::int32_t probed =
            ProbeBytes(opened->bytes.Data(), opened->bytes.Available(), opened->facts);
        if (probed != VORLIN_OK) {
            return probed;
        }
        std::int32_t width = c.width;
        std::int32_t height = c.height;
        if (opened->facts.width <= 0 || opened->facts.height <= 0) {
            return VORLIN_ERROR_NO_FRAME;  // a screen without area shows nothing
        }
        OutputSize(opened->facts.width, opened->facts.height, width, height);
        if (width <= 0 || height <= 0) {
            return VORLIN_ERROR_ARGUMENT;
        }
        // The streamed mode's bound, with the picture (and its coverage, composed alike).
        vesk::playback::Sizes sizes;
        if (!vesk::playback::MeasureSizes(opened->bytes.Data(), opened->bytes.Available(), width,
                                          height, sizes)) {
            return VORLIN_ERROR_NOT_GIF;
        }
        const bool alpha = c.format == VORLIN_FORMAT_BGRA32 || c.format == VORLIN_FORMAT_RGBA32;
        const auto picture = vesk::budget::BitmapBytes(static_cast<std::uint64_t>(width),
                                                       static_cast<std::uint64_t>(height));
        const auto once =
            picture ? vesk::budget::CheckedAdd(sizes.StreamedBytes(), *picture) : std::nullopt;
        const auto total = once && alpha ? vesk::budget::CheckedMul(*once, 2) : once;
        const bool copied = fromPath || (c.flags & VORLIN_SOURCE_BORROW) == 0;
        if (!total ||
            !opened->frameShare.Take(framesInUse, *total,
                                     vesk::playback::FrameLimit(vesk::PlaySettings())) ||
            !opened->fileShare.Take(fileBytesInUse, copied ? opened->bytes.Available() : 0,
                                    vesk::files::FileBytesLimit())) {
            return VORLIN_ERROR_BUDGET;
        }
        opened->width = width;
        opened->height = height;
        opened->format = c.format;
        opened->alpha = alpha;
        opened->stream = std::make_unique<vesk::playback::FrameStream>(width, height, nullptr);
        if (alpha) {
            opened->stream->TrackCoverage();
        }
        if (!opened->Start()) {
            return VORLIN_ERROR_NO_FRAME;
        }
        *decoder = opened.release();
        return VORLIN_OK;
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_NO_MEMORY;
    }
}

int32_t VORLIN_CALL vorlin_decoder_info(VorlinDecoder* decoder, VorlinInfo* info) {
    if (decoder == nullptr || info == nullptr || info->struct_size < kInfoSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    WriteOut(InfoOf(decoder->facts), info);
    return VORLIN_OK;
}

int32_t VORLIN_CALL vorlin_decoder_next(VorlinDecoder* decoder, void* pixels, int32_t stride,
                                        VorlinFrame* frame) {
    if (decoder == nullptr || pixels == nullptr || frame == nullptr ||
        frame->struct_size < kFrameSize || stride <= 0 ||
        stride / BytesPerPixel(decoder->format) < decoder->width) {
        return VORLIN_ERROR_ARGUMENT;
    }
    if (decoder->ended) {
        return VORLIN_END;
    }
    try {
        VorlinDecoder& d = *decoder;
        const vesk::TBitmap* drawn =
            d.alpha ? d.stream->Next(d.frame, d.scratch, d.coverage, d.coverageScratch)
                    : d.stream->Next(d.frame, d.scratch);
        if (drawn == nullptr) {
            d.ended = true;
            return VORLIN_END;
        }
        // Drawn over the pictures before it, as a view's playback draws onto its surface.
        d.picture.Canvas().Draw(d.frame.Left, d.frame.Top, *drawn);
        if (d.alpha) {
            d.covered.Canvas().Draw(d.coverage.Left, d.coverage.Top, d.coverage.Bitmap());
        }
        VorlinFrame out{};
        out.struct_size = sizeof out;
        out.index = d.index;
        out.delay_ms = vesk::gif::PlayedDelay(d.frame.Delay);
        if (d.whole) {
            out.right = d.width;
            out.bottom = d.height;
        } else {
            const auto clamp = [](std::int64_t value, std::int32_t high) {
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, high));
            };
            out.left = clamp(d.frame.Left, d.width);
            out.top = clamp(d.frame.Top, d.height);
            out.right = clamp(std::int64_t{d.frame.Left} + drawn->Width(), d.width);
            out.bottom = clamp(std::int64_t{d.frame.Top} + drawn->Height(), d.height);
            if (out.left >= out.right || out.top >= out.bottom) {
                out.left = out.top = out.right = out.bottom = 0;
            }
        }
        d.Write(static_cast<std::uint8_t*>(pixels), stride);
        d.whole = false;
        ++d.index;
        WriteOut(out, frame);
        return VORLIN_OK;
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_NO_MEMORY;
    }
}

int32_t VORLIN_CALL vorlin_decoder_rewind(VorlinDecoder* decoder) {
    if (decoder == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    // Until the start succeeds, the decoder has no picture to give.
    decoder->ended = true;
    try {
        return decoder->Start() ? VORLIN_OK : VORLIN_ERROR_NO_FRAME;
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_NO_MEMORY;
    }
}

void VORLIN_CALL vorlin_decoder_close(VorlinDecoder* decoder) {
    delete decoder;
}

}  // extern "C"
