// The Windows device context: the host's HDC, drawn into with GDI. A frame is a 24-bit
// device-independent bitmap whose rows are the TBitmap's own (top row first, hence the negative
// height; blue, green, red, padded to 4 bytes); fills use a solid brush, whose COLORREF has the
// same 0x00BBGGRR layout as a TColor. GDI clips to the device context itself.
#include <windows.h>

#include <new>

#include "library/View.h"
#include "library/Views.h"

namespace vorlin {
namespace {

BITMAPINFO InfoOf(const vesk::TBitmap& bitmap) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bitmap.Width();
    info.bmiHeader.biHeight = -bitmap.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

class GdiTarget final : public DeviceTarget {
  public:
    // A device context is the host's trusted handle; GDI refuses one that is not valid. Only a
    // NULL one is refused here.
    bool Accepts(const void* dc) const override { return dc != nullptr; }

    void Bind(void* dc) override { dc_ = static_cast<HDC>(dc); }

    // The canvas stays bound to the host's device context; nothing draws until the next view.
    void ViewClosed() override {}

    // GDI calls no code of the host's.
    bool InHostCallback() const override { return false; }
    void StopDrawing() override { dc_ = nullptr; }

    void FillRect(const vesk::TRect& rect, vesk::TColor color) override {
        const RECT area{rect.Left, rect.Top, rect.Right, rect.Bottom};
        const HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(color));
        if (brush == nullptr) {
            return;
        }
        ::FillRect(dc_, &area, brush);
        DeleteObject(brush);
    }

    void Draw(std::int32_t x, std::int32_t y, const vesk::TBitmap& source) override {
        if (source.Empty()) {
            return;
        }
        const BITMAPINFO info = InfoOf(source);
        SetDIBitsToDevice(dc_, x, y, static_cast<DWORD>(source.Width()),
                          static_cast<DWORD>(source.Height()), 0, 0, 0,
                          static_cast<UINT>(source.Height()), source.Bits(), &info, DIB_RGB_COLORS);
    }

    // Nearest neighbour: COLORONCOLOR drops or repeats rows and columns.
    void StretchDraw(const vesk::TRect& rect, const vesk::TBitmap& source) override {
        const std::int64_t width = std::int64_t{rect.Right} - rect.Left;
        const std::int64_t height = std::int64_t{rect.Bottom} - rect.Top;
        if (source.Empty() || width <= 0 || height <= 0 || width > INT32_MAX ||
            height > INT32_MAX) {
            return;
        }
        const BITMAPINFO info = InfoOf(source);
        const int oldMode = SetStretchBltMode(dc_, COLORONCOLOR);
        StretchDIBits(dc_, rect.Left, rect.Top, static_cast<int>(width), static_cast<int>(height),
                      0, 0, source.Width(), source.Height(), source.Bits(), &info, DIB_RGB_COLORS,
                      SRCCOPY);
        if (oldMode != 0) {
            SetStretchBltMode(dc_, oldMode);
        }
    }

  private:
    HDC dc_ = nullptr;
};

alignas(GdiTarget) unsigned char targetStorage[sizeof(GdiTarget)];

}  // namespace

namespace views {

bool AcceptsDc(const void* dc) {
    return dc != nullptr;
}

// The area's rows as a top-down bitmap of the picture's width (the picture's own rows), drawn
// from the area's left column.
void DrawToDc(void* dc, std::int32_t x, std::int32_t y, const vesk::TBitmap& picture,
              const api::Area& area) {
    if (area.Empty()) {
        return;
    }
    const std::int32_t rows = area.bottom - area.top;
    BITMAPINFO info = InfoOf(picture);
    info.bmiHeader.biHeight = -rows;
    SetDIBitsToDevice(static_cast<HDC>(dc), x, y, static_cast<DWORD>(area.right - area.left),
                      static_cast<DWORD>(rows), area.left, 0, 0, static_cast<UINT>(rows),
                      picture.ScanLine(area.top), &info, DIB_RGB_COLORS);
}

}  // namespace views

DeviceTarget* CreateDeviceTarget() {
    return ::new (static_cast<void*>(targetStorage)) GdiTarget();
}

}  // namespace vorlin
