// Plays for a long time in one process and checks that nothing grows: a long full-frame file in
// the streamed mode (composed again on every loop) and a short file with its frames stored, each
// through a painter and an engine of its own, drawing into bitmaps.
//
// Beside them, 12 views of the host API play, replaced, sought, moved and resized at random
// (OtherViews).
//
// Checked at two points, each the moment the streamed file starts a loop: after the second loop
// of both files, and the first such moment after the run time is over.
// - The live heap (every operator new this program's code and the library make, counted here)
//   differs by less than 1 MiB between the two.
// - The CPU time per loop of the streamed file (the whole process: both files play) over the
//   last quarter of the run is less than 10 % above the early loops' (the cheapest loop of each
//   counts, from the second loop on: other programs only add to a loop's time, and one loop
//   alone varies by a tenth or more from the next on any machine).
// - With --lateness: no frame of either file shows more than 25 ms after it was due, outside
//   its first loop. Meant for long runs on a quiet machine; a loaded one shows its own stalls.
//
// usage: vorlin_soak [--lateness] SECONDS WORK-DIRECTORY
// Prints the figures; exit status 1 when a check fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "support/GifEncoder.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Playback.h"
#include "vesk/Graphics/Source/Threads.h"
#include "vorlin.h"

// ---- live heap: every allocation through operator new, with its size in a header ----

namespace {

std::atomic<std::int64_t> liveBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
}

void Free(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    // Through an integer: the compiler, seeing the pointer come from a container's allocation,
    // would take the header before it for a read outside that allocation.
    char* block = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(pointer) - kHeader);
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    liveBytes.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* pointer = Allocate(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* pointer) noexcept {
    Free(pointer);
}
void operator delete[](void* pointer) noexcept {
    Free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    Free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    Free(pointer);
}

namespace {

using vorlin::test::Bytes;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Rgb;
using Clock = std::chrono::steady_clock;

// CPU time of the whole process, all threads, in seconds.
double ProcessCpuSeconds() {
#if defined(_WIN32)
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

double Seconds(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A file of frames that each cover the whole screen with a pattern of their own, so that every
// frame decodes its full area (the streamed mode composes all of them again on every loop).
Bytes FullFrameFile(int width, int height, int frames, int delayCentiseconds) {
    GifFile file;
    file.width = width;
    file.height = height;
    for (int c = 0; c < 256; ++c) {
        file.globalPalette.push_back(Rgb{static_cast<std::uint8_t>(c),
                                         static_cast<std::uint8_t>(c * 7),
                                         static_cast<std::uint8_t>(255 - c)});
    }
    file.netscapeLoop = true;
    for (int f = 0; f < frames; ++f) {
        GifFrame frame;
        frame.width = width;
        frame.height = height;
        frame.delayCentiseconds = delayCentiseconds;
        frame.indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        std::uint32_t state = 977u * static_cast<std::uint32_t>(f + 1);
        for (std::size_t i = 0; i < frame.indices.size(); ++i) {
            // Runs of a few pixels: real images compress somewhat, noise would not.
            if (i % 4 == 0) {
                state = state * 1103515245u + 12345u;
            }
            frame.indices[i] = static_cast<std::uint8_t>((state >> 16) + i / 64);
        }
        file.frames.push_back(std::move(frame));
    }
    return vorlin::test::EncodeGif(file);
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// What one playing file's draws tell: loop starts (with the process CPU time then) and how late
// each frame came against the schedule its delays make.
struct LoopMark {
    double wall = 0;
    double cpu = 0;
    std::int64_t live = 0;
};

// Forwards everything to the painter that plays the file, and watches the draws.
class WatchingPainter final : public vesk::AnimatedImageSetPainter {
  public:
    // Room for the loop records of the whole run is made here, so that the program's own
    // records do not add to the live heap that the checkpoints compare.
    WatchingPainter(vesk::playback::ProgressivePainter& inner, std::size_t loops) : inner_(inner) {
        loops_.reserve(loops);
    }

    std::int32_t Count() override { return inner_.Count(); }
    std::int32_t Delay(std::uint32_t index) override { return inner_.Delay(index); }
    void Dispose(std::uint32_t index) override { inner_.Dispose(index); }
    std::int32_t Disposal(std::uint32_t index) override { return inner_.Disposal(index); }
    vesk::TColor BackgroundColor() override { return inner_.BackgroundColor(); }
    bool WaitForFrame(std::uint32_t index) override { return inner_.WaitForFrame(index); }
    void Shown(std::uint32_t index) override { inner_.Shown(index); }
    void Interrupt() override { inner_.Interrupt(); }
    void Resume() override { inner_.Resume(); }

    void Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) override {
        const double now = Seconds(Clock::now());
        {
            vesk::platform::LockGuard guard(lock_);
            if (index == 0) {
                loops_.push_back(LoopMark{now, ProcessCpuSeconds(), liveBytes.load()});
            }
            // The engine's schedule: each frame its delay after the one before was due; a frame
            // shown late starts the schedule again from itself.
            if (drawn_ > 0) {
                const double late = now - due_;
                if (loops_.size() > 1 && late > worstLate_) {
                    worstLate_ = late;
                }
                if (late > 0.025) {
                    due_ = now;
                }
            } else {
                due_ = now;
            }
            ++drawn_;
        }
        inner_.Draw(index, dx, dy);
        vesk::platform::LockGuard guard(lock_);
        due_ += static_cast<double>(std::max(inner_.Delay(index), 0)) / 1000.0;
    }

    std::vector<LoopMark> Loops() {
        vesk::platform::LockGuard guard(lock_);
        return loops_;
    }
    std::size_t LoopCount() {
        vesk::platform::LockGuard guard(lock_);
        return loops_.size();
    }
    double WorstLate() {
        vesk::platform::LockGuard guard(lock_);
        return worstLate_;
    }

  private:
    vesk::playback::ProgressivePainter& inner_;
    vesk::platform::Lock lock_;
    std::vector<LoopMark> loops_;
    std::uint64_t drawn_ = 0;
    double due_ = 0;
    double worstLate_ = 0;
};

// One file playing into a bitmap of its own.
struct PlayingFile {
    const char* name = "";
    vesk::TBitmap surface;
    vesk::playback::ProgressivePainter painter;
    std::unique_ptr<WatchingPainter> watching;
    vesk::AnimationPlayer engine;

    bool Start(const std::string& path, vesk::TPlayMode mode, std::int32_t width,
               std::int32_t height, std::size_t loops) {
        surface.SetSize(width, height);
        vesk::TPlaySettings settings;
        settings.Mode = mode;
        vesk::SetPlaySettings(settings);
        const bool opened = painter.Open(path.c_str(), width, height, &surface.Canvas());
        vesk::SetPlaySettings(vesk::TPlaySettings{});
        if (!opened || painter.Mode() != mode) {
            std::fprintf(stderr, "FAILED: %s does not play in the mode asked for\n", name);
            return false;
        }
        watching = std::make_unique<WatchingPainter>(painter, loops);
        engine.SetLooping(true);
        engine.Open(watching.get());
        if (!engine.Play(nullptr, nullptr)) {
            std::fprintf(stderr, "FAILED: %s: no playback thread\n", name);
            return false;
        }
        return true;
    }

    void Stop() {
        engine.Close();
        painter.StopComposing();
    }
};

// 12 views of the host API, always playing, that open and close at random (each closed one
// replaced at once) while the two files play, from a small file's bytes in memory, at random
// places of one surface and shapes of one area (kSizes), paused and resumed, sought, moved and
// resized now and then. Called about ten times a second; at a checkpoint every such view is
// closed. The choices come from a fixed seed, so every run makes the same ones.
class OtherViews {
  public:
    void SetFile(Bytes bytes) { gif_ = std::move(bytes); }

    void Step(bool closeAll) {
        if (closeAll) {
            for (VorlinView* view : views_) {
                Check(vorlin_view_close(view), "vorlin_view_close");
            }
            views_.clear();
            return;
        }
        // Always 12 views, so that every loop plays beside as many (the CPU per loop is compared
        // across the run): a view that closes is replaced by a new one at once.
        Scatter();
        // About one call in four steps: a view replaced, paused, resumed, sought or moved.
        const std::uint32_t choice = Next() % 20;
        if (choice >= 5 || views_.empty()) {
            return;
        }
        if (choice == 0) {
            const std::size_t k = Next() % views_.size();
            Check(vorlin_view_close(views_[k]), "vorlin_view_close");
            views_.erase(views_.begin() + static_cast<std::ptrdiff_t>(k));
            Open();
        } else {
            VorlinView* view = views_[Next() % views_.size()];
            switch (choice - 1) {
                case 0:
                    // Paused and resumed at once: the view keeps playing, as all of them do.
                    Check(vorlin_view_pause(view), "vorlin_view_pause");
                    Check(vorlin_view_resume(view), "vorlin_view_resume");
                    break;
                case 1:
                    Check(vorlin_view_seek(view, static_cast<std::int32_t>(Next() % 10)),
                          "vorlin_view_seek");
                    break;
                case 2:
                    // Moved at its size.
                    Check(vorlin_view_set_area(view, static_cast<std::int32_t>(Next() % 400),
                                               static_cast<std::int32_t>(Next() % 300), 0, 0),
                          "vorlin_view_set_area");
                    break;
                default: {
                    // Resized: its frames are composed again.
                    const Size size = kSizes[Next() % std::size(kSizes)];
                    Check(vorlin_view_set_area(view, static_cast<std::int32_t>(Next() % 400),
                                               static_cast<std::int32_t>(Next() % 300), size.width,
                                               size.height),
                          "vorlin_view_set_area");
                    break;
                }
            }
        }
    }

    // Opens the views one by one at random moments, so that they are due at moments of their own
    // from the start, as the calls on them make them later: views due together cost less (one
    // wake-up draws several), and the CPU per loop is compared across the run.
    void Scatter() {
        while (views_.size() < kViews && Open()) {
            vesk::platform::Signal(false).Wait(Next() % 50);
        }
    }

    int Failures() const { return failures_; }

  private:
    static constexpr std::size_t kViews = 12;
    // The sizes views open and are resized at: shapes of every kind, all of one area (that of the
    // file's 96 x 64 screen, which a height of 0 keeps), so that the views together draw as many
    // pixels in every loop. Sizes drawn at random from a wide range made the CPU per loop wander
    // by a third over minutes, with the views' total area, and a short run's check fail by chance.
    struct Size {
        std::int32_t width, height;
    };
    static constexpr Size kSizes[] = {{96, 0},   {96, 64},  {64, 96}, {128, 48},
                                      {48, 128}, {192, 32}, {32, 192}};

    bool Open() {
        VorlinViewConfig config{};
        config.struct_size = sizeof config;
        config.surface = &surface_;
        config.left = static_cast<std::int32_t>(Next() % 400);
        config.top = static_cast<std::int32_t>(Next() % 300);
        const Size size = kSizes[Next() % std::size(kSizes)];
        config.width = size.width;
        config.height = size.height;
        config.data = gif_.data();
        config.size = gif_.size();
        config.flags = Next() % 2 == 0 ? VORLIN_SOURCE_BORROW : 0;
        // Every view plays all the time (none paused, none finishing), so that every loop plays
        // beside as many.
        VorlinView* view = nullptr;
        if (!Check(vorlin_view_open(&config, &view), "vorlin_view_open")) {
            return false;
        }
        views_.push_back(view);
        return true;
    }

    bool Check(std::int32_t status, const char* what) {
        if (status != VORLIN_OK) {
            std::fprintf(stderr, "FAILED: %s: %s\n", what, vorlin_status_text(status));
            ++failures_;
            return false;
        }
        return true;
    }
    std::uint32_t Next() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }

    Bytes gif_;
    std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(640 * 480 * 4);
    VorlinSurface surface_{pixels_.data(),       640,     480,     640 * 4,
                           VORLIN_FORMAT_BGRX32, nullptr, nullptr, nullptr};
    std::vector<VorlinView*> views_;
    std::uint32_t seed_ = 20261224;
    int failures_ = 0;
};

OtherViews* otherViews = nullptr;

void StepOtherViews(bool closeAll) {
    otherViews->Step(closeAll);
}

}  // namespace

int main(int argc, char** argv) {
    bool lateness = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--lateness") == 0) {
        lateness = true;
        first = 2;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: vorlin_soak [--lateness] SECONDS WORK-DIRECTORY\n");
        return 2;
    }
    const double runSeconds = std::atof(argv[first]);
    const std::string directory = argv[first + 1];

    // 640 x 480, 50 frames of 40 ms: a loop of 2 s, shown at 320 x 240. The stored file is
    // small and quick: 10 frames of 50 ms.
    const std::string streamedPath = directory + "/soak-streamed.gif";
    const std::string storedPath = directory + "/soak-stored.gif";
    if (!WriteFile(streamedPath, FullFrameFile(640, 480, 50, 4)) ||
        !WriteFile(storedPath, FullFrameFile(96, 64, 10, 5))) {
        std::fprintf(stderr, "FAILED: cannot write the files into %s\n", directory.c_str());
        return 2;
    }

    int status = 0;
    OtherViews views;
    views.SetFile(FullFrameFile(96, 64, 10, 10));
    otherViews = &views;
    views.Scatter();
    {
        auto streamed = std::make_unique<PlayingFile>();
        auto stored = std::make_unique<PlayingFile>();
        streamed->name = "the streamed file";
        stored->name = "the stored file";
        // Loops of 2 s and 0.5 s: room for twice as many as the run time holds.
        const auto room = static_cast<std::size_t>(runSeconds) + 64;
        if (!streamed->Start(streamedPath, vesk::TPlayMode::Streamed, 320, 240, room) ||
            !stored->Start(storedPath, vesk::TPlayMode::Stored, 200, 130, 4 * room)) {
            return 1;
        }
        const Clock::time_point start = Clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        // The live heap is taken where the streamed file starts a loop (draws its frame 0), so
        // that its working set is in the same state each time, with every other view closed.
        // Checkpoint 1: the first such moment after both files have played their second loops;
        // the end: the first after the run time is over.
        // The loops during which the random views were closed for a checkpoint, or opened again
        // after it, cost less than the others, and count in neither CPU figure.
        std::vector<std::size_t> quietLoops;
        const auto checkpoint = [&] {
            StepOtherViews(true);
            const std::size_t next = streamed->watching->LoopCount();
            // The loop under way, and the next one, at whose start the views open again one by
            // one.
            if (next > 0) {
                quietLoops.push_back(next - 1);
            }
            quietLoops.push_back(next);
            while (streamed->watching->LoopCount() <= next) {
                vesk::platform::Signal(false).Wait(10);
            }
            return streamed->watching->Loops()[next].live;
        };
        std::int64_t liveAfterSecondLoop = -1;
        for (;;) {
            StepOtherViews(false);
            if (liveAfterSecondLoop < 0 && stored->watching->LoopCount() >= 3 &&
                streamed->watching->LoopCount() >= 3) {
                liveAfterSecondLoop = checkpoint();
            } else if (liveAfterSecondLoop >= 0 && elapsed() >= runSeconds) {
                break;
            }
            vesk::platform::Signal(false).Wait(100);
        }
        const std::int64_t liveAtEnd = checkpoint();
        const std::vector<LoopMark> storedMarks = stored->watching->Loops();
        const std::vector<LoopMark> loops = streamed->watching->Loops();
        const double streamedLate = streamed->watching->WorstLate();
        const double storedLate = stored->watching->WorstLate();
        streamed->Stop();
        stored->Stop();

        // CPU per streamed loop: the second (from its second frame 0 to its third), the least of
        // the early loops (the second and those that started in the first quarter of the run),
        // and over the loops that started in the last quarter their mean and their least. The
        // check compares the two leasts: other programs on the machine only ever add to a loop's
        // CPU time (sharing its caches and cores), while a loop that costs more by itself makes
        // every loop after it cost more.
        if (loops.size() < 4) {
            std::fprintf(stderr, "FAILED: the streamed file played %zu loops only\n",
                         loops.size() > 0 ? loops.size() - 1 : 0);
            return 1;
        }
        const auto loopCpu = [&](std::size_t k) { return loops[k + 1].cpu - loops[k].cpu; };
        const double second = loopCpu(1);
        const double lastQuarterFrom = loops.back().wall - (loops.back().wall - loops[0].wall) / 4;
        const double firstQuarterTo = loops[0].wall + (loops.back().wall - loops[0].wall) / 4;
        const auto quiet = [&](std::size_t k) {
            return std::find(quietLoops.begin(), quietLoops.end(), k) != quietLoops.end();
        };
        double early = second;
        for (std::size_t k = 2; k + 1 < loops.size() && loops[k].wall < firstQuarterTo; ++k) {
            if (!quiet(k)) {
                early = std::min(early, loopCpu(k));
            }
        }
        std::size_t from = loops.size() - 2;
        while (from > 2 && loops[from - 1].wall >= lastQuarterFrom) {
            --from;
        }
        const double lastQuarter =
            (loops.back().cpu - loops[from].cpu) / static_cast<double>(loops.size() - 1 - from);
        double cheapest = -1;
        for (std::size_t k = from; k + 1 < loops.size(); ++k) {
            if (!quiet(k) && (cheapest < 0 || loopCpu(k) < cheapest)) {
                cheapest = loopCpu(k);
            }
        }
        if (cheapest < 0) {
            cheapest = loopCpu(from);
        }
        const double cpuChange = early > 0 ? (cheapest - early) / early : 0;
        if (std::getenv("VORLIN_SOAK_LOOPS") != nullptr) {
            for (std::size_t k = 0; k + 1 < loops.size(); ++k) {
                std::printf("loop %zu: %.1f ms\n", k + 1, loopCpu(k) * 1e3);
            }
        }
        const double liveChange =
            static_cast<double>(liveAtEnd - liveAfterSecondLoop) / (1024.0 * 1024.0);
        std::printf(
            "ran %.0f s; streamed: %zu loops, stored: %zu loops\n"
            "live heap after the second loops %.2f MiB, at the end %.2f MiB "
            "(%+.3f MiB)\n"
            "CPU per streamed loop: second %.1f ms, least of the early loops %.1f ms; last quarter "
            "(%zu loops) mean %.1f ms, least %.1f ms (%+.1f %%)\n"
            "latest frame outside the first loop: streamed %.1f ms, stored %.1f ms\n",
            elapsed(), loops.size() - 1, storedMarks.size() - 1,
            static_cast<double>(liveAfterSecondLoop) / (1024.0 * 1024.0),
            static_cast<double>(liveAtEnd) / (1024.0 * 1024.0), liveChange, second * 1e3,
            early * 1e3, loops.size() - 1 - from, lastQuarter * 1e3, cheapest * 1e3,
            cpuChange * 100, streamedLate * 1e3, storedLate * 1e3);
        if (!(liveChange < 1.0 && liveChange > -1.0)) {
            std::fprintf(stderr, "FAILED: the live heap changed by 1 MiB or more\n");
            status = 1;
        }
        // Only growth counts: a loaded machine makes the second loop cost more at times too.
        if (!(cpuChange < 0.10)) {
            std::fprintf(stderr, "FAILED: CPU per loop grew by 10 %% or more\n");
            status = 1;
        }
        if (lateness && (streamedLate > 0.025 || storedLate > 0.025)) {
            std::fprintf(stderr, "FAILED: a frame showed more than 25 ms late\n");
            status = 1;
        }
        if (views.Failures() != 0) {
            status = 1;
        }
    }
    std::remove(streamedPath.c_str());
    std::remove(storedPath.c_str());
    return status;
}
