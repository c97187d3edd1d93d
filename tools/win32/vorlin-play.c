/* vorlin-play.exe: plays animated GIFs in a window through Vorlin.dll's views.
 *
 *   vorlin-play.exe [FILE...]
 *
 * Without FILE it asks for files with the Open dialog. Several files play side by side, left to
 * right from the top in the order given, each a view of its own; a one-frame GIF is shown as it
 * is. Ctrl+O opens other files, as do files dropped on the window; the window takes the size of
 * the new files' logical screens side by side, with a client area of at least 160 x 120 pixels.
 * Resizing the window stretches the row to the new client size: every view is moved and resized
 * in place (vorlin_view_set_area), so the library composes its frames at the new size from the
 * frame it shows. Escape closes the window. Files that cannot be played get a message box naming
 * each with the library's reason (vorlin_status_text); for files named on the command line the
 * program then ends with exit code 1. File names are Unicode throughout: the command line, the
 * Open dialog and dropped files are read with the wide-character API and handed to the library
 * as UTF-8. The window's icon and the manifest come from vorlin-play.rc.
 *
 * The views draw on the library's threads straight into the window's device context (GetDC,
 * kept while the window lives; not a class or own DC, whose BeginPaint would clip the views'
 * drawing). WM_PAINT paints the parts no view covers black and has every view it touches draw
 * its picture whole again (vorlin_view_redraw), so a window that was covered shows its pictures
 * again when it is uncovered, and a window restored after being minimised shows the current
 * pictures at once (the restore brings WM_SIZE, which moves the views in place and so draws them
 * whole, and WM_PAINT). The window is shown, at the size of the first files, before their views
 * open and it gives them its device context.
 */
#include <windows.h>
/* after windows.h, which they need */
#include <commdlg.h>
#include <shellapi.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "vorlin.h"

#define PLAYER_TITLE L"vorlin-play"
#define PLAYER_CLASS L"VorlinPlayWindow"
/* The smallest client area the window may be given, so that the title bar keeps its buttons and
 * the picture stays visible. */
enum { kMinimumClientWidth = 160, kMinimumClientHeight = 120 };
/* The icon in vorlin-play.rc. */
enum { kIconResource = 1 };
/* Room for the Open dialog's answer: a folder and many names, each possibly a long path. */
enum { kDialogChars = 1 << 16 };
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

typedef struct {
    wchar_t* name;         /* as the user gave it */
    char* path;            /* UTF-8, for the library */
    int32_t width, height; /* the logical screen */
    VorlinView* view;      /* NULL while closed */
    RECT area;             /* in the client area */
} Item;

typedef struct {
    Item* items;
    int count;
    int32_t rowWidth, rowHeight; /* the widths' sum, the tallest height */
} Row;

typedef struct Player {
    HWND window;
    int show; /* how the window is to be shown first (WinMain's nCmdShow) */
    HDC dc;   /* GetDC(window), once it is shown: the views draw into it */
    Row row;
} Player;

static Player player;

/* ---- Text ---------------------------------------------------------------------------------- */

static char* Utf8Of(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* utf8 = bytes > 0 ? malloc((size_t)bytes) : NULL;
    if (utf8 != NULL && WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, NULL, NULL) <= 0) {
        free(utf8);
        utf8 = NULL;
    }
    return utf8;
}

static wchar_t* Copy(const wchar_t* text) {
    const size_t length = wcslen(text) + 1;
    wchar_t* copy = malloc(length * sizeof *copy);
    if (copy != NULL) {
        memcpy(copy, text, length * sizeof *copy);
    }
    return copy;
}

/* Text that grows, for the message box and the title; it stays "" when memory runs out. */
typedef struct {
    wchar_t* data;
    size_t length, capacity;
} Text;

static void Append(Text* text, const wchar_t* more) {
    const size_t length = wcslen(more);
    if (text->length + length + 1 > text->capacity) {
        const size_t capacity = (text->length + length + 1) * 2;
        wchar_t* grown = realloc(text->data, capacity * sizeof *grown);
        if (grown == NULL) {
            return;
        }
        text->data = grown;
        text->capacity = capacity;
    }
    memcpy(text->data + text->length, more, (length + 1) * sizeof *more);
    text->length += length;
}

static void AppendAscii(Text* text, const char* more) {
    wchar_t buffer[256];
    size_t i = 0;
    for (; more[i] != '\0' && i + 1 < sizeof buffer / sizeof buffer[0]; ++i) {
        buffer[i] = (wchar_t)(unsigned char)more[i];
    }
    buffer[i] = L'\0';
    Append(text, buffer);
}

static const wchar_t* BaseName(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') {
            name = c + 1;
        }
    }
    return name;
}

/* ---- The row of views --------------------------------------------------------------------- */

static void CloseViews(Row* row) {
    for (int i = 0; i < row->count; ++i) {
        if (row->items[i].view != NULL) {
            vorlin_view_close(row->items[i].view);
            row->items[i].view = NULL;
        }
    }
}

static void FreeRow(Row* row) {
    CloseViews(row);
    for (int i = 0; i < row->count; ++i) {
        free(row->items[i].name);
        free(row->items[i].path);
    }
    free(row->items);
    row->items = NULL;
    row->count = 0;
    row->rowWidth = row->rowHeight = 0;
}

/* A row of the files, probed; every file that cannot be played is added to why, with the
   library's sentence for its status. False when one cannot be played. */
static bool MakeRow(const wchar_t* const* names, int count, Row* row, Text* why) {
    memset(row, 0, sizeof *row);
    row->items = calloc((size_t)count, sizeof *row->items);
    if (row->items == NULL) {
        AppendAscii(why, vorlin_status_text(VORLIN_ERROR_NO_MEMORY));
        return false;
    }
    row->count = count;
    bool playable = true;
    int64_t rowWidth = 0;
    for (int i = 0; i < count; ++i) {
        Item* item = &row->items[i];
        item->name = Copy(names[i]);
        item->path = Utf8Of(names[i]);
        VorlinInfo info;
        memset(&info, 0, sizeof info);
        info.struct_size = sizeof info;
        int32_t status = item->name == NULL || item->path == NULL
                             ? VORLIN_ERROR_NO_MEMORY
                             : vorlin_probe_file(item->path, &info);
        if (status == VORLIN_OK && (info.width == 0 || info.height == 0)) {
            status = VORLIN_ERROR_NO_FRAME; /* an empty logical screen: nothing to show */
        }
        if (status != VORLIN_OK) {
            Append(why, names[i]);
            Append(why, L": ");
            AppendAscii(why, vorlin_status_text(status));
            Append(why, L"\n");
            playable = false;
            continue;
        }
        item->width = info.width;
        item->height = info.height;
        rowWidth += info.width;
        if (info.height > row->rowHeight) {
            row->rowHeight = info.height;
        }
    }
    if (playable && rowWidth > INT32_MAX / 2) {
        Append(why, L"The files are too wide to play side by side.\n");
        playable = false;
    }
    row->rowWidth = (int32_t)rowWidth;
    return playable;
}

/* The areas of the views for the row stretched to width x height: each view's edges are the
   row's own edges scaled, so the views meet without a gap and fill the width; heights are
   scaled alike. */
static void Layout(Row* row, int32_t width, int32_t height) {
    int64_t before = 0;
    for (int i = 0; i < row->count; ++i) {
        Item* item = &row->items[i];
        const int64_t after = before + item->width;
        item->area.left = (LONG)(before * width / row->rowWidth);
        item->area.right = (LONG)(after * width / row->rowWidth);
        item->area.top = 0;
        item->area.bottom = (LONG)((int64_t)item->height * height / row->rowHeight);
        if (item->area.right <= item->area.left) {
            item->area.right = item->area.left + 1;
        }
        if (item->area.bottom <= 0) {
            item->area.bottom = 1;
        }
        before = after;
    }
}

static void ClientSize(int32_t* width, int32_t* height) {
    RECT client;
    GetClientRect(player.window, &client);
    *width = client.right - client.left;
    *height = client.bottom - client.top;
}

/* Opens the row's views at the client size. False, with each file and the reason in why, when
   one does not open. */
static bool OpenViews(Row* row, Text* why) {
    int32_t width, height;
    ClientSize(&width, &height);
    Layout(row, width > 0 ? width : 1, height > 0 ? height : 1);
    bool opened = true;
    for (int i = 0; i < row->count; ++i) {
        Item* item = &row->items[i];
        VorlinViewConfig config;
        memset(&config, 0, sizeof config);
        config.struct_size = sizeof config;
        config.dc = player.dc;
        config.left = item->area.left;
        config.top = item->area.top;
        config.width = item->area.right - item->area.left;
        config.height = item->area.bottom - item->area.top;
        config.path = item->path;
        config.loop = VORLIN_LOOP_FOREVER;
        const int32_t status = vorlin_view_open(&config, &item->view);
        if (status != VORLIN_OK) {
            Append(why, item->name);
            Append(why, L": ");
            AppendAscii(why, vorlin_status_text(status));
            Append(why, L"\n");
            opened = false;
        }
    }
    if (!opened) {
        CloseViews(row);
    }
    return opened;
}

/* Paints black the parts of the client area no view covers: right of the row (while a resize is
   under way) and below the views lower than the window. */
static void PaintGaps(HDC dc) {
    int32_t width, height;
    ClientSize(&width, &height);
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    LONG right = 0;
    for (int i = 0; i < player.row.count; ++i) {
        const Item* item = &player.row.items[i];
        if (item->view == NULL) {
            continue;
        }
        const RECT below = {item->area.left, item->area.bottom, item->area.right, height};
        FillRect(dc, &below, black);
        if (item->area.right > right) {
            right = item->area.right;
        }
    }
    const RECT beside = {right, 0, width, height};
    FillRect(dc, &beside, black);
}

/* Moves and resizes the views to the client size; the parts they leave are painted again. */
static void Resize(int32_t width, int32_t height) {
    Layout(&player.row, width, height);
    for (int i = 0; i < player.row.count; ++i) {
        const Item* item = &player.row.items[i];
        if (item->view != NULL) {
            vorlin_view_set_area(item->view, item->area.left, item->area.top,
                                 item->area.right - item->area.left,
                                 item->area.bottom - item->area.top);
        }
    }
    InvalidateRect(player.window, NULL, FALSE);
}

/* A message box with why's lines, one for each file that cannot be played. */
static void Complain(const Text* why) {
    size_t lines = 0;
    for (size_t i = 0; i < why->length; ++i) {
        lines += why->data[i] == L'\n';
    }
    const wchar_t* heading =
        lines > 1 ? L"These files cannot be played:" : L"This file cannot be played:";
    Text text = {0};
    Append(&text, heading);
    Append(&text, L"\n\n");
    if (why->data != NULL) {
        Append(&text, why->data);
    }
    MessageBoxW(player.window, text.data != NULL ? text.data : heading, PLAYER_TITLE,
                MB_OK | MB_ICONERROR);
    free(text.data);
}

/* Gives the window a client area of width x height (the system may keep it larger, a title bar
 * needs room); WM_SIZE moves the views when the size changes. */
static void FitWindow(int32_t width, int32_t height) {
    RECT frame = {0, 0, width, height};
    const DWORD style = (DWORD)GetWindowLongW(player.window, GWL_STYLE);
    AdjustWindowRect(&frame, style, FALSE);
    SetWindowPos(player.window, NULL, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static void SetTitle(void) {
    Text title = {0};
    for (int i = 0; i < player.row.count; ++i) {
        Append(&title, i == 0 ? L"" : L", ");
        Append(&title, BaseName(player.row.items[i].name));
    }
    Append(&title, L" - " PLAYER_TITLE);
    SetWindowTextW(player.window, title.data != NULL ? title.data : PLAYER_TITLE);
    free(title.data);
}

/* Plays the files side by side in the window, sized to their logical screens. When one cannot be
 * played: a message box naming each such file with the reason, and the files that played before
 * play on. True when the files play. */
static bool PlayFiles(const wchar_t* const* names, int count) {
    Text why = {0};
    Row row;
    if (!MakeRow(names, count, &row, &why)) {
        Complain(&why);
        FreeRow(&row);
        free(why.data);
        return false;
    }
    /* The views that play now are closed first: the new ones may need their share of memory. */
    Row previous = player.row;
    CloseViews(&previous);
    player.row = row;
    FitWindow(row.rowWidth, row.rowHeight);
    /* The first files: the window is shown, at their size, before the views open and before it
     * gives them its DC, so that what they draw reaches it (Wine lost all of it, now and then,
     * for a DC taken and drawn into before the window was shown). */
    if (!IsWindowVisible(player.window)) {
        ShowWindow(player.window, player.show);
        UpdateWindow(player.window);
    }
    if (player.dc == NULL && (player.dc = GetDC(player.window)) == NULL) {
        AppendAscii(&why, "The window gives no device context to draw into.\n");
        Complain(&why);
        free(why.data);
        FreeRow(&player.row);
        player.row = previous;
        return false;
    }
    if (!OpenViews(&player.row, &why)) {
        Complain(&why);
        free(why.data);
        FreeRow(&player.row);
        player.row = previous;
        if (player.row.count > 0) {
            Text again = {0};
            FitWindow(player.row.rowWidth, player.row.rowHeight);
            OpenViews(&player.row, &again);
            free(again.data);
        }
        InvalidateRect(player.window, NULL, FALSE);
        return false;
    }
    free(why.data);
    FreeRow(&previous);
    SetTitle();
    InvalidateRect(player.window, NULL, FALSE);
    return true;
}

/* The Open dialog, several files at once: the full names, in a block of strings that the caller
   frees; 0 when it was cancelled. */
static int AskForFiles(wchar_t*** names) {
    *names = NULL;
    wchar_t* answer = calloc(kDialogChars, sizeof *answer);
    if (answer == NULL) {
        return 0;
    }
    OPENFILENAMEW dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = player.window;
    dialog.lpstrFilter = L"GIF images (*.gif)\0*.gif\0All files\0*.*\0";
    dialog.lpstrFile = answer;
    dialog.nMaxFile = kDialogChars;
    dialog.lpstrTitle = L"Play animated GIFs";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER |
                   OFN_ALLOWMULTISELECT;
    if (!GetOpenFileNameW(&dialog)) {
        free(answer);
        return 0;
    }
    /* One file: its full name. Several: the folder, then each name, then an empty string. */
    int count = 0;
    const wchar_t* first = answer;
    const wchar_t* next = first + wcslen(first) + 1;
    for (const wchar_t* name = next; *name != L'\0'; name += wcslen(name) + 1) {
        ++count;
    }
    const int total = count == 0 ? 1 : count;
    wchar_t** list = calloc((size_t)total, sizeof *list);
    bool complete = list != NULL;
    if (complete && count == 0) {
        complete = (list[0] = Copy(first)) != NULL;
    }
    const wchar_t* name = next;
    for (int i = 0; complete && i < count; ++i, name += wcslen(name) + 1) {
        const size_t length = wcslen(first) + 1 + wcslen(name) + 1;
        list[i] = malloc(length * sizeof *list[i]);
        complete = list[i] != NULL;
        if (complete) {
            wcscpy(list[i], first);
            wcscat(list[i], L"\\");
            wcscat(list[i], name);
        }
    }
    free(answer);
    if (!complete) {
        for (int i = 0; list != NULL && i < total; ++i) {
            free(list[i]);
        }
        free(list);
        return 0;
    }
    *names = list;
    return total;
}

static void FreeNames(wchar_t** names, int count) {
    for (int i = 0; i < count; ++i) {
        free(names[i]);
    }
    free(names);
}

/* The dropped files' full names, in a block the caller frees; 0 when there are none. */
static int DroppedFiles(HDROP drop, wchar_t*** names) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, NULL, 0);
    wchar_t** list = count > 0 ? calloc(count, sizeof *list) : NULL;
    int taken = 0;
    for (UINT i = 0; list != NULL && i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, NULL, 0);
        wchar_t* name = length > 0 ? malloc((length + 1) * sizeof *name) : NULL;
        if (name != NULL && DragQueryFileW(drop, i, name, length + 1) > 0) {
            list[taken++] = name;
        } else {
            free(name);
        }
    }
    *names = list;
    return taken;
}

static void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    PaintGaps(dc);
    const RECT update = paint.rcPaint;
    EndPaint(window, &paint);
    /* The views draw into their own device context, the window's, outside this paint. */
    for (int i = 0; i < player.row.count; ++i) {
        const Item* item = &player.row.items[i];
        RECT common;
        if (item->view != NULL && IntersectRect(&common, &update, &item->area)) {
            vorlin_view_redraw(item->view);
        }
    }
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED && player.row.count > 0) {
                const int32_t width = LOWORD(lParam), height = HIWORD(lParam);
                if (width > 0 && height > 0) {
                    Resize(width, height);
                }
            }
            return 0;
        case WM_GETMINMAXINFO: {
            RECT frame = {0, 0, kMinimumClientWidth, kMinimumClientHeight};
            AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(window, GWL_STYLE), FALSE,
                               (DWORD)GetWindowLongW(window, GWL_EXSTYLE));
            MINMAXINFO* limits = (MINMAXINFO*)lParam;
            limits->ptMinTrackSize.x = frame.right - frame.left;
            limits->ptMinTrackSize.y = frame.bottom - frame.top;
            return 0;
        }
        case WM_DPICHANGED: {
            /* Moved to a monitor of another scale (the manifest makes the player per-monitor
             * aware): the size that Windows suggests; WM_SIZE moves the views to it. */
            const RECT* suggested = (const RECT*)lParam;
            SetWindowPos(window, NULL, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1; /* Paint covers everything */
        case WM_PAINT:
            Paint(window);
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                DestroyWindow(window);
            } else if (wParam == 'O' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
                wchar_t** names;
                const int count = AskForFiles(&names);
                if (count > 0) {
                    PlayFiles((const wchar_t* const*)names, count);
                }
                FreeNames(names, count);
            }
            return 0;
        case WM_DROPFILES: {
            wchar_t** names;
            const int count = DroppedFiles((HDROP)wParam, &names);
            DragFinish((HDROP)wParam);
            if (count > 0) {
                PlayFiles((const wchar_t* const*)names, count);
            }
            FreeNames(names, count);
            return 0;
        }
        case WM_DESTROY:
            FreeRow(&player.row); /* the views no longer draw once they are closed */
            if (player.dc != NULL) {
                ReleaseDC(window, player.dc);
                player.dc = NULL;
            }
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL) {
        return 1;
    }
    WNDCLASSEXW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hIconSm =
        (HICON)LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                          GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    windowClass.lpszClassName = PLAYER_CLASS;
    if (!RegisterClassExW(&windowClass)) {
        LocalFree(argv);
        return 1;
    }
    player.window =
        CreateWindowExW(WS_EX_ACCEPTFILES, PLAYER_CLASS, PLAYER_TITLE, WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, NULL, NULL, instance, NULL);
    if (player.window == NULL) {
        LocalFree(argv);
        return 1;
    }
    player.show = show;
    bool playing;
    if (argc > 1) {
        playing = PlayFiles((const wchar_t* const*)(argv + 1), argc - 1);
        LocalFree(argv);
    } else {
        LocalFree(argv);
        wchar_t** names;
        const int count = AskForFiles(&names);
        if (count == 0) {
            DestroyWindow(player.window);
            return 0;
        }
        playing = PlayFiles((const wchar_t* const*)names, count);
        FreeNames(names, count);
    }
    if (!playing) {
        DestroyWindow(player.window);
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
