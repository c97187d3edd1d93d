// The views of the host API (vorlin_view_*): any number, played by a few threads of the
// library's own that start with the first view and end after the last one closes.
#pragma once

#include <cstdint>

#include "library/Picture.h"
#include "vesk/Graphics/Raster.h"

struct VorlinDecoder;

namespace vorlin::views {

// The process-attach step: false when the views' scheduler cannot be made (then no view opens).
bool Attach() noexcept;
// True on a thread while it runs one of the host's callbacks: a view's, or the OpenVorlin
// view's drawing callbacks.
bool InCallback() noexcept;
// CloseVorlin from a view's callback: the OpenVorlin view is closed once that callback's work
// is done, on the same thread. False, doing nothing, on any other thread.
bool DeferCloseVorlin() noexcept;
// The unload: closes every view and decoder without calling back, waits for the views' threads
// to end and releases the scheduler.
void Shutdown() noexcept;

// The open decoders, which the unload closes. AddDecoder is false when it cannot record one.
bool AddDecoder(VorlinDecoder* decoder) noexcept;
void RemoveDecoder(VorlinDecoder* decoder) noexcept;

// The platform's device contexts (an HDC on Windows; none elsewhere).
bool AcceptsDc(const void* dc);
// Draws area of picture with the area's top-left pixel at (x, y) of dc.
void DrawToDc(void* dc, std::int32_t x, std::int32_t y, const vesk::TBitmap& picture,
              const api::Area& area);

}  // namespace vorlin::views

namespace vorlin::api {
void DeleteDecoder(VorlinDecoder* decoder) noexcept;
}  // namespace vorlin::api
