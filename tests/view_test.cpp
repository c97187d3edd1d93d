// The host API's views through the shared library: the calls' errors in one table, pictures
// against LoadGif + Scale + the painter (several views at once, from memory and from a path, at
// different sizes), pause, resume, seek, set_area, playing as the file says, callbacks that
// close and pause views, alpha against the decoder's pictures, and 100 views on a few threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/GifEncoder.h"
#include "support/ViewPictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Threads.h"
#include "vorlin.h"

namespace {

using vorlin::test::Bytes;
using vorlin::test::EncodeGif;
using vorlin::test::GifFile;
using vorlin::test::Rgb;
using vorlin::test::ViewPictures;

const std::vector<Rgb> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Four frames over an 8 x 6 screen, 20 ms each: a full one, a patch with a transparent pixel
// kept by disposal 3, a patch cleared by disposal 2, and a last patch.
GifFile Animation(int delayCentiseconds = 2) {
    GifFile file{.width = 8, .height = 6, .globalPalette = kPalette, .backgroundIndex = 2};
    file.frames.push_back({.width = 8,
                           .height = 6,
                           .indices = Bytes(48, 1),
                           .delayCentiseconds = delayCentiseconds,
                           .disposal = 1});
    file.frames.push_back({.left = 1,
                           .top = 1,
                           .width = 3,
                           .height = 2,
                           .indices = {3, 0, 3, 2, 3, 2},
                           .delayCentiseconds = delayCentiseconds,
                           .disposal = 3,
                           .transparentIndex = 0});
    file.frames.push_back({.left = 4,
                           .top = 0,
                           .width = 3,
                           .height = 3,
                           .indices = {2, 2, 2, 3, 3, 3, 2, 2, 2},
                           .delayCentiseconds = delayCentiseconds,
                           .disposal = 2});
    file.frames.push_back({.left = 0,
                           .top = 4,
                           .width = 8,
                           .height = 2,
                           .indices = Bytes(16, 3),
                           .delayCentiseconds = delayCentiseconds,
                           .disposal = 1});
    return file;
}

constexpr auto kPatience = std::chrono::seconds(30);

// Closes its view when it goes, also when a test ends early.
struct ViewCloser {
    void operator()(VorlinView* view) const { EXPECT_EQ(vorlin_view_close(view), VORLIN_OK); }
};
using ViewHandle = std::unique_ptr<VorlinView, ViewCloser>;

// A BGRX surface of the host's, shared by views, with what each view's on_frame saw.
struct Host {
    Host(int w, int h, int32_t format = VORLIN_FORMAT_BGRX32)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0xEE) {
        surface.pixels = pixels.data();
        surface.width = w;
        surface.height = h;
        surface.stride = w * 4;
        surface.format = format;
    }
    int width, height;
    std::vector<std::uint8_t> pixels;
    VorlinSurface surface{};
};

// One view's record: every on_frame's index, with a copy of its area at that moment.
struct Record {
    Host* host = nullptr;
    int left = 0, top = 0, width = 0, height = 0;
    // The platform's primitives: the Windows build's C++ library has no std::mutex.
    vesk::platform::Lock mutex;
    vesk::platform::Condition changed;
    std::vector<int32_t> indices;
    std::vector<std::vector<std::uint8_t>> pictures;  // BGRX rows of the area
    int finished = 0;
    std::function<void(Record&, int32_t)> onFrame;  // runs inside on_frame, after recording
    // Runs inside on_finished before it is recorded, so before a host waiting for it goes on.
    std::function<void(Record&)> onFinish;

    static void VORLIN_CALL OnFrame(void* user, int32_t index) {
        auto& r = *static_cast<Record*>(user);
        {
            const vesk::platform::LockGuard lock(r.mutex);
            r.indices.push_back(index);
            std::vector<std::uint8_t> area;
            for (int y = 0; y < r.height; ++y) {
                const std::uint8_t* row =
                    r.host->pixels.data() + (r.top + y) * r.host->surface.stride + r.left * 4;
                area.insert(area.end(), row, row + r.width * 4);
            }
            r.pictures.push_back(std::move(area));
        }
        r.changed.NotifyAll();
        if (r.onFrame) {
            r.onFrame(r, index);
        }
    }
    static void VORLIN_CALL OnFinished(void* user) {
        auto& r = *static_cast<Record*>(user);
        if (r.onFinish) {
            r.onFinish(r);
        }
        {
            const vesk::platform::LockGuard lock(r.mutex);
            ++r.finished;
        }
        r.changed.NotifyAll();
    }

    bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        const vesk::platform::LockGuard lock(mutex);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            changed.Wait(mutex, static_cast<std::uint32_t>(left.count()));
        }
        return true;
    }
    bool WaitForFrames(std::size_t n) {
        return WaitFor([&] { return indices.size() >= n; });
    }
};

VorlinViewConfig ConfigFor(Host& host, Record& record, const Bytes& gif, int left, int top,
                           int width, int height) {
    record.host = &host;
    record.left = left;
    record.top = top;
    // Both 0: the logical screen's size, from the header.
    record.width = width != 0 ? width : gif[6] | gif[7] << 8;
    record.height = height != 0 ? height : gif[8] | gif[9] << 8;
    VorlinViewConfig config{};
    config.struct_size = sizeof config;
    config.surface = &host.surface;
    config.left = left;
    config.top = top;
    config.width = width;
    config.height = height;
    config.data = gif.data();
    config.size = gif.size();
    config.user = &record;
    config.on_frame = &Record::OnFrame;
    config.on_finished = &Record::OnFinished;
    return config;
}

// Pixels of a recorded BGRX area that differ from want.
int Mismatches(const std::vector<std::uint8_t>& area, const vesk::TBitmap& want) {
    if (area.size() != static_cast<std::size_t>(want.Width()) * want.Height() * 4) {
        return -1;
    }
    int mismatches = 0;
    for (int y = 0; y < want.Height(); ++y) {
        const std::uint8_t* bgr = want.ScanLine(y);
        for (int x = 0; x < want.Width(); ++x) {
            const std::uint8_t* p = area.data() + (y * want.Width() + x) * 4;
            mismatches += p[0] != bgr[3 * x] || p[1] != bgr[3 * x + 1] || p[2] != bgr[3 * x + 2] ||
                          p[3] != 0xFF;
        }
    }
    return mismatches;
}

TEST(ViewTest, EveryCallAnswersItsErrors) {
    const Bytes gif = EncodeGif(Animation());
    Host host(16, 16);
    Record record;
    const VorlinViewConfig good = ConfigFor(host, record, gif, 0, 0, 0, 0);
    VorlinSurface badFormat = host.surface;
    badFormat.format = 77;
    VorlinSurface shortStride = host.surface;
    shortStride.stride = 3;
    const Bytes notGif = {'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string missing =
        (std::filesystem::temp_directory_path() / "vorlin-no-such.gif").string();
    const std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        const char* what;
        std::function<void(VorlinViewConfig&)> change;
        int32_t want;
    };
    const Case cases[] = {
        {"a good config", [](VorlinViewConfig&) {}, VORLIN_OK},
        {"struct_size 0", [](VorlinViewConfig& c) { c.struct_size = 0; }, VORLIN_ERROR_ARGUMENT},
        {"no target", [](VorlinViewConfig& c) { c.surface = nullptr; }, VORLIN_ERROR_ARGUMENT},
        {"two targets", [](VorlinViewConfig& c) { c.dc = &c; }, VORLIN_ERROR_ARGUMENT},
        {"no source", [](VorlinViewConfig& c) { c.data = nullptr, c.size = 0; },
         VORLIN_ERROR_ARGUMENT},
        {"two sources", [](VorlinViewConfig& c) { c.path = "x.gif"; }, VORLIN_ERROR_ARGUMENT},
        {"a size without data", [](VorlinViewConfig& c) { c.data = nullptr; },
         VORLIN_ERROR_ARGUMENT},
        {"a negative width", [](VorlinViewConfig& c) { c.width = -1; }, VORLIN_ERROR_ARGUMENT},
        {"an unknown flag", [](VorlinViewConfig& c) { c.flags = 2; }, VORLIN_ERROR_ARGUMENT},
        {"an unknown loop", [](VorlinViewConfig& c) { c.loop = 2; }, VORLIN_ERROR_ARGUMENT},
        {"an unknown format", [&](VorlinViewConfig& c) { c.surface = &badFormat; },
         VORLIN_ERROR_ARGUMENT},
        {"a short stride", [&](VorlinViewConfig& c) { c.surface = &shortStride; },
         VORLIN_ERROR_ARGUMENT},
        {"not a GIF", [&](VorlinViewConfig& c) { c.data = notGif.data(), c.size = notGif.size(); },
         VORLIN_ERROR_NOT_GIF},
        {"a missing file",
         [&](VorlinViewConfig& c) { c.data = nullptr, c.size = 0, c.path = missing.c_str(); },
         VORLIN_ERROR_NOT_FOUND},
        {"a folder",
         [&](VorlinViewConfig& c) { c.data = nullptr, c.size = 0, c.path = folder.c_str(); },
         VORLIN_ERROR_READ},
    };
    for (const Case& test : cases) {
        VorlinViewConfig config = good;
        test.change(config);
        VorlinView* view = reinterpret_cast<VorlinView*>(&config);
        EXPECT_EQ(vorlin_view_open(&config, &view), test.want) << test.what;
        EXPECT_EQ(view == nullptr, test.want != VORLIN_OK) << test.what;
        if (view != nullptr) {
            EXPECT_EQ(vorlin_view_seek(view, -1), VORLIN_ERROR_ARGUMENT);
            EXPECT_EQ(vorlin_view_seek(view, 4), VORLIN_ERROR_ARGUMENT);
            EXPECT_EQ(vorlin_view_set_area(view, 0, 0, -1, 0), VORLIN_ERROR_ARGUMENT);
            VorlinViewState small{};
            small.struct_size = 4;
            EXPECT_EQ(vorlin_view_state(view, &small), VORLIN_ERROR_ARGUMENT);
            EXPECT_EQ(vorlin_view_close(view), VORLIN_OK);
        }
    }
    EXPECT_EQ(vorlin_view_open(&good, nullptr), VORLIN_ERROR_ARGUMENT);
    VorlinView* view = nullptr;
    EXPECT_EQ(vorlin_view_open(nullptr, &view), VORLIN_ERROR_ARGUMENT);
    VorlinViewState state{};
    state.struct_size = sizeof state;
    for (const int32_t status :
         {vorlin_view_pause(nullptr), vorlin_view_resume(nullptr), vorlin_view_seek(nullptr, 0),
          vorlin_view_set_area(nullptr, 0, 0, 1, 1), vorlin_view_state(nullptr, &state),
          vorlin_view_close(nullptr), vorlin_view_redraw(nullptr)}) {
        EXPECT_EQ(status, VORLIN_ERROR_ARGUMENT);
    }
}

// Several views at once on one surface, from memory and from a path, at different sizes, while
// others open and close: each shows the painter's pictures in order, loop after loop.
TEST(ViewTest, ViewsShowThePaintersPictures) {
    const Bytes gif = EncodeGif(Animation());
    // A name of this process's own: test programs of other builds run at the same time.
    const std::string path = vorlin::test::WriteTempFile("view-test.gif", gif);
    struct Placed {
        int left, top, width, height;
        bool fromPath;
    };
    const Placed placed[] = {{0, 0, 8, 6, false},
                             {10, 0, 16, 12, true},
                             {30, 0, 5, 3, false},
                             {0, 14, 21, 7, true},
                             {30, 10, 3, 9, false}};
    Host host(40, 24);
    std::vector<std::unique_ptr<Record>> records;
    std::vector<ViewHandle> views;
    for (const Placed& p : placed) {
        records.push_back(std::make_unique<Record>());
        VorlinViewConfig config =
            ConfigFor(host, *records.back(), gif, p.left, p.top, p.width, p.height);
        if (p.fromPath) {
            config.data = nullptr;
            config.size = 0;
            config.path = path.c_str();
        }
        VorlinView* view = nullptr;
        ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
        views.emplace_back(view);
        // Another view opens and closes beside them.
        Host other(8, 6);
        Record passing;
        const VorlinViewConfig brief = ConfigFor(other, passing, gif, 0, 0, 0, 0);
        VorlinView* briefView = nullptr;
        ASSERT_EQ(vorlin_view_open(&brief, &briefView), VORLIN_OK);
        EXPECT_EQ(vorlin_view_close(briefView), VORLIN_OK);
    }
    for (std::size_t v = 0; v < views.size(); ++v) {
        ASSERT_TRUE(records[v]->WaitForFrames(9)) << "view " << v;
    }
    const std::size_t count = views.size();
    views.clear();
    for (std::size_t v = 0; v < count; ++v) {
        const Record& r = *records[v];
        const auto want = ViewPictures(gif, placed[v].width, placed[v].height);
        for (std::size_t i = 0; i < r.indices.size(); ++i) {
            ASSERT_EQ(r.indices[i], static_cast<int32_t>(i % want.size())) << "view " << v;
            EXPECT_EQ(Mismatches(r.pictures[i], *want[i % want.size()]), 0)
                << "view " << v << " picture " << i;
        }
    }
    std::filesystem::remove(path);
}

TEST(ViewTest, PauseResumeSeekAndState) {
    const Bytes gif = EncodeGif(Animation());
    Host host(8, 6);
    Record record;
    VorlinViewConfig config = ConfigFor(host, record, gif, 0, 0, 0, 0);
    config.start_paused = 1;
    VorlinView* view = nullptr;
    ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
    ViewHandle handle(view);
    ASSERT_TRUE(record.WaitForFrames(1));
    VorlinViewState state{};
    state.struct_size = sizeof state;
    ASSERT_EQ(vorlin_view_state(view, &state), VORLIN_OK);
    EXPECT_EQ(state.index, 0);
    EXPECT_EQ(state.paused, 1);
    EXPECT_EQ(state.finished, 0);
    EXPECT_EQ(state.status, VORLIN_OK);
    // A paused view stays paused after a seek, which is reported by on_frame.
    ASSERT_EQ(vorlin_view_seek(view, 2), VORLIN_OK);
    ASSERT_TRUE(record.WaitForFrames(2));
    EXPECT_EQ(vorlin_view_pause(view), VORLIN_OK);  // twice is the same as once
    const auto want = ViewPictures(gif, 8, 6);
    {
        const vesk::platform::LockGuard lock(record.mutex);
        EXPECT_EQ(record.indices, (std::vector<int32_t>{0, 2}));
        EXPECT_EQ(Mismatches(record.pictures[1], *want[2]), 0);
    }
    ASSERT_EQ(vorlin_view_state(view, &state), VORLIN_OK);
    EXPECT_EQ(state.index, 2);
    EXPECT_EQ(state.paused, 1);
    // Resumed, it goes on from frame 2.
    ASSERT_EQ(vorlin_view_resume(view), VORLIN_OK);
    ASSERT_EQ(vorlin_view_resume(view), VORLIN_OK);
    ASSERT_TRUE(record.WaitForFrames(5));
    ASSERT_EQ(vorlin_view_pause(view), VORLIN_OK);
    {
        const vesk::platform::LockGuard lock(record.mutex);
        EXPECT_EQ(record.indices[2], 3);
        EXPECT_EQ(record.indices[3], 0);
        EXPECT_EQ(record.indices[4], 1);
        for (std::size_t i = 0; i < record.indices.size(); ++i) {
            EXPECT_EQ(Mismatches(record.pictures[i], *want[record.indices[i]]), 0) << i;
        }
    }
    handle.reset();
}

// Played as the file says: without a loop extension once, with a loop count of 1 twice; then the
// view stays on the last frame and calls on_finished once; a seek starts a new play.
TEST(ViewTest, PlaysAsTheFileSaysThenFinishes) {
    GifFile twice = Animation();
    twice.netscapeLoop = true;
    Bytes twiceGif = EncodeGif(twice);
    const std::string app = "NETSCAPE2.0";
    const auto at = std::search(twiceGif.begin(), twiceGif.end(), app.begin(), app.end());
    ASSERT_NE(at, twiceGif.end());
    at[app.size() + 2] = 1;  // loop count 1: two plays
    const struct {
        Bytes gif;
        std::size_t frames;
    } files[] = {{EncodeGif(Animation()), 4}, {twiceGif, 8}};
    for (const auto& file : files) {
        Host host(8, 6);
        Record record;
        VorlinViewConfig config = ConfigFor(host, record, file.gif, 0, 0, 0, 0);
        config.loop = VORLIN_LOOP_AS_FILE;
        // What a callback reads of its own view's state is what it was told.
        std::atomic<VorlinView*> self{nullptr};
        std::atomic<int> stale{0};
        auto stateIs = [&](int32_t index, int32_t finished) {
            VorlinViewState s{};
            s.struct_size = sizeof s;
            VorlinView* const v = self.load();
            if (v != nullptr && (vorlin_view_state(v, &s) != VORLIN_OK || s.index != index ||
                                 s.finished != finished)) {
                ++stale;
            }
        };
        record.onFrame = [&](Record&, int32_t index) { stateIs(index, 0); };
        record.onFinish = [&](Record&) { stateIs(3, 1); };
        VorlinView* view = nullptr;
        ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
        ViewHandle handle(view);
        self.store(view);
        ASSERT_TRUE(record.WaitFor([&] { return record.finished > 0; }));
        VorlinViewState state{};
        state.struct_size = sizeof state;
        ASSERT_EQ(vorlin_view_state(view, &state), VORLIN_OK);
        EXPECT_EQ(state.finished, 1);
        EXPECT_EQ(state.index, 3);
        EXPECT_EQ(vorlin_view_resume(view), VORLIN_OK);  // nothing after the end
        {
            const vesk::platform::LockGuard lock(record.mutex);
            EXPECT_EQ(record.indices.size(), file.frames);
            EXPECT_EQ(record.finished, 1);
        }
        // A seek after the end plays from there to the end once more.
        ASSERT_EQ(vorlin_view_seek(view, 2), VORLIN_OK);
        ASSERT_TRUE(record.WaitFor([&] { return record.finished > 1; }));
        {
            const vesk::platform::LockGuard lock(record.mutex);
            EXPECT_EQ(record.indices.size(), file.frames + 2);
            EXPECT_EQ(record.indices[file.frames], 2);
            EXPECT_EQ(record.indices.back(), 3);
        }
        EXPECT_EQ(stale.load(), 0);
        self.store(nullptr);
        handle.reset();
    }
    // A one-frame file is shown, and played as the file says it finishes after its delay.
    GifFile one = Animation();
    one.frames.resize(1);
    const Bytes oneGif = EncodeGif(one);
    Host host(8, 6);
    Record record;
    VorlinViewConfig config = ConfigFor(host, record, oneGif, 0, 0, 0, 0);
    config.loop = VORLIN_LOOP_AS_FILE;
    VorlinView* view = nullptr;
    ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
    ViewHandle handle(view);
    ASSERT_TRUE(record.WaitFor([&] { return record.finished > 0; }));
    EXPECT_EQ(record.indices, (std::vector<int32_t>{0}));
    EXPECT_EQ(Mismatches(record.pictures[0], *ViewPictures(oneGif, 8, 6)[0]), 0);
    handle.reset();
}

// A seek from on_finished starts a new play from that frame, which finishes again.
TEST(ViewTest, SeekFromOnFinishedPlaysAgain) {
    const Bytes gif = EncodeGif(Animation());
    Host host(8, 6);
    Record record;
    std::atomic<VorlinView*> self{nullptr};
    std::atomic<bool> sought{false};
    record.onFinish = [&](Record&) {
        if (!sought.exchange(true)) {
            EXPECT_EQ(vorlin_view_seek(self.load(), 2), VORLIN_OK);
        }
    };
    VorlinViewConfig config = ConfigFor(host, record, gif, 0, 0, 0, 0);
    config.loop = VORLIN_LOOP_AS_FILE;
    config.start_paused = 1;
    VorlinView* view = nullptr;
    ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
    self.store(view);
    ASSERT_EQ(vorlin_view_resume(view), VORLIN_OK);
    ASSERT_TRUE(record.WaitFor([&] { return record.finished > 1; }));
    {
        const vesk::platform::LockGuard lock(record.mutex);
        EXPECT_EQ(record.indices, (std::vector<int32_t>{0, 1, 2, 3, 2, 3}));
    }
    EXPECT_EQ(vorlin_view_close(view), VORLIN_OK);
}

TEST(ViewTest, SetAreaMovesAndResizesKeepingTheFrame) {
    const Bytes gif = EncodeGif(Animation());
    Host host(40, 30);
    Record record;
    VorlinViewConfig config = ConfigFor(host, record, gif, 0, 0, 0, 0);
    config.start_paused = 1;
    VorlinView* view = nullptr;
    ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
    ViewHandle handle(view);
    ASSERT_TRUE(record.WaitForFrames(1));
    ASSERT_EQ(vorlin_view_seek(view, 1), VORLIN_OK);
    ASSERT_TRUE(record.WaitForFrames(2));
    struct Area {
        int left, top, width, height;
    };
    for (const Area& a : {Area{5, 7, 8, 6}, Area{2, 3, 24, 18}, Area{20, 1, 10, 0}}) {
        ASSERT_EQ(vorlin_view_set_area(view, a.left, a.top, a.width, a.height), VORLIN_OK);
        const int height = a.height == 0 ? a.width * 6 / 8 : a.height;
        const auto want = ViewPictures(gif, a.width, height);
        record.left = a.left;
        record.top = a.top;
        record.width = a.width;
        record.height = height;
        // The picture is drawn at once, at frame 1 still; on_frame is not called.
        Record::OnFrame(&record, -1);
        const vesk::platform::LockGuard lock(record.mutex);
        EXPECT_EQ(Mismatches(record.pictures.back(), *want[1]), 0) << a.left << "," << a.top;
    }
    VorlinViewState state{};
    state.struct_size = sizeof state;
    ASSERT_EQ(vorlin_view_state(view, &state), VORLIN_OK);
    EXPECT_EQ(state.index, 1);
    EXPECT_EQ(state.paused, 1);
    handle.reset();
}

// Callbacks that close their own view and other views, pause them, and call what must refuse.
TEST(ViewTest, CallbacksCloseAndPauseViewsWithoutWaiting) {
    const Bytes gif = EncodeGif(Animation());
    Host host(24, 6);
    Record self, other, closer, refused;
    std::vector<int32_t> answers;
    VorlinView* selfView = nullptr;
    VorlinView* otherView = nullptr;
    VorlinView* closerView = nullptr;
    VorlinView* refusedView = nullptr;
    std::atomic<bool> selfClosed{false}, otherClosed{false};
    self.onFrame = [&](Record&, int32_t index) {
        if (index == 2 && !selfClosed.exchange(true)) {
            vorlin_view_close(selfView);
        }
    };
    closer.onFrame = [&](Record&, int32_t index) {
        if (index == 1 && !otherClosed.exchange(true)) {
            vorlin_view_pause(otherView);
            vorlin_view_close(otherView);
        }
    };
    refused.onFrame = [&](Record&, int32_t) {
        if (!answers.empty()) {
            return;
        }
        // A record of its own: the refused view's record names the area its on_frame copies.
        Record unopened;
        VorlinViewConfig config = ConfigFor(host, unopened, gif, 0, 0, 0, 0);
        VorlinView* v = nullptr;
        answers.push_back(vorlin_view_open(&config, &v));
        answers.push_back(vorlin_view_redraw(refusedView));
        answers.push_back(vorlin_view_set_area(refusedView, 0, 0, 8, 6));
        VorlinDecoderConfig decoder{};
        decoder.struct_size = sizeof decoder;
        VorlinDecoder* d = nullptr;
        answers.push_back(vorlin_decoder_open(&decoder, &d));
#if defined(_WIN32)
        // A valid device context, so that the refusal is the callback's.
        const HDC dc = CreateCompatibleDC(nullptr);
        answers.push_back(OpenVorlin(dc, 0, 0, 8, 6, "x.gif") ? 1 : 0);
        DeleteDC(dc);
#else
        answers.push_back(OpenVorlin(&host.surface, 0, 0, 8, 6, "x.gif") ? 1 : 0);
#endif
        answers.push_back(vorlin_view_pause(refusedView));
        answers.push_back(vorlin_view_resume(refusedView));
        answers.push_back(vorlin_view_seek(refusedView, 0));
        CloseVorlin();
    };
    VorlinViewConfig c = ConfigFor(host, self, gif, 0, 0, 4, 3);
    ASSERT_EQ(vorlin_view_open(&c, &selfView), VORLIN_OK);
    c = ConfigFor(host, other, gif, 5, 0, 4, 3);
    ASSERT_EQ(vorlin_view_open(&c, &otherView), VORLIN_OK);
    c = ConfigFor(host, closer, gif, 10, 0, 4, 3);
    ASSERT_EQ(vorlin_view_open(&c, &closerView), VORLIN_OK);
    c = ConfigFor(host, refused, gif, 15, 0, 4, 3);
    ASSERT_EQ(vorlin_view_open(&c, &refusedView), VORLIN_OK);
    // The closer plays on past its callback, so the close of the other view went through.
    ASSERT_TRUE(closer.WaitForFrames(6));
    ASSERT_TRUE(refused.WaitForFrames(2));
    ASSERT_TRUE(self.WaitForFrames(3));
    ASSERT_TRUE(otherClosed.load());
    // Nothing more of the closed views: their records stay as they were.
    const std::size_t selfFrames = self.indices.size();
    const std::size_t otherFrames = other.indices.size();
    std::size_t closerFrames = 0;
    {
        const vesk::platform::LockGuard lock(closer.mutex);
        closerFrames = closer.indices.size();
    }
    ASSERT_TRUE(closer.WaitForFrames(closerFrames + 4));
    EXPECT_EQ(self.indices.size(), selfFrames);
    EXPECT_EQ(selfFrames, 3u);
    EXPECT_EQ(other.indices.size(), otherFrames);
    EXPECT_EQ(answers, (std::vector<int32_t>{VORLIN_ERROR_IN_CALLBACK, VORLIN_ERROR_IN_CALLBACK,
                                             VORLIN_ERROR_IN_CALLBACK, VORLIN_ERROR_IN_CALLBACK, 0,
                                             VORLIN_OK, VORLIN_OK, VORLIN_OK}));
    EXPECT_EQ(vorlin_view_close(closerView), VORLIN_OK);
    EXPECT_EQ(vorlin_view_close(refusedView), VORLIN_OK);
}

// While one view's callback runs, calls from the host's other threads are not taken for calls
// from a callback: they are neither refused nor left to take effect later.
TEST(ViewTest, OtherThreadsCallFreelyWhileACallbackRuns) {
    const Bytes gif = EncodeGif(Animation());
    Host host(16, 6);
    Record blocking, other;
    vesk::platform::Signal inside(false), release(false);
    std::atomic<bool> blocked{false};
    blocking.onFrame = [&](Record&, int32_t) {
        if (!blocked.exchange(true)) {
            inside.Set();
            release.Wait(30000);
        }
    };
    VorlinViewConfig config = ConfigFor(host, blocking, gif, 0, 0, 0, 0);
    VorlinView* blockingView = nullptr;
    // However the test ends, the callback is released and its view closed before what they use
    // goes away.
    struct Cleanup {
        vesk::platform::Signal& release;
        VorlinView*& view;
        ~Cleanup() {
            release.Set();
            if (view != nullptr) {
                vorlin_view_close(view);
            }
        }
    } cleanup{release, blockingView};
    ASSERT_EQ(vorlin_view_open(&config, &blockingView), VORLIN_OK);
    ASSERT_TRUE(inside.Wait(30000));
    config = ConfigFor(host, other, gif, 8, 0, 0, 0);
    config.start_paused = 1;
    VorlinView* otherView = nullptr;
    EXPECT_EQ(vorlin_view_open(&config, &otherView), VORLIN_OK);
    ASSERT_NE(otherView, nullptr);
    ASSERT_TRUE(other.WaitForFrames(1));
    EXPECT_EQ(vorlin_view_redraw(otherView), VORLIN_OK);
    EXPECT_EQ(vorlin_view_set_area(otherView, 8, 0, 8, 6), VORLIN_OK);
    // A close from here waits for the view: once it returns, nothing of it runs any more.
    EXPECT_EQ(vorlin_view_close(otherView), VORLIN_OK);
    const std::size_t otherFrames = other.indices.size();
    release.Set();
    ASSERT_TRUE(blocking.WaitForFrames(3));
    EXPECT_EQ(other.indices.size(), otherFrames);
    EXPECT_EQ(vorlin_view_close(blockingView), VORLIN_OK);
    blockingView = nullptr;
}

// Borrowed bytes may go once the callback that closed their view has returned: nothing of the
// view reads them after that (the address sanitizer sees it when something does). The frames are
// large and noisy, so that composing the next one would still run when the bytes go.
TEST(ViewTest, BorrowedBytesMayGoOnceTheClosingCallbackReturns) {
    GifFile file{.width = 512, .height = 512};
    for (int i = 0; i < 256; ++i) {
        file.globalPalette.push_back({static_cast<std::uint8_t>(i), 0, 0});
    }
    std::uint32_t seed = 1;
    for (int f = 0; f < 3; ++f) {
        Bytes indices(512 * 512);
        for (std::uint8_t& index : indices) {
            seed = seed * 1664525u + 1013904223u;
            index = static_cast<std::uint8_t>(seed >> 24);
        }
        file.frames.push_back(
            {.width = 512, .height = 512, .indices = std::move(indices), .delayCentiseconds = 2});
    }
    const Bytes gif = EncodeGif(file);
    for (int run = 0; run < 3; ++run) {
        auto bytes = std::make_unique<std::uint8_t[]>(gif.size());
        std::memcpy(bytes.get(), gif.data(), gif.size());
        Host host(16, 16);
        struct Closer {
            VorlinView* view = nullptr;
            vesk::platform::Lock mutex;
            vesk::platform::Condition changed;
            bool closed = false;
            static void VORLIN_CALL OnFrame(void* user, int32_t) {
                auto& c = *static_cast<Closer*>(user);
                const vesk::platform::LockGuard lock(c.mutex);
                if (!c.closed) {
                    EXPECT_EQ(vorlin_view_close(c.view), VORLIN_OK);
                    c.closed = true;
                    c.changed.NotifyAll();
                }
            }
        } closer;
        VorlinViewConfig config{};
        config.struct_size = sizeof config;
        config.surface = &host.surface;
        config.data = bytes.get();
        config.size = gif.size();
        config.flags = VORLIN_SOURCE_BORROW;
        config.user = &closer;
        config.on_frame = &Closer::OnFrame;
        {
            // The callback waits for the handle before it closes the view.
            const vesk::platform::LockGuard lock(closer.mutex);
            ASSERT_EQ(vorlin_view_open(&config, &closer.view), VORLIN_OK);
        }
        {
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            const vesk::platform::LockGuard lock(closer.mutex);
            while (!closer.closed && std::chrono::steady_clock::now() < deadline) {
                closer.changed.Wait(closer.mutex, 100);
            }
            ASSERT_TRUE(closer.closed);
        }
        // The callback returns right after it let go of the lock.
        std::memset(bytes.get(), 0xFF, gif.size());
        bytes.reset();
    }
}

// The alpha formats: a view's pictures are the decoder's at the same size.
TEST(ViewTest, AlphaPicturesAreTheDecoders) {
    GifFile file = Animation();
    file.frames[0].width = 4;  // leaves the right half unpainted
    file.frames[0].indices = Bytes(24, 1);
    const Bytes gif = EncodeGif(file);
    for (const int32_t format : {VORLIN_FORMAT_BGRA32, VORLIN_FORMAT_RGBA32}) {
        Host host(16, 12, format);
        Record record;
        const VorlinViewConfig config = ConfigFor(host, record, gif, 0, 0, 16, 12);
        VorlinView* view = nullptr;
        ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
        ViewHandle handle(view);
        ASSERT_TRUE(record.WaitForFrames(8));  // two plays: the second from the kept frames
        handle.reset();
        VorlinDecoderConfig decoderConfig{};
        decoderConfig.struct_size = sizeof decoderConfig;
        decoderConfig.data = gif.data();
        decoderConfig.size = gif.size();
        decoderConfig.width = 16;
        decoderConfig.height = 12;
        decoderConfig.format = format;
        VorlinDecoder* decoder = nullptr;
        ASSERT_EQ(vorlin_decoder_open(&decoderConfig, &decoder), VORLIN_OK);
        std::vector<std::uint8_t> pixels(16 * 12 * 4);
        for (std::size_t i = 0; i < 8; ++i) {
            if (i == 4) {
                ASSERT_EQ(vorlin_decoder_rewind(decoder), VORLIN_OK);
            }
            VorlinFrame frame{};
            frame.struct_size = sizeof frame;
            ASSERT_EQ(vorlin_decoder_next(decoder, pixels.data(), 16 * 4, &frame), VORLIN_OK);
            EXPECT_EQ(record.pictures[i], pixels) << "format " << format << " frame " << i;
        }
        vorlin_decoder_close(decoder);
    }
}

#if defined(__linux__)
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// 100 views of one small file play at once on a few threads, and every one draws.
TEST(ViewTest, AHundredViewsShareAFewThreads) {
    const Bytes gif = EncodeGif(Animation(1));
    const std::size_t before = ThreadCount();
    Host host(100 * 8, 6);
    std::vector<std::unique_ptr<Record>> records;
    std::vector<ViewHandle> views;
    std::size_t most = 0;
    for (int i = 0; i < 100; ++i) {
        records.push_back(std::make_unique<Record>());
        const VorlinViewConfig config = ConfigFor(host, *records.back(), gif, i * 8, 0, 0, 0);
        VorlinView* view = nullptr;
        ASSERT_EQ(vorlin_view_open(&config, &view), VORLIN_OK);
        views.emplace_back(view);
        most = std::max(most, ThreadCount());
    }
    for (const auto& record : records) {
        ASSERT_TRUE(record->WaitForFrames(6));
        most = std::max(most, ThreadCount());
    }
    views.clear();
    // The decode pool has at most one thread per processor; the views add at most 4.
    EXPECT_LE(most, before + std::thread::hardware_concurrency() + 4);
    EXPECT_LE(most, before + 4 + 16);
}
#endif

}  // namespace
