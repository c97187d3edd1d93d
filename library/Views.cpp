// The views of the host API. Every view keeps its file's bytes and its current picture, and
// composes its frames one ahead of the one showing, every loop from the file's first image (the
// pull decoder's pictures: PictureStream). A few worker threads share all views: they take the
// view whose next step is due soonest, run that step (draw the frame composed ahead and call
// on_frame, then compose the next one; or seek; or end the play), and put the view back with the
// time of its next step. One view is worked on by one thread at a time, so its callbacks never
// overlap; different views' may.
//
// Who touches what:
// - Under the scheduler's lock: the queue, the set of views and every view's control fields
//   (paused, finished, requests, the state it reports, busy).
// - By the one thread that has marked a view busy (a worker, or set_area's caller): its
//   pictures, its play position and what it has composed.
// - Under the view's draw lock: its picture and its area in the target, so that redraw on the
//   host's thread and the worker's drawing take turns.
#include "library/Views.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "library/Shares.h"
#include "library/View.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/PlayModes.h"
#include "vesk/Graphics/Source/Probe.h"
#include "vesk/Graphics/Source/Threads.h"
#include "vorlin.h"

namespace {

using vorlin::api::Area;
using vorlin::api::PictureStream;
using vorlin::shares::Share;
namespace platform = vesk::platform;

constexpr std::uint32_t kViewConfigSize = sizeof(VorlinViewConfig);
constexpr std::uint32_t kViewStateSize = sizeof(VorlinViewState);
// The most worker threads the views share.
constexpr std::uint32_t kMaxWorkers = 4;
// A frame drawn later than this after it was due starts the schedule again from itself.
constexpr std::uint64_t kRestartLateness = 25000;  // microseconds

// What a view does when its next step comes.
enum class Next {
    Show,     // draw the frame composed ahead
    Finish,   // the last play has ended: stay on the frame showing, call on_finished
    Nothing,  // stay on the frame showing (a one-frame file, an error)
};

// The surface's checks of OpenVorlin, with the alpha formats too.
bool SurfaceIsValid(const VorlinSurface& surface) {
    const std::int32_t bytes = vorlin::api::BytesPerPixel(surface.format);
    if (bytes == 0 || surface.width < 0 || surface.height < 0 || surface.stride < 0 ||
        std::int64_t{surface.stride} < std::int64_t{surface.width} * bytes) {
        return false;
    }
    return surface.pixels != nullptr || surface.width == 0 || surface.height == 0;
}

}  // namespace

struct VorlinView {
    // Fixed at open.
    bool onSurface = false;
    VorlinSurface surface{};
    void* dc = nullptr;
    std::int32_t format = VORLIN_FORMAT_BGR24;
    bool loopAsFile = false;
    void* user = nullptr;
    void(VORLIN_CALL* onFrame)(void* user, std::int32_t index) = nullptr;
    void(VORLIN_CALL* onFinished)(void* user) = nullptr;
    vesk::gif::Facts facts;
    vesk::files::FileBytes bytes{nullptr};
    Share fileShare;

    // The busy thread's.
    Share frameShare;
    std::unique_ptr<PictureStream> pictures;
    std::int32_t composedDelay = 0;  // of the frame composed ahead
    std::int32_t play = 1;           // the number of the play under way

    // Under the draw lock (and written by the busy thread only).
    platform::Lock drawLock;
    std::int32_t left = 0;
    std::int32_t top = 0;
    bool drawn = false;  // a picture has been drawn

    // Under the scheduler's lock.
    bool busy = false;
    bool queued = false;
    std::uint64_t generation = 0;  // of its entry in the queue
    std::uint64_t due = 0;         // of the next step, in microseconds
    Next next = Next::Show;
    std::int32_t index = 0;       // the frame showing (0 before the first is drawn)
    std::int32_t shownDelay = 0;  // its delay as played
    bool paused = false;
    bool finished = false;
    std::int32_t status = VORLIN_OK;
    std::int32_t seekTo = -1;
    bool replay = false;           // the seek after the end starts the last play again
    bool destroyWhenIdle = false;  // closed from a callback while another thread worked on it
    std::atomic<bool> closing{false};
};

namespace vorlin::views {
namespace {

struct Entry {
    std::uint64_t due;
    std::uint64_t generation;
    VorlinView* view;
};
// The soonest first.
bool Later(const Entry& a, const Entry& b) {
    return a.due > b.due;
}

// The threads that run a callback now (platform::CurrentThreadId, 0 for none), one slot per
// worker.
std::atomic<std::uintptr_t> callbackThreads[kMaxWorkers];

// What a worker was asked, from a callback, to do once the callback's step is done.
struct Deferred {
    std::vector<VorlinView*> closes;
    bool closeVorlin = false;
};

class Scheduler {
  public:
    platform::Lock lock;
    // A view's busy mark, the workers' number or the set of views changed: for the threads that
    // wait for one of these.
    platform::Condition changed;
    // Idle workers wait in two ways, so that a frame falling due wakes one thread, not all: one
    // of them (timerHeld) waits on timer until the soonest view is due; the others wait on work,
    // untimed, until a worker leaves the timer to run a view or the queue had been empty.
    platform::Condition timer;
    platform::Condition work;
    bool timerHeld = false;
    std::vector<Entry> queue;  // a heap by Later
    std::vector<VorlinView*> views;
    std::vector<std::unique_ptr<platform::Thread>> threads;
    std::uint32_t running = 0;
    bool shuttingDown = false;
    Deferred deferred[kMaxWorkers];
    bool slotTaken[kMaxWorkers] = {};
    std::uintptr_t workerIds[kMaxWorkers] = {};  // platform::CurrentThreadId, 0 for none
    // Views that share a device context draw one at a time.
    platform::Lock dcLock;
    // The open decoders, under their own lock (decoders do not use the scheduler).
    platform::Lock decodersLock;
    std::vector<VorlinDecoder*> decoders;

    // Under the lock.
    void Schedule(VorlinView* view, std::uint64_t due) {
        ++view->generation;
        view->due = due;
        view->queued = true;
        queue.push_back({due, view->generation, view});
        std::push_heap(queue.begin(), queue.end(), Later);
        // Due sooner than any other: the timer's holder waits for it instead, or an idle worker
        // takes it.
        if (queue.front().view == view && queue.front().generation == view->generation) {
            if (timerHeld) {
                timer.NotifyOne();
            } else {
                work.NotifyOne();
            }
        }
    }
    // Under the lock: every idle worker looks again (to leave when no view is open).
    void WakeAllWorkers() {
        timer.NotifyAll();
        work.NotifyAll();
    }
    void Unschedule(VorlinView* view) {
        ++view->generation;
        view->queued = false;
    }
    // Under the lock: view leaves the set and the queue.
    void Forget(VorlinView* view) {
        views.erase(std::remove(views.begin(), views.end(), view), views.end());
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [view](const Entry& e) { return e.view == view; }),
                    queue.end());
        std::make_heap(queue.begin(), queue.end(), Later);
        ReleaseIfIdle();
        if (views.empty()) {
            WakeAllWorkers();
        }
        changed.NotifyAll();
    }
    // Under the lock: starts workers up to their number; false when none runs.
    bool EnsureWorkers() {
        for (auto it = threads.begin(); it != threads.end();) {
            if ((*it)->HasEnded()) {
                (*it)->Wait();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        const std::uint32_t wanted =
            std::clamp<std::uint32_t>(platform::ProcessorCount(), 2, kMaxWorkers);
        while (running < wanted && threads.size() < kMaxWorkers) {
            std::unique_ptr<platform::Thread> thread;
            try {
                threads.reserve(threads.size() + 1);
                thread = platform::Thread::Start(&Scheduler::WorkerMain, this);
            } catch (...) {
                thread = nullptr;
            }
            if (!thread) {
                break;
            }
            threads.push_back(std::move(thread));
            ++running;
        }
        return running > 0;
    }

    // Under the lock: with no view open, nothing of the views' bookkeeping is kept.
    void ReleaseIfIdle() {
        if (views.empty()) {
            std::vector<VorlinView*>().swap(views);
            std::vector<Entry>().swap(queue);
        }
        if (threads.empty()) {
            std::vector<std::unique_ptr<platform::Thread>>().swap(threads);
        }
    }
    // Under the lock: true on one of the workers.
    bool OnWorker() const {
        const std::uintptr_t self = platform::CurrentThreadId();
        return std::find(workerIds, workerIds + kMaxWorkers, self) != workerIds + kMaxWorkers;
    }
    static void WorkerMain(void* argument) { static_cast<Scheduler*>(argument)->Work(); }
    void Work();
};

// Made at the process-attach step and released at the unload, once its workers have ended.
Scheduler* scheduler = nullptr;

Scheduler& TheScheduler() {
    return *scheduler;
}

// The worker slot of the calling thread while it runs a callback; -1 elsewhere.
int CallbackSlot() {
    const std::uintptr_t self = platform::CurrentThreadId();
    for (std::uint32_t i = 0; i < kMaxWorkers; ++i) {
        if (callbackThreads[i].load() == self) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Marks the worker's thread as in a callback for its lifetime.
class InHostCode {
  public:
    explicit InHostCode(std::uint32_t slot) : slot_(slot) {
        callbackThreads[slot_].store(platform::CurrentThreadId());
    }
    InHostCode(const InHostCode&) = delete;
    InHostCode& operator=(const InHostCode&) = delete;
    ~InHostCode() { callbackThreads[slot_].store(0); }

  private:
    std::uint32_t slot_;
};

// Under the view's draw lock: area of its picture into its target.
void DrawArea(VorlinView& view, const Area& area, std::uint32_t slot, bool markCallbacks) {
    const PictureStream& pictures = *view.pictures;
    if (!view.onSurface) {
        if (!area.Empty() && view.dc != nullptr) {
            const platform::LockGuard guard(TheScheduler().dcLock);
            DrawToDc(view.dc, view.left + area.left, view.top + area.top, pictures.Picture(), area);
        }
        return;
    }
    const VorlinSurface& s = view.surface;
    // The area in the surface's coordinates, clipped to it.
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{view.left} + area.left);
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{view.top} + area.top);
    const std::int64_t x1 = std::min<std::int64_t>(s.width, std::int64_t{view.left} + area.right);
    const std::int64_t y1 = std::min<std::int64_t>(s.height, std::int64_t{view.top} + area.bottom);
    const bool empty = area.Empty() || x0 >= x1 || y0 >= y1;
    std::optional<InHostCode> inHostCode;
    if (markCallbacks) {
        inHostCode.emplace(slot);
    }
    if (s.begin_draw != nullptr) {
        s.begin_draw(s.user);
    }
    if (!empty) {
        const Area source{
            static_cast<std::int32_t>(x0 - view.left), static_cast<std::int32_t>(y0 - view.top),
            static_cast<std::int32_t>(x1 - view.left), static_cast<std::int32_t>(y1 - view.top)};
        auto* const to = static_cast<std::uint8_t*>(s.pixels) + y0 * s.stride +
                         x0 * vorlin::api::BytesPerPixel(s.format);
        pictures.Write(to, s.stride, source);
    }
    if (s.end_draw != nullptr) {
        if (empty) {
            s.end_draw(s.user, 0, 0, 0, 0);
        } else {
            s.end_draw(s.user, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                       static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1));
        }
    }
}

// The whole picture, also where the scaled logical screen falls short of the area by a column
// or row: there it shows the background colour (unpainted, with alpha), as the decoder gives it.
Area Whole(const VorlinView& view) {
    return Area{0, 0, view.pictures->Width(), view.pictures->Height()};
}

// What one step of a view decided, handed back under the scheduler's lock.
struct Outcome {
    Next next = Next::Nothing;
    std::int32_t index = -1;  // the frame now showing; -1: unchanged
    std::int32_t shownDelay = 0;
    std::int32_t status = VORLIN_OK;
    bool finished = false;  // the last play has ended
};

// The busy thread's: composes the frame after the one now showing, or decides how the play
// ends. shown: the number of frames this play has shown so far.
Next ComposeNext(VorlinView& view, std::int32_t shownFrames) {
    PictureStream& pictures = *view.pictures;
    if (pictures.Compose()) {
        view.composedDelay = pictures.ComposedDelay();
        return Next::Show;
    }
    if (shownFrames <= 1) {
        // A one-frame file is shown once; played as the file says, it then finishes.
        return view.loopAsFile ? Next::Finish : Next::Nothing;
    }
    if (view.loopAsFile && view.facts.plays != 0 && view.play >= view.facts.plays) {
        return Next::Finish;
    }
    ++view.play;
    if (!pictures.Start(false) || !pictures.Compose()) {
        return Next::Nothing;
    }
    view.composedDelay = pictures.ComposedDelay();
    return Next::Show;
}

// What the step shows (or that the view has finished) goes into the state the view reports
// before the step's callback runs: the callback, and a host it tells, read what it was told of.
void Publish(VorlinView& view, const Outcome& out) {
    const platform::LockGuard guard(TheScheduler().lock);
    if (out.index >= 0) {
        view.index = out.index;
        view.shownDelay = out.shownDelay;
    }
    if (out.finished) {
        view.finished = true;
    }
}

void CallOnFrame(VorlinView& view, std::int32_t index, std::uint32_t slot) {
    if (view.onFrame != nullptr && !view.closing.load()) {
        const InHostCode inHostCode(slot);
        view.onFrame(view.user, index);
    }
}

// One step of a view, on a worker (slot) that has marked it busy.
Outcome RunStep(VorlinView& view, Next next, std::int32_t seekTo, std::uint32_t slot) {
    Outcome out;
    try {
        if (seekTo >= 0) {
            PictureStream& pictures = *view.pictures;
            std::int32_t reached = -1;
            {
                const platform::LockGuard guard(view.drawLock);
                if (!pictures.Start(false)) {
                    out.status = VORLIN_ERROR_NO_FRAME;
                    return out;
                }
                while (reached < seekTo && pictures.Compose()) {
                    reached = pictures.ComposedIndex();
                    pictures.Apply();
                }
                if (!view.closing.load()) {
                    DrawArea(view, Whole(view), slot, true);
                }
                view.drawn = true;
            }
            out.index = std::max(reached, 0);
            out.shownDelay = pictures.ComposedDelay();
            Publish(view, out);
            CallOnFrame(view, out.index, slot);
            // Closed by now (from its callback, whose return frees borrowed bytes): nothing more
            // is composed.
            if (!view.closing.load()) {
                out.next = ComposeNext(view, out.index + 1);
            }
            return out;
        }
        if (next == Next::Show) {
            PictureStream& pictures = *view.pictures;
            const std::int32_t index = pictures.ComposedIndex();
            {
                const platform::LockGuard guard(view.drawLock);
                const Area area = pictures.Apply();
                if (!view.closing.load()) {
                    DrawArea(view, view.drawn ? area : Whole(view), slot, true);
                }
                view.drawn = true;
            }
            out.index = index;
            out.shownDelay = view.composedDelay;
            Publish(view, out);
            CallOnFrame(view, index, slot);
            if (!view.closing.load()) {
                out.next = ComposeNext(view, index + 1);
            }
            return out;
        }
        if (next == Next::Finish) {
            out.finished = true;
            Publish(view, out);
            if (view.onFinished != nullptr && !view.closing.load()) {
                const InHostCode inHostCode(slot);
                view.onFinished(view.user);
            }
            return out;
        }
    } catch (...) {
        // Out of memory composing: the view stays on the frame it shows.
        out.next = Next::Nothing;
        out.status = VORLIN_ERROR_NO_MEMORY;
    }
    return out;
}

void Destroy(VorlinView* view) {
    delete view;
}

std::int32_t CloseView(VorlinView* view);

void Scheduler::Work() {
    const platform::FineTimer fineTimer;
    lock.Acquire();
    // At most kMaxWorkers threads exist, so a slot is free.
    std::uint32_t slot = 0;
    while (slot + 1 < kMaxWorkers && slotTaken[slot]) {
        ++slot;
    }
    slotTaken[slot] = true;
    workerIds[slot] = platform::CurrentThreadId();
    for (;;) {
        if (views.empty() || shuttingDown) {
            break;
        }
        if (queue.empty()) {
            work.Wait(lock);
            continue;
        }
        const Entry top = queue.front();
        if (top.generation != top.view->generation || top.view->busy) {
            std::pop_heap(queue.begin(), queue.end(), Later);
            queue.pop_back();
            continue;
        }
        const std::uint64_t now = platform::MonotonicMicroseconds();
        if (top.due > now) {
            if (timerHeld) {
                work.Wait(lock);
            } else {
                const std::uint64_t wait = (top.due - now + 999) / 1000;
                timerHeld = true;
                timer.Wait(lock, static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 60000)));
                timerHeld = false;
            }
            continue;
        }
        std::pop_heap(queue.begin(), queue.end(), Later);
        queue.pop_back();
        // This worker runs a view now: another takes the timer for the next one.
        if (!queue.empty() && !timerHeld) {
            work.NotifyOne();
        }
        VorlinView* const view = top.view;
        view->queued = false;
        view->busy = true;
        const std::int32_t seekTo = view->seekTo;
        view->seekTo = -1;
        if (view->replay) {
            view->play = view->facts.plays == 0 ? 1 : view->facts.plays;
            view->replay = false;
        }
        const Next next = view->next;
        lock.Release();

        const Outcome out = RunStep(*view, next, seekTo, slot);

        lock.Acquire();
        view->busy = false;
        // The index and the end were published before the step's callback (which may have
        // seeked since, starting a new play).
        if (out.status != VORLIN_OK) {
            view->status = out.status;
        }
        view->next = out.next;
        if (view->destroyWhenIdle) {
            Forget(view);
            lock.Release();
            Destroy(view);
            lock.Acquire();
        } else if (!view->closing.load()) {
            // Due: a step drawn more than a little late starts the schedule again from now.
            const std::uint64_t after = platform::MonotonicMicroseconds();
            std::uint64_t shownAt = top.due;
            if (seekTo >= 0 || after > top.due + kRestartLateness) {
                shownAt = after;
            }
            if (view->seekTo >= 0) {
                Schedule(view, after);
            } else if (!view->paused && !view->finished && out.next != Next::Nothing) {
                Schedule(view, shownAt + std::uint64_t(std::max(0, view->shownDelay)) * 1000);
            }
        }
        changed.NotifyAll();
        // What the step's callbacks asked for that would have waited.
        Deferred asked;
        std::swap(asked, deferred[slot]);
        if (!asked.closes.empty() || asked.closeVorlin) {
            lock.Release();
            for (VorlinView* closed : asked.closes) {
                CloseView(closed);
            }
            if (asked.closeVorlin) {
                vorlin::view::Close();
            }
            lock.Acquire();
        }
    }
    slotTaken[slot] = false;
    workerIds[slot] = 0;
    --running;
    changed.NotifyAll();
    lock.Release();
}

// Closes a view from a thread that is not in one of its callbacks: waits until no thread works
// on it, then releases it.
std::int32_t CloseView(VorlinView* view) {
    Scheduler& s = TheScheduler();
    std::vector<std::unique_ptr<platform::Thread>> ended;
    s.lock.Acquire();
    view->closing.store(true);
    s.Unschedule(view);
    while (view->busy) {
        s.changed.Wait(s.lock);
    }
    s.Forget(view);
    // The last view: its workers end, and are released here unless this is one of them.
    if (s.views.empty() && !s.OnWorker()) {
        while (s.running > 0 && s.views.empty()) {
            s.changed.Wait(s.lock);
        }
        // Every worker has left its loop and is about to end.
        if (s.running == 0) {
            ended.swap(s.threads);
        }
    }
    s.lock.Release();
    Destroy(view);
    for (const auto& thread : ended) {
        thread->Wait();
    }
    return VORLIN_OK;
}

// Claims a view for the calling thread (set_area): waits until no other thread works on it.
// Under the scheduler's lock, which it keeps.
void Claim(Scheduler& s, VorlinView* view) {
    while (view->busy) {
        s.changed.Wait(s.lock);
    }
    view->busy = true;
    s.Unschedule(view);
}

// The budget of a view of width x height in format: the streamed mode's working set and the
// picture, and with keep every scaled frame too (twice with alpha: the coverage is composed and
// kept alike). Nothing when it overflows.
std::optional<std::uint64_t> ViewBytes(const VorlinView& view, std::int32_t width,
                                       std::int32_t height, std::int32_t format, bool keep) {
    vesk::playback::Sizes sizes;
    if (!vesk::playback::MeasureSizes(view.bytes.Data(), view.bytes.Available(), width, height,
                                      sizes)) {
        return std::nullopt;
    }
    const auto picture = vesk::budget::BitmapBytes(static_cast<std::uint64_t>(width),
                                                   static_cast<std::uint64_t>(height));
    auto once = picture ? vesk::budget::CheckedAdd(sizes.StreamedBytes(), *picture) : std::nullopt;
    if (once && keep) {
        once = vesk::budget::CheckedAdd(*once, sizes.scaledFrames);
    }
    return once && vorlin::api::HasAlpha(format) ? vesk::budget::CheckedMul(*once, 2) : once;
}

// Takes a view's share of the frame budget within limit (what all views may hold) and within
// the view's own budget for its file and size: with its frames kept when that fits (later plays
// then draw them without decoding, as the stored mode does), else streamed. False when neither
// fits; keep is the share's bytes for kept frames, 0 when they are not kept.
bool TakeViewShare(Share& share, const VorlinView& view, std::int32_t width, std::int32_t height,
                   std::uint64_t limit, std::uint64_t& keep) {
    const std::uint64_t own =
        vesk::playback::FrameLimit(vesk::PlaySettings(), view.bytes.Available(), width, height);
    const std::optional<std::uint64_t> streamed =
        ViewBytes(view, width, height, view.format, false);
    for (const bool kept : {true, false}) {
        const std::optional<std::uint64_t> bytes =
            kept ? ViewBytes(view, width, height, view.format, true) : streamed;
        if (bytes && streamed && *bytes <= own &&
            share.Take(vorlin::shares::framesInUse, *bytes, limit)) {
            keep = *bytes - *streamed;
            return true;
        }
    }
    return false;
}

std::uint64_t FrameLimit() {
    return vesk::playback::FrameLimit(vesk::PlaySettings());
}

}  // namespace

bool Attach() noexcept {
    if (scheduler == nullptr) {
        try {
            scheduler = new Scheduler();
        } catch (...) {
            scheduler = nullptr;
        }
    }
    return scheduler != nullptr;
}

bool InCallback() noexcept {
    return CallbackSlot() >= 0 || vorlin::view::InHostCallback();
}

bool DeferCloseVorlin() noexcept {
    const int slot = CallbackSlot();
    if (slot < 0) {
        return false;
    }
    Scheduler& s = TheScheduler();
    const platform::LockGuard guard(s.lock);
    s.deferred[slot].closeVorlin = true;
    return true;
}

bool AddDecoder(VorlinDecoder* decoder) noexcept {
    if (scheduler == nullptr) {
        return false;
    }
    Scheduler& s = TheScheduler();
    const platform::LockGuard guard(s.decodersLock);
    try {
        s.decoders.push_back(decoder);
        return true;
    } catch (...) {
        return false;
    }
}

void RemoveDecoder(VorlinDecoder* decoder) noexcept {
    Scheduler& s = TheScheduler();
    const platform::LockGuard guard(s.decodersLock);
    s.decoders.erase(std::remove(s.decoders.begin(), s.decoders.end(), decoder), s.decoders.end());
    if (s.decoders.empty()) {
        std::vector<VorlinDecoder*>().swap(s.decoders);  // nothing kept once none is open
    }
}

void Shutdown() noexcept {
    if (scheduler == nullptr) {
        return;
    }
    Scheduler& s = TheScheduler();
    std::vector<std::unique_ptr<platform::Thread>> threads;
    {
        const platform::LockGuard guard(s.lock);
        s.shuttingDown = true;
        s.WakeAllWorkers();
        for (VorlinView* view : s.views) {
            view->closing.store(true);
        }
        for (;;) {
            const bool busy = std::any_of(s.views.begin(), s.views.end(),
                                          [](const VorlinView* v) { return v->busy; });
            if (!busy) {
                break;
            }
            s.changed.Wait(s.lock);
        }
        for (VorlinView* view : s.views) {
            delete view;
        }
        s.views.clear();
        s.queue.clear();
        s.WakeAllWorkers();
        s.changed.NotifyAll();
        threads.swap(s.threads);
    }
    for (const auto& thread : threads) {
        thread->Wait();
    }
    for (VorlinDecoder* decoder : s.decoders) {
        vorlin::api::DeleteDecoder(decoder);
    }
    delete scheduler;
    scheduler = nullptr;
}

}  // namespace vorlin::views

using vorlin::views::Scheduler;
using vorlin::views::TheScheduler;

extern "C" {

int32_t VORLIN_CALL vorlin_view_open(const VorlinViewConfig* config, VorlinView** view) {
    if (view == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    *view = nullptr;
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
    if (config == nullptr || config->struct_size < kViewConfigSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    const VorlinViewConfig c = vorlin::api::ReadIn(config);
    const bool fromPath = c.path != nullptr;
    const bool fromMemory = c.data != nullptr || c.size != 0;
    if ((c.surface != nullptr) == (c.dc != nullptr) || fromPath == fromMemory ||
        (fromMemory && c.data == nullptr) || c.width < 0 || c.height < 0 ||
        (c.flags & ~VORLIN_SOURCE_BORROW) != 0 ||
        (c.loop != VORLIN_LOOP_FOREVER && c.loop != VORLIN_LOOP_AS_FILE) ||
        (c.surface != nullptr && !SurfaceIsValid(*c.surface)) ||
        (c.dc != nullptr && !vorlin::views::AcceptsDc(c.dc))) {
        return VORLIN_ERROR_ARGUMENT;
    }
    if (vorlin::views::scheduler == nullptr) {
        return VORLIN_ERROR_NO_MEMORY;
    }
    try {
        auto opened = std::make_unique<VorlinView>();
        VorlinView& v = *opened;
        v.onSurface = c.surface != nullptr;
        if (v.onSurface) {
            v.surface = *c.surface;
            v.format = v.surface.format;
        }
        v.dc = c.dc;
        v.loopAsFile = c.loop == VORLIN_LOOP_AS_FILE;
        v.user = c.user;
        v.onFrame = c.on_frame;
        v.onFinished = c.on_finished;
        v.left = c.left;
        v.top = c.top;
        v.paused = c.start_paused != 0;
        const std::int32_t opening =
            vorlin::api::OpenSource(v.bytes, c.path, c.data, c.size, c.flags, v.facts);
        if (opening != VORLIN_OK) {
            return opening;
        }
        std::int32_t width = c.width;
        std::int32_t height = c.height;
        vorlin::api::OutputSize(v.facts.width, v.facts.height, width, height);
        if (width <= 0 || height <= 0) {
            return VORLIN_ERROR_ARGUMENT;
        }
        const bool copied = fromPath || (c.flags & VORLIN_SOURCE_BORROW) == 0;
        std::uint64_t keep = 0;
        if (!vorlin::views::TakeViewShare(v.frameShare, v, width, height,
                                          vorlin::views::FrameLimit(), keep) ||
            !v.fileShare.Take(vorlin::shares::fileBytesInUse, copied ? v.bytes.Available() : 0,
                              vesk::files::FileBytesLimit())) {
            return VORLIN_ERROR_BUDGET;
        }
        v.pictures = std::make_unique<PictureStream>(v.bytes.Data(), v.bytes.Available(), width,
                                                     height, v.format);
        if (keep != 0) {
            v.pictures->KeepFrames(keep);
        }
        if (!v.pictures->Start(true) || !v.pictures->Compose()) {
            return VORLIN_ERROR_NO_FRAME;
        }
        v.composedDelay = v.pictures->ComposedDelay();
        Scheduler& s = TheScheduler();
        const platform::LockGuard guard(s.lock);
        bool added = false;
        try {
            s.views.reserve(s.views.size() + 1);
            s.queue.reserve(s.queue.size() + 1);
            if (s.EnsureWorkers()) {
                s.views.push_back(opened.get());
                // Frame 0 is drawn at once, also when the view starts paused.
                s.Schedule(opened.get(), platform::MonotonicMicroseconds());
                added = true;
            }
        } catch (...) {
            added = false;
        }
        if (!added) {
            s.ReleaseIfIdle();
            return VORLIN_ERROR_NO_MEMORY;
        }
        *view = opened.release();
        return VORLIN_OK;
    } catch (const std::bad_alloc&) {
        return VORLIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VORLIN_ERROR_NO_MEMORY;
    }
}

int32_t VORLIN_CALL vorlin_view_pause(VorlinView* view) {
    if (view == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    Scheduler& s = TheScheduler();
    const platform::LockGuard guard(s.lock);
    if (!view->paused) {
        view->paused = true;
        // Frame 0 of a view not yet drawn is drawn first; then the view waits.
        if (view->queued && view->drawn && view->seekTo < 0) {
            s.Unschedule(view);
        }
    }
    return VORLIN_OK;
}

int32_t VORLIN_CALL vorlin_view_resume(VorlinView* view) {
    if (view == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    Scheduler& s = TheScheduler();
    const platform::LockGuard guard(s.lock);
    if (view->paused) {
        view->paused = false;
        // The frame showing shows for its whole delay from now.
        if (!view->busy && !view->queued && !view->finished && !view->closing.load() &&
            view->next != Next::Nothing) {
            s.Schedule(view, platform::MonotonicMicroseconds() +
                                 std::uint64_t(std::max(0, view->shownDelay)) * 1000);
        }
    }
    return VORLIN_OK;
}

int32_t VORLIN_CALL vorlin_view_seek(VorlinView* view, int32_t index) {
    if (view == nullptr || index < 0 || index >= view->facts.frames) {
        return VORLIN_ERROR_ARGUMENT;
    }
    Scheduler& s = TheScheduler();
    const platform::LockGuard guard(s.lock);
    view->seekTo = index;
    if (view->finished) {
        // A new play from that frame: the view finishes again at its end.
        view->finished = false;
        view->replay = true;
    }
    if (!view->busy && !view->closing.load()) {
        s.Schedule(view, platform::MonotonicMicroseconds());
    }
    return VORLIN_OK;
}

int32_t VORLIN_CALL vorlin_view_redraw(VorlinView* view) {
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
    if (view == nullptr) {
        return vorlin::view::Redraw() ? VORLIN_OK : VORLIN_ERROR_ARGUMENT;
    }
    try {
        const platform::LockGuard guard(view->drawLock);
        if (view->drawn) {
            vorlin::views::DrawArea(*view, vorlin::views::Whole(*view), 0, false);
        }
        return VORLIN_OK;
    } catch (...) {
        return VORLIN_ERROR_NO_MEMORY;
    }
}

int32_t VORLIN_CALL vorlin_view_set_area(VorlinView* view, int32_t left, int32_t top, int32_t width,
                                         int32_t height) {
    if (vorlin::views::InCallback()) {
        return VORLIN_ERROR_IN_CALLBACK;
    }
    if (view == nullptr || width < 0 || height < 0) {
        return VORLIN_ERROR_ARGUMENT;
    }
    std::int32_t w = width;
    std::int32_t h = height;
    vorlin::api::OutputSize(view->facts.width, view->facts.height, w, h);
    if (w <= 0 || h <= 0) {
        return VORLIN_ERROR_ARGUMENT;
    }
    Scheduler& s = TheScheduler();
    std::int32_t index = 0;
    {
        const platform::LockGuard guard(s.lock);
        vorlin::views::Claim(s, view);
        index = view->index;
    }
    std::int32_t status = VORLIN_OK;
    Next next = Next::Nothing;
    bool drewFrame = false;
    std::int32_t shownDelay = 0;
    try {
        if (w == view->pictures->Width() && h == view->pictures->Height()) {
            const platform::LockGuard guard(view->drawLock);
            view->left = left;
            view->top = top;
            if (view->drawn) {
                vorlin::views::DrawArea(*view, vorlin::views::Whole(*view), 0, false);
            }
        } else {
            // A new size: the frames are composed again from the bytes the view keeps, up to the
            // frame showing.
            Share share;
            // The view's own share counts as free for its new size.
            const std::uint64_t limit = vorlin::views::FrameLimit() + view->frameShare.Bytes();
            std::uint64_t keep = 0;
            if (!vorlin::views::TakeViewShare(share, *view, w, h, limit, keep)) {
                status = VORLIN_ERROR_BUDGET;
            } else {
                auto pictures = std::make_unique<PictureStream>(
                    view->bytes.Data(), view->bytes.Available(), w, h, view->format);
                if (keep != 0) {
                    pictures->KeepFrames(keep);
                }
                if (!pictures->Start(true)) {
                    status = VORLIN_ERROR_NO_FRAME;
                } else {
                    std::int32_t reached = -1;
                    while (reached < index && pictures->Compose()) {
                        reached = pictures->ComposedIndex();
                        pictures->Apply();
                    }
                    shownDelay = pictures->ComposedDelay();
                    {
                        const platform::LockGuard guard(view->drawLock);
                        view->pictures = std::move(pictures);
                        view->left = left;
                        view->top = top;
                        vorlin::views::DrawArea(*view, vorlin::views::Whole(*view), 0, false);
                        view->drawn = true;
                    }
                    // Swap the shares: the old one returns, the new one stays with the view.
                    view->frameShare.Release();
                    view->frameShare.Take(vorlin::shares::framesInUse, share.Bytes(), UINT64_MAX);
                    share.Release();
                    drewFrame = true;
                    index = std::max(reached, 0);
                    next = vorlin::views::ComposeNext(*view, index + 1);
                }
            }
        }
    } catch (...) {
        status = VORLIN_ERROR_NO_MEMORY;
    }
    const platform::LockGuard guard(s.lock);
    view->busy = false;
    if (drewFrame) {
        view->index = index;
        view->shownDelay = shownDelay;
        view->next = next;
    }
    if (!view->closing.load()) {
        if (view->seekTo >= 0) {
            s.Schedule(view, platform::MonotonicMicroseconds());
        } else if (!view->paused && !view->finished && view->next != Next::Nothing) {
            s.Schedule(view, platform::MonotonicMicroseconds() +
                                 std::uint64_t(std::max(0, view->shownDelay)) * 1000);
        }
    }
    s.changed.NotifyAll();
    return status;
}

int32_t VORLIN_CALL vorlin_view_state(VorlinView* view, VorlinViewState* state) {
    if (view == nullptr || state == nullptr || state->struct_size < kViewStateSize) {
        return VORLIN_ERROR_ARGUMENT;
    }
    VorlinViewState out{};
    out.struct_size = sizeof out;
    {
        Scheduler& s = TheScheduler();
        const platform::LockGuard guard(s.lock);
        out.index = view->index;
        out.paused = view->paused ? 1 : 0;
        out.finished = view->finished ? 1 : 0;
        out.status = view->status;
    }
    vorlin::api::WriteOut(out, state);
    return VORLIN_OK;
}

int32_t VORLIN_CALL vorlin_view_close(VorlinView* view) {
    if (view == nullptr) {
        return VORLIN_ERROR_ARGUMENT;
    }
    Scheduler& s = TheScheduler();
    const int slot = vorlin::views::CallbackSlot();
    if (slot >= 0) {
        // From a view's callback: nothing more of this view is drawn or called; the rest of the
        // close waits until the callback's step is done.
        const platform::LockGuard guard(s.lock);
        view->closing.store(true);
        s.Unschedule(view);
        try {
            s.deferred[slot].closes.push_back(view);
        } catch (...) {
            view->destroyWhenIdle = view->busy;
            if (!view->busy) {
                s.Forget(view);
                delete view;
            }
        }
        return VORLIN_OK;
    }
    if (vorlin::view::InHostCallback()) {
        // From the OpenVorlin view's drawing callback: no wait; a worker on it releases it.
        bool now = false;
        {
            const platform::LockGuard guard(s.lock);
            view->closing.store(true);
            s.Unschedule(view);
            now = !view->busy;
            if (now) {
                s.Forget(view);
            } else {
                view->destroyWhenIdle = true;
            }
        }
        if (now) {
            delete view;
        }
        return VORLIN_OK;
    }
    return vorlin::views::CloseView(view);
}

}  // extern "C"
