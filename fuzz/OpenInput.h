// The whole OpenVorlin path for one input, shared by the fuzz_open target and the
// crash-regression test: open the file on a surface in host memory, with the rectangle, offset
// and pixel format taken from the input's last 3 bytes, let the playback thread draw its first
// frames, and close. Linux only: it calls the exports of vorlin.h linked into the program.
//
// The host's side of the contract is checked on every call: begin_draw and end_draw alternate,
// end_draw's rectangle lies inside the surface (or is all 0), and nothing is drawn once
// CloseVorlin has returned. A breach aborts, so the fuzzer reports it like a crash.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "vesk/Graphics/ANIMATION.h"
#include "vorlin.h"

namespace vorlin::fuzz {

// How long one input may play at most: the frames' delays decide when the second end_draw
// comes, and a file may ask for minutes. The bound only shortens the run; no result depends on
// whether it passes.
inline constexpr std::chrono::milliseconds kPlayBound{20};
// end_draw calls to wait for: the first frame, then one change by the player's timing.
inline constexpr int kWantedDraws = 2;

inline constexpr std::int32_t kSurfaceWidth = 40;
inline constexpr std::int32_t kSurfaceHeight = 30;

// What the callbacks see, shared with the playback thread.
struct DrawWatch {
    std::mutex mutex;
    std::condition_variable changed;
    int ends = 0;
    bool drawing = false;
    bool closed = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

[[noreturn]] inline void Breach(const char* what) {
    std::fprintf(stderr, "host contract broken: %s\n", what);
    std::abort();
}

inline void WatchBeginDraw(void* user) {
    auto* watch = static_cast<DrawWatch*>(user);
    const std::lock_guard<std::mutex> lock(watch->mutex);
    if (watch->closed) {
        Breach("begin_draw after CloseVorlin returned");
    }
    if (watch->drawing) {
        Breach("begin_draw twice without end_draw");
    }
    watch->drawing = true;
}

inline void WatchEndDraw(void* user, std::int32_t left, std::int32_t top, std::int32_t right,
                         std::int32_t bottom) {
    auto* watch = static_cast<DrawWatch*>(user);
    {
        const std::lock_guard<std::mutex> lock(watch->mutex);
        if (watch->closed) {
            Breach("end_draw after CloseVorlin returned");
        }
        if (!watch->drawing) {
            Breach("end_draw without begin_draw");
        }
        const bool none = left == 0 && top == 0 && right == 0 && bottom == 0;
        const bool inside = 0 <= left && left <= right && right <= watch->width && 0 <= top &&
                            top <= bottom && bottom <= watch->height;
        if (!none && !inside) {
            std::fprintf(stderr, "end_draw(%d, %d, %d, %d) on a %d x %d surface\n", left, top,
                         right, bottom, watch->width, watch->height);
            Breach("end_draw rectangle outside the surface");
        }
        watch->drawing = false;
        ++watch->ends;
    }
    watch->changed.notify_all();
}

// The rectangle and surface that the input's last 3 bytes choose.
struct OpenShape {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t format = VORLIN_FORMAT_BGRX32;  // 0 (refused) to 3
    std::int32_t stridePadding = 0;
    vesk::TPlayMode mode = vesk::TPlayMode::Automatic;
};

// Byte -3: rectangle width as a signed byte (negative widths are refused); byte -2: height the
// same way; byte -1: bits 0-1 the pixel format (0 is no format), bits 2-3 padding bytes per
// row, bits 4-7 the rectangle's left and top (which move nothing on the surface); byte -4, bits
// 0-1: the way the view keeps its frames (automatic, stored, scaled while drawing, streamed).
// Shorter inputs get a 16 x 8 rectangle, and the mode chosen from the file's sizes.
inline OpenShape OpenShapeOf(const std::uint8_t* data, std::size_t size) {
    OpenShape shape;
    if (size < 3) {
        shape.right = 16;
        shape.bottom = 8;
        return shape;
    }
    const std::uint8_t* tail = data + size - 3;
    const std::int32_t offset = tail[2] >> 4;
    shape.left = offset;
    shape.top = offset;
    shape.right = offset + static_cast<std::int8_t>(tail[0]);
    shape.bottom = offset + static_cast<std::int8_t>(tail[1]);
    shape.format = tail[2] & 3;
    shape.stridePadding = (tail[2] >> 2) & 3;
    if (size >= 4) {
        shape.mode = static_cast<vesk::TPlayMode>(data[size - 4] & 3);
    }
    return shape;
}

// Opens the file at path (holding the size bytes at data) on a kSurfaceWidth x kSurfaceHeight
// surface, waits for kWantedDraws end_draw calls or kPlayBound, whichever comes first, and
// closes. Returns whether OpenVorlin started playback.
inline bool OpenPlayAndClose(const char* path, const std::uint8_t* data, std::size_t size) {
    const OpenShape shape = OpenShapeOf(data, size);
    const std::int32_t bytesPerPixel = shape.format == VORLIN_FORMAT_BGR24 ? 3 : 4;
    const std::int32_t stride = kSurfaceWidth * bytesPerPixel + shape.stridePadding;
    // Exactly the rows' bytes, so that a sanitizer sees any write past the last row.
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[std::size_t(stride) * kSurfaceHeight]);

    DrawWatch watch;
    watch.width = kSurfaceWidth;
    watch.height = kSurfaceHeight;
    VorlinSurface surface{};
    surface.pixels = pixels.get();
    surface.width = kSurfaceWidth;
    surface.height = kSurfaceHeight;
    surface.stride = stride;
    surface.format = shape.format;
    surface.user = &watch;
    surface.begin_draw = &WatchBeginDraw;
    surface.end_draw = &WatchEndDraw;

    vesk::TPlaySettings settings;
    settings.Mode = shape.mode;
    vesk::SetPlaySettings(settings);
    const bool opened =
        OpenVorlin(&surface, shape.left, shape.top, shape.right, shape.bottom, path);
    vesk::SetPlaySettings(vesk::TPlaySettings{});
    if (opened) {
        std::unique_lock<std::mutex> lock(watch.mutex);
        watch.changed.wait_for(lock, kPlayBound, [&] { return watch.ends >= kWantedDraws; });
    }
    CloseVorlin();
    {
        const std::lock_guard<std::mutex> lock(watch.mutex);
        if (watch.drawing) {
            Breach("CloseVorlin returned between begin_draw and end_draw");
        }
        if (!opened && watch.ends != 0) {
            Breach("a refused OpenVorlin drew");
        }
        watch.closed = true;
    }
    return opened;
}

}  // namespace vorlin::fuzz
