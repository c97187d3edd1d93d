// The process-wide view: one playback engine, the painter of the open view (which composes and
// holds its frames) and one canvas, driven by the exports.
//
// The engine is the view's own: a static object of the library, made at the process-attach step.
// The painter is made by each OpenVorlin that gets that far and kept, stopped, after its view
// closes, until the next OpenVorlin or the unload. The canvas and the platform's target are created
// at the process-attach step in static storage and never released: a playback thread may draw
// through them until the unload has closed the view, and nothing they hold needs releasing.
#include "library/View.h"

#include <memory>
#include <new>
#include <utility>

#include "LoadHook.h"
#include "library/Shares.h"
#include "library/Views.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/BlockCache.h"
#include "vesk/Graphics/Source/FileBytes.h"
#include "vesk/Graphics/Source/GifHeader.h"
#include "vesk/Graphics/Source/PlayModes.h"
#include "vesk/Graphics/Source/Playback.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vorlin::view {
namespace {

// Set when the process ends with its other threads already gone; see Unload::ProcessExit.
bool processExiting = false;

// One of the view's static objects: constructed when the library is loaded and destroyed when it
// is unloaded, except at the end of the process, when its destructor could wait for a thread
// that is gone or take a lock (the engine's, the heap's) that such a thread held.
template <typename T>
class StaticObject {
  public:
    StaticObject() { ::new (static_cast<void*>(storage_)) T(); }
    StaticObject(const StaticObject&) = delete;
    StaticObject& operator=(const StaticObject&) = delete;
    ~StaticObject() {
        if (!processExiting) {
            Get().~T();
        }
    }

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

// Plays the open view's painter, which it never owns; empty until the process-attach step.
StaticObject<std::unique_ptr<vesk::AnimationPlayer>> engine;
// Held by OpenVorlin and CloseVorlin, so that calls from several threads run one at a time.
StaticObject<vesk::platform::Lock> exportsLock;
// The painter of the open view, which composes and holds its frames; null while none is open.
vesk::playback::ProgressivePainter* painter = nullptr;
// The painter of the view closed last: it has stopped, and keeps its frames until the next
// OpenVorlin or the unload releases them, so that closing does not wait for that.
vesk::playback::ProgressivePainter* closedPainter = nullptr;

alignas(vesk::TCanvas) unsigned char canvasStorage[sizeof(vesk::TCanvas)];
// Null until the process-attach step has succeeded; then the view can be opened.
vesk::TCanvas* canvas = nullptr;
DeviceTarget* target = nullptr;

// Between the canvas and the platform's target: every drawing operation goes to the target and
// into a picture of the view's rectangle, which vorlin_view_redraw(NULL) draws again whole. The
// lock makes a redraw and the playback thread's drawing take turns. A view whose picture cannot
// be had plays without one (a redraw then does nothing).
class ShadowTarget final : public vesk::CanvasTarget {
  public:
    // Under the exports' lock, while no playback thread draws.
    void Bind(DeviceTarget* target, std::int32_t width, std::int32_t height) {
        target_ = target;
        try {
            picture_.SetPixelFormat(vesk::TPixelFormat::Bit24);
            picture_.SetSize(width, height);
            kept_ = !picture_.Empty();
        } catch (...) {
            kept_ = false;
        }
    }
    // Under the exports' lock, once no playback thread draws: the picture's memory returns.
    void Release() {
        kept_ = false;
        drawn_ = false;
        try {
            picture_.SetSize(0, 0);
        } catch (...) {
        }
    }

    void FillRect(const vesk::TRect& rect, vesk::TColor color) override {
        const vesk::platform::LockGuard guard(lock_);
        if (kept_) {
            picture_.FillRect(rect, color);
        }
        target_->FillRect(rect, color);
        drawn_ = true;
    }
    void Draw(std::int32_t x, std::int32_t y, const vesk::TBitmap& source) override {
        const vesk::platform::LockGuard guard(lock_);
        if (kept_) {
            picture_.Draw(x, y, source);
        }
        target_->Draw(x, y, source);
        drawn_ = true;
    }
    void StretchDraw(const vesk::TRect& rect, const vesk::TBitmap& source) override {
        const vesk::platform::LockGuard guard(lock_);
        if (kept_) {
            picture_.StretchDraw(rect, source);
        }
        target_->StretchDraw(rect, source);
        drawn_ = true;
    }

    // The picture drawn so far, whole, into the target.
    void Redraw() {
        const vesk::platform::LockGuard guard(lock_);
        if (kept_ && drawn_) {
            target_->Draw(0, 0, picture_);
        }
    }

  private:
    vesk::platform::Lock lock_;
    DeviceTarget* target_ = nullptr;
    vesk::TBitmap picture_;
    bool kept_ = false;
    bool drawn_ = false;
};

alignas(ShadowTarget) unsigned char shadowStorage[sizeof(ShadowTarget)];
ShadowTarget* shadow = nullptr;
// True while a view opened by OpenVorlin is open.
bool viewOpen = false;

// What the view closed last keeps, once no playback thread draws: its frames and its picture.
void ReleaseClosedPainter() {
    delete closedPainter;
    closedPainter = nullptr;
    if (shadow != nullptr && !viewOpen) {
        shadow->Release();
    }
}

// The platform's load notifications where its loader has none of its own: constructed after the
// two objects above and destroyed before them.
[[maybe_unused]] LoadHook loadHook;

// right - left as the 32-bit signed difference, wrapping like the platform's arithmetic does.
std::int32_t Difference(std::int32_t right, std::int32_t left) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(right) -
                                     static_cast<std::uint32_t>(left));
}

}  // namespace

std::int32_t IsGif(const char* path) noexcept {
    if (path == nullptr) {
        return 0;
    }
    try {
        vesk::files::Failure failure = vesk::files::Failure::None;
        const std::unique_ptr<vesk::files::File> file =
            vesk::files::File::Open(path, vesk::files::Names::Native, failure);
        if (!file) {
            return 0;
        }
        std::uint8_t signature[vesk::gif::kSignatureBytes] = {};
        const std::size_t got = file->Read(signature, sizeof signature);
        return vesk::gif::HasGifSignature(signature, got) ? 1 : 0;
    } catch (...) {
        return 0;  // out of memory for the file object
    }
}

namespace {

void CloseView() noexcept;

bool OpenView(void* dc, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom, const char* path) noexcept {
    // Whatever follows decides, a view that was open is closed first.
    CloseView();
    ReleaseClosedPainter();
    if (canvas == nullptr) {
        return false;
    }
    // A rectangle turned inside out, or a device context the target cannot draw into, ends the
    // call before anything of the view changes.
    const std::int32_t width = Difference(right, left);
    const std::int32_t height = Difference(bottom, top);
    if (width < 0 || height < 0 || !target->Accepts(dc)) {
        return false;
    }
    if (IsGif(path) == 0) {
        return false;
    }
    try {
        // The painter reads the file, chooses how to keep its frames and composes the first two;
        // the rest are composed on its own thread while these show. A file that yields fewer
        // than two frames, or that no way of keeping fits, is refused here.
        auto opened = std::make_unique<vesk::playback::ProgressivePainter>();
        // The host API's views and decoders leave the rest of the frame budget.
        const std::uint64_t others = shares::framesInUse.load();
        if (others != 0) {
            const std::uint64_t limit = vesk::playback::FrameLimit(vesk::PlaySettings());
            opened->LimitFrameBudget(limit > others ? limit - others : 0);
        }
        if (!opened->Open(path, width, height, canvas)) {
            return false;
        }
        target->Bind(dc);
        shadow->Bind(target, width, height);
        canvas->SetTarget(shadow);
        viewOpen = true;
        painter = opened.release();
        engine.Get()->Open(painter);
        if (!engine.Get()->Play(nullptr, nullptr)) {
            // No playback thread: nothing would ever be drawn, so the file is not played.
            CloseView();
            return false;
        }
        return true;
    } catch (...) {
        // Out of memory (decoding, composing, scaling, the painter) or a failing bitmap
        // operation: nothing plays, and the caller hears false.
        CloseView();
        return false;
    }
}

void CloseView() noexcept {
    if (canvas == nullptr) {
        return;
    }
    // The engine stops its playback thread first; the painter then stops composing.
    if (engine.Get()->IsOpen()) {
        engine.Get()->Close();
    }
    if (painter != nullptr) {
        painter->StopComposing();
        ReleaseClosedPainter();
        closedPainter = painter;
        painter = nullptr;
    }
    viewOpen = false;
    target->ViewClosed();
}

// OpenVorlin or CloseVorlin from inside one of the host's drawing callbacks, on the playback
// thread: that thread cannot wait for itself to end, nor take the exports' lock, which another
// thread may hold while it waits for this one. So the view stops without waiting: nothing more
// is drawn once the current drawing operation is done, and the painter is interrupted, so that
// the playback thread ends by itself instead of going on to the next frame. The painter is not
// changed meanwhile: other threads replace it only before a playback thread starts and after it
// has ended. What is left of the view goes at the next OpenVorlin or CloseVorlin, or at the
// unload, as after any close. False, doing nothing, on any other thread.
bool StopFromHostCallback() noexcept {
    if (target == nullptr || !target->InHostCallback()) {
        return false;
    }
    target->StopDrawing();
    if (painter != nullptr) {
        painter->Interrupt();
    }
    return true;
}

}  // namespace

bool Open(void* dc, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
          const char* path) noexcept {
    if (StopFromHostCallback()) {
        return false;
    }
    // From a callback of a host API view: nothing opens there.
    if (views::InCallback()) {
        return false;
    }
    const vesk::platform::LockGuard guard(exportsLock.Get());
    return OpenView(dc, left, top, right, bottom, path);
}

void Close() noexcept {
    if (StopFromHostCallback() || views::DeferCloseVorlin()) {
        return;
    }
    const vesk::platform::LockGuard guard(exportsLock.Get());
    CloseView();
    // The frames go now: the playback thread has ended.
    ReleaseClosedPainter();
}

bool InHostCallback() noexcept {
    return target != nullptr && target->InHostCallback();
}

bool Redraw() noexcept {
    if (canvas == nullptr) {
        return false;
    }
    const vesk::platform::LockGuard guard(exportsLock.Get());
    if (!viewOpen) {
        return false;
    }
    shadow->Redraw();
    return true;
}

bool Attach() noexcept {
    try {
        auto newEngine = std::make_unique<vesk::AnimationPlayer>();
        newEngine->SetLooping(true);
        DeviceTarget* const newTarget = CreateDeviceTarget();
        vesk::TCanvas* const newCanvas = ::new (static_cast<void*>(canvasStorage)) vesk::TCanvas();
        shadow = ::new (static_cast<void*>(shadowStorage)) ShadowTarget();
        views::Attach();
        engine.Get() = std::move(newEngine);
        target = newTarget;
        canvas = newCanvas;
        return true;
    } catch (...) {
        return false;
    }
}

void Detach(Unload kind) noexcept {
    if (kind == Unload::ProcessExit) {
        processExiting = true;
        return;
    }
    // The host API's views and decoders close first, calling nothing back.
    views::Shutdown();
    CloseView();
    ReleaseClosedPainter();
    if (shadow != nullptr) {
        shadow->~ShadowTarget();
        shadow = nullptr;
    }
    // The cache's keeper runs the library's code: it ends before the library goes.
    vesk::blockcache::Shutdown();
}

}  // namespace vorlin::view
