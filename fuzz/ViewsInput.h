// The views of vorlin.h driven by one input, shared by the fuzz_views target and the
// crash-regression test. The bytes before the input's first "GIF" (at most kMostChoiceBytes of
// them; without a "GIF" there, the first kMostChoiceBytes) choose up to kMostViews views and a
// few calls on them; the rest is the file, held in memory. Every view gets a small surface of its
// own, so that a sanitizer sees any write outside it. An input without choice bytes (a plain GIF
// file, as the seeds are) plays a fixed plan that makes every call once.
//
// Choice bytes, each 0 once they run out:
//   byte 0          the number of views, 1 + b % kMostViews
//   4 bytes a view  width (b & 63; 0 keeps the file's size or its aspect ratio), height (the
//                   same), flags (bits 0-2 the format, 1 + b % 5; bit 3 VORLIN_LOOP_AS_FILE;
//                   bit 4 start_paused; bit 5 VORLIN_SOURCE_BORROW), and what its on_frame and
//                   on_finished do (see CallbackAction)
//   2 bytes a step  the call (Call, in bits 0-3; the view in bits 4-7) and its argument
//
// Views play on the library's threads while the calls run: every wait is for an event and has a
// bound (a file's delays may be long), and every view is closed before the function returns. A
// callback that closes its own view does so only while the calling thread is not using that
// view's handle; the function returns once that callback has returned, which is all the
// contract asks of borrowed bytes. What the contract rules out aborts, so that the fuzzer
// reports it like a crash: a view opening on bytes the probe refuses; begin_draw and end_draw
// out of turn; a rectangle outside the surface; two callbacks of one view at once on the
// library's threads; any callback after vorlin_view_close has returned; a frame index or a state
// out of range; on_finished of a view that loops for ever; a status that the call cannot give.
// A frame index may reach the probe's frame_count itself: a file whose last image is cut off
// inside its data (by its end, or by a sub-block running past it) shows what arrived of that
// image, which the probe, counting the images whose blocks are complete, leaves out.
// Linux only: it calls the exports of vorlin.h linked into the program.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vorlin.h"

namespace vorlin::fuzz {

inline constexpr std::size_t kMostChoiceBytes = 48;
inline constexpr int kMostViews = 3;
inline constexpr int kMostSteps = 16;
// Callback actions a view may take in all, so that a view finishing and seeking back in turn
// stops doing so.
inline constexpr int kMostCallbackActions = 4;
// How long a step waits for a frame, and for the frame a seek asked for (it is composed from
// frame 0 on). The bounds only shorten the run; no result depends on whether one passes.
inline constexpr std::chrono::milliseconds kFrameWait{4};
inline constexpr std::chrono::milliseconds kSeekWait{30};
// How long a step waits for on_finished: long enough for a short file to play to its end.
inline constexpr std::chrono::milliseconds kFinishWait{60};
// All the waits of one input together, so that it stays well inside the fuzzer's second.
inline constexpr std::chrono::milliseconds kMostWaiting{300};
inline constexpr std::int32_t kViewSurfaceWidth = 40;
inline constexpr std::int32_t kViewSurfaceHeight = 30;

// The calls a step makes on its view.
enum class Call : std::uint8_t {
    WaitFrame,  // wait for the view's next on_frame
    Pause,
    Resume,
    Seek,     // to the argument % (frames + 2) - 1, so one index out of range at either end
    SetArea,  // left and top from bits 0-1 and 2-3 as -8, 0, 8 or 16; width and height from
              // bits 4-5 and 6-7 times 16 (0 keeps the aspect ratio); 255: a negative width
    Redraw,
    State,  // checked against its ranges
    Close,
    Reopen,         // closes the view if open, then opens it again as at first
    SetAction,      // the argument becomes the view's callback action, counted from now
    RedrawNone,     // vorlin_view_redraw(NULL) without an OpenVorlin view: an argument error
    WaitFinished,   // wait for on_finished
    StateTooSmall,  // a VorlinViewState whose struct_size is too small: an argument error
};
inline constexpr int kCalls = 13;

// What a view's on_frame does from its call number (b >> 2) & 7 on (counting from 0, the frame
// drawn at open), at most kMostCallbackActions times: b & 3 is nothing, pause, seek to frame
// (b >> 5) % frames, or close the view. Its on_finished does the same at once (a seek there
// starts a new play). A callback that finds the host using the handle leaves it for its next
// call.
enum class CallbackAction : std::uint8_t { Nothing, Pause, Seek, Close };

[[noreturn]] inline void ViewsBreach(const char* what) {
    std::fprintf(stderr, "views contract broken: %s\n", what);
    std::abort();
}

inline bool IsStatus(std::int32_t status) {
    return status >= VORLIN_OK && status <= VORLIN_ERROR_IN_CALLBACK;
}

// One opening of a view: the callbacks' user data. Kept until the function returns, so that a
// late callback of a view that the contract still allows finds it.
struct ViewWatch {
    std::thread::id host;     // the thread that runs the steps
    std::int32_t frames = 0;  // the probe's frame_count
    bool loopsForever = true;
    std::int32_t surfaceWidth = 0;
    std::int32_t surfaceHeight = 0;

    // Held by the host's thread for every call on the handle; a callback only tries it, so that
    // it never waits for the host (who may be waiting for the callback inside the library).
    std::mutex handleMutex;
    VorlinView* handle = nullptr;  // under handleMutex; NULL once a close has begun

    std::mutex mutex;  // the rest
    std::condition_variable changed;
    std::uint8_t action = 0;
    int actionsLeft = kMostCallbackActions;
    int onFrames = 0;
    int finishes = 0;
    std::int32_t lastIndex = -1;
    bool drawing = false;
    int running = 0;  // callbacks running on the library's threads
    bool closedByCallback = false;
    bool closeReturned = false;
};

// Marks a callback of the library's threads for its duration; one view's never overlap.
class InCallback {
  public:
    explicit InCallback(ViewWatch& watch) : watch_(watch) {
        if (std::this_thread::get_id() == watch_.host) {
            onHost_ = true;
            return;
        }
        const std::lock_guard<std::mutex> lock(watch_.mutex);
        if (watch_.closeReturned) {
            ViewsBreach("a callback after vorlin_view_close returned");
        }
        if (++watch_.running > 1) {
            ViewsBreach("two callbacks of one view at once");
        }
    }
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
    ~InCallback() {
        if (onHost_) {
            return;
        }
        const std::lock_guard<std::mutex> lock(watch_.mutex);
        --watch_.running;
        watch_.changed.notify_all();
    }
    bool OnHost() const { return onHost_; }

  private:
    ViewWatch& watch_;
    bool onHost_ = false;
};

// Takes the action, when the host is not using the handle; whether it did.
inline bool TakeAction(ViewWatch& watch, CallbackAction action, std::int32_t seekTo) {
    if (action == CallbackAction::Nothing) {
        return false;
    }
    std::unique_lock<std::mutex> handleLock(watch.handleMutex, std::try_to_lock);
    if (!handleLock.owns_lock() || watch.handle == nullptr) {
        return false;
    }
    VorlinView* const view = watch.handle;
    std::int32_t status = VORLIN_OK;
    switch (action) {
        case CallbackAction::Nothing:
            break;
        case CallbackAction::Pause:
            status = vorlin_view_pause(view);
            break;
        case CallbackAction::Seek:
            status = vorlin_view_seek(view, seekTo);
            break;
        case CallbackAction::Close: {
            {
                const std::lock_guard<std::mutex> lock(watch.mutex);
                watch.closedByCallback = true;
            }
            watch.handle = nullptr;
            status = vorlin_view_close(view);
            break;
        }
    }
    if (status != VORLIN_OK) {
        ViewsBreach("pause, seek or close from a callback failed");
    }
    const std::lock_guard<std::mutex> lock(watch.mutex);
    --watch.actionsLeft;
    return true;
}

// Under the watch's mutex: the action due at the callback's call number (on_finished: at once).
// It stays due, call after call, until taken.
inline CallbackAction DueAction(const ViewWatch& watch, int call, bool finishing,
                                std::int32_t& seekTo) {
    const std::uint8_t b = watch.action;
    const auto action = static_cast<CallbackAction>(b & 3);
    if (action == CallbackAction::Nothing || watch.actionsLeft <= 0 || watch.frames <= 0 ||
        (!finishing && call < ((b >> 2) & 7))) {
        return CallbackAction::Nothing;
    }
    seekTo = (b >> 5) % watch.frames;
    return action;
}

inline void VORLIN_CALL WatchViewBeginDraw(void* user) {
    auto& watch = *static_cast<ViewWatch*>(user);
    const InCallback in(watch);
    const std::lock_guard<std::mutex> lock(watch.mutex);
    if (watch.drawing) {
        ViewsBreach("begin_draw twice without end_draw");
    }
    watch.drawing = true;
}

inline void VORLIN_CALL WatchViewEndDraw(void* user, std::int32_t left, std::int32_t top,
                                         std::int32_t right, std::int32_t bottom) {
    auto& watch = *static_cast<ViewWatch*>(user);
    const InCallback in(watch);
    const std::lock_guard<std::mutex> lock(watch.mutex);
    if (!watch.drawing) {
        ViewsBreach("end_draw without begin_draw");
    }
    watch.drawing = false;
    const bool none = left == 0 && top == 0 && right == 0 && bottom == 0;
    const bool inside = 0 <= left && left < right && right <= watch.surfaceWidth && 0 <= top &&
                        top < bottom && bottom <= watch.surfaceHeight;
    if (!none && !inside) {
        std::fprintf(stderr, "end_draw(%d, %d, %d, %d) on a %d x %d surface\n", left, top, right,
                     bottom, watch.surfaceWidth, watch.surfaceHeight);
        ViewsBreach("end_draw rectangle outside the surface");
    }
}

inline void VORLIN_CALL WatchViewFrame(void* user, std::int32_t index) {
    auto& watch = *static_cast<ViewWatch*>(user);
    const InCallback in(watch);
    CallbackAction action = CallbackAction::Nothing;
    std::int32_t seekTo = 0;
    {
        const std::lock_guard<std::mutex> lock(watch.mutex);
        if (index < 0 || index > watch.frames) {
            std::fprintf(stderr, "on_frame(%d) of a file of %d frames\n", index, watch.frames);
            ViewsBreach("on_frame with an index out of range");
        }
        if (!in.OnHost()) {
            action = DueAction(watch, watch.onFrames, false, seekTo);
        }
        ++watch.onFrames;
        watch.lastIndex = index;
        watch.changed.notify_all();
    }
    TakeAction(watch, action, seekTo);
}

inline void VORLIN_CALL WatchViewFinished(void* user) {
    auto& watch = *static_cast<ViewWatch*>(user);
    const InCallback in(watch);
    CallbackAction action = CallbackAction::Nothing;
    std::int32_t seekTo = 0;
    {
        const std::lock_guard<std::mutex> lock(watch.mutex);
        if (watch.loopsForever) {
            ViewsBreach("on_finished of a view that loops for ever");
        }
        if (!in.OnHost()) {
            action = DueAction(watch, watch.onFrames, true, seekTo);
        }
        ++watch.finishes;
        watch.changed.notify_all();
    }
    TakeAction(watch, action, seekTo);
}

// The choice bytes, read in turn; 0 once they run out.
class ChoiceBytes {
  public:
    ChoiceBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    bool Left() const { return at_ < size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// How the input splits into choice bytes and the file.
inline std::size_t ChoiceByteCount(const std::uint8_t* data, std::size_t size) {
    for (std::size_t k = 0; k <= kMostChoiceBytes && k + 3 <= size; ++k) {
        if (data[k] == 'G' && data[k + 1] == 'I' && data[k + 2] == 'F') {
            return k;
        }
    }
    return std::min(size, kMostChoiceBytes);
}

// The plan of an input without choice bytes: one view at the file's size, played as the file
// says, every call once.
inline constexpr std::uint8_t kPlainPlan[] = {
    0,                    // one view
    0,    0,    0x08, 0,  // at the file's size, BGRX, as the file says, copied, no action
    0x00, 0,              // wait for a frame
    0x03, 0xFF,           // seek to frame 255 % (frames + 2) - 1
    0x06, 0,              // state
    0x01, 0,              // pause
    0x04, 0x5A,           // set_area at (8, 0), 16 x 16
    0x05, 0,              // redraw
    0x02, 0,              // resume
    0x0B, 0,              // wait for on_finished
    0x06, 0,              // state
    0x0A, 0,              // redraw(NULL)
    0x0C, 0,              // state with a struct_size too small
    0x09, 0x03,           // on_frame closes the view on its next call
    0x03, 0x01,           // seek to frame 0: a new play, if the view has finished
    0x00, 0,              // wait for a frame
    0x08, 0,              // open it again
    0x07, 0,              // close
};

struct ViewSlot {
    VorlinViewConfig config{};
    std::uint8_t action = 0;
    std::unique_ptr<std::uint8_t[]> pixels;
    VorlinSurface surface{};
    ViewWatch* watch = nullptr;  // the current opening; NULL before the first
};

// Opens the slot's view again as configured. Returns whether it opened.
inline bool OpenSlot(ViewSlot& slot, std::vector<std::unique_ptr<ViewWatch>>& watches,
                     const VorlinInfo& probed, bool probeOk) {
    auto watch = std::make_unique<ViewWatch>();
    watch->host = std::this_thread::get_id();
    watch->frames = probed.frame_count;
    watch->loopsForever = slot.config.loop == VORLIN_LOOP_FOREVER;
    watch->surfaceWidth = slot.surface.width;
    watch->surfaceHeight = slot.surface.height;
    watch->action = slot.action;
    slot.surface.user = watch.get();
    VorlinViewConfig config = slot.config;
    config.user = watch.get();
    VorlinView* view = nullptr;
    const std::lock_guard<std::mutex> handleLock(watch->handleMutex);
    const std::int32_t status = vorlin_view_open(&config, &view);
    if (!IsStatus(status) || status == VORLIN_ERROR_IN_CALLBACK || status == VORLIN_END ||
        (status == VORLIN_OK) != (view != nullptr)) {
        ViewsBreach("vorlin_view_open gave a status it cannot give");
    }
    if (status == VORLIN_OK && !probeOk) {
        ViewsBreach("a view opened on bytes the probe refuses");
    }
    watch->handle = view;
    slot.watch = watch.get();
    watches.push_back(std::move(watch));
    return view != nullptr;
}

// The watch's on_frame or on_finished calls so far.
inline int CallbackCount(ViewWatch& watch, bool finished) {
    const std::lock_guard<std::mutex> lock(watch.mutex);
    return finished ? watch.finishes : watch.onFrames;
}

// Waits, at most bound and at most what is left of the input's waiting, until the watch's
// on_frame or on_finished count passes before, or a callback has closed the view.
inline void WaitForCallback(ViewWatch& watch, bool finished, int before,
                            std::chrono::milliseconds bound, std::chrono::microseconds& left) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(watch.mutex);
        watch.changed.wait_for(lock, std::min<std::chrono::microseconds>(bound, left), [&] {
            return (finished ? watch.finishes : watch.onFrames) != before || watch.closedByCallback;
        });
    }
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    left = std::max(left - waited, std::chrono::microseconds{0});
}

// Closes the watch's view from the host's thread, if it is still open there.
inline void CloseWatch(ViewWatch& watch) {
    const std::lock_guard<std::mutex> handleLock(watch.handleMutex);
    if (watch.handle == nullptr) {
        return;
    }
    if (vorlin_view_close(watch.handle) != VORLIN_OK) {
        ViewsBreach("vorlin_view_close failed");
    }
    watch.handle = nullptr;
    const std::lock_guard<std::mutex> lock(watch.mutex);
    if (watch.drawing) {
        ViewsBreach("vorlin_view_close returned between begin_draw and end_draw");
    }
    watch.closeReturned = true;
}

// Runs one input; returns how many times a view opened.
inline int PlayViewsAndClose(const std::uint8_t* data, std::size_t size) {
    const std::size_t choiceCount = ChoiceByteCount(data, size);
    ChoiceBytes choices = choiceCount > 0 ? ChoiceBytes(data, choiceCount)
                                          : ChoiceBytes(kPlainPlan, sizeof kPlainPlan);
    const std::uint8_t* const file = data + choiceCount;
    const std::size_t fileSize = size - choiceCount;

    VorlinInfo probed{};
    probed.struct_size = sizeof probed;
    const bool probeOk = vorlin_probe_memory(file, fileSize, &probed) == VORLIN_OK;

    const int viewCount = 1 + choices.Next() % kMostViews;
    std::vector<ViewSlot> slots(static_cast<std::size_t>(viewCount));
    for (ViewSlot& slot : slots) {
        const std::uint8_t width = choices.Next(), height = choices.Next();
        const std::uint8_t flags = choices.Next();
        slot.action = choices.Next();
        const std::int32_t format = 1 + (flags & 7) % 5;
        const std::int32_t bytesPerPixel = format == VORLIN_FORMAT_BGR24 ? 3 : 4;
        // Exactly the rows' bytes, so that a sanitizer sees any write past the last row.
        slot.pixels.reset(new std::uint8_t[std::size_t(kViewSurfaceWidth) * bytesPerPixel *
                                           kViewSurfaceHeight]());
        slot.surface.pixels = slot.pixels.get();
        slot.surface.width = kViewSurfaceWidth;
        slot.surface.height = kViewSurfaceHeight;
        slot.surface.stride = kViewSurfaceWidth * bytesPerPixel;
        slot.surface.format = format;
        slot.surface.begin_draw = &WatchViewBeginDraw;
        slot.surface.end_draw = &WatchViewEndDraw;
        VorlinViewConfig& c = slot.config;
        c.struct_size = sizeof c;
        c.surface = &slot.surface;
        c.width = width & 63;
        c.height = height & 63;
        c.data = fileSize > 0 ? file : nullptr;
        c.size = fileSize;
        c.flags = (flags & 32) != 0 ? VORLIN_SOURCE_BORROW : 0;
        c.loop = (flags & 8) != 0 ? VORLIN_LOOP_AS_FILE : VORLIN_LOOP_FOREVER;
        c.start_paused = (flags & 16) != 0 ? 1 : 0;
        c.on_frame = &WatchViewFrame;
        c.on_finished = &WatchViewFinished;
    }

    std::vector<std::unique_ptr<ViewWatch>> watches;
    std::chrono::microseconds waiting = kMostWaiting;
    int opened = 0;
    for (ViewSlot& slot : slots) {
        if (OpenSlot(slot, watches, probed, probeOk)) {
            ++opened;
            // Frame 0 is drawn at once, also for a view that starts paused.
            WaitForCallback(*slot.watch, false, 0, kSeekWait, waiting);
        }
    }

    for (int step = 0; step < kMostSteps && choices.Left(); ++step) {
        const std::uint8_t op = choices.Next();
        const std::uint8_t argument = choices.Next();
        ViewSlot& slot = slots[static_cast<std::size_t>((op >> 4) % viewCount)];
        const auto call = static_cast<Call>((op & 15) % kCalls);
        if (call == Call::Reopen) {
            if (slot.watch != nullptr) {
                CloseWatch(*slot.watch);
            }
            if (OpenSlot(slot, watches, probed, probeOk)) {
                ++opened;
            }
            continue;
        }
        if (slot.watch == nullptr) {
            continue;
        }
        ViewWatch& watch = *slot.watch;
        if (call == Call::WaitFrame || call == Call::WaitFinished) {
            const bool finished = call == Call::WaitFinished;
            WaitForCallback(watch, finished, CallbackCount(watch, finished),
                            finished ? kFinishWait : kFrameWait, waiting);
            continue;
        }
        if (call == Call::Close) {
            CloseWatch(watch);
            continue;
        }
        if (call == Call::SetAction) {
            const std::lock_guard<std::mutex> lock(watch.mutex);
            watch.action = argument;
            watch.actionsLeft = kMostCallbackActions;
            watch.onFrames = 0;
            continue;
        }
        std::unique_lock<std::mutex> handleLock(watch.handleMutex);
        VorlinView* const view = watch.handle;
        if (view == nullptr) {
            continue;
        }
        std::int32_t status = VORLIN_OK;
        switch (call) {
            case Call::Pause:
                status = vorlin_view_pause(view);
                break;
            case Call::Resume:
                status = vorlin_view_resume(view);
                break;
            case Call::Seek: {
                const std::int32_t index = argument % (std::max(probed.frame_count, 0) + 2) - 1;
                const int before = CallbackCount(watch, false);
                status = vorlin_view_seek(view, index);
                const bool valid = index >= 0 && index < probed.frame_count;
                if (status != (valid ? VORLIN_OK : VORLIN_ERROR_ARGUMENT)) {
                    ViewsBreach("vorlin_view_seek gave the wrong status");
                }
                handleLock.unlock();
                if (valid) {
                    WaitForCallback(watch, false, before, kSeekWait, waiting);
                }
                continue;
            }
            case Call::SetArea: {
                const std::int32_t left = (argument & 3) * 8 - 8;
                const std::int32_t top = ((argument >> 2) & 3) * 8 - 8;
                const std::int32_t width = argument == 255 ? -1 : ((argument >> 4) & 3) * 16;
                const std::int32_t height = ((argument >> 6) & 3) * 16;
                status = vorlin_view_set_area(view, left, top, width, height);
                if (status != VORLIN_OK && status != VORLIN_ERROR_ARGUMENT &&
                    status != VORLIN_ERROR_BUDGET && status != VORLIN_ERROR_NO_FRAME &&
                    status != VORLIN_ERROR_NO_MEMORY) {
                    ViewsBreach("vorlin_view_set_area gave a status it cannot give");
                }
                if (width < 0 && status != VORLIN_ERROR_ARGUMENT) {
                    ViewsBreach("vorlin_view_set_area took a negative width");
                }
                continue;
            }
            case Call::Redraw:
                status = vorlin_view_redraw(view);
                if (status == VORLIN_ERROR_NO_MEMORY) {
                    status = VORLIN_OK;
                }
                break;
            case Call::RedrawNone:
                if (vorlin_view_redraw(nullptr) != VORLIN_ERROR_ARGUMENT) {
                    ViewsBreach("vorlin_view_redraw(NULL) without an OpenVorlin view");
                }
                break;
            case Call::State: {
                VorlinViewState state{};
                state.struct_size = sizeof state;
                status = vorlin_view_state(view, &state);
                if (state.struct_size != sizeof state || state.index < 0 ||
                    state.index > std::max(probed.frame_count, 1) || state.paused < 0 ||
                    state.paused > 1 || state.finished < 0 || state.finished > 1 ||
                    !IsStatus(state.status) || state.status == VORLIN_END ||
                    state.status == VORLIN_ERROR_IN_CALLBACK ||
                    (state.finished == 1 && slot.config.loop == VORLIN_LOOP_FOREVER)) {
                    ViewsBreach("vorlin_view_state out of range");
                }
                break;
            }
            case Call::StateTooSmall: {
                VorlinViewState state{};
                state.struct_size = sizeof state - 1;
                if (vorlin_view_state(view, &state) != VORLIN_ERROR_ARGUMENT) {
                    ViewsBreach("vorlin_view_state took a struct_size too small");
                }
                break;
            }
            default:
                break;
        }
        if (status != VORLIN_OK) {
            ViewsBreach("a call on an open view failed");
        }
    }

    // Everything closes before the input's bytes go; a view closed by its own callback is done
    // with them once that callback has returned.
    for (const auto& watch : watches) {
        CloseWatch(*watch);
        std::unique_lock<std::mutex> lock(watch->mutex);
        watch->changed.wait(lock, [&] { return watch->running == 0; });
    }
    return opened;
}

}  // namespace vorlin::fuzz
