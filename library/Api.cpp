// The host API of vorlin.h besides the three original exports: statuses and their texts, the
// probe and the pull decoder. Shared by the platforms; every function catches what the C++ below
// it throws, so no exception crosses into the host.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "library/Picture.h"
#include "library/Shares.h"
#include "library/Views.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/FrameStream.h"
#include "vesk/Graphics/Source/PlayModes.h"
#include "vesk/Graphics/Source/Probe.h"
#include "vesk/Graphics/Source/Scale.h"
#include "vesk/Graphics/Source/Threads.h"
#include "vorlin.h"

namespace {

using vesk::files::Failure;

// The first published size of each struct: smaller ones are refused.
constexpr std::uint32_t kInfoSize = sizeof(VorlinInfo);
constexpr std::uint32_t kDecoderConfigSize = sizeof(VorlinDecoderConfig);
constexpr std::uint32_t kFrameSize = sizeof(VorlinFrame);

// The struct starts zeroed and struct_size is the library's own size. WriteOut later cuts the copy
// to what the caller has room for and puts the caller's struct_size back, so this value never
// reaches the host.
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

using vorlin::api::BytesPerPixel;
using vorlin::api::OpenSource;
using vorlin::api::ProbeBytes;
using vorlin::api::ReadIn;
using vorlin::api::StatusOf;
using vorlin::api::WriteOut;
using vorlin::shares::Share;

}  // namespace

// Members are destroyed in reverse order, so their order here matters: pictures goes before bytes,
// whose data it points into, and the two shares go last, after the memory they account for.
struct VorlinDecoder {
    Share frameShare;
    Share fileShare;
    vesk::files::FileBytes bytes{nullptr};
    vesk::gif::Facts facts;
    std::unique_ptr<vorlin::api::PictureStream> pictures;  // once the output size is known
    // Set when Compose has no more frames. From then on vorlin_decoder_next answers VORLIN_END
    // without touching the stream.
    bool ended = false;
    bool whole = true;  // the next picture counts as changed everywhere

    // From frame 0 again. False when no frame decodes. Throws std::bad_alloc.
    bool Start() {
        ended = false;
        whole = true;
        // Passing true repaints the picture with the background, so nothing of an earlier play
        // shows through where frame 0 does not draw.
        return pictures->Start(true);
    }
};

namespace vorlin::api {

// Frees the decoder only. Unlike vorlin_decoder_close it does not call RemoveDecoder, so taking
// the pointer off the list in vorlin::views is left to the caller.
void DeleteDecoder(VorlinDecoder* decoder) noexcept {
    delete decoder;
}

}  // namespace vorlin::api

extern "C" {

// Returns string literals, which live as long as the library is loaded and must not be freed. The
// default case means that the result is never null, whatever the number.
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

// The caller must set info->struct_size first. Null data is refused only with a size above 0; null
// with size 0 goes on to the probe as an empty input. On failure info is left as it was.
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
        // The file is read whole, up to FileBytesLimit. One above the limit comes back as
        // TooLarge, which StatusOf turns into VORLIN_ERROR_BUDGET.
        const Failure failure = vesk::files::ReadWholeFile(path, vesk::files::Names::Utf8,
                                                           vesk::files::FileBytesLimit(), bytes);
        if (failure != Failure::None) {
            return StatusOf(failure);
        }
        // Going through the memory probe gives a file and its bytes the same answer. An empty
        // vector may give a null data(), which passes the argument check there because its size is
        // 0.
        return vorlin_probe_memory(bytes.data(), bytes.size(), info);
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_READ;
    }
}

int32_t VORLIN_CALL vorlin_decoder_open(const VorlinDecoderConfig* config,
                                        VorlinDecoder** decoder) {
    // Checked before anything else so that the handle can be set to null: every later failure then
    // leaves the host with a null handle, not an old or uninitialised one.
    if (decoder == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    *decoder = nullptr;
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
    // struct_size is checked before ReadIn copies the config, so all the fields used below come
    // from the caller and none is just the zero ReadIn starts with.
    if (config == nullptr || config->struct_size < kDecoderConfigSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    const VorlinDecoderConfig c = ReadIn(config);
    const bool fromPath = c.path != nullptr;
    const bool fromMemory = c.data != nullptr || c.size != 0;
    // Exactly one source must be given. No path, no data and size 0 makes both flags false, and a
    // path together with size 5 makes both true; either way they are equal and refused. Null data
    // with size 5 fails the second test. An unknown format shows as 0 bytes per pixel, and a flag
    // bit other than VORLIN_SOURCE_BORROW is refused too.
    if (fromPath == fromMemory || (fromMemory && c.data == nullptr) || c.width < 0 ||
        c.height < 0 || BytesPerPixel(c.format) == 0 || (c.flags & ~VORLIN_SOURCE_BORROW) != 0) {
        return VORLIN_ERROR_ARGUMENT;
    }
    try {
        // The unique_ptr owns the half-built decoder, so each early return and each exception
        // below frees it.
        auto opened = std::make_unique<VorlinDecoder>();
        const std::int32_t opening =
            OpenSource(opened->bytes, c.path, c.data, c.size, c.flags, opened->facts);
        if (opening != VORLIN_OK) {
            return opening;
        }
        std::int32_t width = c.width;
        std::int32_t height = c.height;
        vorlin::api::OutputSize(opened->facts.width, opened->facts.height, width, height);
        // Negative sizes were refused above, but a derived side can still be truncated to 0: a
        // 1000 x 5 screen asked for at width 100 gives height 0.5, so 0.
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
        // Overflow travels as an empty optional: if picture or once is empty, total is empty and
        // the test below refuses it. With 3,000,000 streamed bytes and a picture of 1,000,000,
        // once is 4,000,000; an alpha format doubles it to 8,000,000 for the coverage.
        const auto total = once && alpha ? vesk::budget::CheckedMul(*once, 2) : once;
        // Borrowed memory belongs to the host and takes 0 from the file share. A path always
        // counts, even with the borrow flag set, because OpenSource ignores the flag then.
        const bool copied = fromPath || (c.flags & VORLIN_SOURCE_BORROW) == 0;
        const std::uint64_t own = vesk::playback::FrameLimit(
            vesk::PlaySettings(), opened->bytes.Available(), width, height);
        // Two limits apply to the frames: own, worked out from this file's length and output size,
        // bounds this decoder alone, while the limit given to Take bounds framesInUse, the count
        // shared with others. The file share is tried only once the frame share has been taken.
        if (!total || *total > own ||
            !opened->frameShare.Take(vorlin::shares::framesInUse, *total,
                                     vesk::playback::FrameLimit(vesk::PlaySettings())) ||
            !opened->fileShare.Take(vorlin::shares::fileBytesInUse,
                                    copied ? opened->bytes.Available() : 0,
                                    vesk::files::FileBytesLimit())) {
            return VORLIN_ERROR_BUDGET;
        }
        // The stream keeps a raw pointer into opened->bytes, so bytes must not be reopened,
        // refilled or replaced from here on.
        opened->pictures = std::make_unique<vorlin::api::PictureStream>(
            opened->bytes.Data(), opened->bytes.Available(), width, height, c.format);
        // Starting here makes a file without a decodable frame fail at open, not at the first
        // vorlin_decoder_next.
        if (!opened->Start()) {
            return VORLIN_ERROR_NO_FRAME;
        }
        // Registered before release(): if this fails, opened still frees the decoder. After it
        // succeeds nothing can throw, so a registered decoder is never freed by the unique_ptr.
        if (!vorlin::views::AddDecoder(opened.get())) {
            return VORLIN_ERROR_NO_MEMORY;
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
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
    if (decoder == nullptr || info == nullptr || info->struct_size < kInfoSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    // These are the facts probed at open. Width and height are the file's logical screen, not the
    // output size the decoder was opened with.
    WriteOut(InfoOf(decoder->facts), info);
    return VORLIN_OK;
}

int32_t VORLIN_CALL vorlin_decoder_next(VorlinDecoder* decoder, void* pixels, int32_t stride,
                                        VorlinFrame* frame) {
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
    // Dividing the stride avoids the overflow that width times bytes per pixel could have. For
    // BGR24 at width 10, a stride of 29 gives 9 and is refused, and 30 gives 10 and passes. The
    // divisor is never 0, since open refuses unknown formats. Negative strides, for bottom-up
    // rows, are refused.
    if (decoder == nullptr || pixels == nullptr || frame == nullptr ||
        frame->struct_size < kFrameSize || stride <= 0 ||
        stride / BytesPerPixel(decoder->pictures->Format()) < decoder->pictures->Width()) {
        return VORLIN_ERROR_ARGUMENT;
    }
    if (decoder->ended) {
        return VORLIN_END;
    }
    try {
        VorlinDecoder& d = *decoder;
        vorlin::api::PictureStream& pictures = *d.pictures;
        // At the end of the play neither pixels nor frame is written.
        if (!pictures.Compose()) {
            d.ended = true;
            return VORLIN_END;
        }
        const vorlin::api::Area changed = pictures.Apply();
        const vorlin::api::Area whole{0, 0, pictures.Width(), pictures.Height()};
        VorlinFrame out{};
        out.struct_size = sizeof out;
        out.index = pictures.ComposedIndex();
        out.delay_ms = pictures.ComposedDelay();
        // The first picture after a start has a fresh background, so all of it counts as changed.
        // In a 100 x 80 output, a 20 x 20 frame at 10,10 is reported as 0,0,100,80 when it comes
        // first and as 10,10,30,30 later.
        const vorlin::api::Area& reported = d.whole ? whole : changed;
        out.left = reported.left;
        out.top = reported.top;
        out.right = reported.right;
        out.bottom = reported.bottom;
        // The whole picture is written each time, not just the reported area, so the host may pass
        // a different buffer on each call.
        pictures.Write(static_cast<std::uint8_t*>(pixels), stride, whole);
        // Cleared only after the write, so an exception before it leaves the next picture reported
        // as changed everywhere.
        d.whole = false;
        WriteOut(out, frame);
        return VORLIN_OK;
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_NO_MEMORY;
    }
}

// Plays again with the source, output size and format fixed at open; the shares taken then stay as
// they are and no limit is checked again.
int32_t VORLIN_CALL vorlin_decoder_rewind(VorlinDecoder* decoder) {
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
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
    if (decoder == nullptr) {
        return;
    }
    // Taken off the list before it is freed, so vorlin::views does not keep a pointer to a deleted
    // decoder.
    vorlin::views::RemoveDecoder(decoder);
    delete decoder;
}

}  // extern "C"
