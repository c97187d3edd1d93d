/* A Windows host of Vorlin.dll, run under Wine: loads the DLL, resolves its exports by name and
 * by ordinal, calls them through stdcall pointers and plays fixtures into memory device contexts
 * with 32-bit DIB sections, whose pixels it reads.
 *
 * GDI gives no event when the playback thread has drawn, so a wait for a colour polls the
 * section, bounded by a generous deadline; the fixtures show each frame for 300 ms, so every
 * frame is seen on a loaded machine too. A check that something is NOT drawn needs a span of
 * time: a witness process plays a view of its own and waits until it has seen three frames
 * change, and nothing may be drawn meanwhile.
 *
 * usage: host DLL-PATH FIXTURE-DIRECTORY CASE; each case is one ctest. Some cases run this
 * program again as a child process, with a deadline, so that a hang fails instead of lasting. */
#include <windows.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../Report.h"

enum { kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00, kCyan = 0x00FFFF };
/* What a section holds where nothing has drawn. */
enum { kMarker = 0x123456 };
enum { kDeadlineMs = 30000 };

static char dllPath[MAX_PATH];
static const char* fixtureDirectory;
static char exePath[MAX_PATH];

static void Abort(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
    ExitProcess(1);
}

static const char* Fixture(const char* name) {
    static char paths[8][MAX_PATH];
    static int next;
    char* path = paths[next++ % 8];
    snprintf(path, sizeof paths[0], "%s\\%s", fixtureDirectory, name);
    return path;
}

/* ---- the DLL ---- */

typedef int32_t(__stdcall* IsGifFunction)(const char*);
/* Declared with a one-byte result: only AL is defined. */
typedef uint8_t(__stdcall* OpenFunction)(HDC, int32_t, int32_t, int32_t, int32_t, const char*);
typedef void(__stdcall* CloseFunction)(void);

typedef struct Library {
    HMODULE module;
    IsGifFunction isGif;
    OpenFunction open;
    CloseFunction close;
} Library;

static Library Load(void) {
    Library library;
    library.module = LoadLibraryA(dllPath);
    if (library.module == NULL) {
        Abort("LoadLibrary(%s) failed: %lu", dllPath, GetLastError());
    }
    library.isGif = (IsGifFunction)(void*)GetProcAddress(library.module, "IsGif");
    library.open = (OpenFunction)(void*)GetProcAddress(library.module, "OpenVorlin");
    library.close = (CloseFunction)(void*)GetProcAddress(library.module, "CloseVorlin");
    if (library.isGif == NULL || library.open == NULL || library.close == NULL) {
        Abort("Vorlin.dll lacks one of IsGif, OpenVorlin, CloseVorlin");
    }
    return library;
}

static void Unload(Library* library) {
    if (!FreeLibrary(library->module)) {
        Abort("FreeLibrary failed: %lu", GetLastError());
    }
    library->module = NULL;
    if (GetModuleHandleA("Vorlin.dll") != NULL) {
        Abort("Vorlin.dll is still loaded after FreeLibrary");
    }
}

/* ---- a memory device context with a 32-bit DIB section ---- */

typedef struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
    uint32_t* pixels; /* top row first, 0x00RRGGBB */
    int32_t width;
    int32_t height;
} Canvas;

static Canvas NewCanvas(int32_t width, int32_t height) {
    Canvas canvas = {0};
    BITMAPINFO info = {0};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    canvas.dc = CreateCompatibleDC(NULL);
    void* bits = NULL;
    canvas.bitmap = CreateDIBSection(canvas.dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (canvas.dc == NULL || canvas.bitmap == NULL) {
        Abort("cannot make a memory device context");
    }
    canvas.previous = SelectObject(canvas.dc, canvas.bitmap);
    canvas.pixels = bits;
    canvas.width = width;
    canvas.height = height;
    for (int32_t i = 0; i < width * height; ++i) {
        canvas.pixels[i] = kMarker;
    }
    return canvas;
}

static void FreeCanvas(Canvas* canvas) {
    SelectObject(canvas->dc, canvas->previous);
    DeleteObject(canvas->bitmap);
    DeleteDC(canvas->dc);
}

static uint32_t ColourAt(const Canvas* canvas, int32_t x, int32_t y) {
    GdiFlush();
    return canvas->pixels[y * canvas->width + x] & 0xFFFFFF;
}

/* Polls until (x, y) has colour; false at the deadline. */
static bool WaitForColour(const Canvas* canvas, int32_t x, int32_t y, uint32_t colour) {
    const DWORD start = GetTickCount();
    while (ColourAt(canvas, x, y) != colour) {
        if (GetTickCount() - start > kDeadlineMs) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

/* The frames of an animation of two solid colours follow each other at (x, y). */
static void MustSeeFrames(const Canvas* canvas, int32_t x, int32_t y, const uint32_t* colours,
                          int count, const char* what) {
    for (int i = 0; i < count; ++i) {
        if (!WaitForColour(canvas, x, y, colours[i])) {
            Abort("%s: pixel (%d,%d) has %06X, want %06X (colour %d of %d) within %d ms", what, x,
                  y, ColourAt(canvas, x, y), colours[i], i, count, kDeadlineMs);
        }
    }
}

/* No pixel outside (0,0)-(right,bottom) has been drawn. */
static void ExpectMarkerOutside(const Canvas* canvas, int32_t right, int32_t bottom,
                                const char* what) {
    GdiFlush();
    for (int32_t y = 0; y < canvas->height; ++y) {
        for (int32_t x = 0; x < canvas->width; ++x) {
            if ((x >= right || y >= bottom) &&
                (canvas->pixels[y * canvas->width + x] & 0xFFFFFF) != kMarker) {
                Fail("%s: pixel (%d,%d) outside (0,0)-(%d,%d) was drawn", what, x, y, right,
                     bottom);
                return;
            }
        }
    }
}

/* ---- child processes ---- */

/* Runs this program with CASE and returns its exit code; a child that has not ended by the
 * deadline is terminated and fails the test. */
static DWORD RunChild(const char* childCase) {
    char command[3 * MAX_PATH + 64];
    snprintf(command, sizeof command, "\"%s\" \"%s\" \"%s\" %s", exePath, dllPath, fixtureDirectory,
             childCase);
    STARTUPINFOA startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {0};
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        Abort("cannot start %s: %lu", command, GetLastError());
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, kDeadlineMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hProcess);
        Abort("%s has not ended after %d ms", childCase, kDeadlineMs);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return code;
}

/* A span of time in which a view of this process's own, if still playing, would draw: a witness
 * process plays slow-other.gif and sees it change three times (at least 600 ms). */
static void Witness(const char* what) {
    const DWORD code = RunChild("witness");
    if (code != 0) {
        Abort("%s: the witness process failed with %lu", what, code);
    }
}

static void ExpectStillMarker(const Canvas* canvas, const char* what) {
    ExpectMarkerOutside(canvas, 0, 0, what);
}

static void ResetMarker(Canvas* canvas) {
    GdiFlush();
    for (int32_t i = 0; i < canvas->width * canvas->height; ++i) {
        canvas->pixels[i] = kMarker;
    }
}

static const uint32_t kSlow[] = {kRed, kGreen, kRed};
static const uint32_t kSlowOther[] = {kYellow, kCyan, kYellow};

/* A view of slow.gif playing on canvas, its first two frames seen. */
static void StartPlaying(const Library* library, Canvas* canvas, const char* what) {
    if (library->open(canvas->dc, 0, 0, canvas->width, canvas->height, Fixture("slow.gif")) != 1) {
        Abort("%s: OpenVorlin(slow.gif) did not return 1", what);
    }
    MustSeeFrames(canvas, 0, 0, kSlow, 2, what);
}

/* ---- the cases ---- */

/* Calls function with count 32-bit arguments pushed right to left; returns the bytes of
 * arguments that the function removed from the stack, and its EAX in *result. */
static int BytesRemoved(void* function, const uint32_t* arguments, int count, uint32_t* result) {
    uint32_t eax;
    uint32_t left;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "movl %[count], %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%[arguments],%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[function]\n\t"
        "movl %%edi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%edi, %%esp\n\t"
        : "=&a"(eax), "=&c"(left)
        : [arguments] "b"(arguments), [count] "m"(count), [function] "S"(function)
        : "edi", "edx", "memory", "cc");
    *result = eax;
    return 4 * count - (int)left;
}

/* The exports by name and by ordinal are the same functions; each is stdcall and removes its
 * arguments; OpenVorlin's result is in AL. */
static void CaseExports(void) {
    static const struct {
        const char* name;
        WORD ordinal;
    } kExports[] = {{"IsGif", 1}, {"OpenVorlin", 2}, {"CloseVorlin", 3}};
    Library library = Load();
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        FARPROC byName = GetProcAddress(library.module, kExports[i].name);
        FARPROC byOrdinal = GetProcAddress(library.module, MAKEINTRESOURCEA(kExports[i].ordinal));
        if (byName == NULL || byName != byOrdinal) {
            Fail("%s: by name %p, by ordinal %u %p, want the same function", kExports[i].name,
                 (void*)byName, kExports[i].ordinal, (void*)byOrdinal);
        }
    }
    if (GetProcAddress(library.module, MAKEINTRESOURCEA(4)) != NULL) {
        Fail("ordinal 4 exists, want only 1 to 3");
    }

    Canvas canvas = NewCanvas(20, 10);
    const uint32_t dc = (uint32_t)(uintptr_t)canvas.dc;
    const uint32_t gif = (uint32_t)(uintptr_t)Fixture("slow.gif");
    const uint32_t text = (uint32_t)(uintptr_t)Fixture("not-gif.txt");
    const struct {
        const char* what;
        void* function;
        uint32_t arguments[6];
        int count;
        int32_t wantAl; /* -1: not looked at */
    } calls[] = {
        {"IsGif(slow.gif)", (void*)library.isGif, {gif}, 1, 1},
        {"OpenVorlin(slow.gif)", (void*)library.open, {dc, 0, 0, 20, 10, gif}, 6, 1},
        {"CloseVorlin()", (void*)library.close, {0}, 0, -1},
        {"OpenVorlin(not-gif.txt)", (void*)library.open, {dc, 0, 0, 20, 10, text}, 6, 0},
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        uint32_t eax = 0;
        const int removed =
            BytesRemoved(calls[i].function, calls[i].arguments, calls[i].count, &eax);
        if (removed != 4 * calls[i].count) {
            Fail("%s removed %d bytes of arguments, want %d", calls[i].what, removed,
                 4 * calls[i].count);
        }
        if (calls[i].wantAl >= 0 && (int32_t)(eax & 0xFF) != calls[i].wantAl) {
            Fail("%s: have AL %u, want %d", calls[i].what, eax & 0xFF, calls[i].wantAl);
        }
    }
    FreeCanvas(&canvas);
    Unload(&library);
}

/* IsGif looks at the first three bytes only; OpenVorlin refuses what is not an animation. */
static void CaseIsGif(void) {
    static const struct {
        const char* name;
        int32_t want;
    } kRows[] = {
        {"slow.gif", 1},  {"gif-text.txt", 1}, {"not-gif.txt", 0},
        {"empty.gif", 0}, {"short.gif", 0},    {"missing.gif", 0},
    };
    Library library = Load();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const int32_t have = library.isGif(Fixture(kRows[i].name));
        if (have != kRows[i].want) {
            Fail("IsGif(%s): have %d, want %d", kRows[i].name, have, kRows[i].want);
        }
    }
    Unload(&library);
}

/* The rectangle 10,20,110,70 scales the frames to 100x50, drawn from the origin of the device
 * context; frames follow each other. */
static void CasePlays(void) {
    Library library = Load();
    Canvas canvas = NewCanvas(120, 80);
    if (library.open(canvas.dc, 10, 20, 110, 70, Fixture("slow.gif")) != 1) {
        Abort("OpenVorlin(slow.gif, 10,20,110,70) did not return 1");
    }
    MustSeeFrames(&canvas, 0, 0, kSlow, 3, "top-left pixel");
    MustSeeFrames(&canvas, 99, 49, kSlow, 2, "bottom-right pixel of 100x50");
    library.close();
    ExpectMarkerOutside(&canvas, 100, 50, "after CloseVorlin");
    FreeCanvas(&canvas);
    Unload(&library);
}

/* Once CloseVorlin has returned nothing is drawn; closing again does nothing. */
static void CaseClose(void) {
    Library library = Load();
    library.close();
    Canvas canvas = NewCanvas(20, 10);
    StartPlaying(&library, &canvas, "before CloseVorlin");
    library.close();
    library.close();
    ResetMarker(&canvas);
    Witness("after CloseVorlin");
    ExpectStillMarker(&canvas, "after CloseVorlin");
    FreeCanvas(&canvas);
    Unload(&library);
}

/* Refusals stop the view that was playing and draw nothing; a zero-size rectangle plays without
 * drawing anything visible. */
static void CaseRefusals(void) {
    static const struct {
        const char* what;
        const char* file;
        int32_t right, bottom;
        uint8_t want;
    } kRows[] = {
        {"a single frame", "one.gif", 20, 10, 0},
        {"a text file", "not-gif.txt", 20, 10, 0},
        {"a rectangle of negative width", "slow.gif", -1, 10, 0},
        {"a rectangle past the memory budget", "slow.gif", 1 << 20, 1 << 20, 0},
        {"a rectangle of zero size", "slow.gif", 0, 0, 1},
    };
    Library library = Load();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        Canvas playing = NewCanvas(20, 10);
        StartPlaying(&library, &playing, kRows[i].what);
        Canvas target = NewCanvas(20, 10);
        const uint8_t have =
            library.open(target.dc, 0, 0, kRows[i].right, kRows[i].bottom, Fixture(kRows[i].file));
        if (have != kRows[i].want) {
            Fail("OpenVorlin with %s: have %u, want %u", kRows[i].what, have, kRows[i].want);
        }
        /* The view that played has ended: nothing may draw on either canvas from now on. */
        ResetMarker(&playing);
        Witness(kRows[i].what);
        ExpectStillMarker(&playing, kRows[i].what);
        ExpectStillMarker(&target, kRows[i].what);
        library.close();
        FreeCanvas(&playing);
        FreeCanvas(&target);
    }
    Unload(&library);
}

/* The witness: its own view, seen changing three times. */
static void CaseWitness(void) {
    Library library = Load();
    Canvas canvas = NewCanvas(20, 10);
    if (library.open(canvas.dc, 0, 0, 20, 10, Fixture("slow-other.gif")) != 1) {
        Abort("witness: OpenVorlin(slow-other.gif) did not return 1");
    }
    MustSeeFrames(&canvas, 5, 5, kSlowOther, 3, "witness");
    library.close();
    FreeCanvas(&canvas);
    Unload(&library);
}

/* FreeLibrary while a view plays returns and stops the playback (in a child process with a
 * deadline, so that a deadlock fails). */
static void CaseFreeLibraryPlaying(void) {
    const DWORD code = RunChild("freelibrary-child");
    if (code != 0) {
        Fail("the child that unloads while playing ended with %lu, want 0", code);
    }
}

static void CaseFreeLibraryChild(void) {
    Library library = Load();
    Canvas canvas = NewCanvas(20, 10);
    StartPlaying(&library, &canvas, "before FreeLibrary");
    Unload(&library);
    ResetMarker(&canvas);
    Witness("after FreeLibrary");
    ExpectStillMarker(&canvas, "after FreeLibrary");
    /* Loading again gives a new, working view. */
    library = Load();
    Canvas again = NewCanvas(20, 10);
    StartPlaying(&library, &again, "after loading again");
    library.close();
    Unload(&library);
    /* Unloading right after OpenVorlin, while the playback thread may be starting. */
    for (int round = 0; round < 20; ++round) {
        library = Load();
        if (library.open(again.dc, 0, 0, 20, 10, Fixture("slow.gif")) != 1) {
            Abort("round %d: OpenVorlin(slow.gif) did not return 1", round);
        }
        Unload(&library);
    }
    FreeCanvas(&again);
    FreeCanvas(&canvas);
    ExitProcess(failures == 0 ? 0 : 1);
}

/* A process that exits while a view plays ends cleanly with its own exit code, both by
 * returning from main and by ExitProcess. */
static void CaseExitPlaying(void) {
    static const struct {
        const char* childCase;
        DWORD want;
    } kRows[] = {{"exit-child-return", 0}, {"exit-child-exitprocess", 7}};
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const DWORD have = RunChild(kRows[i].childCase);
        if (have != kRows[i].want) {
            Fail("%s: have exit code %lu, want %lu", kRows[i].childCase, have, kRows[i].want);
        }
    }
}

static Canvas exitingCanvas;

static int ExitChild(bool viaExitProcess) {
    Library library = Load();
    exitingCanvas = NewCanvas(20, 10);
    StartPlaying(&library, &exitingCanvas, "before exit");
    fflush(stdout);
    if (viaExitProcess) {
        ExitProcess(7);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s DLL FIXTURE-DIRECTORY CASE\n", argv[0]);
        return 2;
    }
    if (GetFullPathNameA(argv[1], sizeof dllPath, dllPath, NULL) == 0 ||
        GetModuleFileNameA(NULL, exePath, sizeof exePath) == 0) {
        fprintf(stderr, "cannot resolve paths\n");
        return 2;
    }
    fixtureDirectory = argv[2];
    const char* name = argv[3];
    static const struct {
        const char* name;
        void (*run)(void);
    } kCases[] = {
        {"exports", CaseExports},
        {"isgif", CaseIsGif},
        {"plays", CasePlays},
        {"close", CaseClose},
        {"refusals", CaseRefusals},
        {"witness", CaseWitness},
        {"freelibrary-playing", CaseFreeLibraryPlaying},
        {"freelibrary-child", CaseFreeLibraryChild},
        {"exit-playing", CaseExitPlaying},
    };
    if (strcmp(name, "exit-child-return") == 0) {
        return ExitChild(false);
    }
    if (strcmp(name, "exit-child-exitprocess") == 0) {
        return ExitChild(true);
    }
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (strcmp(name, kCases[i].name) == 0) {
            kCases[i].run();
            return failures == 0 ? 0 : 1;
        }
    }
    fprintf(stderr, "unknown case %s\n", name);
    return 2;
}
