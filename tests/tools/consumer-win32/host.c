/* A small Windows host of the installed Vorlin.dll: includes only the installed vorlin.h, links
 * only the installed import library, and plays a GIF into a memory device context.
 *
 *   host FILE
 *
 * FILE is a 20 x 10 animation whose frames are red, then green, at least 100 ms each. The calls go
 * through the header's declarations: a wrong calling convention or decoration does not link
 * (the import library knows the decorated names only) or breaks the stack. Exit code 0 when every
 * check holds. */
#include <windows.h>

#include <stdio.h>
#include <vorlin.h>

static int failures;

static void Check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "host: %s\n", what);
        ++failures;
    }
}

/* Polls (0, 0) of the section until it has colour (0x00RRGGBB); false after 30 s. */
static int WaitForColour(const volatile unsigned* pixels, unsigned colour) {
    const DWORD start = GetTickCount();
    while ((pixels[0] & 0xFFFFFF) != colour) {
        if (GetTickCount() - start > 30000) {
            return 0;
        }
        Sleep(5);
        GdiFlush();
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: host FILE\n");
        return 2;
    }
    BITMAPINFO info;
    ZeroMemory(&info, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 20;
    info.bmiHeader.biHeight = -10;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(NULL);
    void* bits = NULL;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (dc == NULL || bitmap == NULL) {
        fprintf(stderr, "host: cannot make a memory device context\n");
        return 1;
    }
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const volatile unsigned* pixels = (const volatile unsigned*)bits;

    Check(IsGif(argv[1]) == 1, "IsGif(FILE) is not 1");
    Check(IsGif(argv[0]) == 0, "IsGif(the host itself) is not 0");
    const bool playing = OpenVorlin(dc, 0, 0, 20, 10, argv[1]);
    Check(playing, "OpenVorlin(FILE) returned false");
    if (playing) {
        Check(WaitForColour(pixels, 0xFF0000), "the red frame was not drawn within 30 s");
        Check(WaitForColour(pixels, 0x00FF00), "the green frame was not drawn within 30 s");
    }
    CloseVorlin();
    Check(!OpenVorlin(dc, 0, 0, 20, 10, argv[0]), "OpenVorlin(the host itself) returned true");
    CloseVorlin();

    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    if (failures == 0) {
        printf("host: played and closed, all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
