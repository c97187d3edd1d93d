// The process-wide view: one player facade, the painter of the open view (which composes and
// holds its frames) and one canvas, driven by the exports.
//
// The facade is a static object of the library. The painter is made by each OpenVorlin that gets
// that far and kept, stopped, after its view closes, until the next OpenVorlin or the unload. The
// canvas and the platform's target are created at the process-attach step in static storage and
// never released: a playback thread may draw through them until the unload has closed the view,
// and nothing they hold needs releasing.
#include "library/View.h"

#include <cstdio>
#include <memory>
#include <new>

#include "LoadHook.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Playback.h"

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

StaticObject<vesk::TAnimationPlayer> facade;
// The painter of the open view, which composes and holds its frames; null while none is open.
vesk::playback::ProgressivePainter* painter = nullptr;
// The painter of the view closed last: it has stopped, and keeps its frames until the next
// OpenVorlin or the unload releases them, so that closing does not wait for that.
vesk::playback::ProgressivePainter* closedPainter = nullptr;

void ReleaseClosedPainter() {
    delete closedPainter;
    closedPainter = nullptr;
}

alignas(vesk::TCanvas) unsigned char canvasStorage[sizeof(vesk::TCanvas)];
// Null until the process-attach step has succeeded; then the view can be opened.
vesk::TCanvas* canvas = nullptr;
DeviceTarget* target = nullptr;

// The platform's load notifications where its loader has none of its own: constructed after the
// two objects above and destroyed before them.
[[maybe_unused]] LoadHook loadHook;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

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
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        return 0;
    }
    unsigned char signature[3] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature) {
        return 0;
    }
    return signature[0] == 'G' && signature[1] == 'I' && signature[2] == 'F' ? 1 : 0;
}

bool Open(void* dc, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
          const char* path) noexcept {
    // Whatever follows decides, a view that was open is closed first.
    Close();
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
        if (!opened->Open(path, width, height, canvas)) {
            return false;
        }
        target->Bind(dc);
        canvas->SetTarget(target);
        vesk::TAnimationPlayer& player = facade.Get();
        painter = opened.release();
        player.Player()->Open(painter);
        const bool playing =
            player.OnFinished
                ? player.Player()->Play(&vesk::TAnimationPlayer::CallOnFinished, &player)
                : player.Player()->Play(nullptr, nullptr);
        if (!playing) {
            // No playback thread: nothing would ever be drawn, so the file is not played.
            Close();
            return false;
        }
        return true;
    } catch (...) {
        // Out of memory (decoding, composing, scaling, the painter) or a failing bitmap
        // operation: nothing plays, and the caller hears false.
        Close();
        return false;
    }
}

void Close() noexcept {
    if (canvas == nullptr) {
        return;
    }
    // The engine stops its playback thread first; the painter then stops composing.
    facade.Get().Close();
    if (painter != nullptr) {
        painter->StopComposing();
        ReleaseClosedPainter();
        closedPainter = painter;
        painter = nullptr;
    }
    target->ViewClosed();
}

bool Attach() noexcept {
    try {
        DeviceTarget* const newTarget = CreateDeviceTarget();
        vesk::TCanvas* const newCanvas = ::new (static_cast<void*>(canvasStorage)) vesk::TCanvas();
        facade.Get().SetLooping(true);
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
    Close();
    ReleaseClosedPainter();
}

}  // namespace vorlin::view
