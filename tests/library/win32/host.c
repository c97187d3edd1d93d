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
 * The host API's views on memory device contexts are compared with its decoder's pictures at the
 * same size; their on_frame tells when a frame has been drawn, so those cases wait on events.
 *
 * usage: host DLL-PATH FIXTURE-DIRECTORY CASE [CYCLES | PLAYER]; each case is one ctest (CYCLES:
 * of the stress case; PLAYER: vorlin-play.exe, for the resources case). Some cases run this
 * program again as a child process, with a deadline, so that a hang fails instead of lasting. */
#include <windows.h>
/* after windows.h, which they need */
#include <psapi.h>
#include <tlhelp32.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../Report.h"
#include "vorlin.h"

enum { kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kCyan = 0x00FFFF };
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

/* Polls until (x, y) no longer holds the marker; false at the deadline. */
static bool WaitForColourChange(const Canvas* canvas, int32_t x, int32_t y) {
    const DWORD start = GetTickCount();
    while (ColourAt(canvas, x, y) == kMarker) {
        if (GetTickCount() - start > kDeadlineMs) {
            return false;
        }
        Sleep(1);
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

/* ---- watchdog, threads and memory ---- */

/* Each step of a long case names itself; when one step is not followed by the next within the
 * deadline, the watchdog thread reports the step that hung and ends the process. */
static CRITICAL_SECTION watchdogLock;
static HANDLE watchdogMoved;
static char watchdogStep[256] = "starting";
static unsigned long watchdogSerial;

static DWORD WINAPI WatchdogMain(LPVOID unused) {
    (void)unused;
    unsigned long seen = (unsigned long)-1;
    for (;;) {
        const DWORD result = WaitForSingleObject(watchdogMoved, kDeadlineMs);
        EnterCriticalSection(&watchdogLock);
        const unsigned long serial = watchdogSerial;
        if (result == WAIT_TIMEOUT && serial == seen) {
            fprintf(stderr, "FAILED: no progress for %d ms; hung in: %s\n", kDeadlineMs,
                    watchdogStep);
            fflush(stderr);
            ExitProcess(3);
        }
        LeaveCriticalSection(&watchdogLock);
        seen = serial;
    }
    return 0;
}

static void WatchdogStart(void) {
    InitializeCriticalSection(&watchdogLock);
    watchdogMoved = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE thread = CreateThread(NULL, 0, WatchdogMain, NULL, 0, NULL);
    if (watchdogMoved == NULL || thread == NULL) {
        Abort("cannot start the watchdog");
    }
    CloseHandle(thread);
}

static void WatchdogStep(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    EnterCriticalSection(&watchdogLock);
    vsnprintf(watchdogStep, sizeof watchdogStep, format, arguments);
    ++watchdogSerial;
    LeaveCriticalSection(&watchdogLock);
    SetEvent(watchdogMoved);
    va_end(arguments);
}

/* The threads of this process that started in the DLL's code: the playback threads. Wine
 * starts threads of its own on demand, so only the start address tells them apart. The range is
 * remembered from the first call, so it still names the DLL's threads after FreeLibrary. */
typedef LONG(WINAPI* QueryThreadFunction)(HANDLE, int, PVOID, ULONG, PULONG);

static int ThreadCount(void) {
    static uintptr_t begin;
    static uintptr_t end;
    static QueryThreadFunction query;
    if (query == NULL) {
        MODULEINFO module = {0};
        HMODULE dll = GetModuleHandleA("Vorlin.dll");
        query = (QueryThreadFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                           "NtQueryInformationThread");
        if (dll == NULL || query == NULL ||
            !GetModuleInformation(GetCurrentProcess(), dll, &module, sizeof module)) {
            Abort("cannot find Vorlin.dll's code or NtQueryInformationThread");
        }
        begin = (uintptr_t)module.lpBaseOfDll;
        end = begin + module.SizeOfImage;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        Abort("cannot list the threads: %lu", GetLastError());
    }
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry = {0};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != self) {
            continue;
        }
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == NULL) {
            continue; /* ended meanwhile */
        }
        void* start = NULL;
        enum { kThreadQuerySetWin32StartAddress = 9 };
        if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, NULL) == 0 &&
            (uintptr_t)start >= begin && (uintptr_t)start < end) {
            ++count;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

/* The process has count threads again; a thread that has ended can be listed for a moment
 * longer, so the listing is read until it matches or the deadline passes. */
/* Waits until the threads that started in the DLL number from low to high. */
static void ExpectThreadsWithin(int low, int high, const char* what) {
    const DWORD start = GetTickCount();
    for (;;) {
        const int have = ThreadCount();
        if (low <= have && have <= high) {
            return;
        }
        if (GetTickCount() - start > kDeadlineMs) {
            Fail("%s: have %d threads, want %d to %d", what, have, low, high);
            return;
        }
        Sleep(1);
    }
}

static void ExpectThreads(int count, const char* what) {
    ExpectThreadsWithin(count, count, what);
}

/* Private bytes of this process in KiB, or 0. */
static SIZE_T PrivateKiB(void) {
    PROCESS_MEMORY_COUNTERS_EX counters = {0};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters,
                              sizeof counters)) {
        return 0;
    }
    return counters.PrivateUsage / 1024;
}

/* ---- the cases ---- */

#if defined(__i386__)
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
#endif

/* The exports by name and by ordinal are the same functions (the three original ones at 1 to 3,
 * the host API's at their fixed ordinals, and nothing at the others); OpenVorlin's result is in
 * AL. On 32-bit Windows each is stdcall and removes its arguments; x64 has one calling
 * convention, in which the caller owns the stack. */
static void CaseExports(void) {
    static const struct {
        const char* name;
        WORD ordinal;
    } kExports[] = {{"IsGif", 1},
                    {"OpenVorlin", 2},
                    {"CloseVorlin", 3},
                    {"vorlin_probe_file", 4},
                    {"vorlin_probe_memory", 5},
                    {"vorlin_status_text", 6},
                    {"vorlin_view_open", 7},
                    {"vorlin_view_pause", 8},
                    {"vorlin_view_resume", 9},
                    {"vorlin_view_seek", 10},
                    {"vorlin_view_redraw", 11},
                    {"vorlin_view_set_area", 12},
                    {"vorlin_view_state", 13},
                    {"vorlin_view_close", 14},
                    {"vorlin_decoder_open", 15},
                    {"vorlin_decoder_info", 16},
                    {"vorlin_decoder_next", 17},
                    {"vorlin_decoder_rewind", 18},
                    {"vorlin_decoder_close", 19}};
    Library library = Load();
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        FARPROC byName = GetProcAddress(library.module, kExports[i].name);
        FARPROC byOrdinal = GetProcAddress(library.module, MAKEINTRESOURCEA(kExports[i].ordinal));
        if (byName == NULL || byName != byOrdinal) {
            Fail("%s: by name %p, by ordinal %u %p, want the same function", kExports[i].name,
                 (void*)byName, kExports[i].ordinal, (void*)byOrdinal);
        }
    }
    for (WORD ordinal = 20; ordinal <= 21; ++ordinal) {
        if (GetProcAddress(library.module, MAKEINTRESOURCEA(ordinal)) != NULL) {
            Fail("ordinal %u exists, want only 1 to 19", ordinal);
        }
    }

    Canvas canvas = NewCanvas(20, 10);
#if defined(__i386__)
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
#else
    /* OpenVorlin's result is read as one byte, the caller's half of the contract. */
    const struct {
        const char* what;
        const char* file;
        uint8_t want;
    } opens[] = {{"OpenVorlin(slow.gif)", "slow.gif", 1},
                 {"OpenVorlin(not-gif.txt)", "not-gif.txt", 0}};
    if (library.isGif(Fixture("slow.gif")) != 1) {
        Fail("IsGif(slow.gif) did not return 1");
    }
    for (size_t i = 0; i < sizeof opens / sizeof opens[0]; ++i) {
        const uint8_t have = library.open(canvas.dc, 0, 0, 20, 10, Fixture(opens[i].file));
        if (have != opens[i].want) {
            Fail("%s: have AL %u, want %u", opens[i].what, have, opens[i].want);
        }
        library.close();
    }
#endif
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

/* A host places the area with the device context's viewport origin: after
 * SetViewportOrgEx(dc, 10, 20), the rectangle 10,20,110,70 is drawn there and nowhere else. */
static void CasePlaced(void) {
    Library library = Load();
    Canvas canvas = NewCanvas(120, 80);
    SetViewportOrgEx(canvas.dc, 10, 20, NULL);
    if (library.open(canvas.dc, 10, 20, 110, 70, Fixture("slow.gif")) != 1) {
        Abort("OpenVorlin(slow.gif, 10,20,110,70) did not return 1");
    }
    MustSeeFrames(&canvas, 10, 20, kSlow, 3, "top-left pixel of the area");
    MustSeeFrames(&canvas, 109, 69, kSlow, 2, "bottom-right pixel of the area");
    library.close();
    GdiFlush();
    for (int32_t y = 0; y < canvas.height; ++y) {
        for (int32_t x = 0; x < canvas.width; ++x) {
            const bool inside = x >= 10 && x < 110 && y >= 20 && y < 70;
            if (!inside && (canvas.pixels[y * canvas.width + x] & 0xFFFFFF) != kMarker) {
                Fail("pixel (%d,%d) outside the area (10,20)-(110,70) was drawn", x, y);
                y = canvas.height;
                break;
            }
        }
    }
    FreeCanvas(&canvas);
    Unload(&library);
}

/* A file whose frames are too large to keep, even at their own size, plays streamed: its full
 * frames, red and blue in turn, arrive scaled to 1200 x 900, and closing ends it. */
static void CaseStreamed(void) {
    static const uint32_t kTurns[] = {kRed, kBlue, kRed, kBlue, kRed};
    Library library = Load();
    Canvas canvas = NewCanvas(1200, 900);
    if (library.open(canvas.dc, 0, 0, 1200, 900, Fixture("long-streamed.gif")) != 1) {
        Abort("OpenVorlin(long-streamed.gif, 0,0,1200,900) did not return 1");
    }
    MustSeeFrames(&canvas, 0, 0, kTurns, 5, "top-left pixel");
    MustSeeFrames(&canvas, 1199, 899, kTurns, 4, "bottom-right pixel");
    library.close();
    ResetMarker(&canvas);
    Witness("after CloseVorlin");
    ExpectStillMarker(&canvas, "after CloseVorlin");
    FreeCanvas(&canvas);
    Unload(&library);
}

/* ---- a host short of address space ---- */

/* The host's reservations: regions of address space taken with MEM_RESERVE, largest first. */
enum { kMaxReservations = 16384 };
static void* reservedBase[kMaxReservations];
static SIZE_T reservedSize[kMaxReservations];
static int reservedCount;

/* Free address space of the process: in all, and the largest single block, in MiB. */
static void FreeAddressSpace(SIZE_T* totalMiB, SIZE_T* largestMiB) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    SIZE_T total = 0;
    SIZE_T largest = 0;
    uintptr_t address = (uintptr_t)system.lpMinimumApplicationAddress;
    MEMORY_BASIC_INFORMATION region;
    while (address < (uintptr_t)system.lpMaximumApplicationAddress &&
           VirtualQuery((void*)address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_FREE) {
            total += region.RegionSize;
            if (region.RegionSize > largest) {
                largest = region.RegionSize;
            }
        }
        address = (uintptr_t)region.BaseAddress + region.RegionSize;
        if (region.RegionSize == 0) {
            break;
        }
    }
    *totalMiB = total >> 20;
    *largestMiB = largest >> 20;
}

/* Reserves all the address space there is, in blocks of 256 MiB down to 64 KiB, then gives back
 * the largest blocks that together stay within keep bytes: what is left to the process is at
 * most keep bytes, in a few pieces. */
static void ReserveAllBut(SIZE_T keep) {
    reservedCount = 0;
    for (SIZE_T block = (SIZE_T)256 << 20; block >= (SIZE_T)64 << 10; block /= 2) {
        while (reservedCount < kMaxReservations) {
            void* base = VirtualAlloc(NULL, block, MEM_RESERVE, PAGE_NOACCESS);
            if (base == NULL) {
                break;
            }
            reservedBase[reservedCount] = base;
            reservedSize[reservedCount] = block;
            ++reservedCount;
        }
    }
    SIZE_T released = 0;
    for (int i = 0; i < reservedCount; ++i) {
        if (reservedBase[i] != NULL && released + reservedSize[i] <= keep) {
            VirtualFree(reservedBase[i], 0, MEM_RELEASE);
            reservedBase[i] = NULL;
            released += reservedSize[i];
        }
    }
}

static void ReleaseReservations(void) {
    for (int i = 0; i < reservedCount; ++i) {
        if (reservedBase[i] != NULL) {
            VirtualFree(reservedBase[i], 0, MEM_RELEASE);
            reservedBase[i] = NULL;
        }
    }
    reservedCount = 0;
}

/* With all but 300 MB of its address space reserved by the host, large files are refused or
 * play (streamed, or with the frames there was room for), and nothing crashes; once the host
 * gives the space back, the next views play in full. */
static void CasePressure(void) {
    static const struct {
        const char* file;
        int32_t width;
        int32_t height;
    } kFiles[] = {
        {"long-streamed.gif", 1200, 900}, {"long-swd.gif", 1200, 900},
        {"long-swd.gif", 640, 480},       {"large.gif", 1920, 1080},
        {"huge-screen.gif", 1920, 1080},  {"slow.gif", 100, 50},
    };
    static const uint32_t kTurns[] = {kRed, kBlue, kRed, kBlue};
    Library library = Load();
    Canvas canvas = NewCanvas(1920, 1080);
    SIZE_T total = 0;
    SIZE_T largest = 0;
    FreeAddressSpace(&total, &largest);
    printf("before: free %lu MiB, largest block %lu MiB\n", (unsigned long)total,
           (unsigned long)largest);
    ReserveAllBut((SIZE_T)300 << 20);
    FreeAddressSpace(&total, &largest);
    printf("reserved by the host: %d blocks; free: %lu MiB, largest block %lu MiB\n", reservedCount,
           (unsigned long)total, (unsigned long)largest);
    if (total > 300) {
        Fail("%lu MiB of address space are free, not at most 300", (unsigned long)total);
    }
    for (size_t i = 0; i < sizeof kFiles / sizeof kFiles[0]; ++i) {
        ResetMarker(&canvas);
        const bool opened = library.open(canvas.dc, 0, 0, kFiles[i].width, kFiles[i].height,
                                         Fixture(kFiles[i].file)) == 1;
        printf("%s at %dx%d: %s\n", kFiles[i].file, kFiles[i].width, kFiles[i].height,
               opened ? "plays" : "refused");
        if (opened && !WaitForColourChange(&canvas, 0, 0)) {
            Fail("%s at %dx%d: OpenVorlin returned 1 and nothing was drawn", kFiles[i].file,
                 kFiles[i].width, kFiles[i].height);
        }
        library.close();
    }
    ResetMarker(&canvas);
    if (library.open(canvas.dc, 0, 0, 100, 50, Fixture("slow.gif")) != 1) {
        Fail("slow.gif does not play with 300 MB of address space");
    } else {
        MustSeeFrames(&canvas, 0, 0, kSlow, 3, "slow.gif with 300 MB of address space");
    }
    library.close();
    ReleaseReservations();
    FreeAddressSpace(&total, &largest);
    printf("given back: free %lu MiB, largest block %lu MiB\n", (unsigned long)total,
           (unsigned long)largest);
    for (size_t i = 0; i < 2; ++i) {
        ResetMarker(&canvas);
        if (library.open(canvas.dc, 0, 0, kFiles[i].width, kFiles[i].height,
                         Fixture(kFiles[i].file)) != 1) {
            Abort("%s at %dx%d: OpenVorlin did not return 1 once the space was given back",
                  kFiles[i].file, kFiles[i].width, kFiles[i].height);
        }
        MustSeeFrames(&canvas, 0, 0, kTurns, 4, kFiles[i].file);
        MustSeeFrames(&canvas, kFiles[i].width - 1, kFiles[i].height - 1, kTurns, 3,
                      kFiles[i].file);
        library.close();
    }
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
        bool nullDc;
    } kRows[] = {
        {"a single frame", "one.gif", 20, 10, 0, false},
        {"a text file", "not-gif.txt", 20, 10, 0, false},
        {"a rectangle of negative width", "slow.gif", -1, 10, 0, false},
        {"a rectangle past the memory budget", "slow.gif", 1 << 20, 1 << 20, 0, false},
        {"a rectangle of zero size", "slow.gif", 0, 0, 1, false},
        {"a NULL device context", "slow.gif", 20, 10, 0, true},
    };
    Library library = Load();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        Canvas playing = NewCanvas(20, 10);
        StartPlaying(&library, &playing, kRows[i].what);
        Canvas target = NewCanvas(20, 10);
        const uint8_t have = library.open(kRows[i].nullDc ? NULL : target.dc, 0, 0, kRows[i].right,
                                          kRows[i].bottom, Fixture(kRows[i].file));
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
    /* Counted with the library loaded and a view played once: Wine starts some threads of its
     * own on first use. */
    StartPlaying(&library, &canvas, "warming up");
    library.close();
    const int threads = ThreadCount();
    StartPlaying(&library, &canvas, "before FreeLibrary");
    ExpectThreads(threads + 1, "while playing");
    Unload(&library);
    ExpectThreads(threads, "after FreeLibrary");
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
        ExpectThreads(threads, "after FreeLibrary right after OpenVorlin");
    }
    FreeCanvas(&again);
    FreeCanvas(&canvas);
    ExitProcess(failures == 0 ? 0 : 1);
}

/* Cycles of the stress case; the build may lower it. */
static int stressCycles = 1000;

/* The files of the stress cycles. plays: 1 or 0 as OpenVorlin must answer, -1 for a damaged
 * file whose answer the first cycle settles and every later cycle repeats. */
static const struct {
    const char* name;
    int plays;
} kStressFiles[] = {
    {"three.gif", 1},    {"other.gif", 1},     {"disposal.gif", 1},      {"interlaced.gif", 1},
    {"large.gif", 1},    {"bad-frame.gif", 1}, {"one.gif", 0},           {"not-gif.txt", 0},
    {"empty.gif", 0},    {"missing.gif", 0},   {"huge-screen.gif", 1},   {"cut.gif", -1},
    {"garbage.gif", -1}, {"long-swd.gif", 1},  {"long-streamed.gif", 1},
};

static const struct {
    int32_t left, top, right, bottom;
} kStressRectangles[] = {
    {0, 0, 0, 0},      {0, 0, 1, 1},      {3, 4, 4, 104}, {0, 0, 20, 10},
    {10, 20, 110, 70}, {0, 0, 1200, 900}, {0, 0, 100, 0},
};

/* OpenVorlin and CloseVorlin over and over with every file and rectangle above: each answer is
 * the expected one, a view that plays draws at the origin (when its rectangle has room), exactly
 * one playback thread runs while a view plays and none once it is closed (CloseVorlin every third
 * cycle, otherwise the next OpenVorlin closes it), and private memory does not grow once every
 * combination has been played. */
static void CaseStress(void) {
    enum {
        kFiles = sizeof kStressFiles / sizeof kStressFiles[0],
        kRectangles = sizeof kStressRectangles / sizeof kStressRectangles[0],
        kSettled = kFiles * kRectangles,
        kGrowthKiB = 32 * 1024,
    };
    WatchdogStart();
    Library library = Load();
    Canvas canvas = NewCanvas(160, 120);
    /* One view played and closed first, so that whatever Wine starts on first use is counted. */
    StartPlaying(&library, &canvas, "warming up");
    library.close();
    const int threads = ThreadCount();
    int answers[kFiles];
    for (int f = 0; f < kFiles; ++f) {
        answers[f] = kStressFiles[f].plays;
    }
    SIZE_T privateSettled = 0;
    char what[160];
    for (int cycle = 0; cycle < stressCycles && failures == 0; ++cycle) {
        const int f = cycle % kFiles;
        const int r = (cycle / kFiles) % kRectangles;
        const int32_t width = kStressRectangles[r].right - kStressRectangles[r].left;
        const int32_t height = kStressRectangles[r].bottom - kStressRectangles[r].top;
        snprintf(what, sizeof what, "cycle %d: %s into (%d,%d)-(%d,%d)", cycle,
                 kStressFiles[f].name, kStressRectangles[r].left, kStressRectangles[r].top,
                 kStressRectangles[r].right, kStressRectangles[r].bottom);
        WatchdogStep("%s: OpenVorlin", what);
        /* The view of the cycle before may still draw until this call closes it. */
        const uint8_t played = library.open(
            canvas.dc, kStressRectangles[r].left, kStressRectangles[r].top,
            kStressRectangles[r].right, kStressRectangles[r].bottom, Fixture(kStressFiles[f].name));
        if (played > 1) {
            Fail("%s: OpenVorlin returned %u, want 0 or 1", what, played);
        }
        if (answers[f] < 0) {
            answers[f] = played;
        } else if (played != answers[f]) {
            Fail("%s: OpenVorlin returned %u, want %d", what, played, answers[f]);
        }
        WatchdogStep("%s: counting threads", what);
        /* A view plays on one thread; while frames remain to be composed (always, for a
         * streamed view) a second composes them, with a pool of at most 15 more decoding. */
        if (played) {
            ExpectThreadsWithin(threads + 1, threads + 17, what);
        } else {
            ExpectThreads(threads, what);
        }
        /* Frame 0 covers the whole rectangle, scaled with truncation, so with at least 2 x 2
         * pixels its top-left pixel shows; it is drawn again at every loop, so clearing the
         * section after the call that may already have drawn it loses nothing. */
        if (played && width >= 2 && height >= 2) {
            ResetMarker(&canvas);
            WatchdogStep("%s: waiting for a frame", what);
            if (!WaitForColourChange(&canvas, 0, 0)) {
                Fail("%s: nothing drawn at the origin within %d ms", what, kDeadlineMs);
            }
        }
        if (cycle % 3 == 0) {
            WatchdogStep("%s: CloseVorlin", what);
            library.close();
            ExpectThreads(threads, what);
        }
        if (cycle + 1 == kSettled) {
            privateSettled = PrivateKiB();
        }
    }
    WatchdogStep("after the cycles: CloseVorlin");
    library.close();
    ExpectThreads(threads, "after the cycles");
    const SIZE_T privateEnd = PrivateKiB();
    if (privateSettled > 0 && privateEnd > privateSettled + kGrowthKiB) {
        Fail("private memory grew by %lu KiB from cycle %d to cycle %d, want at most %d KiB",
             (unsigned long)(privateEnd - privateSettled), (int)kSettled, stressCycles,
             (int)kGrowthKiB);
    }
    WatchdogStep("after the cycles: FreeLibrary");
    FreeCanvas(&canvas);
    Unload(&library);
    printf("%d cycles of OpenVorlin and CloseVorlin\n", stressCycles);
}

/* The limit on a file's size follows the address space: 128 MiB in the 32-bit DLL, whose 2 GB
 * the host shares, 512 MiB in the 64-bit one. A file of 129 MiB, slow.gif with a comment of that
 * size before its trailer, is refused by the one and plays in the other. */
static void CaseFileLimit(void) {
    enum { kBlockBytes = 256, kChunkBytes = 1 << 20, kChunks = 129 };
    FILE* source = fopen(Fixture("slow.gif"), "rb");
    static unsigned char gif[4096];
    const size_t gifBytes = source == NULL ? 0 : fread(gif, 1, sizeof gif, source);
    if (source != NULL) {
        fclose(source);
    }
    if (gifBytes < 14 || gifBytes == sizeof gif || gif[gifBytes - 1] != 0x3B) {
        Abort("cannot read slow.gif");
    }
    const char* path = Fixture("file-limit.gif");
    FILE* file = fopen(path, "wb");
    unsigned char* chunk = malloc(kChunkBytes);
    if (file == NULL || chunk == NULL) {
        Abort("cannot write %s", path);
    }
    /* Sub-blocks of 255 bytes, each after its size byte. */
    for (size_t i = 0; i < kChunkBytes; i += kBlockBytes) {
        chunk[i] = kBlockBytes - 1;
        memset(chunk + i + 1, 'c', kBlockBytes - 1);
    }
    static const unsigned char kComment[] = {0x21, 0xFE};
    static const unsigned char kEnd[] = {0x00, 0x3B};
    bool written = fwrite(gif, 1, gifBytes - 1, file) == gifBytes - 1 &&
                   fwrite(kComment, 1, sizeof kComment, file) == sizeof kComment;
    for (int i = 0; i < kChunks && written; ++i) {
        written = fwrite(chunk, 1, kChunkBytes, file) == kChunkBytes;
    }
    written = written && fwrite(kEnd, 1, sizeof kEnd, file) == sizeof kEnd;
    free(chunk);
    if (fclose(file) != 0 || !written) {
        DeleteFileA(path);
        Abort("cannot write %s", path);
    }
    const uint8_t want = sizeof(void*) >= 8 ? 1 : 0;
    Library library = Load();
    Canvas canvas = NewCanvas(20, 10);
    const uint8_t have = library.open(canvas.dc, 0, 0, 20, 10, path);
    if (have != want) {
        Fail("OpenVorlin of a file of %d MiB: have %u, want %u (%u-bit)", kChunks, have, want,
             (unsigned)(8 * sizeof(void*)));
    } else if (have == 1) {
        MustSeeFrames(&canvas, 0, 0, kSlow, 3, "a file of 129 MiB");
    }
    library.close();
    FreeCanvas(&canvas);
    Unload(&library);
    DeleteFileA(path);
}

/* ---- calls from several threads ---- */

enum { kRacers = 4, kRaceCycles = 30 };

static const struct {
    const char* name;
    uint8_t plays;
} kRaceFiles[] = {{"slow.gif", 1}, {"three.gif", 1}, {"not-gif.txt", 0}};
/* Their paths, made before the threads start (Fixture is not for several threads). */
static char raceFiles[3][MAX_PATH];

typedef struct Racer {
    const Library* library;
    Canvas canvas;
    int index;
} Racer;

/* One thread's cycles: OpenVorlin of a playable file answers 1, of a text file 0, whatever the
 * other threads do meanwhile (each call closes whichever view is open); CloseVorlin every third
 * cycle. */
static DWORD WINAPI Race(LPVOID argument) {
    const Racer* racer = argument;
    for (int cycle = 0; cycle < kRaceCycles; ++cycle) {
        const int f = (cycle + racer->index) % 3;
        WatchdogStep("thread %d, cycle %d: OpenVorlin(%s)", racer->index, cycle,
                     kRaceFiles[f].name);
        const uint8_t played = racer->library->open(racer->canvas.dc, 0, 0, racer->canvas.width,
                                                    racer->canvas.height, raceFiles[f]);
        if (played != kRaceFiles[f].plays) {
            Fail("thread %d, cycle %d: OpenVorlin(%s) returned %u", racer->index, cycle,
                 kRaceFiles[f].name, played);
        }
        if (cycle % 3 == 2) {
            WatchdogStep("thread %d, cycle %d: CloseVorlin", racer->index, cycle);
            racer->library->close();
        }
    }
    return 0;
}

/* OpenVorlin and CloseVorlin from several threads at once run one at a time: every call returns
 * its answer, and once the last view is closed nothing draws any more and no playback thread is
 * left. */
static void CaseRace(void) {
    WatchdogStart();
    for (int f = 0; f < 3; ++f) {
        snprintf(raceFiles[f], sizeof raceFiles[f], "%s", Fixture(kRaceFiles[f].name));
    }
    Library library = Load();
    Canvas warm = NewCanvas(20, 10);
    StartPlaying(&library, &warm, "warming up");
    library.close();
    FreeCanvas(&warm);
    const int threads = ThreadCount();
    Racer racers[kRacers];
    HANDLE handles[kRacers];
    for (int i = 0; i < kRacers; ++i) {
        racers[i].library = &library;
        racers[i].canvas = NewCanvas(20, 10);
        racers[i].index = i;
        handles[i] = CreateThread(NULL, 0, Race, &racers[i], 0, NULL);
        if (handles[i] == NULL) {
            Abort("cannot start thread %d", i);
        }
    }
    WaitForMultipleObjects(kRacers, handles, TRUE, INFINITE);
    WatchdogStep("after the threads: CloseVorlin");
    library.close();
    ExpectThreads(threads, "after the threads");
    for (int i = 0; i < kRacers; ++i) {
        ResetMarker(&racers[i].canvas);
    }
    Witness("after the threads");
    for (int i = 0; i < kRacers; ++i) {
        ExpectStillMarker(&racers[i].canvas, "after the threads");
        FreeCanvas(&racers[i].canvas);
        CloseHandle(handles[i]);
    }
    Unload(&library);
}

/* The version resource of path: its fixed part's file version and the strings asked for, each
 * compared with what is wanted. */
static void ExpectVersion(const char* path, const char* fileName, const char* description) {
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &unused);
    void* block = size == 0 ? NULL : malloc(size);
    if (block == NULL || !GetFileVersionInfoA(path, 0, size, block)) {
        Fail("%s: no version resource (%lu)", path, GetLastError());
        free(block);
        return;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    char version[32] = "";
    if (!VerQueryValueA(block, "\\", (void**)&fixed, &length) || length < sizeof *fixed) {
        Fail("%s: the version resource has no fixed part", path);
    } else {
        snprintf(version, sizeof version, "%lu.%lu.%lu",
                 (unsigned long)HIWORD(fixed->dwFileVersionMS),
                 (unsigned long)LOWORD(fixed->dwFileVersionMS),
                 (unsigned long)HIWORD(fixed->dwFileVersionLS));
        if (strcmp(version, VORLIN_VERSION) != 0) {
            Fail("%s: file version %s, want %s", path, version, VORLIN_VERSION);
        }
    }
    const struct {
        const char* name;
        const char* want;
    } kStrings[] = {
        {"ProductName", "Vorlin"},          {"FileVersion", VORLIN_VERSION},
        {"ProductVersion", VORLIN_VERSION}, {"OriginalFilename", fileName},
        {"FileDescription", description},
    };
    for (size_t i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
        char query[96];
        snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", kStrings[i].name);
        char* value = NULL;
        if (!VerQueryValueA(block, query, (void**)&value, &length) || value == NULL) {
            Fail("%s: the version resource lacks %s", path, kStrings[i].name);
        } else if (strcmp(value, kStrings[i].want) != 0) {
            Fail("%s: %s is \"%s\", want \"%s\"", path, kStrings[i].name, value, kStrings[i].want);
        }
    }
    free(block);
}

static const char* playerPath;

/* Vorlin.dll and vorlin-play.exe carry version resources, the player its icon and manifest. */
static void CaseResources(void) {
    if (playerPath == NULL) {
        Abort("the resources case needs the player's path");
    }
    ExpectVersion(dllPath, "Vorlin.dll", "Vorlin: plays animated GIF files into a window");
    ExpectVersion(playerPath, "vorlin-play.exe", "Vorlin player: plays an animated GIF");
    HMODULE player = LoadLibraryExA(playerPath, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (player == NULL) {
        Abort("cannot open %s: %lu", playerPath, GetLastError());
    }
    static const struct {
        const char* what;
        const char* type;
    } kResources[] = {{"icon", (const char*)RT_GROUP_ICON}, {"manifest", (const char*)RT_MANIFEST}};
    for (size_t i = 0; i < sizeof kResources / sizeof kResources[0]; ++i) {
        if (FindResourceA(player, MAKEINTRESOURCEA(1), kResources[i].type) == NULL) {
            Fail("vorlin-play.exe has no %s (resource 1)", kResources[i].what);
        }
    }
    HICON icon = (HICON)LoadImageA(player, MAKEINTRESOURCEA(1), IMAGE_ICON, 32, 32, 0);
    if (icon == NULL) {
        Fail("vorlin-play.exe's icon does not load at 32 x 32");
    } else {
        DestroyIcon(icon);
    }
    FreeLibrary(player);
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

/* ---- the host API's views on device contexts ---- */

typedef int32_t(__stdcall* ProbeFileFunction)(const char*, VorlinInfo*);
typedef int32_t(__stdcall* ViewOpenFunction)(const VorlinViewConfig*, VorlinView**);
typedef int32_t(__stdcall* ViewFunction)(VorlinView*);
typedef int32_t(__stdcall* ViewSeekFunction)(VorlinView*, int32_t);
typedef int32_t(__stdcall* DecoderOpenFunction)(const VorlinDecoderConfig*, VorlinDecoder**);
typedef int32_t(__stdcall* DecoderNextFunction)(VorlinDecoder*, void*, int32_t, VorlinFrame*);
typedef void(__stdcall* DecoderCloseFunction)(VorlinDecoder*);

typedef struct Api {
    ProbeFileFunction probeFile;
    ViewOpenFunction open;
    ViewFunction pause;
    ViewSeekFunction seek;
    ViewFunction redraw;
    ViewFunction close;
    DecoderOpenFunction decoderOpen;
    DecoderNextFunction decoderNext;
    DecoderCloseFunction decoderClose;
} Api;

static void* Export(const Library* library, const char* name) {
    void* function = (void*)GetProcAddress(library->module, name);
    if (function == NULL) {
        Abort("Vorlin.dll lacks %s", name);
    }
    return function;
}

static Api LoadApi(const Library* library) {
    Api api;
    api.probeFile = (ProbeFileFunction)Export(library, "vorlin_probe_file");
    api.open = (ViewOpenFunction)Export(library, "vorlin_view_open");
    api.pause = (ViewFunction)Export(library, "vorlin_view_pause");
    api.seek = (ViewSeekFunction)Export(library, "vorlin_view_seek");
    api.redraw = (ViewFunction)Export(library, "vorlin_view_redraw");
    api.close = (ViewFunction)Export(library, "vorlin_view_close");
    api.decoderOpen = (DecoderOpenFunction)Export(library, "vorlin_decoder_open");
    api.decoderNext = (DecoderNextFunction)Export(library, "vorlin_decoder_next");
    api.decoderClose = (DecoderCloseFunction)Export(library, "vorlin_decoder_close");
    return api;
}

/* One play of path at width x height from a decoder: count pictures of width * height pixels,
 * 0x00RRGGBB like a section's, frame after frame (count is the file's frame count). */
static uint32_t* DecoderPictures(const Api* api, const char* path, int32_t width, int32_t height,
                                 int32_t* count) {
    VorlinInfo info = {0};
    info.struct_size = sizeof info;
    if (api->probeFile(path, &info) != VORLIN_OK || info.frame_count < 1) {
        Abort("vorlin_probe_file(%s) failed", path);
    }
    VorlinDecoderConfig config = {0};
    config.struct_size = sizeof config;
    config.path = path;
    config.width = width;
    config.height = height;
    config.format = VORLIN_FORMAT_BGRX32;
    VorlinDecoder* decoder = NULL;
    if (api->decoderOpen(&config, &decoder) != VORLIN_OK) {
        Abort("vorlin_decoder_open(%s, %d x %d) failed", path, width, height);
    }
    const size_t pixels = (size_t)width * (size_t)height;
    uint32_t* pictures = malloc(pixels * sizeof(uint32_t) * (size_t)info.frame_count);
    if (pictures == NULL) {
        Abort("out of memory");
    }
    for (int32_t i = 0; i < info.frame_count; ++i) {
        VorlinFrame frame = {0};
        frame.struct_size = sizeof frame;
        uint32_t* picture = pictures + pixels * (size_t)i;
        if (api->decoderNext(decoder, picture, width * 4, &frame) != VORLIN_OK ||
            frame.index != i) {
            Abort("%s at %d x %d: the decoder gave no frame %d", path, width, height, i);
        }
        for (size_t p = 0; p < pixels; ++p) {
            picture[p] &= 0xFFFFFF;
        }
    }
    api->decoderClose(decoder);
    *count = info.frame_count;
    return pictures;
}

enum { kRecorded = 10 };

/* A view on a canvas, placed anywhere (also partly outside), with what its on_frame saw: the
 * index and the canvas's pixels of the view's area (the marker where the area leaves the
 * canvas), copied on the drawing thread right after the frame was drawn. */
typedef struct Watched {
    const char* file;
    Canvas* canvas;
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t seekTo; /* the frame a paused view is sought to */
    VorlinView* view;
    uint32_t* want; /* the decoder's pictures at the view's size */
    int32_t frames;
    /* Written by on_frame; read by the host once an event has told it. */
    int32_t recorded;
    int32_t indices[kRecorded];
    uint32_t* pictures[kRecorded];
    HANDLE recordedAll; /* set once kRecorded frames are recorded */
    volatile LONG seeking;
    HANDLE sought; /* set by the on_frame of seekTo after seeking was set */
} Watched;

static void CopyArea(const Watched* w, uint32_t* to) {
    const Canvas* c = w->canvas;
    for (int32_t y = 0; y < w->height; ++y) {
        for (int32_t x = 0; x < w->width; ++x) {
            const int32_t cx = w->left + x;
            const int32_t cy = w->top + y;
            const bool inside = cx >= 0 && cy >= 0 && cx < c->width && cy < c->height;
            to[y * w->width + x] = inside ? c->pixels[cy * c->width + cx] & 0xFFFFFF : kMarker;
        }
    }
}

static void __stdcall OnFrame(void* user, int32_t index) {
    Watched* w = user;
    GdiFlush();
    if (w->recorded < kRecorded) {
        CopyArea(w, w->pictures[w->recorded]);
        w->indices[w->recorded] = index;
        if (++w->recorded == kRecorded) {
            SetEvent(w->recordedAll);
        }
    }
    if (InterlockedCompareExchange(&w->seeking, 0, 0) != 0 && index == w->seekTo) {
        SetEvent(w->sought);
    }
}

/* Pixels of area (the view's area as CopyArea gives it) that differ from picture, counting only
 * those inside the canvas; the first one in *x, *y. */
static int Mismatches(const Watched* w, const uint32_t* area, const uint32_t* picture, int32_t* x,
                      int32_t* y) {
    int mismatches = 0;
    for (int32_t py = 0; py < w->height; ++py) {
        for (int32_t px = 0; px < w->width; ++px) {
            const int32_t cx = w->left + px;
            const int32_t cy = w->top + py;
            if (cx < 0 || cy < 0 || cx >= w->canvas->width || cy >= w->canvas->height) {
                continue;
            }
            const size_t i = (size_t)py * (size_t)w->width + (size_t)px;
            if (area[i] != picture[i] && mismatches++ == 0) {
                *x = px;
                *y = py;
            }
        }
    }
    return mismatches;
}

static bool WaitForEvent(HANDLE event) {
    return WaitForSingleObject(event, kDeadlineMs) == WAIT_OBJECT_0;
}

/* The views of the view cases: three on one device context (drawn one at a time), two on
 * another, two placed partly outside a third, at their files' sizes and scaled up and down. */
static Canvas viewCanvases[3];
static const struct {
    const char* file;
    int canvas;
    int32_t left; /* the area; a width of 0: the file's own size, 0 x 0 asked for */
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t seekTo;
} kViewRows[] = {
    {"disposal.gif", 0, 0, 0, 0, 0, 2},     {"disposal.gif", 0, 30, 5, 77, 41, 3},
    {"three.gif", 0, 120, 60, 60, 30, 1},   {"large.gif", 1, 0, 0, 64, 48, 2},
    {"interlaced.gif", 1, 3, 50, 13, 7, 1}, {"disposal.gif", 2, 70, -5, 40, 20, 1},
    {"three.gif", 2, -10, 10, 30, 15, 2},
};
enum { kWatched = sizeof kViewRows / sizeof kViewRows[0] };
static Watched watched[kWatched];

/* Opens every watched view on its canvas, playing or paused at frame 0. */
static void OpenWatchedViews(const Api* api, bool paused) {
    viewCanvases[0] = NewCanvas(200, 120);
    viewCanvases[1] = NewCanvas(64, 64);
    viewCanvases[2] = NewCanvas(90, 40);
    for (int i = 0; i < kWatched; ++i) {
        Watched* w = &watched[i];
        w->file = kViewRows[i].file;
        w->canvas = &viewCanvases[kViewRows[i].canvas];
        w->left = kViewRows[i].left;
        w->top = kViewRows[i].top;
        w->width = kViewRows[i].width == 0 ? 20 : kViewRows[i].width;
        w->height = kViewRows[i].width == 0 ? 10 : kViewRows[i].height;
        w->seekTo = kViewRows[i].seekTo;
        const char* path = Fixture(w->file);
        w->want = DecoderPictures(api, path, w->width, w->height, &w->frames);
        for (int r = 0; r < kRecorded; ++r) {
            w->pictures[r] = malloc(sizeof(uint32_t) * (size_t)w->width * (size_t)w->height);
            if (w->pictures[r] == NULL) {
                Abort("out of memory");
            }
        }
        w->recordedAll = CreateEventA(NULL, TRUE, FALSE, NULL);
        w->sought = CreateEventA(NULL, TRUE, FALSE, NULL);
        VorlinViewConfig config = {0};
        config.struct_size = sizeof config;
        config.dc = w->canvas->dc;
        config.left = w->left;
        config.top = w->top;
        config.width = kViewRows[i].width;
        config.height = kViewRows[i].height;
        config.path = path;
        config.start_paused = paused ? 1 : 0;
        config.user = w;
        config.on_frame = OnFrame;
        const int32_t status = api->open(&config, &w->view);
        if (status != VORLIN_OK || w->view == NULL) {
            Abort("view %d: vorlin_view_open(%s) returned %d", i, w->file, status);
        }
    }
}

static void CloseWatchedViews(const Api* api) {
    for (int i = 0; i < kWatched; ++i) {
        Watched* w = &watched[i];
        if (api->close(w->view) != VORLIN_OK) {
            Fail("view %d: vorlin_view_close failed", i);
        }
        for (int r = 0; r < kRecorded; ++r) {
            free(w->pictures[r]);
        }
        free(w->want);
        CloseHandle(w->recordedAll);
        CloseHandle(w->sought);
    }
    for (int c = 0; c < 3; ++c) {
        FreeCanvas(&viewCanvases[c]);
    }
}

/* Pauses every view, seeks it to its seekTo and waits until that frame is drawn. */
static void SeekWatchedViews(const Api* api) {
    for (int i = 0; i < kWatched; ++i) {
        Watched* w = &watched[i];
        if (api->pause(w->view) != VORLIN_OK) {
            Fail("view %d: vorlin_view_pause failed", i);
        }
        InterlockedExchange(&w->seeking, 1);
        if (api->seek(w->view, w->seekTo) != VORLIN_OK) {
            Abort("view %d: vorlin_view_seek(%d) failed", i, w->seekTo);
        }
    }
    for (int i = 0; i < kWatched; ++i) {
        if (!WaitForEvent(watched[i].sought)) {
            Abort("view %d: frame %d not drawn within %d ms of the seek", i, watched[i].seekTo,
                  kDeadlineMs);
        }
    }
}

/* Every canvas holds each view's picture of its seekTo in its area, and outside all areas
 * what it held before (outside). */
static void ExpectSoughtPictures(uint32_t outside, const char* what) {
    GdiFlush();
    for (int c = 0; c < 3; ++c) {
        const Canvas* canvas = &viewCanvases[c];
        for (int32_t y = 0; y < canvas->height; ++y) {
            for (int32_t x = 0; x < canvas->width; ++x) {
                uint32_t want = outside;
                int owner = -1;
                for (int i = 0; i < kWatched; ++i) {
                    const Watched* w = &watched[i];
                    if (w->canvas == canvas && x >= w->left && y >= w->top &&
                        x < w->left + w->width && y < w->top + w->height) {
                        const size_t pixels = (size_t)w->width * (size_t)w->height;
                        want = w->want[pixels * (size_t)w->seekTo +
                                       (size_t)(y - w->top) * (size_t)w->width +
                                       (size_t)(x - w->left)];
                        owner = i;
                    }
                }
                const uint32_t have = canvas->pixels[y * canvas->width + x] & 0xFFFFFF;
                if (have != want) {
                    Fail("%s: canvas %d pixel (%d,%d) (view %d) has %06X, want %06X", what, c, x, y,
                         owner, have, want);
                    return;
                }
            }
        }
    }
}

/* Several views on several device contexts play at once: every frame each one draws is the
 * decoder's picture of that frame at the view's size (clipped where the area leaves the device
 * context); paused and sought to a frame, each shows that frame's picture in its area and
 * nothing outside. */
static void CaseViews(void) {
    WatchdogStart();
    Library library = Load();
    const Api api = LoadApi(&library);
    WatchdogStep("opening the views");
    OpenWatchedViews(&api, false);
    for (int i = 0; i < kWatched; ++i) {
        Watched* w = &watched[i];
        WatchdogStep("view %d: recording %d frames", i, kRecorded);
        if (!WaitForEvent(w->recordedAll)) {
            Abort("view %d: %d frames not drawn within %d ms", i, kRecorded, kDeadlineMs);
        }
        for (int r = 0; r < kRecorded; ++r) {
            int32_t x = 0;
            int32_t y = 0;
            const int32_t index = w->indices[r];
            if (index < 0 || index >= w->frames) {
                Fail("view %d: on_frame(%d) of a file of %d frames", i, index, w->frames);
                continue;
            }
            const size_t pixels = (size_t)w->width * (size_t)w->height;
            const int bad = Mismatches(w, w->pictures[r], w->want + pixels * (size_t)index, &x, &y);
            if (bad != 0) {
                Fail(
                    "view %d (%s at %d,%d, %d x %d), frame %d: %d pixels differ from the "
                    "decoder's, the first at (%d,%d): %06X, want %06X",
                    i, w->file, w->left, w->top, w->width, w->height, index, bad, x, y,
                    w->pictures[r][y * w->width + x],
                    w->want[pixels * (size_t)index + (size_t)(y * w->width + x)]);
            }
            /* Frame 0 first, then the frames follow each other, looping. */
            if (r == 0 && index != 0) {
                Fail("view %d: frame %d drawn first", i, index);
            } else if (r > 0 && index != (w->indices[r - 1] + 1) % w->frames) {
                Fail("view %d: frame %d after frame %d", i, index, w->indices[r - 1]);
            }
        }
    }
    WatchdogStep("seeking the paused views");
    SeekWatchedViews(&api);
    ExpectSoughtPictures(kMarker, "paused after a seek");
    WatchdogStep("closing the views");
    CloseWatchedViews(&api);
    Unload(&library);
}

/* vorlin_view_redraw draws a paused view's picture again, whole, into its own device context
 * after the host painted over it; only the view's area is drawn. */
static void CaseViewRedraw(void) {
    WatchdogStart();
    Library library = Load();
    const Api api = LoadApi(&library);
    WatchdogStep("opening the views");
    OpenWatchedViews(&api, true);
    SeekWatchedViews(&api);
    /* Painted over twice: the whole device context, then every view's area once more. */
    for (int round = 0; round < 2; ++round) {
        WatchdogStep("round %d: painting over and redrawing", round);
        const HBRUSH black = GetStockObject(BLACK_BRUSH);
        for (int c = 0; c < 3; ++c) {
            const RECT all = {0, 0, viewCanvases[c].width, viewCanvases[c].height};
            FillRect(viewCanvases[c].dc, &all, black);
        }
        GdiFlush();
        for (int i = 0; i < kWatched; ++i) {
            const int32_t status = api.redraw(watched[i].view);
            if (status != VORLIN_OK) {
                Fail("round %d, view %d: vorlin_view_redraw returned %d", round, i, status);
            }
        }
        ExpectSoughtPictures(0x000000, round == 0 ? "redrawn" : "redrawn again");
    }
    WatchdogStep("closing the views");
    CloseWatchedViews(&api);
    Unload(&library);
}

/* vorlin_view_redraw(NULL) draws the OpenVorlin view's picture again, whole, after the host
 * painted over it; with no such view open it is an argument error. */
static void CaseOpenVorlinRedraw(void) {
    WatchdogStart();
    Library library = Load();
    const Api api = LoadApi(&library);
    Canvas canvas = NewCanvas(120, 80);
    if (api.redraw(NULL) != VORLIN_ERROR_ARGUMENT) {
        Fail("vorlin_view_redraw(NULL) before OpenVorlin: want VORLIN_ERROR_ARGUMENT");
    }
    if (library.open(canvas.dc, 0, 0, 100, 50, Fixture("slow.gif")) != 1) {
        Abort("OpenVorlin(slow.gif, 0,0,100,50) did not return 1");
    }
    const HBRUSH black = GetStockObject(BLACK_BRUSH);
    const RECT all = {0, 0, canvas.width, canvas.height};
    for (int round = 0; round < 4; ++round) {
        WatchdogStep("round %d: waiting for a frame", round);
        /* Right after a frame is drawn the playback thread waits for the next one, 300 ms on:
         * the host's painting over and the redraw fall in between. */
        const uint32_t shown = round % 2 == 0 ? kGreen : kRed;
        if (!WaitForColour(&canvas, 99, 49, shown)) {
            Abort("round %d: frame %06X not drawn within %d ms", round, shown, kDeadlineMs);
        }
        FillRect(canvas.dc, &all, black);
        GdiFlush();
        if (api.redraw(NULL) != VORLIN_OK) {
            Fail("round %d: vorlin_view_redraw(NULL) with OpenVorlin's view open failed", round);
        }
        GdiFlush();
        const uint32_t first = canvas.pixels[0] & 0xFFFFFF;
        if (first != kRed && first != kGreen) {
            Fail("round %d: redrawn pixel (0,0) has %06X, want a frame's colour", round, first);
        }
        for (int32_t y = 0; y < canvas.height; ++y) {
            for (int32_t x = 0; x < canvas.width; ++x) {
                const uint32_t want = x < 100 && y < 50 ? first : 0x000000;
                const uint32_t have = canvas.pixels[y * canvas.width + x] & 0xFFFFFF;
                if (have != want) {
                    Fail("round %d: redrawn pixel (%d,%d) has %06X, want %06X", round, x, y, have,
                         want);
                    y = canvas.height;
                    break;
                }
            }
        }
    }
    WatchdogStep("closing");
    library.close();
    if (api.redraw(NULL) != VORLIN_ERROR_ARGUMENT) {
        Fail("vorlin_view_redraw(NULL) after CloseVorlin: want VORLIN_ERROR_ARGUMENT");
    }
    if (library.open(canvas.dc, 0, 0, 100, 50, Fixture("not-gif.txt")) != 0) {
        Fail("OpenVorlin(not-gif.txt) did not return 0");
    }
    if (api.redraw(NULL) != VORLIN_ERROR_ARGUMENT) {
        Fail("vorlin_view_redraw(NULL) after a refused OpenVorlin: want VORLIN_ERROR_ARGUMENT");
    }
    FreeCanvas(&canvas);
    Unload(&library);
}

static void __stdcall SetEventOnFrame(void* user, int32_t index) {
    (void)index;
    SetEvent((HANDLE)user);
}

/* Writes a copy of slow.gif at path (UTF-8, relative to the working directory), making its
 * folders; false when it cannot. The system's own conversion and the "\\?\" form of the full
 * path, which lifts the MAX_PATH limit. */
static bool CopySlowTo(const char* path) {
    static wchar_t source[MAX_PATH];
    static wchar_t relative[2048];
    static wchar_t full[2048];
    static wchar_t target[2048 + 8];
    if (MultiByteToWideChar(CP_ACP, 0, Fixture("slow.gif"), -1, source, MAX_PATH) == 0 ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, relative, 2048) == 0 ||
        GetFullPathNameW(relative, 2048, full, NULL) == 0) {
        return false;
    }
    wcscpy(target, L"\\\\?\\");
    wcscat(target, full);
    /* Its folders, from the outermost one ("\\?\C:\" is the root). */
    for (wchar_t* slash = wcschr(target + 7, L'\\'); slash != NULL;
         slash = wcschr(slash + 1, L'\\')) {
        *slash = 0;
        CreateDirectoryW(target, NULL);
        *slash = L'\\';
    }
    return CopyFileW(source, target, FALSE) != 0;
}

/* File names in scripts that no ANSI code page holds together, as UTF-8: the probe and a view
 * open them (a view draws its first frame); also in a folder so deep that the path is longer
 * than MAX_PATH. A missing one is not found; invalid UTF-8 is an argument error. */
static void CaseUtf8Paths(void) {
    /* "анимация-アニメ.gif" and "каталог-フォルダ" in UTF-8. */
    static const char kName[] =
        "\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F-"
        "\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1.gif";
    static const char kFolder[] =
        "\xD0\xBA\xD0\xB0\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xB3-"
        "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80";
    /* Folders of 16 characters each: the path has more than MAX_PATH characters in UTF-16. */
    enum { kDepth = 20 };
    static char deep[2048];
    int used = snprintf(deep, sizeof deep, "%s", fixtureDirectory);
    for (int i = 0; i < kDepth; ++i) {
        used += snprintf(deep + used, sizeof deep - (size_t)used, "\\%s-%02d", kFolder, i);
    }
    snprintf(deep + used, sizeof deep - (size_t)used, "\\%s", kName);
    static char flat[MAX_PATH];
    snprintf(flat, sizeof flat, "%s\\%s", fixtureDirectory, kName);
    static char missing[MAX_PATH];
    snprintf(missing, sizeof missing, "%s\\\xD0\xBD\xD0\xB5\xD1\x82-\xE3\x81\xAA\xE3\x81\x97.gif",
             fixtureDirectory);
    static char invalid[MAX_PATH];
    snprintf(invalid, sizeof invalid, "%s\\\xC3\x28\xFF.gif", fixtureDirectory);
    if (!CopySlowTo(flat) || !CopySlowTo(deep)) {
        Abort("cannot write slow.gif under a Cyrillic and Japanese name: %lu", GetLastError());
    }
    const struct {
        const char* what;
        const char* path;
        int32_t want;
    } kRows[] = {
        {"a Cyrillic and Japanese name", flat, VORLIN_OK},
        {"the same name beyond MAX_PATH", deep, VORLIN_OK},
        {"a missing Cyrillic and Japanese name", missing, VORLIN_ERROR_NOT_FOUND},
        {"invalid UTF-8", invalid, VORLIN_ERROR_ARGUMENT},
    };
    Library library = Load();
    const Api api = LoadApi(&library);
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        VorlinInfo info = {0};
        info.struct_size = sizeof info;
        const int32_t probed = api.probeFile(kRows[i].path, &info);
        if (probed != kRows[i].want) {
            Fail("%s: vorlin_probe_file returned %d, want %d", kRows[i].what, probed,
                 kRows[i].want);
        } else if (probed == VORLIN_OK &&
                   (info.width != 20 || info.height != 10 || info.frame_count != 2)) {
            Fail("%s: probed %d x %d, %d frames; want slow.gif's 20 x 10, 2 frames", kRows[i].what,
                 info.width, info.height, info.frame_count);
        }
        Canvas canvas = NewCanvas(20, 10);
        HANDLE drawn = CreateEventA(NULL, TRUE, FALSE, NULL);
        VorlinViewConfig config = {0};
        config.struct_size = sizeof config;
        config.dc = canvas.dc;
        config.path = kRows[i].path;
        config.start_paused = 1;
        config.user = drawn;
        config.on_frame = SetEventOnFrame;
        VorlinView* view = NULL;
        const int32_t opened = api.open(&config, &view);
        if (opened != kRows[i].want || (opened == VORLIN_OK) != (view != NULL)) {
            Fail("%s: vorlin_view_open returned %d, want %d", kRows[i].what, opened, kRows[i].want);
        }
        if (view != NULL) {
            if (!WaitForEvent(drawn)) {
                Fail("%s: frame 0 not drawn within %d ms", kRows[i].what, kDeadlineMs);
            } else if (ColourAt(&canvas, 0, 0) != kRed || ColourAt(&canvas, 19, 9) != kRed) {
                Fail("%s: frame 0 is not slow.gif's red", kRows[i].what);
            }
            api.close(view);
        }
        CloseHandle(drawn);
        FreeCanvas(&canvas);
    }
    Unload(&library);
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s DLL FIXTURE-DIRECTORY CASE [CYCLES | PLAYER]\n", argv[0]);
        return 2;
    }
    if (argc == 5) {
        stressCycles = atoi(argv[4]);
        playerPath = argv[4];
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
        {"placed", CasePlaced},
        {"streamed", CaseStreamed},
        {"close", CaseClose},
        {"refusals", CaseRefusals},
        {"witness", CaseWitness},
        {"freelibrary-playing", CaseFreeLibraryPlaying},
        {"freelibrary-child", CaseFreeLibraryChild},
        {"exit-playing", CaseExitPlaying},
        {"stress", CaseStress},
        {"resources", CaseResources},
        {"race", CaseRace},
        {"file-limit", CaseFileLimit},
        {"pressure", CasePressure},
        {"views", CaseViews},
        {"view-redraw", CaseViewRedraw},
        {"openvorlin-redraw", CaseOpenVorlinRedraw},
        {"utf8-paths", CaseUtf8Paths},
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
