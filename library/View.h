// The process-wide view behind the three exported functions, and the platform binding it draws
// through. Everything here is shared by the platforms; each platform supplies a DeviceTarget, its
// exports (with its own calling convention and device-context type) and its load notifications.
#pragma once

#include <cstdint>

#include "vesk/Graphics/Raster.h"

namespace vorlin {

// The view's canvas draws onto this target, which draws into the host's device context: a
// VorlinSurface on Linux, an HDC on Windows. The device context arrives as an untyped pointer.
class DeviceTarget : public vesk::CanvasTarget {
  public:
    // True when the view can draw into dc. Looks at dc only; changes nothing.
    virtual bool Accepts(const void* dc) const = 0;
    // Every drawing operation from now on goes into dc. Precondition: Accepts(dc).
    virtual void Bind(void* dc) = 0;
    // Called once the view has closed and no playback thread draws any more. A target whose
    // device context points into host memory forgets it here.
    virtual void ViewClosed() = 0;
    // True on a thread while it runs one of the host's drawing callbacks for this target (the
    // playback thread, inside a drawing operation).
    virtual bool InHostCallback() const = 0;
    // From inside a host callback: the drawing operation under way ends as it would, and nothing
    // more is drawn until the next Bind.
    virtual void StopDrawing() = 0;
};

// The platform's target, created once at the process-attach step and never released (playback
// may reach it until the very end of the unload).
DeviceTarget* CreateDeviceTarget();

namespace view {

// 1 when the file at path begins with "GIF", else 0.
std::int32_t IsGif(const char* path) noexcept;
// The whole of OpenVorlin. dc is the platform's device context. Calls of Open and Close from
// several threads run one at a time.
bool Open(void* dc, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
          const char* path) noexcept;
// The whole of CloseVorlin. From inside one of the host's drawing callbacks (and there Open too)
// it stops the view without waiting for the playback thread, which is the caller's own.
void Close() noexcept;

// True on a thread while it runs one of the OpenVorlin view's drawing callbacks.
bool InHostCallback() noexcept;
// vorlin_view_redraw(NULL): draws the OpenVorlin view's current picture whole into its device
// context, on the calling thread. False when no such view is open.
bool Redraw() noexcept;

// The process-attach step, run after the view's static objects are constructed: creates the
// canvas and the engine and turns looping on. False when that cannot be done.
bool Attach() noexcept;

enum class Unload {
    // The library is unloaded from a running process: the view closes, its playback thread
    // having ended, before any static object is released.
    Library,
    // The process ends and its other threads are already gone (Windows, at process exit): nothing
    // may wait for them or take what they might have held, so the view's objects are left as
    // they are; the process releases everything.
    ProcessExit,
};
// The unload step, run before the view's static objects are destroyed.
void Detach(Unload kind) noexcept;

}  // namespace view
}  // namespace vorlin
