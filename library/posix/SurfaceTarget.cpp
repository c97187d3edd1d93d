// The Linux device context: a VorlinSurface, pixels in host memory in one of three byte layouts.
//
// Every drawing operation clips to the surface in 64-bit arithmetic (frame positions and the
// host's rectangle arrive as any 32-bit values), writes only the pixels 0 <= x < width of rows
// 0 <= y < height, and runs between the host's begin_draw and end_draw, so a host can lock its
// buffer and repaint the rectangle that changed.
#include <algorithm>
#include <cstdint>
#include <new>

#include "library/View.h"
#include "vesk/Graphics/Source/Clip.h"
#include "vorlin.h"

namespace vorlin {
namespace {

using vesk::raster::Clip;
using vesk::raster::NearestStepper;
using vesk::raster::Span;

// Where the three colour bytes of a pixel go; pad is the byte set to 0xFF, or -1 when none.
struct Layout {
    std::int32_t bytes = 0;
    int blue = 0;
    int green = 0;
    int red = 0;
    int pad = -1;
};

// The layout of a VORLIN_FORMAT_* value; bytes 0 for an unknown format.
Layout LayoutOf(std::int32_t format) {
    switch (format) {
        case VORLIN_FORMAT_BGRX32:
            return {.bytes = 4, .blue = 0, .green = 1, .red = 2, .pad = 3};
        case VORLIN_FORMAT_RGBX32:
            return {.bytes = 4, .blue = 2, .green = 1, .red = 0, .pad = 3};
        case VORLIN_FORMAT_BGR24:
            return {.bytes = 3, .blue = 0, .green = 1, .red = 2, .pad = -1};
        default:
            return {};
    }
}

// True on a thread while it runs begin_draw or end_draw.
thread_local bool inHostCallback = false;

class SurfaceTarget final : public DeviceTarget {
  public:
    bool Accepts(const void* dc) const override {
        const auto* surface = static_cast<const VorlinSurface*>(dc);
        if (surface == nullptr) {
            return false;
        }
        const Layout layout = LayoutOf(surface->format);
        if (layout.bytes == 0 || surface->width < 0 || surface->height < 0 || surface->stride < 0) {
            return false;
        }
        if (std::int64_t{surface->stride} < std::int64_t{surface->width} * layout.bytes) {
            return false;
        }
        const bool hasArea = surface->width > 0 && surface->height > 0;
        return surface->pixels != nullptr || !hasArea;
    }

    void Bind(void* dc) override {
        surface_ = *static_cast<const VorlinSurface*>(dc);
        layout_ = LayoutOf(surface_.format);
        bound_ = true;
    }

    void ViewClosed() override {
        surface_ = VorlinSurface{};
        bound_ = false;
    }

    bool InHostCallback() const override { return inHostCallback; }

    // On the playback thread, the only one that reads bound_ while a view is open; the change
    // under way keeps its copy of the surface until its end_draw.
    void StopDrawing() override { bound_ = false; }

    void FillRect(const vesk::TRect& rect, vesk::TColor color) override {
        const Span columns = Clip(rect.Left, rect.Right, surface_.width);
        const Span rows = Clip(rect.Top, rect.Bottom, surface_.height);
        Change(columns, rows, [&](std::uint8_t* pixel, std::int32_t) {
            for (std::int32_t x = columns.begin; x < columns.end; ++x, pixel += layout_.bytes) {
                Put(pixel, vesk::BlueOf(color), vesk::GreenOf(color), vesk::RedOf(color));
            }
        });
    }

    void Draw(std::int32_t x, std::int32_t y, const vesk::TBitmap& source) override {
        const Span columns = Clip(x, std::int64_t{x} + source.Width(), surface_.width);
        const Span rows = Clip(y, std::int64_t{y} + source.Height(), surface_.height);
        Change(columns, rows, [&](std::uint8_t* pixel, std::int32_t row) {
            const std::uint8_t* from =
                source.ScanLine(static_cast<std::int32_t>(row - std::int64_t{y})) +
                3 * (std::int64_t{columns.begin} - x);
            for (std::int32_t column = columns.begin; column < columns.end;
                 ++column, pixel += layout_.bytes, from += 3) {
                Put(pixel, from[0], from[1], from[2]);
            }
        });
    }

    // Nearest neighbour: column k of the rectangle shows source column
    // floor(k * source width / rectangle width), and likewise for rows.
    void StretchDraw(const vesk::TRect& rect, const vesk::TBitmap& source) override {
        const std::int64_t width = std::int64_t{rect.Right} - rect.Left;
        const std::int64_t height = std::int64_t{rect.Bottom} - rect.Top;
        Span columns;
        Span rows;
        if (width > 0 && height > 0 && !source.Empty()) {
            columns = Clip(rect.Left, rect.Right, surface_.width);
            rows = Clip(rect.Top, rect.Bottom, surface_.height);
        }
        Change(columns, rows, [&](std::uint8_t* pixel, std::int32_t row) {
            const NearestStepper sourceRow(row - std::int64_t{rect.Top}, source.Height(), height);
            const std::uint8_t* from =
                source.ScanLine(static_cast<std::int32_t>(sourceRow.Index()));
            NearestStepper sourceColumn(columns.begin - std::int64_t{rect.Left}, source.Width(),
                                        width);
            for (std::int32_t column = columns.begin; column < columns.end;
                 ++column, pixel += layout_.bytes, sourceColumn.Next()) {
                const std::uint8_t* sample = from + 3 * sourceColumn.Index();
                Put(pixel, sample[0], sample[1], sample[2]);
            }
        });
    }

  private:
    void Put(std::uint8_t* pixel, std::uint8_t blue, std::uint8_t green, std::uint8_t red) const {
        pixel[layout_.blue] = blue;
        pixel[layout_.green] = green;
        pixel[layout_.red] = red;
        if (layout_.pad >= 0) {
            pixel[layout_.pad] = 0xFF;
        }
    }

    // Calls writeRow(first pixel, y) for every row of the clipped area, between the host's
    // begin_draw and end_draw; end_draw gets the area, or four zeros when it is empty. Nothing
    // happens while no surface is bound.
    template <typename WriteRow>
    void Change(Span columns, Span rows, WriteRow writeRow) {
        if (!bound_) {
            return;
        }
        if (surface_.begin_draw != nullptr) {
            inHostCallback = true;
            surface_.begin_draw(surface_.user);
            inHostCallback = false;
        }
        const bool empty = columns.Empty() || rows.Empty();
        if (!empty) {
            auto* const pixels = static_cast<std::uint8_t*>(surface_.pixels);
            for (std::int32_t y = rows.begin; y < rows.end; ++y) {
                writeRow(pixels + std::int64_t{y} * surface_.stride +
                             std::int64_t{columns.begin} * layout_.bytes,
                         y);
            }
        }
        if (surface_.end_draw != nullptr) {
            inHostCallback = true;
            if (empty) {
                surface_.end_draw(surface_.user, 0, 0, 0, 0);
            } else {
                surface_.end_draw(surface_.user, columns.begin, rows.begin, columns.end, rows.end);
            }
            inHostCallback = false;
        }
    }

    VorlinSurface surface_{};
    Layout layout_;
    bool bound_ = false;
};

alignas(SurfaceTarget) unsigned char targetStorage[sizeof(SurfaceTarget)];

}  // namespace

DeviceTarget* CreateDeviceTarget() {
    return ::new (static_cast<void*>(targetStorage)) SurfaceTarget();
}

}  // namespace vorlin
