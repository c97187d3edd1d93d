// The library when the machine fails it: every allocation, pixel allocation, thread start and
// file operation that a load, a scale or a view makes is failed in turn, the n-th for n = 1, 2,
// ... until a run reaches no n-th call. Each run must succeed or refuse cleanly, leave no
// allocation behind, draw nothing once its view is closed, and leave the library able to play
// the next file. A file that shrinks while a view still reads it must play what it has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "faults/Injection.h"
#include "support/GifEncoder.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vorlin.h"

namespace {

using vorlin::faults::Point;
using vorlin::test::Bytes;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Rgb;
using Clock = std::chrono::steady_clock;

// Frame k shows colour k of this table at its top-left pixel.
const std::vector<Rgb> kPalette = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                   {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};

GifFrame Frame(int left, int top, int width, int height, std::uint8_t corner) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < width * height; ++i) {
        frame.indices.push_back(static_cast<std::uint8_t>(i == 0 ? corner : 3 + i % 5));
    }
    frame.delayCentiseconds = 1;
    return frame;
}

// Three frames on an 8 x 6 screen that reach the reader's and compositor's main paths: a whole
// first frame, a partial one with transparent pixels that restores what was under it, and an
// interlaced one with a local colour table that restores the background.
Bytes TinyAnimation() {
    GifFile file;
    file.width = 8;
    file.height = 6;
    file.globalPalette = kPalette;
    file.backgroundIndex = 7;
    file.netscapeLoop = true;
    file.frames.push_back(Frame(0, 0, 8, 6, 0));
    GifFrame second = Frame(0, 0, 6, 4, 1);
    second.transparentIndex = 4;
    second.disposal = 3;
    file.frames.push_back(second);
    GifFrame third = Frame(0, 0, 8, 6, 2);
    third.interlaced = true;
    third.palette = kPalette;
    third.disposal = 2;
    file.frames.push_back(third);
    return vorlin::test::EncodeGif(file);
}

// ---- a view's surface, watched from its callbacks ----

constexpr std::int32_t kViewWidth = 12;
constexpr std::int32_t kViewHeight = 9;

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t pixels[kViewWidth * kViewHeight] = {};
    int lastFrame = -1;
    int loopsStarted = 0;  // frame 0 shown after another frame
    unsigned seen = 0;     // bit k: frame k was shown
    bool closed = true;
    int drawsWhileClosed = 0;
};
Watch watch;

void BeginDraw(void*) {
    std::lock_guard<std::mutex> guard(watch.mutex);
    if (watch.closed) {
        ++watch.drawsWhileClosed;
    }
}

void EndDraw(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    std::lock_guard<std::mutex> guard(watch.mutex);
    if (watch.closed) {
        ++watch.drawsWhileClosed;
    }
    // BGRX: the frame is the palette entry at the top-left pixel.
    const std::uint32_t pixel = watch.pixels[0];
    int frame = -1;
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t expected = 0xFF000000u | (std::uint32_t{kPalette[k].red} << 16) |
                                       (std::uint32_t{kPalette[k].green} << 8) | kPalette[k].blue;
        if (pixel == expected) {
            frame = k;
        }
    }
    if (frame == 0 && watch.lastFrame > 0) {
        ++watch.loopsStarted;
    }
    if (frame >= 0) {
        watch.lastFrame = frame;
        watch.seen |= 1u << frame;
    }
    watch.changed.notify_all();
}

VorlinSurface surface = {watch.pixels,         kViewWidth, kViewHeight, 4 * kViewWidth,
                         VORLIN_FORMAT_BGRX32, nullptr,    BeginDraw,   EndDraw};

// Partial: fewer frames than the file has, as from a damaged file.
enum class Outcome { Played, Refused, Stopped, Partial };

std::ostream& operator<<(std::ostream& stream, Outcome outcome) {
    const char* const names[] = {"played", "refused", "stopped", "partly played"};
    return stream << names[static_cast<int>(outcome)];
}

// OpenVorlin on path; when it plays, waits until two loops have been shown (at most timeout) and
// closes the view. Stopped: it opened, but did not show two loops in that time.
Outcome PlayView(const std::string& path, std::chrono::milliseconds timeout) {
    {
        std::lock_guard<std::mutex> guard(watch.mutex);
        watch.closed = false;
        watch.lastFrame = -1;
        watch.loopsStarted = 0;
        watch.seen = 0;
    }
    if (!OpenVorlin(&surface, 0, 0, kViewWidth, kViewHeight, path.c_str())) {
        std::lock_guard<std::mutex> guard(watch.mutex);
        watch.closed = true;
        return Outcome::Refused;
    }
    bool looped = false;
    {
        std::unique_lock<std::mutex> guard(watch.mutex);
        looped = watch.changed.wait_until(guard, Clock::now() + timeout,
                                          [] { return watch.loopsStarted >= 2; });
    }
    CloseVorlin();
    std::lock_guard<std::mutex> guard(watch.mutex);
    watch.closed = true;
    return looped ? Outcome::Played : Outcome::Stopped;
}

// A file that is no GIF: OpenVorlin refuses it after releasing the frames the view closed last
// kept, so that the live allocations can be compared.
std::string notGif;
void ReleaseClosedView() {
    EXPECT_FALSE(OpenVorlin(&surface, 0, 0, kViewWidth, kViewHeight, notGif.c_str()));
}

// ---- the runs, each made with failures armed ----

struct FaultRun {
    const char* name;
    // Made before the failures are armed; the state the run works on.
    std::function<void()> prepare;
    std::function<Outcome()> run;
};

std::string tinyPath;
Bytes tinyBytes;
std::unique_ptr<vesk::TAnimatedImageSet> loaded;

// A set is whole: its frames have the sizes of their bitmaps' pixels.
void ExpectConsistent(const vesk::TAnimatedImageSet& set) {
    for (std::int32_t k = 0; k < set.Count(); ++k) {
        const vesk::TBitmap& bitmap = set.Image(static_cast<std::uint32_t>(k)).Bitmap();
        EXPECT_TRUE(bitmap.Empty() || bitmap.Bits() != nullptr);
    }
}

Outcome Load(bool fromMemory) {
    vesk::TAnimatedImageSet set;
    const bool ok = fromMemory ? vesk::LoadGif(tinyBytes.data(), tinyBytes.size(), set)
                               : vesk::LoadGif(tinyPath.c_str(), set);
    if (!ok) {
        EXPECT_EQ(set.Count(), 0);
        return Outcome::Refused;
    }
    // A failure on the way may end the frames early, as a damaged file would.
    EXPECT_GE(set.Count(), 1);
    EXPECT_LE(set.Count(), 3);
    EXPECT_EQ(set.Width, 8);
    ExpectConsistent(set);
    return set.Count() == 3 ? Outcome::Played : Outcome::Partial;
}

Outcome ScaleLoaded() {
    try {
        vesk::Scale(*loaded, 13, 7);
    } catch (const std::bad_alloc&) {
        ExpectConsistent(*loaded);
        return Outcome::Refused;
    }
    EXPECT_EQ(loaded->Width, 13);
    ExpectConsistent(*loaded);
    return Outcome::Played;
}

// A view that fails on the way may stop (a streamed view whose later loop runs out of memory
// keeps showing its frame); this long is given to show two loops of 30 ms. A view that needs
// longer only counts as stopped: what is checked is what it leaves behind.
constexpr std::chrono::milliseconds kArmedViewTime{300};
std::chrono::milliseconds armedViewTime = kArmedViewTime;
constexpr std::chrono::milliseconds kViewTime{20000};

Outcome ViewIn(vesk::TPlayMode mode) {
    vesk::TPlaySettings settings;
    settings.Mode = mode;
    vesk::SetPlaySettings(settings);
    const Outcome outcome = PlayView(tinyPath, armedViewTime);
    vesk::SetPlaySettings(vesk::TPlaySettings{});
    return outcome;
}

// A view of the host API from the tiny file's bytes, on the watched surface, as PlayView plays
// one through OpenVorlin.
Outcome HostView() {
    {
        std::lock_guard<std::mutex> guard(watch.mutex);
        watch.closed = false;
        watch.lastFrame = -1;
        watch.loopsStarted = 0;
        watch.seen = 0;
    }
    VorlinViewConfig config{};
    config.struct_size = sizeof config;
    config.surface = &surface;
    config.width = kViewWidth;
    config.height = kViewHeight;
    config.data = tinyBytes.data();
    config.size = tinyBytes.size();
    VorlinView* view = nullptr;
    if (vorlin_view_open(&config, &view) != VORLIN_OK) {
        EXPECT_EQ(view, nullptr);
        std::lock_guard<std::mutex> guard(watch.mutex);
        watch.closed = true;
        return Outcome::Refused;
    }
    bool looped = false;
    {
        std::unique_lock<std::mutex> guard(watch.mutex);
        looped = watch.changed.wait_until(guard, Clock::now() + armedViewTime,
                                          [] { return watch.loopsStarted >= 2; });
    }
    EXPECT_EQ(vorlin_view_close(view), VORLIN_OK);
    std::lock_guard<std::mutex> guard(watch.mutex);
    watch.closed = true;
    return looped ? Outcome::Played : Outcome::Stopped;
}

// The pull decoder over two plays of the tiny file.
Outcome Decoder() {
    VorlinDecoderConfig config{};
    config.struct_size = sizeof config;
    config.data = tinyBytes.data();
    config.size = tinyBytes.size();
    config.width = 13;
    config.height = 7;
    config.format = VORLIN_FORMAT_BGRA32;
    VorlinDecoder* decoder = nullptr;
    if (vorlin_decoder_open(&config, &decoder) != VORLIN_OK) {
        EXPECT_EQ(decoder, nullptr);
        return Outcome::Refused;
    }
    // Not allocated here: the run's allocations are the library's.
    static std::uint8_t pixels[13 * 7 * 4];
    Outcome outcome = Outcome::Played;
    for (int play = 0; play < 2 && outcome != Outcome::Stopped; ++play) {
        int frames = 0;
        for (;;) {
            VorlinFrame frame{};
            frame.struct_size = sizeof frame;
            const std::int32_t status = vorlin_decoder_next(decoder, pixels, 13 * 4, &frame);
            if (status == VORLIN_OK) {
                ++frames;
                continue;
            }
            if (status != VORLIN_END) {
                outcome = Outcome::Stopped;
            }
            break;
        }
        if (outcome == Outcome::Played && frames < 3) {
            outcome = Outcome::Partial;
        }
        if (vorlin_decoder_rewind(decoder) != VORLIN_OK) {
            outcome = Outcome::Stopped;
        }
    }
    vorlin_decoder_close(decoder);
    return outcome;
}

std::vector<FaultRun> Runs() {
    const auto nothing = [] {};
    return {
        {"LoadGif from a file", nothing, [] { return Load(false); }},
        {"LoadGif from memory", nothing, [] { return Load(true); }},
        {"Scale",
         [] {
             loaded = std::make_unique<vesk::TAnimatedImageSet>();
             ASSERT_TRUE(vesk::LoadGif(tinyBytes.data(), tinyBytes.size(), *loaded));
         },
         ScaleLoaded},
        {"a view, mode chosen", nothing, [] { return ViewIn(vesk::TPlayMode::Automatic); }},
        {"a view, streamed", nothing, [] { return ViewIn(vesk::TPlayMode::Streamed); }},
        {"a view, scaled while drawing", nothing,
         [] { return ViewIn(vesk::TPlayMode::ScaledWhileDrawing); }},
        {"a host API view", nothing, HostView},
        {"a pull decoder", nothing, Decoder},
    };
}

class Faults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tinyBytes = TinyAnimation();
        tinyPath = vorlin::test::WriteTempFile("tiny.gif", tinyBytes);
        notGif = vorlin::test::WriteTempFile("not-a-gif.txt", Bytes{'n', 'o'});
    }
};

// Plays the tiny file through a view with nothing failing: two loops, then closed.
void ExpectLibraryPlays() {
    EXPECT_EQ(PlayView(tinyPath, kViewTime), Outcome::Played);
}

// One sweep per kind of failure point and run, so that the sweeps (which mostly wait for frames)
// can run side by side.
class FailureSweep : public Faults,
                     public ::testing::WithParamInterface<std::tuple<Point, std::size_t>> {};

TEST_P(FailureSweep, EveryFailureIsClean) {
    const Point point = std::get<0>(GetParam());
    const FaultRun run = Runs()[std::get<1>(GetParam())];
    // Once, so that what the library creates on first use (the view's engine) exists before
    // the allocations are counted.
    ExpectLibraryPlays();
    ReleaseClosedView();
    std::uint64_t n = 1;
    int outcomes[4] = {};
    std::uint64_t points = 0;
    for (;; ++n) {
        const std::int64_t live = vorlin::faults::LiveAllocations();
        run.prepare();
        vorlin::faults::Arm(point, n);
        const Outcome outcome = run.run();
        const vorlin::faults::Tally tally = vorlin::faults::Disarm();
        ++outcomes[static_cast<int>(outcome)];
        loaded.reset();
        ReleaseClosedView();
        const std::int64_t left = vorlin::faults::LiveAllocations() - live;
        EXPECT_EQ(left, 0) << "allocations left by failing call " << n;
        {
            std::lock_guard<std::mutex> guard(watch.mutex);
            EXPECT_EQ(watch.drawsWhileClosed, 0) << "after failing call " << n;
            watch.drawsWhileClosed = 0;
        }
        if (!tally.injected) {
            // Nothing failed: the run must have done its work (given the time a loaded machine
            // may need).
            if (outcome != Outcome::Played) {
                armedViewTime = kViewTime;
                EXPECT_EQ(run.run(), Outcome::Played) << "without a failure";
                armedViewTime = kArmedViewTime;
                ReleaseClosedView();
            }
            points = tally.calls;
            break;
        }
        ExpectLibraryPlays();
        ReleaseClosedView();
        if (HasFailure() || n > 100000) {
            break;
        }
    }
    std::printf("%-16s %-30s %5llu points: %d played, %d partly, %d refused, %d stopped\n",
                vorlin::faults::Name(point), run.name, static_cast<unsigned long long>(points),
                outcomes[0] - 1, outcomes[3], outcomes[1], outcomes[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Points, FailureSweep,
    ::testing::Combine(::testing::Values(Point::New, Point::Pixels, Point::Malloc, Point::Thread,
                                         Point::Read),
                       ::testing::Range<std::size_t>(0, Runs().size())),
    [](const ::testing::TestParamInfo<FailureSweep::ParamType>& info) {
        std::string name = std::string(vorlin::faults::Name(std::get<0>(info.param))) + " " +
                           Runs()[std::get<1>(info.param)].name;
        std::string result;
        bool upper = true;
        for (const char c : name) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                result +=
                    upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                upper = false;
            } else {
                upper = true;
            }
        }
        return result;
    });

// Thread starts come in a fixed order: a view's composing thread, then its playback thread.
TEST_F(Faults, AViewWithoutItsThreadsPlaysWhatItHasOrNothing) {
    const struct {
        const char* what;
        vesk::TPlayMode mode;
        std::uint64_t n;
        Outcome expected;
    } cases[] = {
        // The first two frames are there: they play.
        {"a stored view's composing thread", vesk::TPlayMode::Automatic, 1, Outcome::Played},
        // Its later frames are composed on that thread only, so nothing would follow them.
        {"a streamed view's composing thread", vesk::TPlayMode::Streamed, 1, Outcome::Refused},
        // Nothing would ever be drawn.
        {"a stored view's playback thread", vesk::TPlayMode::Automatic, 2, Outcome::Refused},
        {"a streamed view's playback thread", vesk::TPlayMode::Streamed, 2, Outcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vesk::TPlaySettings settings;
        settings.Mode = c.mode;
        vesk::SetPlaySettings(settings);
        vorlin::faults::Arm(Point::Thread, c.n);
        const Outcome outcome = PlayView(tinyPath, kViewTime);
        const vorlin::faults::Tally tally = vorlin::faults::Disarm();
        vesk::SetPlaySettings(vesk::TPlaySettings{});
        EXPECT_TRUE(tally.injected);
        EXPECT_EQ(outcome, c.expected);
        ExpectLibraryPlays();
    }
    ReleaseClosedView();
}

// ---- a file that shrinks while the view reads it ----

// The first two frames, a comment long enough that the view's first read of the file ends
// inside it, then two more frames: the rest is read by the view's own thread after OpenVorlin
// has returned.
struct LongFile {
    Bytes bytes;
    std::size_t thirdFrame = 0;  // offset of the third frame's graphic control extension
    std::size_t fourthFrame = 0;
};

LongFile MakeLongFile() {
    using vorlin::test::GifBuilder;
    const auto image = [](GifBuilder& builder, std::uint8_t corner) {
        GifFrame frame = Frame(0, 0, 8, 6, corner);
        builder.GraphicControl(0, 1, -1).ImageDescriptor(0, 0, 8, 6);
        builder.ImageData(3, vorlin::test::EncodeLzw(frame.indices, {.minimumCodeSize = 3}));
    };
    LongFile file;
    GifBuilder builder;
    builder.Header(8, 6, kPalette).NetscapeLoop();
    image(builder, 0);
    image(builder, 1);
    builder.Extension(0xFE, {Bytes(std::size_t{6} << 20, 'c')});
    file.thirdFrame = builder.bytes().size();
    image(builder, 2);
    file.fourthFrame = builder.bytes().size();
    image(builder, 3);
    builder.Trailer();
    file.bytes = builder.bytes();
    return file;
}

struct Truncation {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool done = false;
    std::string path;
    long size = 0;
};
Truncation truncation;

// Before a read on the view's thread: once OpenVorlin has returned, the file shrinks.
void TruncateOnRead() {
    std::unique_lock<std::mutex> guard(truncation.mutex);
    if (truncation.done) {
        return;
    }
    truncation.changed.wait_until(guard, Clock::now() + kViewTime,
                                  [] { return truncation.opened; });
    EXPECT_TRUE(truncation.opened);
    EXPECT_EQ(truncate(truncation.path.c_str(), truncation.size), 0);
    truncation.done = true;
}

TEST_F(Faults, AFileThatShrinksWhileItIsReadPlaysWhatArrived) {
    const LongFile file = MakeLongFile();
    const struct {
        const char* what;
        std::size_t size;
        int frames;  // that play: 2 from the first read, more when they arrived in whole
    } cases[] = {
        {"to nothing", 0, 2},
        {"to less than was read already", 1u << 20, 2},
        {"inside the comment, after the first read", (std::size_t{4} << 20) + 1000, 2},
        {"inside the third frame", file.thirdFrame + 12, 2},
        {"after the third frame", file.fourthFrame, 3},
        {"before the trailer", file.bytes.size() - 1, 4},
    };
    vorlin::faults::SetReadHook(TruncateOnRead);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = vorlin::test::WriteTempFile("long.gif", file.bytes);
        {
            std::lock_guard<std::mutex> guard(truncation.mutex);
            truncation.opened = false;
            truncation.done = false;
            truncation.path = path;
            truncation.size = static_cast<long>(c.size);
        }
        {
            std::lock_guard<std::mutex> guard(watch.mutex);
            watch.closed = false;
            watch.lastFrame = -1;
            watch.loopsStarted = 0;
            watch.seen = 0;
        }
        ASSERT_TRUE(OpenVorlin(&surface, 0, 0, kViewWidth, kViewHeight, path.c_str()));
        {
            std::lock_guard<std::mutex> guard(truncation.mutex);
            truncation.opened = true;
            truncation.changed.notify_all();
        }
        // Two loops shown, of the frames that arrived whole.
        {
            std::unique_lock<std::mutex> guard(watch.mutex);
            EXPECT_TRUE(watch.changed.wait_until(guard, Clock::now() + kViewTime,
                                                 [] { return watch.loopsStarted >= 3; }));
            EXPECT_EQ(watch.seen, (1u << c.frames) - 1);
        }
        CloseVorlin();
        {
            std::lock_guard<std::mutex> guard(watch.mutex);
            watch.closed = true;
        }
        {
            std::lock_guard<std::mutex> guard(truncation.mutex);
            EXPECT_TRUE(truncation.done);
        }
        ReleaseClosedView();
        std::remove(path.c_str());
    }
    vorlin::faults::SetReadHook(nullptr);
    ExpectLibraryPlays();
}

}  // namespace
