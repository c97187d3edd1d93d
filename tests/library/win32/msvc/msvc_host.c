/* A host of Vorlin.dll built the way Microsoft's tools build one: compiled for the
 * *-pc-windows-msvc target, linked by lld-link against Vorlin.lib, with no C runtime (its own
 * entry point, kernel32.lib and gdi32.lib made from .def files). It includes vorlin.h, so the
 * header's declarations (dllimport, __stdcall, the one-byte bool) decide what it links against.
 *
 * Run in tests/library, it plays fixtures/slow.gif (20 x 10, red then green, 300 ms each) into a
 * memory device context with a 32-bit DIB section. There is no C library to print with: the exit
 * code is 0 when every check holds, else the number of the first check that failed:
 *   1 IsGif(slow.gif) is not 1        2 IsGif(not-gif.txt) is not 0
 *   3 no memory device context        4 OpenVorlin(slow.gif) is not 1
 *   5 the frames never turn red       6 the frames never turn green after red
 *   7 OpenVorlin(not-gif.txt) is not 0 */
#include <windows.h>

#include "vorlin.h"

enum { kWidth = 20, kHeight = 10, kDeadlineMs = 30000 };

static const char kSlow[] = "fixtures\\slow.gif";
static const char kText[] = "fixtures\\not-gif.txt";

/* Polls the top-left pixel until it has colour (0x00RRGGBB); 0 at the deadline. */
static int WaitForColour(const volatile unsigned* pixels, unsigned colour) {
    const DWORD start = GetTickCount();
    for (;;) {
        GdiFlush();
        if ((pixels[0] & 0xFFFFFFu) == colour) {
            return 1;
        }
        if (GetTickCount() - start > kDeadlineMs) {
            return 0;
        }
        Sleep(5);
    }
}

static unsigned Run(void) {
    if (IsGif(kSlow) != 1) {
        return 1;
    }
    if (IsGif(kText) != 0) {
        return 2;
    }
    BITMAPINFO info;
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = 0;
    info.bmiHeader.biXPelsPerMeter = 0;
    info.bmiHeader.biYPelsPerMeter = 0;
    info.bmiHeader.biClrUsed = 0;
    info.bmiHeader.biClrImportant = 0;
    HDC dc = CreateCompatibleDC(0);
    void* bits = 0;
    HBITMAP bitmap = dc == 0 ? 0 : CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, 0, 0);
    if (bitmap == 0) {
        return 3;
    }
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const volatile unsigned* pixels = (const volatile unsigned*)bits;
    unsigned failed = 0;
    if (OpenVorlin(dc, 0, 0, kWidth, kHeight, kSlow) != true) {
        failed = 4;
    } else if (!WaitForColour(pixels, 0xFF0000u)) {
        failed = 5;
    } else if (!WaitForColour(pixels, 0x00FF00u)) {
        failed = 6;
    }
    CloseVorlin();
    if (failed == 0 && OpenVorlin(dc, 0, 0, kWidth, kHeight, kText) != false) {
        failed = 7;
    }
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return failed;
}

void start(void) {
    ExitProcess(Run());
}
