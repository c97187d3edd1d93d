// The Linux device context: a VorlinSurface, pixels in host memory in one of three byte layouts.
//
// Every drawing operation clips to the surface in 64-bit arithmetic (frame positions and the
// host's rectangle arrive as any 32-bit values), writes only the pixels 0 <= x < width of rows
// 0 <= y < height, and runs between the host's begin_draw and end_draw, so a host can lock its
// buffer and repaint the rectangle that changed.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "library/View.h"
#include "library/Views.h"
#include "vesk/Graphics/Source/Clip.h"
#include "vesk/Graphics/Source/PixelRows.h"
#include "vorlin.h"

namespace vorlin {
namespace {

using vesk::raster::BytesPerPixel;
using vesk::raster::Clip;
using vesk::raster::NearestStepper;
using vesk::raster::RowFormat;
using vesk::raster::RowWriter;
using vesk::raster::Span;

// The row layout of a VORLIN_FORMAT_* value; false for an unknown format.
bool FormatOf(std::int32_t format, RowFormat& rows) {
    switch (format) {
        case VORLIN_FORMAT_BGRX32:
            rows = RowFormat::Bgrx32;
            return true;
        case VORLIN_FORMAT_RGBX32:
            rows = RowFormat::Rgbx32;
            return true;
        case VORLIN_FORMAT_BGR24:
            rows = RowFormat::Bgr24;
            return true;
        default:
            return false;
    }
}

// The thread that runs begin_draw or end_draw now, if any: only the playback thread draws. An
// atomic rather than a thread-local flag, since the library is loaded and unloaded at run time,
// and dynamic thread-local storage in such a library is what a thread sanitizer's bookkeeping
// handles worst (it failed to map memory now and then, with many processes at once).
std::atomic<std::thread::id> callbackThread{};

// Marks the calling thread as inside a host callback for its lifetime.
class InCallback {
  public:
    InCallback() { callbackThread.store(std::this_thread::get_id()); }
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;
    ~InCallback() { callbackThread.store(std::thread::id{}); }
};

// The surface's layout is looked at once per drawing operation: each row is written by the one
// function of that layout (see PixelRows.h), a frame row by row at memory speed.
class SurfaceTarget final : public DeviceTarget {
  public:
    bool Accepts(const void* dc) const override {
        const auto* surface = static_cast<const VorlinSurface*>(dc);
        if (surface == nullptr) {
            return false;
        }
        RowFormat format;
        if (!FormatOf(surface->format, format) || surface->width < 0 || surface->height < 0 ||
            surface->stride < 0) {
            return false;
        }
        const auto bytes = static_cast<std::int64_t>(BytesPerPixel(format));
        if (std::int64_t{surface->stride} < std::int64_t{surface->width} * bytes) {
            return false;
        }
        const bool hasArea = surface->width > 0 && surface->height > 0;
        return surface->pixels != nullptr || !hasArea;
    }

    void Bind(void* dc) override {
        surface_ = *static_cast<const VorlinSurface*>(dc);
        FormatOf(surface_.format, format_);
        bytes_ = static_cast<std::int32_t>(BytesPerPixel(format_));
        writeRow_ = vesk::raster::RowWriterFor(format_);
        bound_ = true;
    }

    void ViewClosed() override {
        surface_ = VorlinSurface{};
        bound_ = false;
    }

    bool InHostCallback() const override {
        return callbackThread.load() == std::this_thread::get_id();
    }

    // On the playback thread, the only one that reads bound_ while a view is open; the change
    // under way keeps its copy of the surface until its end_draw.
    void StopDrawing() override { bound_ = false; }

    // The first row is filled, the others copied from it.
    void FillRect(const vesk::TRect& rect, vesk::TColor color) override {
        const Span columns = Clip(rect.Left, rect.Right, surface_.width);
        const Span rows = Clip(rect.Top, rect.Bottom, surface_.height);
        const auto rowBytes = static_cast<std::size_t>(columns.end - columns.begin) *
                              static_cast<std::size_t>(bytes_);
        const std::uint8_t* first = nullptr;
        Change(columns, rows, [&](std::uint8_t* pixel, std::int32_t) {
            if (first == nullptr) {
                vesk::raster::FillRow(
                    format_, pixel, static_cast<std::size_t>(columns.end - columns.begin),
                    vesk::BlueOf(color), vesk::GreenOf(color), vesk::RedOf(color));
                first = pixel;
            } else {
                std::memcpy(pixel, first, rowBytes);
            }
        });
    }

    void Draw(std::int32_t x, std::int32_t y, const vesk::TBitmap& source) override {
        const Span columns = Clip(x, std::int64_t{x} + source.Width(), surface_.width);
        const Span rows = Clip(y, std::int64_t{y} + source.Height(), surface_.height);
        const auto count = static_cast<std::size_t>(columns.end - columns.begin);
        const RowWriter writeRow = writeRow_;
        Change(columns, rows, [&](std::uint8_t* pixel, std::int32_t row) {
            const std::uint8_t* from =
                source.ScanLine(static_cast<std::int32_t>(row - std::int64_t{y})) +
                3 * (std::int64_t{columns.begin} - x);
            writeRow(pixel, from, count);
        });
    }

    // Nearest neighbour: column k of the rectangle shows source column
    // floor(k * source width / rectangle width), and likewise for rows. A row that shows the
    // same source row as the one above it is a copy of that one.
    void StretchDraw(const vesk::TRect& rect, const vesk::TBitmap& source) override {
        const std::int64_t width = std::int64_t{rect.Right} - rect.Left;
        const std::int64_t height = std::int64_t{rect.Bottom} - rect.Top;
        Span columns;
        Span rows;
        if (width > 0 && height > 0 && !source.Empty()) {
            columns = Clip(rect.Left, rect.Right, surface_.width);
            rows = Clip(rect.Top, rect.Bottom, surface_.height);
        }
        switch (format_) {
            case RowFormat::Bgr24:
                Stretch<RowFormat::Bgr24>(rect, width, height, columns, rows, source);
                break;
            case RowFormat::Bgrx32:
                Stretch<RowFormat::Bgrx32>(rect, width, height, columns, rows, source);
                break;
            case RowFormat::Rgbx32:
                Stretch<RowFormat::Rgbx32>(rect, width, height, columns, rows, source);
                break;
        }
    }

  private:
    template <RowFormat kFormat>
    void Stretch(const vesk::TRect& rect, std::int64_t width, std::int64_t height, Span columns,
                 Span rows, const vesk::TBitmap& source) {
        constexpr std::size_t kBytes = BytesPerPixel(kFormat);
        const std::size_t rowBytes = static_cast<std::size_t>(columns.end - columns.begin) * kBytes;
        std::int64_t previousSourceRow = -1;
        const std::uint8_t* previous = nullptr;
        Change(columns, rows, [&](std::uint8_t* pixel, std::int32_t row) {
            const NearestStepper sourceRow(row - std::int64_t{rect.Top}, source.Height(), height);
            if (sourceRow.Index() == previousSourceRow) {
                std::memcpy(pixel, previous, rowBytes);
                previous = pixel;
                return;
            }
            previousSourceRow = sourceRow.Index();
            previous = pixel;
            const std::uint8_t* from =
                source.ScanLine(static_cast<std::int32_t>(sourceRow.Index()));
            NearestStepper sourceColumn(columns.begin - std::int64_t{rect.Left}, source.Width(),
                                        width);
            for (std::int32_t column = columns.begin; column < columns.end;
                 ++column, pixel += kBytes, sourceColumn.Next()) {
                const std::uint8_t* sample = from + 3 * sourceColumn.Index();
                if constexpr (kFormat == RowFormat::Rgbx32) {
                    pixel[0] = sample[2];
                    pixel[1] = sample[1];
                    pixel[2] = sample[0];
                } else {
                    pixel[0] = sample[0];
                    pixel[1] = sample[1];
                    pixel[2] = sample[2];
                }
                if constexpr (kBytes == 4) {
                    pixel[3] = 0xFF;
                }
            }
        });
    }

    // Calls writeRow(first pixel, y) for every row of the clipped area, top to bottom, between
    // the host's begin_draw and end_draw; end_draw gets the area, or four zeros when it is
    // empty. Nothing happens while no surface is bound.
    template <typename WriteRow>
    void Change(Span columns, Span rows, WriteRow writeRow) {
        if (!bound_) {
            return;
        }
        if (surface_.begin_draw != nullptr) {
            const InCallback inCallback;
            surface_.begin_draw(surface_.user);
        }
        const bool empty = columns.Empty() || rows.Empty();
        if (!empty) {
            auto* const pixels = static_cast<std::uint8_t*>(surface_.pixels);
            for (std::int32_t y = rows.begin; y < rows.end; ++y) {
                writeRow(pixels + std::int64_t{y} * surface_.stride +
                             std::int64_t{columns.begin} * bytes_,
                         y);
            }
        }
        if (surface_.end_draw != nullptr) {
            const InCallback inCallback;
            if (empty) {
                surface_.end_draw(surface_.user, 0, 0, 0, 0);
            } else {
                surface_.end_draw(surface_.user, columns.begin, rows.begin, columns.end, rows.end);
            }
        }
    }

    VorlinSurface surface_{};
    RowFormat format_ = RowFormat::Bgrx32;
    std::int32_t bytes_ = 4;
    RowWriter writeRow_ = nullptr;
    bool bound_ = false;
};

alignas(SurfaceTarget) unsigned char targetStorage[sizeof(SurfaceTarget)];

}  // namespace

namespace views {

// Linux has no device context of its own: a view's target is a VorlinSurface.
bool AcceptsDc(const void*) {
    return false;
}

void DrawToDc(void*, std::int32_t, std::int32_t, const vesk::TBitmap&, const api::Area&) {}

}  // namespace views

DeviceTarget* CreateDeviceTarget() {
    return ::new (static_cast<void*>(targetStorage)) SurfaceTarget();
}

}  // namespace vorlin
