// Side-by-side speed of Vorlin, giflib and stb_image on the same GIF files held in memory.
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
//   Scale       Vorlin's Scale of a freshly loaded set to half and to double size.
//   Open        libvorlin's OpenVorlin on a memory surface, from the call to the first end_draw.
//
// Besides the times: the peak heap of LoadGif per file, and a pixel-by-pixel comparison of
// LoadGif's frames with the giflib compositor's, which reports every disagreement.
//
// usage: vorlin_bench [--repetitions N] [--quick] [--filter SUBSTRING] [--corpus DIR]
//                     [--set DIR] [--no-corpus]
#include <gif_lib.h>
#include <malloc.h>
#include <stb/stb_image.h>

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
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/GifReader.h"
#include "vorlin.h"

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
        pos += 3u << facts.globalDepth;
    }
    while (pos < d.size()) {
        const std::uint8_t block = d[pos++];
        if (block == 0x21 && pos < d.size()) {
            const std::uint8_t label = d[pos++];
            if (label == 0xF9 && pos + 1 < d.size() && ((d[pos + 1] >> 2) & 7) == 3) {
                facts.restoresPrevious = true;
            }
            if (!SkipSubBlocks(d, pos)) {
                break;
            }
        } else if (block == 0x2C && pos + 9 <= d.size()) {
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
};
constexpr std::size_t kContenderCount = std::size(kContenders);
enum Column { kLoad, kLoadGif1, kLoadGifPool, kGiflib, kStb, kScaleHalf, kScaleDouble, kOpen };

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

// Memory of LoadGif on one file.
struct Memory {
    double peakSingle = 0;  // bytes above the heap before the call, one thread
    double peakPool = 0;
    double bound = 0;  // 1.25 x (stored frames at 3 bytes per pixel + decoded index images)
};

double PeakOfLoadGif(const File& f, int threads) {
    vesk::gif::SetDecodeThreads(threads);
    auto set = std::make_unique<vesk::TAnimatedImageSet>();
    const std::int64_t before = heapNow.load();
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

// ---- the run ----

struct Options {
    int repetitions = 7;
    std::string filter;
    std::string corpus = VORLIN_BENCH_CORPUS;
    std::string set = VORLIN_BENCH_SET;
    bool useCorpus = true;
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
        } else {
            std::fprintf(stderr,
                         "usage: %s [--repetitions N] [--quick] [--filter SUBSTRING] "
                         "[--corpus DIR] [--set DIR] [--no-corpus]\n",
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
    AddFiles(options.set, "large", options, scratch, files);
    if (files.empty()) {
        std::fprintf(stderr,
                     "vorlin_bench: no files (make the large set with "
                     "scripts/make-bench-set.sh)\n");
        std::filesystem::remove_all(scratch, error);
        return 1;
    }
    std::printf("%zu files, %d repetitions, %u hardware threads\n", files.size(),
                options.repetitions, std::thread::hardware_concurrency());

    // A first pass, untimed: status, output size and calls per repetition of every cell; the
    // peak heap; and the cross-check against the giflib compositor.
    std::vector<std::vector<Cell>> cells(files.size(), std::vector<Cell>(kContenderCount));
    std::vector<Memory> memory(files.size());
    std::vector<std::string> warnings;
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
    std::filesystem::remove_all(scratch, error);
    return 0;
}
