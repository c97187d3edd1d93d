// Checks what docs/limits.md promises about the cost of OpenVorlin: a file of at most 1 MiB,
// whatever its headers claim, never makes it use more memory or CPU time than the stated bounds.
//
// The check writes hostile GIF files of its own (huge logical screens, thousands of frames,
// maximal LZW expansion, frames far outside the screen, images that fill the budgets exactly,
// claims that no data backs, deep "restore previous" chains), then plays each through the real
// libvorlin.so in a child process of its own: OpenVorlin on a memory surface, until the first
// frame is drawn or the file is refused. The child reports its peak resident memory above what
// it held before the call (VmHWM; a fresh process per file, so one file's allocator state does
// not hide another's) and the CPU time of all its threads during the call. The table goes to
// standard output; any value past its bound, any crash or hang, and any outcome other than the
// expected one (played or refused) makes the exit status 1.
//
// Memory is deterministic enough to check exactly; the time bound is several times what an
// unloaded machine needs, so a loaded 2-core machine passes too. Not meaningful under
// sanitizers, which change both; the build registers it in plain builds only.
//
// usage: budget_check LIBRARY WORK-DIRECTORY
//        budget_check --measure LIBRARY FILE WIDTH HEIGHT   (one child; prints its result)
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/GifEncoder.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Playback.h"
#include "vorlin.h"

namespace {

using vorlin::test::Bytes;
using vorlin::test::GifBuilder;
using vorlin::test::Rgb;

// ---- the bounds that docs/limits.md states ----

// Largest file the bounds are stated for.
constexpr std::size_t kMaxFileBytes = 1u << 20;
// Peak memory that one OpenVorlin may add to the host process. The view's frames with the
// composite (the frame budget); the decoded images alive beside them, which hold only their part
// on the logical screen at a byte per pixel where the frame budget counts 3 bytes per pixel of the
// composite or of the frame being composed: the image being composed and one read ahead come to
// at most a third of the frame budget, and the others read ahead to less than 32 MiB; plus 64 MiB
// for what the budgets do not count (the file's gathered data, per-image and per-frame
// bookkeeping, allocator slack).
constexpr std::int64_t PeakBoundKiB(std::int64_t frameBudgetMiB) {
    return (frameBudgetMiB + (frameBudgetMiB + 2) / 3 + 32 + 64) * 1024;
}
// Rectangles of at most kSmallWidth x kSmallHeight pixels (of any shape) get a frame budget of
// 128 MiB from a file of at most 1 MiB, larger ones 512 MiB.
constexpr std::int32_t kSmallWidth = 1920;
constexpr std::int32_t kSmallHeight = 1080;
constexpr std::int64_t kPeakBoundKiB = PeakBoundKiB(512);
constexpr std::int64_t kSmallPeakBoundKiB = PeakBoundKiB(128);
// CPU time of one OpenVorlin, all threads together, until the first frame is drawn; and of one
// streamed loop.
constexpr double kCpuBoundSeconds = 20.0;
// For small rectangles, CPU time until the first frame and of one streamed loop. The worst of
// the files below needs up to 1.8 s of either on a loaded 2-core machine (36000 frames restoring
// the picture under them, composed and scaled; a screen of 150 million pixels covered by one
// image, into a large rectangle), under 1.2 s unloaded.
constexpr double kSmallCpuBoundSeconds = 5.0;
// A child that has not finished after this long has hung (or is far past the time bound).
constexpr unsigned kChildDeadlineSeconds = 300;
// Address space of a child: a runaway allocation fails there instead of swamping the machine.
constexpr rlim_t kChildAddressSpace = rlim_t{6} << 30;

// ---- GIF files ----

const std::vector<Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
constexpr int kMinimumCodeSize = 2;  // for the four-colour palette

// Packs LZW codes the way the decoder reads them: least significant bit first, the code width
// growing once the next free code reaches the current width's limit.
class CodeWriter {
  public:
    static constexpr std::uint32_t kClear = 1u << kMinimumCodeSize;
    static constexpr std::uint32_t kEnd = kClear + 1;
    static constexpr std::uint32_t kFirstFree = kClear + 2;
    static constexpr std::uint32_t kTableSize = 4096;

    // Writes code with the current width and updates the table state as the decoder does.
    void Put(std::uint32_t code) {
        bits_ |= std::uint64_t{code} << count_;
        count_ += width_;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
        if (code == kClear) {
            width_ = kMinimumCodeSize + 1;
            nextFree_ = kFirstFree;
            afterClear_ = true;
            return;
        }
        if (!afterClear_ && nextFree_ < kTableSize) {
            ++nextFree_;
            if (nextFree_ >= (1u << width_) && width_ < 12) {
                ++width_;
            }
        }
        afterClear_ = false;
    }

    std::uint32_t NextFree() const { return nextFree_; }

    Bytes Finish() {
        if (count_ > 0) {
            bytes_.push_back(static_cast<std::uint8_t>(bits_));
        }
        bits_ = 0;
        count_ = 0;
        return std::move(bytes_);
    }

  private:
    Bytes bytes_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    int width_ = kMinimumCodeSize + 1;
    std::uint32_t nextFree_ = kFirstFree;
    bool afterClear_ = true;
};

// The shortest code stream that yields pixels indices: a chain of codes each one longer than
// the one before (every code is the one about to be defined), until code 4095 stands for 4091
// indices; then code 4095 over and over, about 2700 pixels per byte of data.
Bytes MaximalExpansion(std::uint64_t pixels) {
    CodeWriter writer;
    writer.Put(CodeWriter::kClear);
    writer.Put(0);
    std::uint64_t length = 1;
    std::uint64_t written = 1;
    while (written < pixels && writer.NextFree() < CodeWriter::kTableSize) {
        writer.Put(writer.NextFree());
        written += ++length;
    }
    while (written < pixels) {
        writer.Put(CodeWriter::kTableSize - 1);
        written += length;
    }
    writer.Put(CodeWriter::kEnd);
    return writer.Finish();
}

// The same with a pixel of index 1 every period pixels (at most 4091): the chain of codes
// starts from the string 0 1, so each string is 0 1 0 0 ... 0; then the string of period
// indices over and over. With a period that does not divide the row, every tile the pixels of
// index 1 fall in holds two colours.
Bytes PeriodicExpansion(std::uint64_t pixels, std::uint64_t period) {
    CodeWriter writer;
    writer.Put(CodeWriter::kClear);
    writer.Put(0);
    writer.Put(1);
    std::uint32_t code = CodeWriter::kFirstFree;  // 0 1
    writer.Put(code);
    std::uint64_t length = 2;
    std::uint64_t written = 4;
    while (written < pixels && length < period && writer.NextFree() < CodeWriter::kTableSize) {
        code = writer.NextFree();
        writer.Put(code);
        written += ++length;
    }
    while (written < pixels) {
        writer.Put(code);
        written += length;
    }
    writer.Put(CodeWriter::kEnd);
    return writer.Finish();
}

// One pixel of index 0.
Bytes OnePixel() {
    CodeWriter writer;
    writer.Put(CodeWriter::kClear);
    writer.Put(0);
    writer.Put(CodeWriter::kEnd);
    return writer.Finish();
}

// count bytes of zeros: codes 0 only, a valid stream that yields one index per code and ends
// before an image of any real size is full (the rest of the image stays index 0).
Bytes Zeros(std::size_t count) {
    return Bytes(count, 0);
}

// A stream that fails at its first code (a code not yet defined right after the start), padded
// to count bytes so that its data backs a large claim.
Bytes Failing(std::size_t count) {
    Bytes bytes(count, 0);
    bytes[0] = static_cast<std::uint8_t>(CodeWriter::kFirstFree + 1);
    return bytes;
}

// Graphic control packed fields for a disposal method, no transparency.
int Disposal(int method) {
    return method << 2;
}

GifBuilder Screen(int width, int height) {
    GifBuilder gif;
    gif.Header(width, height, kPalette);
    return gif;
}

void Image(GifBuilder& gif, int left, int top, int width, int height, const Bytes& stream,
           bool interlaced = false) {
    gif.ImageDescriptor(left, top, width, height, interlaced);
    gif.ImageData(kMinimumCodeSize, stream);
}

// The start of a width x height image at left, top whose data ends, cut off, inside its first
// sub-block: what arrived is one pixel's codes. The file must end here.
void CutImage(GifBuilder& gif, int left, int top, int width, int height) {
    gif.ImageDescriptor(left, top, width, height);
    const Bytes stream = OnePixel();
    gif.Raw({kMinimumCodeSize, static_cast<std::uint8_t>(stream.size() + 3)}).Raw(stream);
}

// A width x height image of the four colours in diagonal stripes, rows interlaced or not.
void Striped(GifBuilder& gif, int left, int top, int width, int height, bool interlaced) {
    Bytes indices(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            indices[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>((x + y) % 4);
        }
    }
    if (interlaced) {
        indices = vorlin::test::InterlaceRows(indices, width, height);
    }
    Image(gif, left, top, width, height,
          vorlin::test::EncodeLzw(indices, {.minimumCodeSize = kMinimumCodeSize}), interlaced);
}

// ---- the hostile files ----
//
// The two shapes of a logical screen far larger than its file: small images on it, some of
// them cut off (cut-screen, interlaced), and one image that covers it (covered-screen in one
// colour, covered-mixed with two colours in every tile; both-mixed adds an image much larger
// than the screen).

struct HostileFile {
    const char* name;
    const char* what;
    std::function<Bytes()> make;
};

const std::vector<HostileFile>& HostileFiles() {
    static const std::vector<HostileFile> files = {
        {"huge-screen", "65535 x 65535 logical screen, two 1 x 1 images",
         [] {
             GifBuilder gif = Screen(65535, 65535);
             Image(gif, 0, 0, 1, 1, OnePixel());
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"budget-screen", "9400 x 9400 screen, two 1 x 1 images (counted whole: near 512 MiB)",
         [] {
             GifBuilder gif = Screen(9400, 9400);
             Image(gif, 0, 0, 1, 1, OnePixel());
             Image(gif, 1, 1, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"expansion", "two 16000 x 16000 images by maximal LZW expansion (one interlaced)",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = MaximalExpansion(16000ull * 16000);
             Image(gif, 0, 0, 16000, 16000, stream);
             Image(gif, 0, 0, 16000, 16000, stream, true);
             return gif.Trailer().bytes();
         }},
        {"one-huge-image", "one 23000 x 23000 image fills the decoded budget, then 1 x 1",
         [] {
             GifBuilder gif = Screen(100, 100);
             Image(gif, 0, 0, 23000, 23000, MaximalExpansion(23000ull * 23000));
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"both-budgets", "9400 x 9400 screen, 16000 x 16000 images at 0,0 and far outside",
         [] {
             GifBuilder gif = Screen(9400, 9400);
             const Bytes stream = MaximalExpansion(16000ull * 16000);
             Image(gif, 0, 0, 16000, 16000, stream);
             Image(gif, 49535, 49535, 16000, 16000, stream);
             return gif.Trailer().bytes();
         }},
        {"full-frames", "176 full 1000 x 1000 frames restoring the previous picture",
         [] {
             GifBuilder gif = Screen(1000, 1000);
             const Bytes stream = MaximalExpansion(1000ull * 1000);
             for (int i = 0; i < 176; ++i) {
                 gif.GraphicControl(Disposal(3), 0, 0);
                 Image(gif, 0, 0, 1000, 1000, stream);
             }
             return gif.Trailer().bytes();
         }},
        {"tiny-frames", "60000 frames of 1 x 1 on a 100 x 100 screen",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = OnePixel();
             for (int i = 0; i < 60000; ++i) {
                 Image(gif, i % 100, (i / 100) % 100, 1, 1, stream);
             }
             return gif.Trailer().bytes();
         }},
        {"outside", "2500 images of 500 x 500 at 65000,65000, outside a 100 x 100 screen",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = Zeros(30);
             for (int i = 0; i < 2500; ++i) {
                 Image(gif, 65000, 65000, 500, 500, stream);
             }
             return gif.Trailer().bytes();
         }},
        {"backed-claims", "two 65535 x 65535 images whose 450 KiB of data could fill them",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = Zeros(450 << 10);
             Image(gif, 0, 0, 65535, 65535, stream);
             Image(gif, 0, 0, 65535, 65535, stream);
             return gif.Trailer().bytes();
         }},
        {"empty-claims", "1000 images of 65535 x 65535 with 2 bytes of data each",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = Zeros(2);
             for (int i = 0; i < 1000; ++i) {
                 Image(gif, 0, 0, 65535, 65535, stream);
             }
             return gif.Trailer().bytes();
         }},
        {"cut-off-claims", "3000 images of 1000 x 1000 with just enough data to be kept",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = Zeros(92);
             for (int i = 0; i < 3000; ++i) {
                 Image(gif, 0, 0, 1000, 1000, stream);
             }
             return gif.Trailer().bytes();
         }},
        {"failing-claims", "20 images of 23000 x 23000 whose data fails at the first code",
         [] {
             GifBuilder gif = Screen(100, 100);
             const Bytes stream = Failing(48 << 10);
             for (int i = 0; i < 20; ++i) {
                 Image(gif, 0, 0, 23000, 23000, stream);
             }
             Image(gif, 0, 0, 1, 1, OnePixel());
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"cut-screen", "11390 x 12595 screen, one 1 x 1 image cut off in its data",
         [] {
             GifBuilder gif = Screen(11390, 12595);
             CutImage(gif, 0, 0, 1, 1);
             return gif.bytes();
         }},
        {"cut-screen-2", "11390 x 12595 screen, a 1 x 1 image, a 3 x 2 image cut off",
         [] {
             GifBuilder gif = Screen(11390, 12595);
             Image(gif, 0, 0, 1, 1, OnePixel());
             CutImage(gif, 5000, 6000, 3, 2);
             return gif.bytes();
         }},
        {"interlaced", "12352 x 12418 screen, one interlaced 48 x 40 image",
         [] {
             GifBuilder gif = Screen(12352, 12418);
             Striped(gif, 3000, 7000, 48, 40, true);
             return gif.Trailer().bytes();
         }},
        {"interlaced-2", "12352 x 12418 screen, an interlaced 48 x 40 image, a 16 x 16 one",
         [] {
             GifBuilder gif = Screen(12352, 12418);
             Striped(gif, 3000, 7000, 48, 40, true);
             Striped(gif, 9000, 11000, 16, 16, false);
             return gif.Trailer().bytes();
         }},
        {"covered-screen", "12352 x 12418 screen covered by one image of one colour, 1 x 1",
         [] {
             GifBuilder gif = Screen(12352, 12418);
             Image(gif, 0, 0, 12352, 12418, MaximalExpansion(12352ull * 12418));
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"covered-mixed", "12352 x 12418 screen covered by one image, two colours per tile",
         [] {
             GifBuilder gif = Screen(12352, 12418);
             Image(gif, 0, 0, 12352, 12418, PeriodicExpansion(12352ull * 12418, 1000));
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"small-mixed", "5800 x 5800 screen covered by one image, two colours per tile, 1 x 1",
         [] {
             GifBuilder gif = Screen(5800, 5800);
             Image(gif, 0, 0, 5800, 5800, PeriodicExpansion(5800ull * 5800, 997));
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"both-mixed", "13000 x 12900 screen, a 22000 x 22000 image of two colours, 1 x 1",
         [] {
             GifBuilder gif = Screen(13000, 12900);
             Image(gif, 0, 0, 22000, 22000, PeriodicExpansion(22000ull * 22000, 997));
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"one-column", "100 x 8000 screen, a 65535 x 8000 image with one column on it, 1 x 1",
         [] {
             GifBuilder gif = Screen(100, 8000);
             Image(gif, 99, 0, 65535, 8000, MaximalExpansion(65535ull * 8000));
             Image(gif, 0, 0, 1, 1, OnePixel());
             return gif.Trailer().bytes();
         }},
        {"restore-chain", "36000 frames of 64 x 64, each restoring the previous picture",
         [] {
             GifBuilder gif = Screen(64, 64);
             const Bytes stream = Zeros(3);
             for (int i = 0; i < 36000; ++i) {
                 gif.GraphicControl(Disposal(3), 0, 0);
                 Image(gif, 0, 0, 64, 64, stream);
             }
             return gif.Trailer().bytes();
         }},
    };
    return files;
}

// One run: a file played into a rectangle of width x height, and what must happen. Frames too
// large to keep scaled (full-frames at 4000 x 4000, restore-chain at 200 x 200) play streamed.
struct Run {
    const char* file;
    std::int32_t width;
    std::int32_t height;
    bool plays;
    // A whole loop of the view streamed (forced, through the view's painter in C++), frames
    // taken as fast as they come; whether it plays is not judged (a forced mode may not fit).
    bool loop = false;
};

const Run kRuns[] = {
    {"huge-screen", 200, 200, true},
    {"budget-screen", 200, 200, true},
    {"budget-screen", 4000, 4000, true},
    {"budget-screen", 1, 1, true},
    {"budget-screen", 0, 0, true},
    {"expansion", 200, 200, true},
    {"one-huge-image", 200, 200, true},
    {"both-budgets", 200, 200, false},
    {"both-budgets", 4000, 4000, true},
    {"full-frames", 1000, 1000, true},
    {"full-frames", 4000, 4000, true},
    {"full-frames", 1, 1, true},
    {"tiny-frames", 200, 200, true},
    {"tiny-frames", 4000, 4000, true},
    {"outside", 200, 200, true},
    {"backed-claims", 200, 200, false},
    {"empty-claims", 200, 200, false},
    {"cut-off-claims", 200, 200, true},
    {"failing-claims", 200, 200, true},
    {"cut-screen", 320, 240, false},
    {"cut-screen", 1920, 1080, false},
    {"cut-screen-2", 320, 240, true},
    {"cut-screen-2", 1920, 1080, true},
    {"interlaced", 320, 240, false},
    {"interlaced", 1920, 1080, false},
    {"interlaced-2", 320, 240, true},
    {"interlaced-2", 1920, 1080, true},
    // A screen that one image covers costs what that image could paint: past the frame budget of
    // a small rectangle, within that of a larger one.
    {"covered-screen", 320, 240, false},
    {"covered-screen", 1920, 1080, false},
    {"covered-screen", 2000, 1100, true},
    {"covered-mixed", 320, 240, false},
    {"covered-mixed", 1920, 1080, false},
    {"covered-mixed", 2000, 1100, true},
    {"small-mixed", 320, 240, true},
    {"small-mixed", 1920, 1080, true},
    {"both-mixed", 320, 240, false},
    {"both-mixed", 2000, 1100, true},
    {"one-column", 200, 200, true},
    {"restore-chain", 64, 64, true},
    {"restore-chain", 200, 200, true},
    {"restore-chain", 0, 0, true},
    // What one streamed loop may cost: every frame decoded, composed and scaled again.
    {"budget-screen", 200, 200, true, true},
    {"expansion", 200, 200, true, true},
    {"one-huge-image", 200, 200, true, true},
    {"both-budgets", 4000, 4000, true, true},
    {"full-frames", 4000, 4000, true, true},
    {"tiny-frames", 200, 200, true, true},
    {"outside", 200, 200, true, true},
    {"cut-off-claims", 200, 200, true, true},
    {"failing-claims", 200, 200, true, true},
    {"restore-chain", 200, 200, true, true},
    {"cut-screen-2", 1920, 1080, true, true},
    {"interlaced-2", 1920, 1080, true, true},
    {"covered-screen", 2000, 1100, true, true},
    {"covered-mixed", 2000, 1100, true, true},
    {"small-mixed", 1920, 1080, true, true},
    {"one-column", 200, 200, true, true},
};

// ---- the child: one OpenVorlin ----

// Where the child is, for the report when its deadline passes.
const char* volatile childStep = "starting";

void OnDeadline(int) {
    const char* step = childStep;
    const char prefix[] = "FAILED: the child hung while ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, step, std::strlen(step));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(4);
}

// A kB field of /proc/self/status, or -1.
std::int64_t StatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    std::int64_t value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct FirstFrame {
    std::mutex mutex;
    std::condition_variable drawn;
    int ends = 0;
};

void EndDraw(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    auto* frame = static_cast<FirstFrame*>(user);
    const std::lock_guard<std::mutex> lock(frame->mutex);
    ++frame->ends;
    frame->drawn.notify_all();
}

// The child's deadline and address space, before anything is measured.
void LimitChild() {
    signal(SIGALRM, OnDeadline);
    alarm(kChildDeadlineSeconds);
    const rlimit space{kChildAddressSpace, kChildAddressSpace};
    setrlimit(RLIMIT_AS, &space);
}

// Prints "played peak-KiB cpu-seconds wall-milliseconds" for the parent; the exit status of the
// child. The wall time is that of the opening call alone.
int Report(bool played, std::int64_t residentBefore, double cpu, double wallMs) {
    const std::int64_t peak = StatusKiB("VmHWM");
    if (residentBefore < 0 || peak < 0) {
        std::fprintf(stderr, "FAILED: cannot read /proc/self/status\n");
        return 1;
    }
    std::printf("%d %lld %.3f %.1f\n", played ? 1 : 0,
                static_cast<long long>(peak - residentBefore), cpu, wallMs);
    return 0;
}

// Prints "played peak-KiB cpu-seconds" on standard output; exit status 0 when it got that far.
int Measure(const char* library, const char* path, std::int32_t width, std::int32_t height) {
    LimitChild();

    childStep = "loading the library";
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "FAILED: dlopen(%s): %s\n", library, dlerror());
        return 1;
    }
    using OpenFunction = bool (*)(VorlinSurface*, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t, const char*);
    using CloseFunction = void (*)();
    const auto open = reinterpret_cast<OpenFunction>(dlsym(handle, "OpenVorlin"));
    const auto close = reinterpret_cast<CloseFunction>(dlsym(handle, "CloseVorlin"));
    if (open == nullptr || close == nullptr) {
        std::fprintf(stderr, "FAILED: %s lacks OpenVorlin or CloseVorlin\n", library);
        return 1;
    }

    // The host's own area, touched before the measurement starts.
    constexpr std::int32_t kSurfaceWidth = 320;
    constexpr std::int32_t kSurfaceHeight = 240;
    std::vector<std::uint8_t> pixels(std::size_t{kSurfaceWidth} * kSurfaceHeight * 4, 0x5A);
    FirstFrame frame;
    VorlinSurface surface{};
    surface.pixels = pixels.data();
    surface.width = kSurfaceWidth;
    surface.height = kSurfaceHeight;
    surface.stride = kSurfaceWidth * 4;
    surface.format = VORLIN_FORMAT_BGRX32;
    surface.user = &frame;
    surface.end_draw = EndDraw;

    const std::int64_t residentBefore = StatusKiB("VmRSS");
    const double cpuBefore = CpuSeconds();
    childStep = "in OpenVorlin";
    const auto start = std::chrono::steady_clock::now();
    const bool played = open(&surface, 0, 0, width, height, path);
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (played) {
        childStep = "waiting for the first frame";
        std::unique_lock<std::mutex> lock(frame.mutex);
        frame.drawn.wait(lock, [&] { return frame.ends > 0; });
    }
    const double cpu = CpuSeconds() - cpuBefore;
    childStep = "in CloseVorlin";
    close();
    return Report(played, residentBefore, cpu, wallMs);
}

// Prints "played peak-KiB cpu-seconds" for one whole loop of the view's painter, streamed.
int MeasureLoop(const char* path, std::int32_t width, std::int32_t height) {
    LimitChild();
    vesk::TPlaySettings settings;
    settings.Mode = vesk::TPlayMode::Streamed;
    vesk::SetPlaySettings(settings);
    vesk::TBitmap canvas;
    canvas.SetSize(std::min(width, 320), std::min(height, 240));

    const std::int64_t residentBefore = StatusKiB("VmRSS");
    const double cpuBefore = CpuSeconds();
    bool played = false;
    double wallMs = 0;
    {
        childStep = "opening the streamed view";
        vesk::playback::ProgressivePainter painter;
        const auto start = std::chrono::steady_clock::now();
        played = painter.Open(path, width, height, &canvas.Canvas());
        wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
        childStep = "playing one loop";
        for (std::uint32_t i = 0; played && painter.WaitForFrame(i); ++i) {
            painter.Draw(i, 0, 0);
        }
        childStep = "closing the streamed view";
    }
    const double cpu = CpuSeconds() - cpuBefore;
    return Report(played, residentBefore, cpu, wallMs);
}

// ---- the parent: every run in a child, and the table ----

struct Result {
    bool finished = false;  // the child printed its line and exited with 0
    bool played = false;
    std::int64_t peakKiB = 0;
    double cpuSeconds = 0;
    double wallMs = 0;    // of the opening call
    std::string trouble;  // how the child ended otherwise
};

Result RunChild(const char* library, const std::string& path, const Run& run) {
    Result result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        result.trouble = "no pipe";
        return result;
    }
    const std::string width = std::to_string(run.width);
    const std::string height = std::to_string(run.height);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl("/proc/self/exe", "budget_check", run.loop ? "--measure-loop" : "--measure", library,
              path.c_str(), width.c_str(), height.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        result.trouble = "could not start";
        return result;
    }
    if (WIFSIGNALED(status)) {
        result.trouble = std::string("killed by signal ") + strsignal(WTERMSIG(status));
        return result;
    }
    int played = 0;
    long long peak = 0;
    double cpu = 0;
    double wall = 0;
    if (WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%d %lld %lf %lf", &played, &peak, &cpu, &wall) != 4) {
        result.trouble = "exit status " + std::to_string(WEXITSTATUS(status));
        return result;
    }
    result.finished = true;
    result.played = played != 0;
    result.peakKiB = peak;
    result.cpuSeconds = cpu;
    result.wallMs = wall;
    return result;
}

int Check(const char* library, const std::string& directory) {
    int failures = 0;  // files too large, and runs with any fault
    for (const HostileFile& file : HostileFiles()) {
        const Bytes bytes = file.make();
        const std::string path = directory + "/" + file.name + ".gif";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        const bool written =
            out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "FAILED: cannot write %s\n", path.c_str());
            return 1;
        }
        if (bytes.size() > kMaxFileBytes) {
            std::fprintf(stderr, "FAILED: %s has %zu bytes, want at most %zu\n", file.name,
                         bytes.size(), kMaxFileBytes);
            ++failures;
        }
    }

    std::printf(
        "Bounds per OpenVorlin of a file of at most %zu KiB: peak memory %lld MiB and CPU until "
        "the first frame and per streamed loop %.0f s; %lld MiB and %.0f s into a rectangle of at "
        "most %dx%d pixels\n\n",
        kMaxFileBytes >> 10, static_cast<long long>(kPeakBoundKiB >> 10), kCpuBoundSeconds,
        static_cast<long long>(kSmallPeakBoundKiB >> 10), kSmallCpuBoundSeconds, kSmallWidth,
        kSmallHeight);
    std::printf("%-15s %-11s %-8s %10s %8s %8s  %s\n", "file", "rectangle", "outcome", "peak MiB",
                "CPU s", "open ms", "what the file is");
    double worstCpu = 0;
    std::int64_t worstPeak = 0;
    std::int64_t worstSmallPeak = 0;
    for (const Run& run : kRuns) {
        const auto file =
            std::find_if(HostileFiles().begin(), HostileFiles().end(),
                         [&](const HostileFile& f) { return std::strcmp(f.name, run.file) == 0; });
        const std::string path = directory + "/" + run.file + ".gif";
        const std::string rectangle = std::to_string(run.width) + "x" + std::to_string(run.height) +
                                      (run.loop ? " loop" : "");
        const Result result = RunChild(library, path, run);
        if (!result.finished) {
            std::printf("%-15s %-11s %-8s %10s %8s %8s  %s\n", run.file, rectangle.c_str(),
                        "FAILED", "-", "-", "-", file->what);
            std::fprintf(stderr, "FAILED: %s at %s: %s\n", run.file, rectangle.c_str(),
                         result.trouble.c_str());
            ++failures;
            continue;
        }
        const int failuresBefore = failures;
        std::printf("%-15s %-11s %-8s %10.1f %8.2f %8.1f  %s\n", run.file, rectangle.c_str(),
                    result.played ? (run.loop ? "streamed" : "played") : "refused",
                    result.peakKiB / 1024.0, result.cpuSeconds, result.wallMs, file->what);
        worstCpu = std::max(worstCpu, result.cpuSeconds);
        if (!run.loop && result.played != run.plays) {
            std::fprintf(stderr, "FAILED: %s at %s: have %s, want %s\n", run.file,
                         rectangle.c_str(), result.played ? "played" : "refused",
                         run.plays ? "played" : "refused");
            ++failures;
        }
        const bool small =
            std::int64_t{run.width} * run.height <= std::int64_t{kSmallWidth} * kSmallHeight;
        const std::int64_t peakBound = small ? kSmallPeakBoundKiB : kPeakBoundKiB;
        (small ? worstSmallPeak : worstPeak) =
            std::max(small ? worstSmallPeak : worstPeak, result.peakKiB);
        if (result.peakKiB > peakBound) {
            std::fprintf(stderr, "FAILED: %s at %s: have peak %.1f MiB, want at most %lld MiB\n",
                         run.file, rectangle.c_str(), result.peakKiB / 1024.0,
                         static_cast<long long>(peakBound >> 10));
            ++failures;
        }
        const double cpuBound = small ? kSmallCpuBoundSeconds : kCpuBoundSeconds;
        if (result.cpuSeconds > cpuBound) {
            std::fprintf(stderr, "FAILED: %s at %s: have %.2f s of CPU, want at most %.0f s\n",
                         run.file, rectangle.c_str(), result.cpuSeconds, cpuBound);
            ++failures;
        }
        if (failures != failuresBefore) {
            failures = failuresBefore + 1;
        }
    }
    std::printf(
        "\nworst: peak %.1f MiB into small rectangles, %.1f MiB into larger ones; CPU %.2f s\n",
        worstSmallPeak / 1024.0, worstPeak / 1024.0, worstCpu);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
        return Measure(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (argc == 6 && std::strcmp(argv[1], "--measure-loop") == 0) {
        return MeasureLoop(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY WORK-DIRECTORY\n", argv[0]);
        return 2;
    }
    return Check(argv[1], argv[2]);
}
