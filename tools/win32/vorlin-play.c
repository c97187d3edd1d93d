/* vorlin-play.exe: plays an animated GIF in a window through Vorlin.dll's three functions.
 *
 *   vorlin-play.exe [FILE]
 *
 * Without FILE it asks for one with the Open dialog. Ctrl+O opens another file, as does a file
 * dropped on the window; the window takes the new file's logical screen size, with a client area
 * of at least 160 x 120 pixels. Resizing the window reopens the view at the new client size, so
 * the library scales the frames to it. Escape closes the window. A file that cannot be played
 * gets a message box; for the file named on the command line the program then ends with exit
 * code 1. The window's icon and the manifest come from vorlin-play.rc.
 *
 * The library draws on its playback thread, so it gets a memory device context of the player's
 * own (a 32-bit DIB section the size of the client area), not the window's: the window is painted
 * from the section's pixels on WM_PAINT, which a timer asks for, so a window that was covered
 * shows the last frame again when it is uncovered. A paint that meets a frame half drawn shows the
 * rest of it at the next tick.
 */
#include <windows.h>
/* after windows.h, which they need */
#include <commdlg.h>
#include <shellapi.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vorlin.h"

#define PLAYER_TITLE "vorlin-play"
#define PLAYER_CLASS "VorlinPlayWindow"
enum { kRepaintTimer = 1, kRepaintMs = 15 };
/* The smallest client area the window may be given, so that the title bar keeps its buttons and
 * the picture stays visible. */
enum { kMinimumClientWidth = 160, kMinimumClientHeight = 120 };
/* The icon in vorlin-play.rc. */
enum { kIconResource = 1 };
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

typedef struct Player {
    HWND window;
    HDC dc;         /* memory DC with the section selected; the library draws into it */
    HBITMAP bitmap; /* 32-bit top-down DIB section */
    HGDIOBJ previous;
    void* pixels;
    int32_t width, height;
    char path[MAX_PATH]; /* the file playing; empty: none */
} Player;

static Player player;

static void Complain(const char* format, const char* path) {
    char text[MAX_PATH + 200];
    snprintf(text, sizeof text, format, path);
    MessageBoxA(player.window, text, PLAYER_TITLE, MB_OK | MB_ICONERROR);
}

/* The logical screen size from the GIF header (bytes 6 to 9); false when the file cannot be read
 * or does not begin with "GIF". */
static bool LogicalScreen(const char* path, int32_t* width, int32_t* height) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return false;
    }
    unsigned char header[10];
    const bool read = fread(header, 1, sizeof header, file) == sizeof header;
    fclose(file);
    if (!read || memcmp(header, "GIF", 3) != 0) {
        return false;
    }
    *width = header[6] | header[7] << 8;
    *height = header[8] | header[9] << 8;
    return true;
}

static void FreeSection(void) {
    if (player.dc != NULL) {
        SelectObject(player.dc, player.previous);
        DeleteObject(player.bitmap);
        DeleteDC(player.dc);
    }
    player.dc = NULL;
    player.bitmap = NULL;
    player.pixels = NULL;
    player.width = player.height = 0;
}

/* A black section of width x height; false when it cannot be made. */
static bool MakeSection(int32_t width, int32_t height) {
    BITMAPINFO info = {0};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(NULL);
    void* pixels = NULL;
    HBITMAP bitmap =
        dc == NULL ? NULL : CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, NULL, 0);
    if (bitmap == NULL) {
        if (dc != NULL) {
            DeleteDC(dc);
        }
        return false;
    }
    player.previous = SelectObject(dc, bitmap);
    player.dc = dc;
    player.bitmap = bitmap;
    player.pixels = pixels;
    player.width = width;
    player.height = height;
    return true;
}

/* Closes the view and plays path at width x height in a new section. */
static bool Play(const char* path, int32_t width, int32_t height) {
    CloseVorlin(); /* the old section is drawn into until the view is closed */
    FreeSection();
    const bool playing = width > 0 && height > 0 && MakeSection(width, height) &&
                         OpenVorlin(player.dc, 0, 0, width, height, path);
    InvalidateRect(player.window, NULL, FALSE);
    return playing;
}

static void ClientSize(int32_t* width, int32_t* height) {
    RECT client;
    GetClientRect(player.window, &client);
    *width = client.right - client.left;
    *height = client.bottom - client.top;
}

/* Gives the window a client area of width x height (the system may keep it larger, a title bar
 * needs room); WM_SIZE reopens the view when the size changes. */
static void FitWindow(int32_t width, int32_t height) {
    RECT frame = {0, 0, width, height};
    const DWORD style = (DWORD)GetWindowLongA(player.window, GWL_STYLE);
    AdjustWindowRect(&frame, style, FALSE);
    SetWindowPos(player.window, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

/* Plays path in the window at the window's client size, sized to the file's logical screen
 * first. When it cannot be played: a message box, and the file that played before plays again.
 * True when path plays. */
static bool PlayFile(const char* path) {
    int32_t width = 0, height = 0;
    int32_t clientWidth, clientHeight;
    ClientSize(&clientWidth, &clientHeight);
    if (!LogicalScreen(path, &width, &height) || !Play(path, clientWidth, clientHeight)) {
        Complain("%s cannot be played: it is not an animated GIF, or it is damaged.", path);
        if (player.path[0] != '\0') {
            Play(player.path, clientWidth, clientHeight);
        }
        return false;
    }
    snprintf(player.path, sizeof player.path, "%s", path);
    char title[MAX_PATH + 32];
    const char* name = strrchr(path, '\\');
    snprintf(title, sizeof title, "%s - " PLAYER_TITLE, name != NULL ? name + 1 : path);
    SetWindowTextA(player.window, title);
    FitWindow(width, height);
    return true;
}

/* The Open dialog; false when it was cancelled. */
static bool AskForFile(char* path, DWORD size) {
    OPENFILENAMEA dialog = {0};
    path[0] = '\0';
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = player.window;
    dialog.lpstrFilter = "GIF images (*.gif)\0*.gif\0All files\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = size;
    dialog.lpstrTitle = "Play an animated GIF";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&dialog) != 0;
}

static void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    int32_t width, height;
    ClientSize(&width, &height);
    if (player.pixels != NULL) {
        BITMAPINFO info = {0};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = player.width;
        info.bmiHeader.biHeight = -player.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, (DWORD)player.width, (DWORD)player.height, 0, 0, 0,
                          (UINT)player.height, player.pixels, &info, DIB_RGB_COLORS);
    }
    /* What the section does not cover (while a resize is under way) is black. */
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    const RECT right = {player.width, 0, width, height};
    const RECT below = {0, player.height, player.width, height};
    FillRect(dc, &right, black);
    FillRect(dc, &below, black);
    EndPaint(window, &paint);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED && player.path[0] != '\0') {
                const int32_t width = LOWORD(lParam), height = HIWORD(lParam);
                if (width != player.width || height != player.height) {
                    Play(player.path, width, height);
                }
            }
            return 0;
        case WM_GETMINMAXINFO: {
            RECT frame = {0, 0, kMinimumClientWidth, kMinimumClientHeight};
            AdjustWindowRectEx(&frame, (DWORD)GetWindowLongA(window, GWL_STYLE), FALSE,
                               (DWORD)GetWindowLongA(window, GWL_EXSTYLE));
            MINMAXINFO* limits = (MINMAXINFO*)lParam;
            limits->ptMinTrackSize.x = frame.right - frame.left;
            limits->ptMinTrackSize.y = frame.bottom - frame.top;
            return 0;
        }
        case WM_DPICHANGED: {
            /* Moved to a monitor of another scale (the manifest makes the player per-monitor
             * aware): the size that Windows suggests; WM_SIZE reopens the view at it. */
            const RECT* suggested = (const RECT*)lParam;
            SetWindowPos(window, NULL, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            InvalidateRect(window, NULL, FALSE);
            return 0;
        case WM_ERASEBKGND:
            return 1; /* Paint covers everything */
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                DestroyWindow(window);
            } else if (wParam == 'O' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
                char path[MAX_PATH];
                if (AskForFile(path, sizeof path)) {
                    PlayFile(path);
                }
            }
            return 0;
        case WM_DROPFILES: {
            HDROP drop = (HDROP)wParam;
            char path[MAX_PATH];
            const bool named = DragQueryFileA(drop, 0, path, sizeof path) > 0;
            DragFinish(drop);
            if (named) {
                PlayFile(path);
            }
            return 0;
        }
        case WM_DESTROY:
            KillTimer(window, kRepaintTimer);
            CloseVorlin();
            FreeSection();
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    char path[MAX_PATH];
    if (__argc > 2) {
        MessageBoxA(NULL, "usage: vorlin-play.exe [FILE.gif]", PLAYER_TITLE, MB_OK);
        return 2;
    }
    WNDCLASSEXA windowClass = {0};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
    windowClass.hIconSm =
        (HICON)LoadImageA(instance, MAKEINTRESOURCEA(kIconResource), IMAGE_ICON,
                          GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    windowClass.lpszClassName = PLAYER_CLASS;
    if (!RegisterClassExA(&windowClass)) {
        return 1;
    }
    player.window =
        CreateWindowExA(WS_EX_ACCEPTFILES, PLAYER_CLASS, PLAYER_TITLE, WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, NULL, NULL, instance, NULL);
    if (player.window == NULL) {
        return 1;
    }
    if (__argc == 2) {
        snprintf(path, sizeof path, "%s", __argv[1]);
    } else if (!AskForFile(path, sizeof path)) {
        DestroyWindow(player.window);
        return 0;
    }
    if (!PlayFile(path)) {
        DestroyWindow(player.window);
        return 1;
    }
    SetTimer(player.window, kRepaintTimer, kRepaintMs, NULL);
    ShowWindow(player.window, show);
    UpdateWindow(player.window);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}
