// Side-by-side speed of Vorlin, giflib, stb_image and Wuffs on the same GIF files held in memory.
//
// Every file is read into memory once. Then each repetition runs every contender on every file
// once, in turn, so that machine noise hits all of them alike; a file's result per contender is
// the median over the repetitions. Calls shorter than a couple of milliseconds are repeated
// within a repetition and averaged, so that clock granularity does not decide small files.
//
// The contenders, each doing the whole job its library offers:
//   Load        Vorlin's reader alone: indexed images, one thread.
//   LoadGif     Vorlin's decode, compose and store, on one thread and on the default pool.
//   giflib      DGifSlurp from memory, then the compositor below: 24-bit frames stored the way
//               LoadGif stores them (frame 0 whole, later frames the changed rectangle).
//   stb         stbi_load_gif_from_memory: every frame as a whole RGBA screen.
//   Wuffs       its GIF decoder, every frame decoded and composed into one canvas, 24-bit BGR
//               and 32-bit BGRA, with disposal applied here before the next frame; compiled in
//               when its release lies beside the project (VORLIN_BENCH_WUFFS), else skipped.
//   Scale       Vorlin's Scale of a freshly loaded set to half and to double size.
//   Open        OpenVorlin on a memory surface, from the call to the first end_draw, through the
//               static view (the code of libvorlin.so, linked in so that the play settings
//               reach it).
//
// Besides the times: the peak heap of LoadGif per file, and pixel-by-pixel comparisons of
// LoadGif's frames with the giflib compositor's and with Wuffs' canvas after every frame, which
// report every disagreement.
//
// Then every large file plays in every mode of the view, forced in turn (see "playing views"
// below): the time OpenVorlin takes to return, the peak heap, the CPU per loop, the intervals
// between end_draw calls and the pictures drawn, compared with the stored mode's.
//
// Last, 1, 10 and 100 views of one small animation play at once through the host API (see
// "views" below): the threads they use, the CPU per second of playback, the intervals between
// frames, and the pull decoder's CPU per frame against a view's.
//
// usage: vorlin_bench [--repetitions N] [--quick] [--filter SUBSTRING] [--corpus DIR]
//                     [--set DIR] [--no-corpus] [--no-play] [--play-only] [--no-views]
//                     [--views-only]
#include <gif_lib.h>
#include <malloc.h>
#include <sched.h>
#include <stb/stb_image.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/BlockCache.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Compose.h"
#include "vesk/Graphics/Source/FrameStream.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vesk/Graphics/Source/Playback.h"
#include "vesk/Graphics/Source/Threads.h"
#include "vorlin.h"
#if defined(VORLIN_BENCH_VIEWS)
#include "support/GifEncoder.h"
#endif

#if defined(VORLIN_BENCH_WUFFS)
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.4.c"
#endif

// ---- heap accounting: every operator new of the process, from any thread ----

namespace {

std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};

// Counts a fresh block: the heap now, and its peak since the last reset.
void* Counted(void* p) {
    const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto now = heapNow.fetch_add(bytes) + bytes;
    auto peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return Counted(p);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    void* p = nullptr;
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return Counted(p);
}

void Release(void* p) {
    if (p != nullptr) {
        heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    Release(p);
}

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- what a file holds, from a walk over its blocks ----

struct FileFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t images = 0;
    bool restoresPrevious = false;  // some graphic control extension asks for disposal 3
    int globalDepth = 1;            // size bits of the screen descriptor, also without a table
    // Blue, green, red of the background index in the global table; black without that entry.
    std::uint8_t background[3] = {0, 0, 0};
    // The frames as LoadGif stores them at the logical size: frame 0 the whole screen, each
    // later one its image's rectangle, clipped, joined with what the previous disposal changed.
    std::uint64_t unscaledPixels = 0;
    std::vector<std::int32_t> delays;  // milliseconds per image, a delay of 0 playing as 100
    std::size_t secondImageEnd = 0;    // the offset just past the second image's data
};

// Skips data sub-blocks from pos; false when the data ends first.
bool SkipSubBlocks(const std::vector<std::uint8_t>& d, std::size_t& pos) {
    while (pos < d.size()) {
        const std::size_t length = d[pos++];
        if (length == 0) {
            return true;
        }
        pos += length;
    }
    return false;
}

FileFacts Inspect(const std::vector<std::uint8_t>& d) {
    FileFacts facts;
    if (d.size() < 13 || std::memcmp(d.data(), "GIF", 3) != 0) {
        return facts;
    }
    facts.width = d[6] | d[7] << 8;
    facts.height = d[8] | d[9] << 8;
    facts.globalDepth = (d[10] & 7) + 1;
    std::size_t pos = 13;
    if (d[10] & 0x80) {
        const std::size_t entry = 13 + 3 * static_cast<std::size_t>(d[11]);
        if (d[11] < (1 << facts.globalDepth) && entry + 3 <= d.size()) {
            facts.background[0] = d[entry + 2];
            facts.background[1] = d[entry + 1];
            facts.background[2] = d[entry];
        }
        pos += 3u << facts.globalDepth;
    }
    // What the last graphic control extension asked of the next image, and the area the
    // previous image's disposal changed.
    int disposal = 0;
    std::int32_t delay = 0;
    std::int64_t disposedLeft = 0, disposedTop = 0, disposedRight = 0, disposedBottom = 0;
    while (pos < d.size()) {
        const std::uint8_t block = d[pos++];
        if (block == 0x21 && pos < d.size()) {
            const std::uint8_t label = d[pos++];
            if (label == 0xF9 && pos + 3 < d.size()) {
                disposal = (d[pos + 1] >> 2) & 7;
                delay = 10 * (d[pos + 2] | d[pos + 3] << 8);
                if (disposal == 3) {
                    facts.restoresPrevious = true;
                }
            }
            if (!SkipSubBlocks(d, pos)) {
                break;
            }
        } else if (block == 0x2C && pos + 9 <= d.size()) {
            const auto word = [&](std::size_t at) { return std::int64_t{d[at] | d[at + 1] << 8}; };
            const auto clampX = [&](std::int64_t v) {
                return std::clamp<std::int64_t>(v, 0, facts.width);
            };
            const auto clampY = [&](std::int64_t v) {
                return std::clamp<std::int64_t>(v, 0, facts.height);
            };
            const std::int64_t left = clampX(word(pos)), top = clampY(word(pos + 2));
            const std::int64_t right = clampX(word(pos) + word(pos + 4));
            const std::int64_t bottom = clampY(word(pos + 2) + word(pos + 6));
            const bool empty = left >= right || top >= bottom;
            const bool disposedEmpty =
                disposedLeft >= disposedRight || disposedTop >= disposedBottom;
            std::int64_t joined = 0;
            if (facts.images == 0) {
                joined = std::int64_t{facts.width} * facts.height;
            } else if (disposedEmpty) {
                joined = empty ? 0 : (right - left) * (bottom - top);
            } else if (empty) {
                joined = (disposedRight - disposedLeft) * (disposedBottom - disposedTop);
            } else {
                joined = (std::max(right, disposedRight) - std::min(left, disposedLeft)) *
                         (std::max(bottom, disposedBottom) - std::min(top, disposedTop));
            }
            facts.unscaledPixels += static_cast<std::uint64_t>(joined);
            const bool disposes = disposal == 2 || disposal == 3;
            disposedLeft = disposes && !empty ? left : 0;
            disposedTop = disposes && !empty ? top : 0;
            disposedRight = disposes && !empty ? right : 0;
            disposedBottom = disposes && !empty ? bottom : 0;
            facts.delays.push_back(delay == 0 ? 100 : delay);
            disposal = 0;
            delay = 0;

            const std::uint8_t packed = d[pos + 8];
            pos += 9;
            if (packed & 0x80) {
                pos += 3u << ((packed & 7) + 1);
            }
            ++pos;  // minimum code size
            ++facts.images;
            if (!SkipSubBlocks(d, pos)) {
                break;
            }
            if (facts.images == 2) {
                facts.secondImageEnd = pos;
            }
        } else {
            break;  // the trailer, or something no reader goes past
        }
    }
    return facts;
}

// ---- the giflib job ----

// One stored frame of the giflib job, rows packed, blue, green, red per pixel.
struct StoredFrame {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* source = static_cast<MemorySource*>(gif->UserData);
    const std::size_t count =
        std::min(static_cast<std::size_t>(wanted), source->size - source->position);
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
};

// The image's rectangle clamped into the screen, edge by edge.
Rect Clip(const GifImageDesc& d, std::int32_t width, std::int32_t height) {
    const auto clamp = [](std::int64_t v, std::int32_t limit) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, limit));
    };
    return Rect{clamp(d.Left, width), clamp(d.Top, height),
                clamp(std::int64_t{d.Left} + std::max(d.Width, 0), width),
                clamp(std::int64_t{d.Top} + std::max(d.Height, 0), height)};
}

Rect Join(const Rect& own, const Rect& disposed) {
    if (disposed.Empty()) {
        return own;
    }
    if (own.Empty()) {
        return disposed;
    }
    return Rect{std::min(own.left, disposed.left), std::min(own.top, disposed.top),
                std::max(own.right, disposed.right), std::max(own.bottom, disposed.bottom)};
}

// Composes the slurped images onto a 24-bit screen and stores each frame's changed rectangle,
// following the rules LoadGif follows: frame 0 is the whole screen, a later frame covers its own
// clipped rectangle joined with what the previous frame's disposal changed; disposal 2 fills
// with the background colour, 3 puts back what was there before; transparent pixels keep the
// screen; an index past the palette paints black; without any table, a grey ramp of the screen
// descriptor's size. False when the frames would not fit Vorlin's image-set budget.
bool ComposeSlurped(const GifFileType& gif, int globalDepth, std::vector<StoredFrame>& frames) {
    const std::int32_t width = gif.SWidth;
    const std::int32_t height = gif.SHeight;
    if (width <= 0 || height <= 0 || gif.ImageCount <= 0) {
        return false;
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    if (rowBytes * static_cast<std::uint64_t>(height) * 2 > vesk::budget::kImageSetBytes) {
        return false;
    }
    std::uint8_t background[3] = {0, 0, 0};
    if (gif.SColorMap != nullptr && gif.SBackGroundColor < gif.SColorMap->ColorCount) {
        const GifColorType& c = gif.SColorMap->Colors[gif.SBackGroundColor];
        background[0] = c.Blue;
        background[1] = c.Green;
        background[2] = c.Red;
    }
    std::vector<std::uint8_t> screen(rowBytes * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < screen.size(); i += 3) {
        std::memcpy(&screen[i], background, 3);
    }
    std::vector<std::uint8_t> saved;
    std::uint64_t storedBytes = screen.size();
    Rect disposed;
    frames.reserve(static_cast<std::size_t>(gif.ImageCount));
    for (int n = 0; n < gif.ImageCount; ++n) {
        const SavedImage& image = gif.SavedImages[n];
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(const_cast<GifFileType*>(&gif), n, &control);
        const Rect area = Clip(image.ImageDesc, width, height);
        const Rect stored = n == 0 ? Rect{0, 0, width, height} : Join(area, disposed);
        storedBytes += 3 * static_cast<std::uint64_t>(stored.Width()) * stored.Height();
        if (storedBytes > vesk::budget::kImageSetBytes) {
            return false;
        }

        std::uint8_t colors[256][3] = {};
        const ColorMapObject* map =
            image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif.SColorMap;
        if (map != nullptr) {
            for (int k = 0; k < std::min(map->ColorCount, 256); ++k) {
                colors[k][0] = map->Colors[k].Blue;
                colors[k][1] = map->Colors[k].Green;
                colors[k][2] = map->Colors[k].Red;
            }
        } else {
            for (int k = 0; k < (1 << globalDepth); ++k) {
                colors[k][0] = colors[k][1] = colors[k][2] = static_cast<std::uint8_t>(k);
            }
        }
        // Rows of an empty area are not touched: its left edge may sit past the screen's.
        const std::size_t areaRow = 3 * static_cast<std::size_t>(area.Width());
        const std::int32_t areaBottom = area.Empty() ? area.top : area.bottom;
        if (control.DisposalMode == DISPOSE_PREVIOUS) {
            saved.resize(areaRow * static_cast<std::size_t>(area.Height()));
            for (std::int32_t y = area.top; y < areaBottom; ++y) {
                std::memcpy(&saved[(y - area.top) * areaRow], &screen[y * rowBytes + 3 * area.left],
                            areaRow);
            }
        }
        const int transparent = control.TransparentColor;
        for (std::int32_t y = area.top; y < areaBottom; ++y) {
            const GifByteType* in =
                image.RasterBits +
                static_cast<std::size_t>(y - image.ImageDesc.Top) * image.ImageDesc.Width +
                (area.left - image.ImageDesc.Left);
            std::uint8_t* out = &screen[y * rowBytes + 3 * area.left];
            for (std::int32_t x = 0; x < area.Width(); ++x, out += 3) {
                if (in[x] != transparent) {
                    std::memcpy(out, colors[in[x]], 3);
                }
            }
        }

        StoredFrame& frame = frames.emplace_back();
        frame.left = stored.left;
        frame.top = stored.top;
        frame.width = stored.Width();
        frame.height = stored.Height();
        const std::size_t frameRow = 3 * static_cast<std::size_t>(frame.width);
        frame.pixels.resize(frameRow * static_cast<std::size_t>(frame.height));
        for (std::int32_t y = 0; y < (stored.Empty() ? 0 : frame.height); ++y) {
            std::memcpy(&frame.pixels[y * frameRow],
                        &screen[(stored.top + y) * rowBytes + 3 * stored.left], frameRow);
        }

        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            for (std::int32_t y = area.top; y < areaBottom; ++y) {
                for (std::int32_t x = area.left; x < area.right; ++x) {
                    std::memcpy(&screen[y * rowBytes + 3 * x], background, 3);
                }
            }
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            for (std::int32_t y = area.top; y < areaBottom; ++y) {
                std::memcpy(&screen[y * rowBytes + 3 * area.left], &saved[(y - area.top) * areaRow],
                            areaRow);
            }
        }
        const bool disposes =
            control.DisposalMode == DISPOSE_BACKGROUND || control.DisposalMode == DISPOSE_PREVIOUS;
        disposed = disposes ? area : Rect{};
    }
    return true;
}

// The giflib job; the slurped images are freed inside it, the stored frames are the result.
bool GiflibJob(const std::vector<std::uint8_t>& data, int globalDepth,
               std::vector<StoredFrame>& frames) {
    MemorySource source{data.data(), data.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadFromMemory, &error);
    if (gif == nullptr) {
        return false;
    }
    bool ok = DGifSlurp(gif) == GIF_OK;
    if (ok) {
        try {
            ok = ComposeSlurped(*gif, globalDepth, frames);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// ---- libvorlin: the time from OpenVorlin to the first frame on the surface ----

struct FirstDraw {
    std::mutex mutex;
    std::condition_variable drawn;
    bool done = false;
    Clock::time_point at;
};

void EndDraw(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    auto* first = static_cast<FirstDraw*>(user);
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(first->mutex);
    if (!first->done) {
        first->done = true;
        first->at = now;
        first->drawn.notify_all();
    }
}

// ---- contenders ----

enum class Status { Ok, Skip, Fail, Budget, NotApplicable, Timeout };

const char* StatusText(Status s) {
    switch (s) {
        case Status::Ok:
            return "";
        case Status::Skip:
            return "skip";
        case Status::Fail:
            return "fail";
        case Status::Budget:
            return "budget";
        case Status::NotApplicable:
            return "n/a";
        case Status::Timeout:
            return "timeout";
    }
    return "?";
}

struct File {
    std::string name;
    std::string set;   // "corpus" or "large"
    std::string path;  // a copy in the scratch directory, for OpenVorlin
    std::vector<std::uint8_t> data;
    FileFacts facts;
};

// One call of a contender: the seconds its timed part took (setup and teardown excluded), the
// output pixels, or a status that says why there is no time.
struct Outcome {
    Status status = Status::Ok;
    double seconds = 0;
    std::uint64_t pixels = 0;
};

std::uint64_t StoredPixels(const vesk::TAnimatedImageSet& set) {
    std::uint64_t pixels = 0;
    for (std::int32_t i = 0; i < set.Count(); ++i) {
        const vesk::TBitmap& b = set.Image(static_cast<std::uint32_t>(i)).Bitmap();
        pixels += static_cast<std::uint64_t>(b.Width()) * static_cast<std::uint64_t>(b.Height());
    }
    return pixels;
}

Outcome RunLoad(const File& f) {
    vesk::gif::SetDecodeThreads(1);
    Outcome o;
    auto decoded = std::make_unique<vesk::gif::C_ImageSet>();
    const auto start = Clock::now();
    const std::int32_t count = decoded->Load(f.data.data(), f.data.size());
    o.seconds = SecondsSince(start);
    if (count == 0) {
        o.status = Status::Fail;
    }
    for (const auto& image : decoded->images) {
        o.pixels += static_cast<std::uint64_t>(image->width) * image->height;
    }
    return o;
}

Outcome RunLoadGif(const File& f, int threads) {
    vesk::gif::SetDecodeThreads(threads);
    Outcome o;
    auto set = std::make_unique<vesk::TAnimatedImageSet>();
    const auto start = Clock::now();
    const bool ok = vesk::LoadGif(f.data.data(), f.data.size(), *set);
    o.seconds = SecondsSince(start);
    o.status = ok ? Status::Ok : Status::Fail;
    o.pixels = StoredPixels(*set);
    return o;
}

Outcome RunGiflib(const File& f) {
    Outcome o;
    std::vector<StoredFrame> frames;
    const auto start = Clock::now();
    const bool ok = GiflibJob(f.data, f.facts.globalDepth, frames);
    o.seconds = SecondsSince(start);
    o.status = ok ? Status::Ok : Status::Fail;
    for (const StoredFrame& frame : frames) {
        o.pixels += static_cast<std::uint64_t>(frame.width) * frame.height;
    }
    return o;
}

// stb_image keeps every frame and two more screens at 4 bytes per pixel; files whose screens
// alone would pass this are not given to it.
constexpr std::uint64_t kStbScreenLimit = 1ull << 30;

Outcome RunStb(const File& f) {
    Outcome o;
    // Debian's stb_image 2.27 reads before its buffer on "restore to previous" frames.
    const std::uint64_t screenBytes = 4ull * f.facts.width * f.facts.height;
    if (f.facts.restoresPrevious || screenBytes * (f.facts.images + 2) > kStbScreenLimit) {
        o.status = Status::Skip;
        return o;
    }
    int* delays = nullptr;
    int width = 0, height = 0, frames = 0, channels = 0;
    const auto start = Clock::now();
    stbi_uc* pixels = stbi_load_gif_from_memory(f.data.data(), static_cast<int>(f.data.size()),
                                                &delays, &width, &height, &frames, &channels, 4);
    o.seconds = SecondsSince(start);
    if (pixels == nullptr) {
        o.status = Status::Fail;
    } else {
        o.pixels = static_cast<std::uint64_t>(width) * height * frames;
    }
    stbi_image_free(pixels);
    std::free(delays);
    return o;
}

// ---- the Wuffs job ----

#if defined(VORLIN_BENCH_WUFFS)
struct FreeWuffs {
    void operator()(wuffs_gif__decoder* d) const { std::free(d); }
};

// Decodes every frame of the file with Wuffs and composes it into one canvas of bytesPerPixel
// (3: BGR, 4: BGRA not premultiplied, opaque), by the rules LoadGif follows: the canvas starts as
// the background colour, frames are clipped to the logical screen, transparent pixels keep the
// canvas, disposal 2 fills the frame's rectangle with the background colour and 3 puts back what
// was there before, both applied here before the next frame. onFrame(index, canvas) sees the
// canvas after each frame, before its disposal. Stops at the first error; true when at least one
// frame was composed. Status::Budget when the canvas would not fit Vorlin's image-set budget.
template <typename OnFrame>
Status WuffsJob(const File& f, int bytesPerPixel, std::vector<std::uint8_t>& canvas,
                std::int32_t& frames, OnFrame&& onFrame) {
    frames = 0;
    std::unique_ptr<wuffs_gif__decoder, FreeWuffs> decoder(wuffs_gif__decoder__alloc());
    if (!decoder) {
        return Status::Fail;
    }
    // LoadGif's screen is the logical screen, whatever the first frame's rectangle.
    wuffs_gif__decoder__set_quirk(decoder.get(), WUFFS_GIF__QUIRK_IMAGE_BOUNDS_ARE_STRICT, 1);
    wuffs_base__io_buffer source =
        wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(f.data.data()), f.data.size(), true);
    wuffs_base__image_config config{};
    wuffs_base__status status =
        wuffs_gif__decoder__decode_image_config(decoder.get(), &config, &source);
    if (!wuffs_base__status__is_ok(&status)) {
        return Status::Fail;
    }
    const std::uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
    const std::uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
    const std::size_t rowBytes = static_cast<std::size_t>(bytesPerPixel) * width;
    if (width == 0 || height == 0) {
        return Status::Fail;
    }
    if (rowBytes * static_cast<std::uint64_t>(height) > vesk::budget::kImageSetBytes) {
        return Status::Budget;
    }
    wuffs_base__pixel_config__set(&config.pixcfg,
                                  bytesPerPixel == 3 ? WUFFS_BASE__PIXEL_FORMAT__BGR
                                                     : WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    std::uint8_t background[4] = {f.facts.background[0], f.facts.background[1],
                                  f.facts.background[2], 0xFF};
    canvas.resize(rowBytes * height);
    for (std::size_t i = 0; i < canvas.size(); i += static_cast<std::size_t>(bytesPerPixel)) {
        std::memcpy(&canvas[i], background, static_cast<std::size_t>(bytesPerPixel));
    }
    wuffs_base__pixel_buffer buffer{};
    status = wuffs_base__pixel_buffer__set_from_slice(
        &buffer, &config.pixcfg, wuffs_base__make_slice_u8(canvas.data(), canvas.size()));
    if (!wuffs_base__status__is_ok(&status)) {
        return Status::Fail;
    }
    std::vector<std::uint8_t> work(
        static_cast<std::size_t>(wuffs_gif__decoder__workbuf_len(decoder.get()).max_incl));
    std::vector<std::uint8_t> saved;
    for (;;) {
        wuffs_base__frame_config frame{};
        status = wuffs_gif__decoder__decode_frame_config(decoder.get(), &frame, &source);
        if (status.repr == wuffs_base__note__end_of_data || !wuffs_base__status__is_ok(&status)) {
            break;
        }
        const wuffs_base__rect_ie_u32 bounds = wuffs_base__frame_config__bounds(&frame);
        const std::uint32_t left = std::min(bounds.min_incl_x, width);
        const std::uint32_t top = std::min(bounds.min_incl_y, height);
        const std::uint32_t right = std::clamp(bounds.max_excl_x, left, width);
        const std::uint32_t bottom = std::clamp(bounds.max_excl_y, top, height);
        const std::size_t areaRow = static_cast<std::size_t>(bytesPerPixel) * (right - left);
        const auto at = [&](std::uint32_t y) {
            return &canvas[y * rowBytes + static_cast<std::size_t>(bytesPerPixel) * left];
        };
        const wuffs_base__animation_disposal disposal = wuffs_base__frame_config__disposal(&frame);
        if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS) {
            saved.resize(areaRow * (bottom - top));
            for (std::uint32_t y = top; y < bottom; ++y) {
                std::memcpy(&saved[(y - top) * areaRow], at(y), areaRow);
            }
        }
        status = wuffs_gif__decoder__decode_frame(
            decoder.get(), &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC_OVER,
            wuffs_base__make_slice_u8(work.data(), work.size()), nullptr);
        if (!wuffs_base__status__is_ok(&status)) {
            break;
        }
        onFrame(frames, canvas);
        ++frames;
        if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_BACKGROUND) {
            for (std::uint32_t y = top; y < bottom; ++y) {
                std::uint8_t* out = at(y);
                for (std::size_t x = 0; x < areaRow; x += static_cast<std::size_t>(bytesPerPixel)) {
                    std::memcpy(out + x, background, static_cast<std::size_t>(bytesPerPixel));
                }
            }
        } else if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS) {
            for (std::uint32_t y = top; y < bottom; ++y) {
                std::memcpy(at(y), &saved[(y - top) * areaRow], areaRow);
            }
        }
    }
    return frames > 0 ? Status::Ok : Status::Fail;
}
#endif

// Output: frames x screen, as for stb.
Outcome RunWuffs([[maybe_unused]] const File& f, [[maybe_unused]] int bytesPerPixel) {
    Outcome o;
#if defined(VORLIN_BENCH_WUFFS)
    std::vector<std::uint8_t> canvas;
    std::int32_t frames = 0;
    const auto start = Clock::now();
    o.status = WuffsJob(f, bytesPerPixel, canvas, frames, [](std::int32_t, const auto&) {});
    o.seconds = SecondsSince(start);
    o.pixels = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(f.facts.width) *
               static_cast<std::uint64_t>(f.facts.height);
#else
    o.status = Status::Skip;
#endif
    return o;
}

// Scale of a set loaded untimed just before; factor 0.5 or 2.
Outcome RunScale(const File& f, double factor) {
    vesk::gif::SetDecodeThreads(0);
    Outcome o;
    auto set = std::make_unique<vesk::TAnimatedImageSet>();
    if (!vesk::LoadGif(f.data.data(), f.data.size(), *set)) {
        o.status = Status::NotApplicable;
        return o;
    }
    const auto width = std::max<std::int32_t>(1, std::lround(set->Width * factor));
    const auto height = std::max<std::int32_t>(1, std::lround(set->Height * factor));
    const auto start = Clock::now();
    try {
        vesk::Scale(*set, width, height);
    } catch (const std::bad_alloc&) {
        o.status = Status::Budget;
        return o;
    }
    o.seconds = SecondsSince(start);
    o.pixels = StoredPixels(*set);
    return o;
}

// A first frame slower than this means something is wrong; the run goes on without this file.
constexpr auto kFirstDrawDeadline = std::chrono::seconds(120);

Outcome RunOpen(const File& f) {
    Outcome o;
    if (f.facts.images < 2 || f.facts.width == 0 || f.facts.height == 0) {
        o.status = Status::NotApplicable;  // OpenVorlin refuses animations of fewer than 2 frames
        return o;
    }
    const std::size_t stride = 4 * static_cast<std::size_t>(f.facts.width);
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(f.facts.height));
    FirstDraw first;
    VorlinSurface surface{
        pixels.data(),        f.facts.width, f.facts.height, static_cast<std::int32_t>(stride),
        VORLIN_FORMAT_BGRX32, &first,        nullptr,        &EndDraw};
    const auto start = Clock::now();
    if (!OpenVorlin(&surface, 0, 0, f.facts.width, f.facts.height, f.path.c_str())) {
        o.status = Status::Fail;
        return o;
    }
    {
        std::unique_lock<std::mutex> lock(first.mutex);
        if (!first.drawn.wait_for(lock, kFirstDrawDeadline, [&] { return first.done; })) {
            o.status = Status::Timeout;
        }
        o.seconds = std::chrono::duration<double>(first.at - start).count();
    }
    CloseVorlin();
    o.pixels = static_cast<std::uint64_t>(f.facts.width) * f.facts.height;
    return o;
}

// What a streamed loop does: decode and compose every frame, each handed on (here dropped) as
// soon as it is composed, the composite keeping pixels of its own and the frame's memory used
// again by the next frame; nothing is stored. Images are decoded one after another on this
// thread. Output = frames x screen, as for Wuffs.
Outcome RunComposeOnly(const File& f) {
    vesk::gif::SetDecodeThreads(1);
    Outcome o;
    const auto start = Clock::now();
    vesk::gif::ImageReader header(f.data.data(), f.data.size(), nullptr, 1);
    if (!header.Begin() || header.width <= 0 || header.height <= 0) {
        o.status = Status::Fail;
        return o;
    }
    vesk::playback::FrameStream stream(header.width, header.height, nullptr);
    vesk::TAnimatedImage frame;
    vesk::TBitmap scratch;
    std::uint64_t frames = 0;
    try {
        if (!stream.Start(f.data.data(), f.data.size(), nullptr, 1)) {
            o.status = Status::Fail;
            return o;
        }
        while (stream.Next(frame, scratch, /*scaled=*/true) != nullptr) {
            ++frames;
        }
    } catch (const std::bad_alloc&) {
        o.status = Status::Fail;
        return o;
    }
    o.seconds = SecondsSince(start);
    o.status = frames > 0 ? Status::Ok : Status::Fail;
    o.pixels = frames * static_cast<std::uint64_t>(header.width) *
               static_cast<std::uint64_t>(header.height);
    return o;
}

struct Contender {
    const char* title;
    Outcome (*run)(const File&);
};

const Contender kContenders[] = {
    {"Load", &RunLoad},
    {"LoadGif 1t", [](const File& f) { return RunLoadGif(f, 1); }},
    {"LoadGif pool", [](const File& f) { return RunLoadGif(f, 0); }},
    {"giflib", &RunGiflib},
    {"stb", &RunStb},
    {"Scale 1/2", [](const File& f) { return RunScale(f, 0.5); }},
    {"Scale 2x", [](const File& f) { return RunScale(f, 2.0); }},
    {"Open", &RunOpen},
    {"wuffs BGR", [](const File& f) { return RunWuffs(f, 3); }},
    {"wuffs BGRA", [](const File& f) { return RunWuffs(f, 4); }},
    {"compose 1t", &RunComposeOnly},
};
constexpr std::size_t kContenderCount = std::size(kContenders);
enum Column {
    kLoad,
    kLoadGif1,
    kLoadGifPool,
    kGiflib,
    kStb,
    kScaleHalf,
    kScaleDouble,
    kOpen,
    kWuffsBgr,
    kWuffsBgra,
    kCompose1
};

// What is known of one contender on one file.
struct Cell {
    Status status = Status::Ok;
    std::uint64_t pixels = 0;
    int calls = 1;                // calls per repetition, averaged
    std::vector<double> samples;  // seconds per call, one per repetition

    double Median() const {
        std::vector<double> s = samples;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    bool Has() const { return status == Status::Ok && !samples.empty(); }
    double MegapixelsPerSecond() const { return pixels / Median() / 1e6; }
};

// Calls shorter than this are repeated within a repetition.
constexpr double kMinimumSampleSeconds = 0.002;
constexpr int kMaximumCalls = 500;

// The heap before a measured call, the library's block cache emptied first: memory the call
// would have reused from it is then counted as the call's.
std::int64_t HeapBeforeCall() {
    vesk::blockcache::Empty();
    return heapNow.load();
}

// Memory of LoadGif on one file.
struct Memory {
    double peakSingle = 0;  // bytes above the heap before the call, one thread
    double peakPool = 0;
    double bound = 0;  // 1.25 x (stored frames at 3 bytes per pixel + decoded index images)
};

double PeakOfLoadGif(const File& f, int threads) {
    vesk::gif::SetDecodeThreads(threads);
    auto set = std::make_unique<vesk::TAnimatedImageSet>();
    const std::int64_t before = HeapBeforeCall();
    heapPeak.store(before);
    vesk::LoadGif(f.data.data(), f.data.size(), *set);
    return static_cast<double>(heapPeak.load() - before);
}

Memory MeasureMemory(const File& f) {
    Memory m;
    m.peakSingle = PeakOfLoadGif(f, 1);
    m.peakPool = PeakOfLoadGif(f, 0);
    vesk::gif::SetDecodeThreads(1);
    vesk::TAnimatedImageSet set;
    vesk::LoadGif(f.data.data(), f.data.size(), set);
    vesk::gif::C_ImageSet decoded;
    decoded.Load(f.data.data(), f.data.size());
    double indexBytes = 0;
    for (const auto& image : decoded.images) {
        indexBytes += static_cast<double>(image->width) * image->height;
    }
    m.bound = 1.25 * (3.0 * static_cast<double>(StoredPixels(set)) + indexBytes);
    return m;
}

// Compares LoadGif's frames with the giflib job's; the first difference, or empty.
std::string CrossCheck(const File& f) {
    vesk::gif::SetDecodeThreads(1);
    vesk::TAnimatedImageSet set;
    const bool vorlinOk = vesk::LoadGif(f.data.data(), f.data.size(), set);
    std::vector<StoredFrame> frames;
    const bool giflibOk = GiflibJob(f.data, f.facts.globalDepth, frames);
    char text[256];
    if (vorlinOk != giflibOk) {
        std::snprintf(text, sizeof text, "LoadGif %s, giflib %s", vorlinOk ? "succeeds" : "fails",
                      giflibOk ? "succeeds" : "fails");
        return text;
    }
    if (!vorlinOk) {
        return "";
    }
    if (static_cast<std::size_t>(set.Count()) != frames.size()) {
        std::snprintf(text, sizeof text, "frame count: have %d, giflib %zu", set.Count(),
                      frames.size());
        return text;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const vesk::TAnimatedImage& mine = set.Image(static_cast<std::uint32_t>(i));
        const StoredFrame& theirs = frames[i];
        const vesk::TBitmap& b = mine.Bitmap();
        if (mine.Left != theirs.left || mine.Top != theirs.top || b.Width() != theirs.width ||
            b.Height() != theirs.height) {
            std::snprintf(text, sizeof text,
                          "frame %zu: have %dx%d at %d,%d, giflib %dx%d at %d,%d", i, b.Width(),
                          b.Height(), mine.Left, mine.Top, theirs.width, theirs.height, theirs.left,
                          theirs.top);
            return text;
        }
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(theirs.width);
        for (std::int32_t y = 0; y < (rowBytes == 0 ? 0 : theirs.height); ++y) {
            const std::uint8_t* a = b.ScanLine(y);
            const std::uint8_t* c = &theirs.pixels[y * rowBytes];
            if (std::memcmp(a, c, rowBytes) != 0) {
                std::size_t x = 0;
                while (std::memcmp(a + 3 * x, c + 3 * x, 3) == 0) {
                    ++x;
                }
                std::snprintf(
                    text, sizeof text,
                    "frame %zu pixel (%zu,%d): have BGR %02x%02x%02x, giflib %02x%02x%02x", i, x, y,
                    a[3 * x], a[3 * x + 1], a[3 * x + 2], c[3 * x], c[3 * x + 1], c[3 * x + 2]);
                return text;
            }
        }
    }
    return "";
}

#if defined(VORLIN_BENCH_WUFFS)
// Compares LoadGif's frames, drawn in order onto one screen, with Wuffs' canvas after each
// frame (bytesPerPixel 3 or 4, blue, green and red compared); the first difference, or empty.
// Nothing to compare (nullopt) when LoadGif refuses a file whose frames would not fit its
// budget: Wuffs keeps one canvas only.
std::optional<std::string> CrossCheckWuffs(const File& f, int bytesPerPixel) {
    vesk::gif::SetDecodeThreads(1);
    vesk::TAnimatedImageSet set;
    const bool vorlinOk = vesk::LoadGif(f.data.data(), f.data.size(), set);
    std::vector<std::uint8_t> canvas;
    std::int32_t frames = 0;
    std::string first;
    std::vector<std::uint8_t> screen;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(std::max(set.Width, 0));
    if (vorlinOk) {
        screen.resize(rowBytes * static_cast<std::size_t>(std::max(set.Height, 0)));
    }
    char text[256];
    const auto compare = [&](std::int32_t n, const std::vector<std::uint8_t>& theirs) {
        if (!first.empty() || !vorlinOk) {
            return;
        }
        if (n >= set.Count()) {
            std::snprintf(text, sizeof text, "frame count: have %d, Wuffs more", set.Count());
            first = text;
            return;
        }
        const vesk::TAnimatedImage& mine = set.Image(static_cast<std::uint32_t>(n));
        const vesk::TBitmap& b = mine.Bitmap();
        for (std::int32_t y = 0; y < b.Height(); ++y) {
            std::memcpy(&screen[static_cast<std::size_t>(mine.Top + y) * rowBytes +
                                3 * static_cast<std::size_t>(mine.Left)],
                        b.ScanLine(y), 3 * static_cast<std::size_t>(b.Width()));
        }
        if (theirs.size() / static_cast<std::size_t>(bytesPerPixel) != screen.size() / 3) {
            std::snprintf(text, sizeof text, "canvas of %zu pixels, LoadGif's screen %zu",
                          theirs.size() / static_cast<std::size_t>(bytesPerPixel),
                          screen.size() / 3);
            first = text;
            return;
        }
        for (std::size_t p = 0; p < screen.size() / 3; ++p) {
            const std::uint8_t* a = &screen[3 * p];
            const std::uint8_t* c = &theirs[p * static_cast<std::size_t>(bytesPerPixel)];
            if (std::memcmp(a, c, 3) != 0) {
                std::snprintf(text, sizeof text,
                              "frame %d pixel (%zu,%zu): have BGR %02x%02x%02x, Wuffs %02x%02x%02x",
                              n, p % (rowBytes / 3), p / (rowBytes / 3), a[0], a[1], a[2], c[0],
                              c[1], c[2]);
                first = text;
                return;
            }
        }
    };
    const Status status = WuffsJob(f, bytesPerPixel, canvas, frames, compare);
    const bool wuffsOk = status == Status::Ok;
    if (!vorlinOk && 3 * f.facts.unscaledPixels > vesk::budget::kImageSetBytes) {
        return std::nullopt;
    }
    if (vorlinOk != wuffsOk) {
        std::snprintf(text, sizeof text, "LoadGif %s, Wuffs %s", vorlinOk ? "succeeds" : "fails",
                      wuffsOk                    ? "succeeds"
                      : status == Status::Budget ? "over the budget"
                                                 : "fails");
        return text;
    }
    if (!first.empty()) {
        return first;
    }
    if (vorlinOk && frames != set.Count()) {
        std::snprintf(text, sizeof text, "frame count: have %d, Wuffs %d", set.Count(), frames);
        return text;
    }
    return "";
}
#endif

// ---- the run ----

struct Options {
    int repetitions = 7;
    std::string filter;
    std::string corpus = VORLIN_BENCH_CORPUS;
    std::string set = VORLIN_BENCH_SET;
    bool useCorpus = true;
    bool decode = true;  // the decode, compose and scale tables
    bool play = true;    // the playing views, every mode
    bool views = true;   // 1, 10 and 100 views of one small file, and the pull decoder
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--repetitions" && hasValue) {
            options.repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--quick") {
            options.repetitions = 3;
        } else if (arg == "--filter" && hasValue) {
            options.filter = argv[++i];
        } else if (arg == "--corpus" && hasValue) {
            options.corpus = argv[++i];
        } else if (arg == "--set" && hasValue) {
            options.set = argv[++i];
        } else if (arg == "--no-corpus") {
            options.useCorpus = false;
        } else if (arg == "--no-play") {
            options.play = false;
        } else if (arg == "--play-only") {
            options.decode = false;
            options.useCorpus = false;  // only large files are played
            options.views = false;
        } else if (arg == "--no-views") {
            options.views = false;
        } else if (arg == "--views-only") {
            options.decode = false;
            options.play = false;
            options.useCorpus = false;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--repetitions N] [--quick] [--filter SUBSTRING] "
                         "[--corpus DIR] [--set DIR] [--no-corpus] [--no-play] [--play-only] "
                         "[--no-views] [--views-only]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The .gif files of dir, sorted by name, that match the filter.
void AddFiles(const std::string& dir, const std::string& setName, const Options& options,
              const std::filesystem::path& scratch, std::vector<File>& files) {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        std::printf("(%s set: %s is absent, skipped)\n", setName.c_str(), dir.c_str());
        return;
    }
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".gif" &&
            entry.path().filename().string().find(options.filter) != std::string::npos) {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        auto data = ReadWhole(path);
        if (!data) {
            continue;
        }
        File f;
        f.name = path.filename().string();
        f.set = setName;
        f.path = (scratch / (setName + "-" + f.name)).string();
        std::ofstream(f.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data->data()),
                   static_cast<std::streamsize>(data->size()));
        f.data = std::move(*data);
        f.facts = Inspect(f.data);
        files.push_back(std::move(f));
    }
}

std::string Cut(const std::string& s, std::size_t width) {
    return s.size() <= width ? s : s.substr(0, width - 2) + "..";
}

// "  12.345  678" : median milliseconds and output megapixels per second, or the status.
std::string TimeCell(const Cell& c) {
    char text[64];
    if (!c.Has()) {
        std::snprintf(text, sizeof text, "%15s", StatusText(c.status));
    } else {
        std::snprintf(text, sizeof text, "%9.4f %5.0f", 1e3 * c.Median(), c.MegapixelsPerSecond());
    }
    return text;
}

std::string RatioCell(const Cell& vorlin, const Cell& peer) {
    char text[32];
    if (!vorlin.Has() || !peer.Has()) {
        std::snprintf(text, sizeof text, "%7s", "-");
    } else {
        std::snprintf(text, sizeof text, "%6.2fx", peer.Median() / vorlin.Median());
    }
    return text;
}

double GeometricMean(const std::vector<double>& values) {
    double logSum = 0;
    for (double v : values) {
        logSum += std::log(v);
    }
    return values.empty() ? 0 : std::exp(logSum / static_cast<double>(values.size()));
}

constexpr std::size_t kNameWidth = 30;
// Below this, fixed costs (objects, tables, the allocator's rounding) decide peak / bound, so
// the mean leaves such files out.
constexpr double kPeakMinimumBound = 1 << 20;

void PrintTables(const std::vector<File>& files, const std::vector<std::vector<Cell>>& cells,
                 const std::vector<Memory>& memory, const Options& options) {
    std::printf(
        "\nDecode and compose: median ms per call and output Mpx/s, %d repetitions; the ratios "
        "are the peer's time over LoadGif 1t's (above 1: Vorlin is faster)\n\n",
        options.repetitions);
    std::printf("%-*s %6s %10s | %15s | %15s | %15s | %15s | %15s | %7s %7s\n",
                static_cast<int>(kNameWidth), "file", "frames", "screen", "Load", "LoadGif 1t",
                "LoadGif pool", "giflib", "stb", "xgiflib", "xstb");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const File& f = files[i];
        const auto& c = cells[i];
        char screen[24];
        std::snprintf(screen, sizeof screen, "%dx%d", f.facts.width, f.facts.height);
        std::printf("%-*s %6d %10s | %s | %s | %s | %s | %s | %s %s\n",
                    static_cast<int>(kNameWidth), Cut(f.name, kNameWidth).c_str(), f.facts.images,
                    screen, TimeCell(c[kLoad]).c_str(), TimeCell(c[kLoadGif1]).c_str(),
                    TimeCell(c[kLoadGifPool]).c_str(), TimeCell(c[kGiflib]).c_str(),
                    TimeCell(c[kStb]).c_str(), RatioCell(c[kLoadGif1], c[kGiflib]).c_str(),
                    RatioCell(c[kLoadGif1], c[kStb]).c_str());
    }

    std::printf(
        "\nScale (a fresh set each call), OpenVorlin to the first end_draw, and the peak heap "
        "of LoadGif in MiB against the bound 1.25 x (stored frames at 3 B/px + index images)\n\n");
    std::printf("%-*s | %15s | %15s | %15s | %9s %9s %9s %6s\n", static_cast<int>(kNameWidth),
                "file", "Scale 1/2", "Scale 2x", "Open", "peak 1t", "peak pool", "bound", "peak/b");
    constexpr double kMiB = 1024.0 * 1024.0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& c = cells[i];
        const Memory& m = memory[i];
        char ratio[16] = "-";
        if (m.bound > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f", m.peakSingle / m.bound);
        }
        std::printf("%-*s | %s | %s | %s | %9.3f %9.3f %9.3f %6s\n", static_cast<int>(kNameWidth),
                    Cut(files[i].name, kNameWidth).c_str(), TimeCell(c[kScaleHalf]).c_str(),
                    TimeCell(c[kScaleDouble]).c_str(), TimeCell(c[kOpen]).c_str(),
                    m.peakSingle / kMiB, m.peakPool / kMiB, m.bound / kMiB, ratio);
    }

    std::printf(
        "\nGeometric means over the files where both sides ran: Mpx/s per contender, and the "
        "ratios of the peers' times to LoadGif's (1t and pool); peak / bound over the files whose "
        "bound is 1 MiB or more\n\n");
    std::printf("%-8s %5s | %8s %8s %8s %8s %8s %8s %8s | %8s %8s %8s %8s | %8s\n", "set", "files",
                "Load", "LG 1t", "LG pool", "giflib", "stb", "Scl 1/2", "Scl 2x", "1t/gif",
                "1t/stb", "pool/gif", "pool/stb", "peak/b");
    for (const char* setName : {"corpus", "large"}) {
        std::vector<double> rates[kContenderCount];
        std::vector<double> ratios[4];
        std::vector<double> peaks;
        int count = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].set != setName) {
                continue;
            }
            ++count;
            const auto& c = cells[i];
            for (std::size_t k = 0; k < kContenderCount; ++k) {
                if (c[k].Has() && c[k].pixels > 0) {
                    rates[k].push_back(c[k].MegapixelsPerSecond());
                }
            }
            const std::pair<int, int> pairs[4] = {{kLoadGif1, kGiflib},
                                                  {kLoadGif1, kStb},
                                                  {kLoadGifPool, kGiflib},
                                                  {kLoadGifPool, kStb}};
            for (int p = 0; p < 4; ++p) {
                const Cell& mine = c[pairs[p].first];
                const Cell& peer = c[pairs[p].second];
                if (mine.Has() && peer.Has()) {
                    ratios[p].push_back(peer.Median() / mine.Median());
                }
            }
            if (memory[i].bound >= kPeakMinimumBound) {
                peaks.push_back(memory[i].peakSingle / memory[i].bound);
            }
        }
        if (count == 0) {
            continue;
        }
        std::printf("%-8s %5d |", setName, count);
        for (int k : {kLoad, kLoadGif1, kLoadGifPool, kGiflib, kStb, kScaleHalf, kScaleDouble}) {
            std::printf(" %8.1f", GeometricMean(rates[k]));
        }
        std::printf(" |");
        for (const auto& r : ratios) {
            std::printf(" %7.2fx", GeometricMean(r));
        }
        std::printf(" | %8.2f\n", GeometricMean(peaks));
    }

#if defined(VORLIN_BENCH_WUFFS)
    std::printf(
        "\nWuffs, every frame decoded and composed into one canvas (BGR 24-bit, BGRA 32-bit), "
        "output = frames x screen; the ratios are Vorlin's time over Wuffs BGR's (below 1: "
        "Vorlin is faster)\n\n");
    std::printf("%-*s | %15s | %15s | %15s | %15s | %15s | %8s %8s %8s\n",
                static_cast<int>(kNameWidth), "file", "LoadGif 1t", "LoadGif pool", "compose 1t",
                "wuffs BGR", "wuffs BGRA", "1t/wuf", "pool/wuf", "cmp/wuf");
    // Vorlin's time over Wuffs BGR's, or "-".
    const auto overWuffs = [](const Cell& mine, const Cell& wuffs) {
        char text[32];
        if (!mine.Has() || !wuffs.Has()) {
            std::snprintf(text, sizeof text, "%8s", "-");
        } else {
            std::snprintf(text, sizeof text, "%7.2fx", mine.Median() / wuffs.Median());
        }
        return std::string(text);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& c = cells[i];
        std::printf("%-*s | %s | %s | %s | %s | %s | %s %s %s\n", static_cast<int>(kNameWidth),
                    Cut(files[i].name, kNameWidth).c_str(), TimeCell(c[kLoadGif1]).c_str(),
                    TimeCell(c[kLoadGifPool]).c_str(), TimeCell(c[kCompose1]).c_str(),
                    TimeCell(c[kWuffsBgr]).c_str(), TimeCell(c[kWuffsBgra]).c_str(),
                    overWuffs(c[kLoadGif1], c[kWuffsBgr]).c_str(),
                    overWuffs(c[kLoadGifPool], c[kWuffsBgr]).c_str(),
                    overWuffs(c[kCompose1], c[kWuffsBgr]).c_str());
    }
    std::printf(
        "\nGeometric means over the files where both sides ran: Mpx/s of Wuffs, and Vorlin's "
        "time over Wuffs BGR's\n\n");
    std::printf("%-8s %5s | %8s %8s | %8s %8s %8s\n", "set", "files", "wuf BGR", "wuf BGRA",
                "1t/wuf", "pool/wuf", "cmp/wuf");
    for (const char* setName : {"corpus", "large"}) {
        std::vector<double> bgr, bgra, single, pool, composed;
        int count = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].set != setName) {
                continue;
            }
            ++count;
            const auto& c = cells[i];
            if (c[kWuffsBgr].Has() && c[kWuffsBgr].pixels > 0) {
                bgr.push_back(c[kWuffsBgr].MegapixelsPerSecond());
            }
            if (c[kWuffsBgra].Has() && c[kWuffsBgra].pixels > 0) {
                bgra.push_back(c[kWuffsBgra].MegapixelsPerSecond());
            }
            if (c[kWuffsBgr].Has() && c[kLoadGif1].Has()) {
                single.push_back(c[kLoadGif1].Median() / c[kWuffsBgr].Median());
            }
            if (c[kWuffsBgr].Has() && c[kLoadGifPool].Has()) {
                pool.push_back(c[kLoadGifPool].Median() / c[kWuffsBgr].Median());
            }
            if (c[kWuffsBgr].Has() && c[kCompose1].Has()) {
                composed.push_back(c[kCompose1].Median() / c[kWuffsBgr].Median());
            }
        }
        if (count > 0) {
            std::printf("%-8s %5d | %8.1f %8.1f | %7.2fx %7.2fx %7.2fx\n", setName, count,
                        GeometricMean(bgr), GeometricMean(bgra), GeometricMean(single),
                        GeometricMean(pool), GeometricMean(composed));
        }
    }
#else
    std::printf(
        "\n(Wuffs is not in this build: its release, ../shared/peers/wuffs/wuffs-v0.4.c, was not "
        "found when the build was configured)\n");
#endif
}

// ---- playing views: every mode forced in turn, through the static view ----
//
// For each large file and each of its rectangles, every mode is forced with SetPlaySettings
// (the frame budget raised to 4 GiB where the mode would not fit the library's own, which the
// row then says). Measured per mode:
//   open      OpenVorlin's return, median over the repetitions; and the same for a file made of
//             the first two frames alone (the file cut after its second image)
//   peak      the heap high-water mark above the heap before OpenVorlin, from the call until
//             the second loop has been drawn (every operator new of the process is counted; the
//             library allocates nothing else), against the bound of the mode
//   CPU       process CPU time (getrusage, every thread) over the second loop, from the
//             end_draw of its second frame to that of the third loop's first: one loop's delays
//   CPU/wuffs that CPU over Wuffs' time (BGR, one thread) to decode and compose the file once,
//             median over the repetitions, measured in the same run just before the file's rows
//   sleep     once per file, before its rows: the process CPU of a thread that does nothing but
//             wait out one loop's frame delays, one timed wait per frame on the platform signal
//             the playback thread waits on, scheduled as it schedules them: what a loop costs
//             before anything is decoded or drawn; and its ratio to Wuffs' time
//   memcpy    one memcpy per row of every rectangle drawn over that loop into the surface: the
//             drawn bytes of one loop at 4 bytes a pixel, median of three, measured right after
//             the play; from memory not in a cache (as a stored frame is), and from one buffer
//             of the surface's size (in cache)
//   draw      the playback thread's CPU between begin_draw and end_draw over that loop: the
//             surface's drawing alone (no composing, scaling or waiting), and its ratio to memcpy
//   interval  between successive end_draw calls over the same span: median and 90th percentile
//   pixels    a hash of the surface after every end_draw of the first loop and the second loop's
//             first frame, compared with the stored mode's

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::uint64_t kRaisedBudget = 4ull << 30;

const char* ModeName(vesk::TPlayMode mode) {
    switch (mode) {
        case vesk::TPlayMode::Automatic:
            return "none";
        case vesk::TPlayMode::Stored:
            return "Stored";
        case vesk::TPlayMode::ScaledWhileDrawing:
            return "ScaledWhileDrawing";
        case vesk::TPlayMode::Streamed:
            return "Streamed";
    }
    return "?";
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// FNV-1a over 8-byte words: enough to tell two pictures apart.
std::uint64_t HashPixels(const std::uint8_t* p, std::size_t bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        h = (h ^ word) * 0x100000001b3ull;
    }
    for (; i < bytes; ++i) {
        h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

// What the end_draw callback of a measured play records; sized before the play begins, so
// that the callback allocates nothing.
struct PlayLog {
    std::mutex mutex;
    std::condition_variable done;
    const std::uint8_t* pixels = nullptr;
    std::size_t bytes = 0;
    std::size_t wanted = 0;  // end_draw calls to record
    std::size_t hashed = 0;  // of which the first ones are hashed
    std::size_t count = 0;   // under mutex
    double begun = 0;        // the drawing thread's CPU at the last begin_draw, under mutex
    std::vector<Clock::time_point> at;
    std::vector<double> cpu;
    std::vector<double> drawCpu;  // the drawing thread's CPU from begin_draw to end_draw
    std::vector<vesk::TRect> drawn;
    std::vector<std::uint64_t> hashes;
};

void LogBeginDraw(void* user) {
    auto* log = static_cast<PlayLog*>(user);
    const double cpu = ThreadCpuSeconds();
    const std::lock_guard<std::mutex> lock(log->mutex);
    log->begun = cpu;
}

void LogDraw(void* user, std::int32_t left, std::int32_t top, std::int32_t right,
             std::int32_t bottom) {
    auto* log = static_cast<PlayLog*>(user);
    const double drawEnd = ThreadCpuSeconds();
    const Clock::time_point now = Clock::now();
    const double cpu = ProcessCpuSeconds();
    const std::lock_guard<std::mutex> lock(log->mutex);
    const std::size_t k = log->count;
    if (k >= log->wanted) {
        return;
    }
    log->at[k] = now;
    log->cpu[k] = cpu;
    log->drawCpu[k] = drawEnd - log->begun;
    log->drawn[k] = vesk::TRect{left, top, right, bottom};
    if (k < log->hashed) {
        log->hashes[k] = HashPixels(log->pixels, log->bytes);
    }
    if (++log->count == log->wanted) {
        log->done.notify_all();
    }
}

struct PlayResult {
    Status status = Status::Ok;
    double peakBytes = 0;
    double cpuPerLoop = 0;   // seconds
    double loopSeconds = 0;  // wall time of the loop measured
    double intervalMedian = 0;
    double intervalP90 = 0;
    double drawSeconds = 0;          // the surface's drawing over that loop, thread CPU
    double memcpySeconds = 0;        // a memcpy of the bytes drawn over that loop, from memory
    double memcpyCachedSeconds = 0;  // the same from a buffer of the surface's size
    std::vector<std::uint64_t> hashes;
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

VorlinSurface MemorySurface(std::vector<std::uint8_t>& pixels, std::int32_t width,
                            std::int32_t height, void* user,
                            void (*endDraw)(void*, std::int32_t, std::int32_t, std::int32_t,
                                            std::int32_t)) {
    const std::size_t stride = 4 * static_cast<std::size_t>(width);
    pixels.assign(stride * static_cast<std::size_t>(height), 0);
    return VorlinSurface{pixels.data(),        width, height,  static_cast<std::int32_t>(stride),
                         VORLIN_FORMAT_BGRX32, user,  nullptr, endDraw};
}

// Seconds OpenVorlin takes to return; negative when it refuses. Closes the view untimed.
double TimeOpen(const std::string& path, std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> pixels;
    VorlinSurface surface = MemorySurface(pixels, width, height, nullptr, nullptr);
    const auto start = Clock::now();
    const bool ok = OpenVorlin(&surface, 0, 0, width, height, path.c_str());
    const double seconds = SecondsSince(start);
    CloseVorlin();
    return ok ? seconds : -1;
}

// Seconds a memcpy of the rectangles drawn[begin, end) takes, row by row, into the surface
// (4 bytes a pixel), median of three. From memory: each rectangle's rows come from the next part
// of a buffer as large as all of them (at most 256 MiB, far more than any cache, used again from
// its start when full), so that the copy reads memory that is not in a cache, as drawing a
// stored frame does. From cache: every rectangle from one buffer of the surface's size.
struct MemcpyTimes {
    double memory = 0;
    double cache = 0;
};

MemcpyTimes TimeMemcpy(std::vector<std::uint8_t>& surface, std::int32_t stride,
                       const std::vector<vesk::TRect>& drawn, std::size_t begin, std::size_t end) {
    std::size_t total = 0;
    for (std::size_t k = begin; k < end; ++k) {
        const vesk::TRect& r = drawn[k];
        total += 4 * static_cast<std::size_t>(std::max(r.Right - r.Left, 0)) *
                 static_cast<std::size_t>(std::max(r.Bottom - r.Top, 0));
    }
    std::vector<std::uint8_t> memory(std::min<std::size_t>(total, std::size_t{256} << 20), 0x5A);
    std::vector<std::uint8_t> cache(surface.size(), 0xA5);
    const auto time = [&](bool fromMemory) {
        std::vector<double> seconds;
        for (int repetition = 0; repetition < 3; ++repetition) {
            std::size_t next = 0;
            const auto start = Clock::now();
            for (std::size_t k = begin; k < end; ++k) {
                const vesk::TRect& r = drawn[k];
                const auto rowBytes = 4 * static_cast<std::size_t>(std::max(r.Right - r.Left, 0));
                if (fromMemory &&
                    next + rowBytes * static_cast<std::size_t>(std::max(r.Bottom - r.Top, 0)) >
                        memory.size()) {
                    next = 0;
                }
                for (std::int32_t y = r.Top; y < r.Bottom; ++y) {
                    const std::size_t at =
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                        4 * static_cast<std::size_t>(r.Left);
                    const std::uint8_t* from =
                        fromMemory ? memory.data() + next : cache.data() + at;
                    std::memcpy(surface.data() + at, from, rowBytes);
                    next += rowBytes;
                }
            }
            seconds.push_back(SecondsSince(start));
        }
        std::sort(seconds.begin(), seconds.end());
        return seconds[1];
    };
    return MemcpyTimes{time(true), time(false)};
}

// The process CPU (seconds) of one loop's waiting alone: a thread of the platform layer waits out
// every delay of the loop in turn, as the playback thread does between frames (each wait up to
// when the frame is due, in whole milliseconds rounded up, on a signal that nobody sets, then
// through a signal that is set), and nothing else. The benchmark's other threads are blocked
// meanwhile (this one waits for the thread to end) and the block cache is emptied first, so that
// its keeper does not free memory during the loop.
double SleepFloorSeconds(const std::vector<std::int32_t>& delays) {
    struct Sleeper {
        const std::vector<std::int32_t>* delays = nullptr;
        double cpu = 0;
        static void Run(void* argument) {
            auto* self = static_cast<Sleeper*>(argument);
            vesk::platform::Signal wake(false);
            vesk::platform::Signal runGate(true);
            const double start = ProcessCpuSeconds();
            std::uint64_t due = vesk::platform::MonotonicMicroseconds();
            for (const std::int32_t delay : *self->delays) {
                due += std::uint64_t{static_cast<std::uint32_t>(std::max(delay, 0))} * 1000;
                const std::uint64_t now = vesk::platform::MonotonicMicroseconds();
                const std::uint64_t wait = due > now ? (due - now + 999) / 1000 : 0;
                wake.Wait(static_cast<std::uint32_t>(wait));
                runGate.Wait();
            }
            self->cpu = ProcessCpuSeconds() - start;
        }
    };
    vesk::blockcache::Empty();
    Sleeper sleeper;
    sleeper.delays = &delays;
    const std::unique_ptr<vesk::platform::Thread> thread =
        vesk::platform::Thread::Start(&Sleeper::Run, &sleeper);
    if (!thread) {
        return 0;
    }
    thread->Wait();
    return sleeper.cpu;
}

// Plays the file into width x height for two loops and a frame, with the settings already made.
PlayResult Play(const File& f, std::int32_t width, std::int32_t height) {
    PlayResult r;
    const std::size_t n = f.facts.delays.size();
    std::vector<std::uint8_t> pixels;
    PlayLog log;
    VorlinSurface surface = MemorySurface(pixels, width, height, &log, &LogDraw);
    log.pixels = pixels.data();
    log.bytes = pixels.size();
    log.wanted = 2 * n + 2;
    log.hashed = n + 1;
    surface.begin_draw = &LogBeginDraw;
    log.at.resize(log.wanted);
    log.cpu.resize(log.wanted);
    log.drawCpu.resize(log.wanted);
    log.drawn.resize(log.wanted);
    log.hashes.resize(log.hashed);
    double loopDelays = 0;
    for (std::int32_t d : f.facts.delays) {
        loopDelays += d / 1e3;
    }

    const std::int64_t before = HeapBeforeCall();
    heapPeak.store(before);
    if (!OpenVorlin(&surface, 0, 0, width, height, f.path.c_str())) {
        r.status = Status::Fail;
        return r;
    }
    {
        std::unique_lock<std::mutex> lock(log.mutex);
        const auto deadline = std::chrono::duration<double>(60 + 4 * loopDelays);
        if (!log.done.wait_for(lock, deadline, [&] { return log.count == log.wanted; })) {
            r.status = Status::Timeout;
        }
    }
    r.peakBytes = static_cast<double>(heapPeak.load() - before);
    CloseVorlin();
    if (r.status != Status::Ok) {
        return r;
    }
    const std::size_t first = n + 1, last = 2 * n + 1;
    std::vector<double> intervals;
    for (std::size_t k = first; k < last; ++k) {
        intervals.push_back(std::chrono::duration<double>(log.at[k + 1] - log.at[k]).count());
    }
    r.intervalMedian = Percentile(intervals, 0.5);
    r.intervalP90 = Percentile(intervals, 0.9);
    r.cpuPerLoop = log.cpu[last] - log.cpu[first];
    r.loopSeconds = std::chrono::duration<double>(log.at[last] - log.at[first]).count();
    for (std::size_t k = first + 1; k <= last; ++k) {
        r.drawSeconds += log.drawCpu[k];
    }
    const MemcpyTimes memcpyTimes =
        TimeMemcpy(pixels, surface.stride, log.drawn, first + 1, last + 1);
    r.memcpySeconds = memcpyTimes.memory;
    r.memcpyCachedSeconds = memcpyTimes.cache;
    r.hashes = std::move(log.hashes);
    return r;
}

// The rectangles a file is played into: its own size, and more for the files that stand for
// shrinking and enlarging.
std::vector<std::pair<std::int32_t, std::int32_t>> PlaySizes(const File& f) {
    if (f.name == "screen-240.gif") {
        return {{1280, 720}, {640, 360}, {320, 180}};
    }
    if (f.name == "noise-200.gif") {
        return {{500, 500}, {1000, 1000}, {1920, 1080}};
    }
    return {{f.facts.width, f.facts.height}};
}

struct PlayRow {
    std::string file;
    std::int32_t width = 0, height = 0;
    vesk::TPlayMode mode = vesk::TPlayMode::Automatic;
    bool automatic = false;                               // the mode the library chooses by itself
    vesk::TPlayMode chosen = vesk::TPlayMode::Automatic;  // for the row played unforced
    bool raised = false;                                  // played under the raised budget
    double bound = 0;  // bytes; 0 when the mode has no stated bound
    double delay = 0;  // the median frame delay, seconds
    double wuffs = 0;  // seconds Wuffs takes to decode and compose the file once; 0 when not run
    double sleep = 0;  // process CPU seconds of one loop's waits alone (SleepFloorSeconds)
    std::vector<double> open, openFirstTwo;
    PlayResult play;
    std::string pixels;  // the pixel check
};

double Median(std::vector<double> v) {
    return v.empty() ? 0 : Percentile(std::move(v), 0.5);
}

// The file cut after its second image, with a trailer: the first two frames alone.
std::string WriteFirstTwo(const File& f, const std::filesystem::path& scratch) {
    const std::string path = (scratch / ("first-two-" + f.name)).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data.data()),
              static_cast<std::streamsize>(f.facts.secondImageEnd));
    out.put(0x3B);
    return path;
}

void PrintPlayRows(const std::vector<PlayRow>& rows, const Options& options) {
    std::printf(
        "\nPlaying views, each mode forced (* the library's own choice; 4G: under a frame budget "
        "raised to 4 GiB). peak: heap MiB from OpenVorlin through the second loop, against the "
        "mode's bound; open: ms until OpenVorlin returns, median of %d, for the file and for its "
        "first two frames alone; CPU: ms of process CPU over one loop of wall time; end_draw "
        "intervals over that loop, median / 90th percentile, against the delay; CPU/wuffs: that "
        "CPU over Wuffs' time to decode and compose the file once (BGR, one thread, median of "
        "%d, same run); sleep: ms of process CPU of a thread that only waits out one loop's "
        "delays, one timed wait a frame as the playback thread waits (once per file), and its "
        "ratio to Wuffs' time; memcpy: ms to memcpy the bytes drawn over that loop (4 bytes a "
        "pixel), "
        "from memory not in a cache / from a buffer in cache; draw: ms of the drawing thread's "
        "CPU between begin_draw and end_draw over that loop, and its ratio to memcpy from "
        "memory; pixels: the surface after every end_draw of the first loop "
        "against the stored mode's\n\n",
        options.repetitions, std::max(options.repetitions, 3));
    std::printf(
        "| mode | file | rectangle | peak MiB | bound MiB | peak/bound | open ms | 2 frames ms | "
        "open/2 frames | CPU ms/loop | CPU/wuffs | sleep ms/loop | sleep/wuffs | "
        "memcpy ms memory / cache | draw ms | "
        "draw/memcpy | loop ms | "
        "delay ms | end_draw med / p90 ms | pixels |\n");
    std::printf(
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const PlayRow& row : rows) {
        char mode[64], bound[32] = "-", ratio[32] = "-", open[32] = "fail", two[32] = "fail",
                       openRatio[32] = "-";
        if (row.mode == vesk::TPlayMode::Automatic) {
            std::snprintf(mode, sizeof mode, "unforced (%s)", ModeName(row.chosen));
        } else {
            std::snprintf(mode, sizeof mode, "%s%s%s", ModeName(row.mode),
                          row.automatic ? " *" : "", row.raised ? " 4G" : "");
        }
        const double o = Median(row.open), t = Median(row.openFirstTwo);
        const bool opened =
            !row.open.empty() && *std::min_element(row.open.begin(), row.open.end()) >= 0;
        const bool twoOpened =
            !row.openFirstTwo.empty() &&
            *std::min_element(row.openFirstTwo.begin(), row.openFirstTwo.end()) >= 0;
        if (opened) {
            std::snprintf(open, sizeof open, "%.1f", 1e3 * o);
        }
        if (twoOpened) {
            std::snprintf(two, sizeof two, "%.1f", 1e3 * t);
        }
        if (opened && twoOpened && t > 0) {
            std::snprintf(openRatio, sizeof openRatio, "%.2f", o / t);
        }
        const PlayResult& p = row.play;
        if (p.status != Status::Ok) {
            std::printf(
                "| %s | %s | %dx%d | %s | - | - | %s | %s | %s | - | - | - | - | - | - | - | - | "
                "%.0f | - | %s |\n",
                mode, row.file.c_str(), row.width, row.height, StatusText(p.status), open, two,
                openRatio, 1e3 * row.delay, row.pixels.c_str());
            continue;
        }
        if (row.bound > 0) {
            std::snprintf(bound, sizeof bound, "%.1f", row.bound / kMiB);
            std::snprintf(ratio, sizeof ratio, "%.2f", p.peakBytes / row.bound);
        }
        char overWuffs[32] = "-", drawRatio[32] = "-", sleep[32] = "-", sleepOverWuffs[32] = "-";
        if (row.wuffs > 0) {
            std::snprintf(overWuffs, sizeof overWuffs, "%.2f", p.cpuPerLoop / row.wuffs);
        }
        if (row.sleep > 0) {
            std::snprintf(sleep, sizeof sleep, "%.1f", 1e3 * row.sleep);
        }
        if (row.sleep > 0 && row.wuffs > 0) {
            std::snprintf(sleepOverWuffs, sizeof sleepOverWuffs, "%.2f", row.sleep / row.wuffs);
        }
        if (p.memcpySeconds > 0) {
            std::snprintf(drawRatio, sizeof drawRatio, "%.2f", p.drawSeconds / p.memcpySeconds);
        }
        std::printf(
            "| %s | %s | %dx%d | %.1f | %s | %s | %s | %s | %s | %.0f | %s | %s | %s | %.1f / %.1f "
            "| %.1f | %s | %.0f | %.0f | %.2f / %.2f | %s |\n",
            mode, row.file.c_str(), row.width, row.height, p.peakBytes / kMiB, bound, ratio, open,
            two, openRatio, 1e3 * p.cpuPerLoop, overWuffs, sleep, sleepOverWuffs,
            1e3 * p.memcpySeconds, 1e3 * p.memcpyCachedSeconds, 1e3 * p.drawSeconds, drawRatio,
            1e3 * p.loopSeconds, 1e3 * row.delay, 1e3 * p.intervalMedian, 1e3 * p.intervalP90,
            row.pixels.c_str());
    }
}

void RunPlayModes(const std::vector<File>& files, const Options& options,
                  const std::filesystem::path& scratch) {
    vesk::gif::SetDecodeThreads(0);
    std::vector<PlayRow> rows;
    // Unforced last: as a host gets it, the mode chosen on the composing thread once the first
    // two frames are out.
    const vesk::TPlayMode modes[] = {vesk::TPlayMode::Stored, vesk::TPlayMode::ScaledWhileDrawing,
                                     vesk::TPlayMode::Streamed, vesk::TPlayMode::Automatic};
    for (const File& f : files) {
        if (f.set != "large" || f.facts.images < 2 || f.facts.secondImageEnd == 0) {
            continue;
        }
        const std::string firstTwo = WriteFirstTwo(f, scratch);
        // Wuffs' decode and compose of the file, once per repetition, before its rows play.
        std::vector<double> wuffs;
        for (int r = 0; r < std::max(options.repetitions, 3); ++r) {
            const Outcome o = RunWuffs(f, 3);
            if (o.status == Status::Ok) {
                wuffs.push_back(o.seconds);
            }
        }
        // One loop's waits alone, once for all the file's rows.
        const double sleep = SleepFloorSeconds(f.facts.delays);
        std::vector<std::int32_t> delays = f.facts.delays;
        std::sort(delays.begin(), delays.end());
        for (const auto& [width, height] : PlaySizes(f)) {
            vesk::playback::Sizes sizes;
            vesk::playback::MeasureSizes(f.data.data(), f.data.size(), width, height, sizes);
            const vesk::TPlayMode chosen = vesk::playback::ChooseMode(sizes, {});
            std::vector<std::uint64_t> reference;
            for (vesk::TPlayMode mode : modes) {
                std::fprintf(stderr, "play %s %dx%d %s\n", f.name.c_str(), width, height,
                             ModeName(mode));
                PlayRow row;
                row.file = f.name;
                row.width = width;
                row.height = height;
                row.mode = mode;
                row.automatic = mode == chosen;
                row.chosen = chosen;
                row.raised = mode != vesk::TPlayMode::Automatic &&
                             vesk::playback::ChooseMode(sizes, {mode, 0}) != mode;
                const vesk::TPlayMode kept = mode == vesk::TPlayMode::Automatic ? chosen : mode;
                row.delay = delays[delays.size() / 2] / 1e3;
                row.wuffs = Median(wuffs);
                row.sleep = sleep;
                const double screen = static_cast<double>(f.facts.width) * f.facts.height;
                if (kept == vesk::TPlayMode::Streamed) {
                    row.bound = static_cast<double>(f.data.size()) + 6 * screen * 3 + 64 * kMiB;
                } else if (kept == vesk::TPlayMode::ScaledWhileDrawing) {
                    row.bound = 1.25 * 3 * static_cast<double>(f.facts.unscaledPixels) + 64 * kMiB;
                }
                vesk::SetPlaySettings({mode, row.raised ? kRaisedBudget : 0});
                for (int r = 0; r < options.repetitions; ++r) {
                    row.open.push_back(TimeOpen(f.path, width, height));
                    row.openFirstTwo.push_back(TimeOpen(firstTwo, width, height));
                }
                row.play = Play(f, width, height);
                if (row.play.status != Status::Ok) {
                    row.pixels = StatusText(row.play.status);
                } else if (reference.empty()) {
                    reference = row.play.hashes;
                    row.pixels = "reference";
                } else {
                    std::size_t k = 0;
                    while (k < reference.size() && reference[k] == row.play.hashes[k]) {
                        ++k;
                    }
                    row.pixels =
                        k == reference.size() ? "same" : "differs at draw " + std::to_string(k);
                }
                rows.push_back(std::move(row));
            }
        }
    }
    vesk::SetPlaySettings({});
    PrintPlayRows(rows, options);
}

// ---- views: 1, 10 and 100 views of one small file at once, through the host API ----
//
// One 64 x 64 animation of 10 frames of 20 ms (made here with the tests' GIF encoder, held in
// memory and borrowed by every view) plays in N views at once, side by side on one memory
// surface (BGRX), N = 1, 10 and 100. After a second of warm-up, over kViewsSeconds of wall time:
//   threads   the process's threads (/proc/self/task) while the views play, less those before
//             the first view opened: the library's own threads for all the views
//   CPU       process CPU (getrusage, every thread) over that interval, per second of wall time
//             and per frame drawn (any view's)
//   interval  between successive on_frame calls of one view, median and 90th percentile over
//             every view's intervals in the interval, against the 20 ms delay
// Then the pull decoder of the same file at the same size (vorlin_decoder_next in a loop,
// rewound at the end of each play) for kDecoderSeconds: its frames per second and CPU per frame,
// against a view's CPU per frame (a view's frames per second is its delays').

#if defined(VORLIN_BENCH_VIEWS)

constexpr double kViewsSeconds = 3;
constexpr double kViewsWarmUpSeconds = 1;
constexpr double kDecoderSeconds = 1;
constexpr std::int32_t kViewSide = 64;
constexpr int kViewFrames = 10;
constexpr int kViewDelayCentiseconds = 2;

// 64 x 64, 10 full frames of 20 ms, looping: diagonal bands of a 16-colour palette moving by 4
// pixels a frame.
vorlin::test::Bytes SmallAnimation() {
    vorlin::test::GifFile file;
    file.width = kViewSide;
    file.height = kViewSide;
    file.netscapeLoop = true;
    for (int i = 0; i < 16; ++i) {
        file.globalPalette.push_back({static_cast<std::uint8_t>(16 * i),
                                      static_cast<std::uint8_t>(255 - 16 * i),
                                      static_cast<std::uint8_t>(64 + 8 * i)});
    }
    for (int f = 0; f < kViewFrames; ++f) {
        vorlin::test::GifFrame frame;
        frame.width = kViewSide;
        frame.height = kViewSide;
        frame.delayCentiseconds = kViewDelayCentiseconds;
        frame.disposal = 1;
        for (int y = 0; y < kViewSide; ++y) {
            for (int x = 0; x < kViewSide; ++x) {
                frame.indices.push_back(static_cast<std::uint8_t>(((x + y + 4 * f) / 4) % 16));
            }
        }
        file.frames.push_back(std::move(frame));
    }
    return vorlin::test::EncodeGif(file);
}

// The threads of this process, as /proc/self/task lists them.
int TaskCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

// What one view's on_frame records: the time of each call, into room made before it plays, so
// that the callback allocates nothing. A view's callbacks never overlap, and the bench reads the
// times only after vorlin_view_close has returned.
struct FrameTimes {
    std::vector<Clock::time_point> at;
    std::size_t count = 0;
};

void VORLIN_CALL RecordFrame(void* user, std::int32_t) {
    auto* times = static_cast<FrameTimes*>(user);
    if (times->count < times->at.size()) {
        times->at[times->count++] = Clock::now();
    }
}

struct ViewsRow {
    int views = 0;
    int opened = 0;
    int threadsBefore = 0;
    int threadsUsed = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::size_t frames = 0;  // on_frame calls in the interval, every view
    double intervalMedian = 0;
    double intervalP90 = 0;
    std::int32_t failure = VORLIN_OK;
};

ViewsRow PlayViews(const vorlin::test::Bytes& gif, int count) {
    ViewsRow row;
    row.views = count;
    const int columns = std::min(count, 10);
    const int rows = (count + columns - 1) / columns;
    const std::int32_t width = columns * kViewSide, height = rows * kViewSide;
    std::vector<std::uint8_t> pixels(4 * static_cast<std::size_t>(width) * height, 0);
    VorlinSurface surface{pixels.data(),        width,   height,  4 * width,
                          VORLIN_FORMAT_BGRX32, nullptr, nullptr, nullptr};
    // Room for every frame of the run at a frame a millisecond, far more than the delays allow.
    const auto room = static_cast<std::size_t>(1e3 * (kViewsWarmUpSeconds + kViewsSeconds + 2));
    std::vector<FrameTimes> times(static_cast<std::size_t>(count));
    for (FrameTimes& t : times) {
        t.at.resize(room);
    }
    row.threadsBefore = TaskCount();
    std::vector<VorlinView*> views;
    for (int i = 0; i < count; ++i) {
        VorlinViewConfig config{};
        config.struct_size = sizeof config;
        config.surface = &surface;
        config.left = (i % columns) * kViewSide;
        config.top = (i / columns) * kViewSide;
        config.data = gif.data();
        config.size = gif.size();
        config.flags = VORLIN_SOURCE_BORROW;
        config.user = &times[static_cast<std::size_t>(i)];
        config.on_frame = &RecordFrame;
        VorlinView* view = nullptr;
        const std::int32_t status = vorlin_view_open(&config, &view);
        if (status != VORLIN_OK) {
            row.failure = status;
            break;
        }
        views.push_back(view);
    }
    row.opened = static_cast<int>(views.size());
    std::this_thread::sleep_for(std::chrono::duration<double>(kViewsWarmUpSeconds));
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    // The most threads seen in the interval, sampled every 100 ms.
    int most = TaskCount();
    while (SecondsSince(start) < kViewsSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        most = std::max(most, TaskCount());
    }
    const double cpuEnd = ProcessCpuSeconds();
    const Clock::time_point end = Clock::now();
    for (VorlinView* view : views) {
        vorlin_view_close(view);
    }
    row.threadsUsed = most - row.threadsBefore;
    row.wallSeconds = std::chrono::duration<double>(end - start).count();
    row.cpuSeconds = cpuEnd - cpuStart;
    std::vector<double> intervals;
    for (const FrameTimes& t : times) {
        for (std::size_t k = 0; k < t.count; ++k) {
            if (t.at[k] < start || t.at[k] > end) {
                continue;
            }
            ++row.frames;
            if (k > 0 && t.at[k - 1] >= start) {
                intervals.push_back(std::chrono::duration<double>(t.at[k] - t.at[k - 1]).count());
            }
        }
    }
    row.intervalMedian = Percentile(intervals, 0.5);
    row.intervalP90 = Percentile(intervals, 0.9);
    return row;
}

struct DecoderRow {
    std::int32_t failure = VORLIN_OK;
    std::size_t frames = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// vorlin_decoder_next in a loop at the views' size and format, for kDecoderSeconds.
DecoderRow PullFrames(const vorlin::test::Bytes& gif) {
    DecoderRow row;
    VorlinDecoderConfig config{};
    config.struct_size = sizeof config;
    config.data = gif.data();
    config.size = gif.size();
    config.flags = VORLIN_SOURCE_BORROW;
    config.width = kViewSide;
    config.height = kViewSide;
    config.format = VORLIN_FORMAT_BGRX32;
    VorlinDecoder* decoder = nullptr;
    row.failure = vorlin_decoder_open(&config, &decoder);
    if (row.failure != VORLIN_OK) {
        return row;
    }
    std::vector<std::uint8_t> pixels(4 * kViewSide * kViewSide);
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    while (SecondsSince(start) < kDecoderSeconds) {
        // A hundred pictures between looks at the clock.
        for (int i = 0; i < 100; ++i) {
            VorlinFrame frame{};
            frame.struct_size = sizeof frame;
            const std::int32_t status =
                vorlin_decoder_next(decoder, pixels.data(), 4 * kViewSide, &frame);
            if (status == VORLIN_END) {
                vorlin_decoder_rewind(decoder);
            } else if (status != VORLIN_OK) {
                row.failure = status;
                break;
            } else {
                ++row.frames;
            }
        }
        if (row.failure != VORLIN_OK) {
            break;
        }
    }
    row.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    row.wallSeconds = SecondsSince(start);
    vorlin_decoder_close(decoder);
    return row;
}

void RunViews() {
    vesk::gif::SetDecodeThreads(0);
    const vorlin::test::Bytes gif = SmallAnimation();
    std::vector<ViewsRow> rows;
    for (int count : {1, 10, 100}) {
        std::fprintf(stderr, "views: %d\n", count);
        rows.push_back(PlayViews(gif, count));
    }
    std::fprintf(stderr, "views: the pull decoder\n");
    const DecoderRow decoder = PullFrames(gif);

    std::printf(
        "\nViews of one %dx%d animation (%d frames of %d ms, %zu bytes, borrowed) at once on a "
        "memory surface (BGRX), over %.0f s after %.0f s of warm-up. threads: the process's "
        "threads while they play less those before the first opened (the most of samples every "
        "100 ms); CPU: process CPU per second of wall time, and per frame drawn by any view; "
        "interval: between one view's successive on_frame calls, over every view\n\n",
        kViewSide, kViewSide, kViewFrames, 10 * kViewDelayCentiseconds, gif.size(), kViewsSeconds,
        kViewsWarmUpSeconds);
    std::printf(
        "| views | opened | threads before | threads used | CPU ms/s | CPU us/frame | frames/s "
        "(all views) | frames/s per view | interval median / p90 ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const ViewsRow& r : rows) {
        if (r.failure != VORLIN_OK) {
            std::printf("(%d views: open %d failed: %s)\n", r.views, r.opened + 1,
                        vorlin_status_text(r.failure));
        }
        const double perSecond = r.frames / std::max(r.wallSeconds, 1e-9);
        std::printf("| %d | %d | %d | %d | %.1f | %.1f | %.0f | %.1f | %.2f / %.2f |\n", r.views,
                    r.opened, r.threadsBefore, r.threadsUsed, 1e3 * r.cpuSeconds / r.wallSeconds,
                    r.frames > 0 ? 1e6 * r.cpuSeconds / static_cast<double>(r.frames) : 0.0,
                    perSecond, perSecond / std::max(r.opened, 1), 1e3 * r.intervalMedian,
                    1e3 * r.intervalP90);
    }
    std::printf(
        "\nThe pull decoder of the same file at %dx%d (BGRX), vorlin_decoder_next in a loop "
        "for %.0f s, against a view (CPU per frame drawn, from the table above)\n\n",
        kViewSide, kViewSide, kDecoderSeconds);
    if (decoder.failure != VORLIN_OK) {
        std::printf("(the decoder failed: %s)\n", vorlin_status_text(decoder.failure));
        return;
    }
    const double decoderPerFrame = decoder.cpuSeconds / std::max<double>(decoder.frames, 1);
    std::printf("| | frames/s | CPU us/frame | view/decoder CPU per frame |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| decoder | %.0f | %.2f | 1 |\n", decoder.frames / decoder.wallSeconds,
                1e6 * decoderPerFrame);
    for (const ViewsRow& r : rows) {
        if (r.frames == 0) {
            continue;
        }
        const double perFrame = r.cpuSeconds / static_cast<double>(r.frames);
        std::printf("| %d view%s | %.1f per view | %.2f | %.2f |\n", r.views,
                    r.views == 1 ? "" : "s", r.frames / r.wallSeconds / std::max(r.opened, 1),
                    1e6 * perFrame, perFrame / decoderPerFrame);
    }
}

#endif

// The decode, compose and scale tables, with the peak heap of LoadGif and the cross-check.
void RunDecodeTables(const std::vector<File>& files, const Options& options) {
    // A first pass, untimed: status, output size and calls per repetition of every cell; the
    // peak heap; and the cross-check against the giflib compositor.
    std::vector<std::vector<Cell>> cells(files.size(), std::vector<Cell>(kContenderCount));
    std::vector<Memory> memory(files.size());
    std::vector<std::string> warnings;
    std::vector<std::string> wuffsWarnings;
    std::vector<std::string> wuffsUncompared;  // LoadGif over its budget
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t k = 0; k < kContenderCount; ++k) {
            const Outcome o = kContenders[k].run(files[i]);
            Cell& cell = cells[i][k];
            cell.status = o.status;
            cell.pixels = o.pixels;
            if (o.status == Status::Ok && o.seconds < kMinimumSampleSeconds) {
                cell.calls = static_cast<int>(std::min<double>(
                    kMaximumCalls, std::ceil(kMinimumSampleSeconds / std::max(o.seconds, 1e-7))));
            }
        }
        // Open's output is the whole set it decodes before its first frame: LoadGif's frames.
        cells[i][kOpen].pixels = cells[i][kLoadGif1].pixels;
        memory[i] = MeasureMemory(files[i]);
        const std::string mismatch = CrossCheck(files[i]);
        if (!mismatch.empty()) {
            warnings.push_back(files[i].set + "/" + files[i].name + ": " + mismatch);
        }
#if defined(VORLIN_BENCH_WUFFS)
        for (int bytesPerPixel : {3, 4}) {
            const std::optional<std::string> differs = CrossCheckWuffs(files[i], bytesPerPixel);
            if (!differs) {
                if (bytesPerPixel == 3) {
                    wuffsUncompared.push_back(files[i].set + "/" + files[i].name);
                }
            } else if (!differs->empty()) {
                wuffsWarnings.push_back(files[i].set + "/" + files[i].name +
                                        (bytesPerPixel == 3 ? " (BGR): " : " (BGRA): ") + *differs);
            }
        }
#endif
    }

    // The timed repetitions, interleaved: every file and every contender once per repetition.
    for (int r = 0; r < options.repetitions; ++r) {
        std::fprintf(stderr, "repetition %d of %d\n", r + 1, options.repetitions);
        for (std::size_t i = 0; i < files.size(); ++i) {
            for (std::size_t k = 0; k < kContenderCount; ++k) {
                Cell& cell = cells[i][k];
                if (cell.status != Status::Ok) {
                    continue;
                }
                double seconds = 0;
                for (int n = 0; n < cell.calls; ++n) {
                    const Outcome o = kContenders[k].run(files[i]);
                    if (o.status != Status::Ok) {
                        cell.status = o.status;  // a contender that fails once is out
                        break;
                    }
                    seconds += o.seconds;
                }
                cell.samples.push_back(seconds / cell.calls);
            }
        }
    }

    PrintTables(files, cells, memory, options);
    if (!warnings.empty()) {
        std::printf("\nLoadGif and the giflib compositor disagree on %zu files:\n",
                    warnings.size());
        for (const std::string& w : warnings) {
            std::printf("  warning: %s\n", w.c_str());
        }
    } else {
        std::printf("\nLoadGif and the giflib compositor agree on every file.\n");
    }
#if defined(VORLIN_BENCH_WUFFS)
    if (!wuffsWarnings.empty()) {
        std::printf("\nLoadGif and the Wuffs canvas disagree on %zu files:\n",
                    wuffsWarnings.size());
        for (const std::string& w : wuffsWarnings) {
            std::printf("  warning: %s\n", w.c_str());
        }
    } else {
        std::printf(
            "\nLoadGif and the Wuffs canvas (BGR and BGRA) agree on every file compared, after "
            "every frame.\n");
    }
    for (const std::string& name : wuffsUncompared) {
        std::printf("  not compared with Wuffs: %s (LoadGif's frames would pass its budget)\n",
                    name.c_str());
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Progress goes to stderr; line buffering keeps it in order with the tables.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    std::error_code error;
    // OpenVorlin reads a path: each file is written once to a scratch directory, and the page
    // cache serves it from memory afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "vorlin-bench.XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        std::fprintf(stderr, "vorlin_bench: cannot make a scratch directory\n");
        return 1;
    }
    const std::filesystem::path scratch = made;

    std::vector<File> files;
    if (options.useCorpus) {
        AddFiles(options.corpus, "corpus", options, scratch, files);
    }
    if (options.decode || options.play) {
        AddFiles(options.set, "large", options, scratch, files);
    }
    if (files.empty() && (options.decode || options.play)) {
        std::fprintf(stderr,
                     "vorlin_bench: no files (make the large set with "
                     "scripts/make-bench-set.sh)\n");
        std::filesystem::remove_all(scratch, error);
        return 1;
    }
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    const int processors =
        sched_getaffinity(0, sizeof affinity, &affinity) == 0 ? CPU_COUNT(&affinity) : 0;
    std::printf("%zu files, %d repetitions, %u hardware threads, %d processors to this process\n",
                files.size(), options.repetitions, std::thread::hardware_concurrency(), processors);

    if (options.decode) {
        RunDecodeTables(files, options);
    }
    if (options.play) {
        RunPlayModes(files, options, scratch);
    }
    if (options.views) {
#if defined(VORLIN_BENCH_VIEWS)
        RunViews();
#else
        std::printf(
            "\n(no views table: the tests' GIF encoder is not part of this build, which has no "
            "tests)\n");
#endif
    }
    std::filesystem::remove_all(scratch, error);
    return 0;
}
