/* A C host of libvorlin.so: loads the library with dlopen, plays fixtures into surfaces of its
 * own and checks the pixels of successive frames through the end_draw callback, which runs on the
 * playback thread right after each change. Nothing here sleeps: every wait is for an end_draw
 * event, bounded by a generous deadline so that a fault fails instead of hanging.
 *
 * usage: host LIBRARY FIXTURE-DIRECTORY CASE [CYCLES]; each case is one ctest, CYCLES sets the
 * number of cycles of the stress case.
 *
 * The fixtures (MakeFixtures.cpp) are 20x10 animations of solid colours; three.gif plays red,
 * a green right half, blue. Scaled to 100x50 (factor 5), its frames cover (0,0)-(100,50),
 * (50,0)-(100,50) and (0,0)-(100,50). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Report.h"
#include "Watchdog.h"
#include "vorlin.h"

enum { kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kCyan = 0x00FFFF };

/* Bytes that the library never writes: the area around each surface and bytes past width. */
enum { kUntouched = 0x5A, kGuardBytes = 64 };
/* Waits for drawing give up after this long; only a fault makes a wait last that long. */
enum { kDeadlineSeconds = 30 };

static const char* libraryPath;
static const char* fixtureDirectory;

/* Ends the case at once: what follows would only repeat the failure or hang. */
static void Abort(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
    exit(1);
}

static const char* Fixture(const char* name) {
    static char paths[8][512];
    static int next;
    char* path = paths[next++ % 8];
    snprintf(path, sizeof paths[0], "%s/%s", fixtureDirectory, name);
    return path;
}

/* ---- the library, loaded ---- */

typedef int32_t (*IsGifFunction)(const char*);
typedef bool (*OpenFunction)(VorlinSurface*, int32_t, int32_t, int32_t, int32_t, const char*);
typedef void (*CloseFunction)(void);

typedef struct Library {
    void* handle;
    IsGifFunction isGif;
    OpenFunction open;
    CloseFunction close;
} Library;

static Library Load(void) {
    Library library;
    library.handle = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == NULL) {
        Abort("dlopen(%s): %s", libraryPath, dlerror());
    }
    library.isGif = (IsGifFunction)dlsym(library.handle, "IsGif");
    library.open = (OpenFunction)dlsym(library.handle, "OpenVorlin");
    library.close = (CloseFunction)dlsym(library.handle, "CloseVorlin");
    if (library.isGif == NULL || library.open == NULL || library.close == NULL) {
        Abort("%s lacks one of IsGif, OpenVorlin, CloseVorlin", libraryPath);
    }
    return library;
}

/* dlclose, and the library must really be gone afterwards (nothing keeps it loaded). */
static void Unload(Library* library) {
    if (dlclose(library->handle) != 0) {
        Abort("dlclose: %s", dlerror());
    }
    library->handle = NULL;
    void* still = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
    if (still != NULL) {
        dlclose(still);
        Abort("the library is still loaded after dlclose");
    }
}

/* ---- the process's threads and memory ---- */

/* The threads of this process, as /proc/self/task lists them. */
static int ThreadCount(void) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL) {
        Abort("cannot list /proc/self/task");
    }
    int count = 0;
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;) {
        count += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return count;
}

/* The process has count threads again. A thread that has been joined can still be listed for a
 * moment while the kernel reaps it, so the listing is read until it matches or the deadline
 * passes. */
static void ExpectThreads(int count, const char* what) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const int have = ThreadCount();
        if (have == count) {
            return;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > kDeadlineSeconds) {
            Fail("%s: have %d threads, want %d", what, have, count);
            return;
        }
        const struct timespec pause = {0, 100 * 1000};
        nanosleep(&pause, NULL);
    }
}

/* The resident size of this process in KiB (VmRSS), or -1. */
static long ResidentKiB(void) {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL) {
        return -1;
    }
    char line[256];
    long value = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            value = strtol(line + 6, NULL, 10);
            break;
        }
    }
    fclose(status);
    return value;
}

/* ---- a host surface that records every change ---- */

enum { kMaxProbes = 2, kMaxEvents = 32 };

typedef struct Point {
    int32_t x;
    int32_t y;
} Point;

/* One end_draw: the rectangle, and the colours (0xRRGGBB) at the probes right after it. */
typedef struct Event {
    int32_t left, top, right, bottom;
    uint32_t colour[kMaxProbes];
    uint8_t raw[kMaxProbes][4];
} Event;

typedef struct Host {
    VorlinSurface surface;
    uint8_t* memory; /* guard, rows, guard */
    size_t size;
    int32_t bytesPerPixel;
    Point probes[kMaxProbes];
    int probeCount;

    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int begins;
    int ends;
    bool inside; /* between begin_draw and end_draw */
    bool nested; /* a begin_draw came while inside, or an end_draw while not */
    Event events[kMaxEvents];
} Host;

static int32_t BytesPerPixel(int32_t format) {
    return format == VORLIN_FORMAT_BGR24 ? 3 : 4;
}

static uint32_t Decode(const Host* host, const uint8_t* pixel) {
    switch (host->surface.format) {
        case VORLIN_FORMAT_RGBX32:
            return (uint32_t)pixel[0] << 16 | (uint32_t)pixel[1] << 8 | pixel[2];
        default:
            return (uint32_t)pixel[2] << 16 | (uint32_t)pixel[1] << 8 | pixel[0];
    }
}

static uint8_t* PixelAt(const Host* host, int32_t x, int32_t y) {
    return (uint8_t*)host->surface.pixels + (ptrdiff_t)y * host->surface.stride +
           (ptrdiff_t)x * host->bytesPerPixel;
}

static void BeginDraw(void* user) {
    Host* host = user;
    pthread_mutex_lock(&host->mutex);
    if (host->inside) {
        host->nested = true;
    }
    host->inside = true;
    ++host->begins;
    pthread_mutex_unlock(&host->mutex);
}

static void EndDraw(void* user, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Host* host = user;
    pthread_mutex_lock(&host->mutex);
    if (!host->inside) {
        host->nested = true;
    }
    host->inside = false;
    if (host->ends < kMaxEvents) {
        Event* event = &host->events[host->ends];
        event->left = left;
        event->top = top;
        event->right = right;
        event->bottom = bottom;
        for (int i = 0; i < host->probeCount; ++i) {
            const uint8_t* pixel = PixelAt(host, host->probes[i].x, host->probes[i].y);
            event->colour[i] = Decode(host, pixel);
            memcpy(event->raw[i], pixel, (size_t)host->bytesPerPixel);
        }
    }
    ++host->ends;
    pthread_cond_broadcast(&host->changed);
    pthread_mutex_unlock(&host->mutex);
}

/* A surface of width x height with padding bytes past each row's pixels. */
static Host* NewHost(int32_t width, int32_t height, int32_t format, int32_t padding) {
    Host* host = calloc(1, sizeof *host);
    if (host == NULL) {
        Abort("out of memory");
    }
    host->bytesPerPixel = BytesPerPixel(format);
    const int32_t stride = width * host->bytesPerPixel + padding;
    host->size = (size_t)stride * (size_t)height + 2 * kGuardBytes;
    host->memory = malloc(host->size);
    if (host->memory == NULL) {
        Abort("out of memory");
    }
    memset(host->memory, kUntouched, host->size);
    host->surface.pixels = host->memory + kGuardBytes;
    host->surface.width = width;
    host->surface.height = height;
    host->surface.stride = stride;
    host->surface.format = format;
    host->surface.user = host;
    host->surface.begin_draw = BeginDraw;
    host->surface.end_draw = EndDraw;
    pthread_mutex_init(&host->mutex, NULL);
    pthread_cond_init(&host->changed, NULL);
    return host;
}

static void SetProbes(Host* host, Point a, Point b) {
    host->probes[0] = a;
    host->probes[1] = b;
    host->probeCount = 2;
}

/* Forgets every change seen so far. */
static void ResetHost(Host* host) {
    pthread_mutex_lock(&host->mutex);
    host->begins = 0;
    host->ends = 0;
    host->inside = false;
    host->nested = false;
    pthread_mutex_unlock(&host->mutex);
}

static void FreeHost(Host* host) {
    pthread_cond_destroy(&host->changed);
    pthread_mutex_destroy(&host->mutex);
    free(host->memory);
    free(host);
}

/* Waits until the surface has seen count end_draw events; false at the deadline. */
static bool WaitForEnds(Host* host, int count) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kDeadlineSeconds;
    pthread_mutex_lock(&host->mutex);
    int result = 0;
    while (host->ends < count && result != ETIMEDOUT) {
        result = pthread_cond_timedwait(&host->changed, &host->mutex, &deadline);
    }
    const bool reached = host->ends >= count;
    pthread_mutex_unlock(&host->mutex);
    return reached;
}

static void MustSeeEnds(Host* host, int count, const char* what) {
    if (!WaitForEnds(host, count)) {
        Abort("%s: have %d end_draw events after %d s, want %d", what, host->ends, kDeadlineSeconds,
              count);
    }
}

typedef struct Counts {
    int begins;
    int ends;
    bool inside;
    bool nested;
} Counts;

static Counts CountsOf(Host* host) {
    pthread_mutex_lock(&host->mutex);
    Counts counts = {host->begins, host->ends, host->inside, host->nested};
    pthread_mutex_unlock(&host->mutex);
    return counts;
}

/* Every begin_draw has had its end_draw, in pairs. */
static void ExpectBalanced(Host* host, const char* what) {
    const Counts counts = CountsOf(host);
    if (counts.inside || counts.nested || counts.begins != counts.ends) {
        Fail("%s: have %d begin_draw and %d end_draw (inside %d, nested %d), want pairs", what,
             counts.begins, counts.ends, counts.inside, counts.nested);
    }
}

/* No byte outside the surface's pixels, and no byte past width in a row, has been written. */
static void ExpectGuardsIntact(const Host* host, const char* what) {
    const uint8_t* rows = host->surface.pixels;
    const int32_t rowBytes = host->surface.width * host->bytesPerPixel;
    for (size_t i = 0; i < kGuardBytes; ++i) {
        if (host->memory[i] != kUntouched || host->memory[host->size - 1 - i] != kUntouched) {
            Fail("%s: a byte outside the surface was written", what);
            return;
        }
    }
    for (int32_t y = 0; y < host->surface.height; ++y) {
        for (int32_t i = rowBytes; i < host->surface.stride; ++i) {
            if (rows[(ptrdiff_t)y * host->surface.stride + i] != kUntouched) {
                Fail("%s: row %d byte %d past width was written", what, y, i);
                return;
            }
        }
    }
}

/* After the view has closed: within area every pixel has one of the colours and, in 32-bit
 * formats, 0xFF in its fourth byte; outside area every byte is untouched. */
static void ExpectPicture(const Host* host, int32_t right, int32_t bottom, const uint32_t* colours,
                          int colourCount, const char* what) {
    for (int32_t y = 0; y < host->surface.height; ++y) {
        for (int32_t x = 0; x < host->surface.width; ++x) {
            const uint8_t* pixel = PixelAt(host, x, y);
            if (x >= right || y >= bottom) {
                for (int32_t i = 0; i < host->bytesPerPixel; ++i) {
                    if (pixel[i] != kUntouched) {
                        Fail("%s: pixel (%d,%d) outside (0,0)-(%d,%d) was written", what, x, y,
                             right, bottom);
                        return;
                    }
                }
                continue;
            }
            const uint32_t colour = Decode(host, pixel);
            bool known = false;
            for (int i = 0; i < colourCount; ++i) {
                known = known || colour == colours[i];
            }
            if (!known) {
                Fail("%s: pixel (%d,%d) has colour %06X, want a frame colour", what, x, y, colour);
                return;
            }
            if (host->bytesPerPixel == 4 && pixel[3] != 0xFF) {
                Fail("%s: pixel (%d,%d) has fourth byte %02X, want FF", what, x, y, pixel[3]);
                return;
            }
        }
    }
    ExpectGuardsIntact(host, what);
}

static void ExpectUntouched(Host* host, const char* what) {
    const Counts counts = CountsOf(host);
    if (counts.ends != 0 || counts.begins != 0) {
        Fail("%s: have %d begin_draw, %d end_draw, want none", what, counts.begins, counts.ends);
    }
    ExpectPicture(host, 0, 0, NULL, 0, what);
}

typedef struct Expected {
    int32_t left, top, right, bottom;
    uint32_t colour[kMaxProbes];
} Expected;

static void ExpectEvents(Host* host, const Expected* expected, int count, const char* what) {
    MustSeeEnds(host, count, what);
    for (int i = 0; i < count; ++i) {
        const Event* have = &host->events[i];
        const Expected* want = &expected[i];
        if (have->left != want->left || have->top != want->top || have->right != want->right ||
            have->bottom != want->bottom) {
            Fail("%s: change %d: have rectangle (%d,%d)-(%d,%d), want (%d,%d)-(%d,%d)", what, i,
                 have->left, have->top, have->right, have->bottom, want->left, want->top,
                 want->right, want->bottom);
        }
        for (int p = 0; p < host->probeCount; ++p) {
            if (have->colour[p] != want->colour[p]) {
                Fail("%s: change %d: pixel (%d,%d) has %06X, want %06X", what, i, host->probes[p].x,
                     host->probes[p].y, have->colour[p], want->colour[p]);
            }
        }
    }
}

/* The frames of three.gif scaled to 100x50 as end_draw reports them, probed at (10,10) in the
 * left half and (90,40) in the right half: it loops. */
static const Expected kThreeScaled[] = {
    {0, 0, 100, 50, {kRed, kRed}},    {50, 0, 100, 50, {kRed, kGreen}},
    {0, 0, 100, 50, {kBlue, kBlue}},  {0, 0, 100, 50, {kRed, kRed}},
    {50, 0, 100, 50, {kRed, kGreen}}, {0, 0, 100, 50, {kBlue, kBlue}},
    {0, 0, 100, 50, {kRed, kRed}},
};
static const uint32_t kThreeColours[] = {kRed, kGreen, kBlue};

/* A playing view of three.gif on a surface of its own, 100x50. */
static Host* StartPlaying(const Library* library) {
    Host* host = NewHost(100, 50, VORLIN_FORMAT_BGRX32, 0);
    if (!library->open(&host->surface, 0, 0, 100, 50, Fixture("three.gif"))) {
        Abort("OpenVorlin(three.gif) returned false");
    }
    MustSeeEnds(host, 2, "the first view");
    return host;
}

/* The view that drew onto stopped has stopped for good: its begin/end pairs are complete, and it
 * draws nothing while a new view of other.gif plays four frames on a surface of its own. */
static void ExpectStopped(const Library* library, Host* stopped, const char* what) {
    ExpectBalanced(stopped, what);
    const Counts before = CountsOf(stopped);
    Host* next = NewHost(20, 10, VORLIN_FORMAT_BGRX32, 0);
    if (!library->open(&next->surface, 0, 0, 20, 10, Fixture("other.gif"))) {
        Abort("%s: OpenVorlin(other.gif) returned false", what);
    }
    MustSeeEnds(next, 4, what);
    library->close();
    const Counts after = CountsOf(stopped);
    if (after.ends != before.ends || after.begins != before.begins) {
        Fail("%s: the stopped view drew %d more times", what, after.ends - before.ends);
    }
    FreeHost(next);
}

/* ---- the cases ---- */

/* The rectangle 10,20,110,70 scales the frames to 100x50 and draws them from the surface's
 * origin, frame after frame, looping, on a surface larger than the rectangle. */
static void CasePlays(void) {
    Library library = Load();
    Host* host = NewHost(120, 80, VORLIN_FORMAT_BGRX32, 12);
    SetProbes(host, (Point){10, 10}, (Point){90, 40});
    if (!library.open(&host->surface, 10, 20, 110, 70, Fixture("three.gif"))) {
        Abort("OpenVorlin(three.gif, 10,20,110,70) returned false");
    }
    ExpectEvents(host, kThreeScaled, sizeof kThreeScaled / sizeof kThreeScaled[0], "playing");
    library.close();
    ExpectBalanced(host, "after CloseVorlin");
    ExpectPicture(host, 100, 50, kThreeColours, 3, "after CloseVorlin");
    FreeHost(host);
    Unload(&library);
}

/* Each format gets its byte order and 0xFF in the fourth byte of 32-bit pixels; rows with an odd
 * number of padding bytes keep them. */
static void CaseFormats(void) {
    static const struct {
        int32_t format;
        const char* name;
        uint8_t red[4];
        uint8_t green[4];
    } kRows[] = {
        {VORLIN_FORMAT_BGRX32, "BGRX32", {0, 0, 255, 255}, {0, 255, 0, 255}},
        {VORLIN_FORMAT_RGBX32, "RGBX32", {255, 0, 0, 255}, {0, 255, 0, 255}},
        {VORLIN_FORMAT_BGR24, "BGR24", {0, 0, 255}, {0, 255, 0}},
    };
    Library library = Load();
    for (size_t row = 0; row < sizeof kRows / sizeof kRows[0]; ++row) {
        Host* host = NewHost(20, 10, kRows[row].format, 7);
        SetProbes(host, (Point){5, 5}, (Point){15, 5});
        if (!library.open(&host->surface, 0, 0, 20, 10, Fixture("three.gif"))) {
            Abort("%s: OpenVorlin returned false", kRows[row].name);
        }
        MustSeeEnds(host, 2, kRows[row].name);
        library.close();
        const size_t bytes = (size_t)host->bytesPerPixel;
        const uint8_t* frame0Left = host->events[0].raw[0];
        const uint8_t* frame1Right = host->events[1].raw[1];
        if (memcmp(frame0Left, kRows[row].red, bytes) != 0) {
            Fail("%s: red has bytes %02X %02X %02X %02X, want %02X %02X %02X %02X", kRows[row].name,
                 frame0Left[0], frame0Left[1], frame0Left[2], bytes == 4 ? frame0Left[3] : 0,
                 kRows[row].red[0], kRows[row].red[1], kRows[row].red[2], kRows[row].red[3]);
        }
        if (memcmp(frame1Right, kRows[row].green, bytes) != 0) {
            Fail("%s: green has bytes %02X %02X %02X, want %02X %02X %02X", kRows[row].name,
                 frame1Right[0], frame1Right[1], frame1Right[2], kRows[row].green[0],
                 kRows[row].green[1], kRows[row].green[2]);
        }
        ExpectPicture(host, 20, 10, kThreeColours, 3, kRows[row].name);
        FreeHost(host);
    }
    Unload(&library);
}

/* CloseVorlin stops drawing for good; closing again, or with no view, does nothing. */
static void CaseClose(void) {
    Library library = Load();
    library.close();
    Host* host = StartPlaying(&library);
    library.close();
    ExpectStopped(&library, host, "after CloseVorlin");
    library.close();
    library.close();
    FreeHost(host);
    Unload(&library);
}

/* A second OpenVorlin with another animation ends the first view before the second plays. */
static void CaseReopen(void) {
    Library library = Load();
    Host* first = StartPlaying(&library);
    Host* second = NewHost(20, 10, VORLIN_FORMAT_BGR24, 0);
    SetProbes(second, (Point){0, 0}, (Point){19, 9});
    if (!library.open(&second->surface, 0, 0, 20, 10, Fixture("other.gif"))) {
        Abort("OpenVorlin(other.gif) returned false");
    }
    const Counts firstAtReturn = CountsOf(first);
    static const Expected kOther[] = {
        {0, 0, 20, 10, {kYellow, kYellow}},
        {0, 0, 20, 10, {kCyan, kCyan}},
        {0, 0, 20, 10, {kYellow, kYellow}},
        {0, 0, 20, 10, {kCyan, kCyan}},
    };
    ExpectEvents(second, kOther, 4, "the second view");
    const Counts firstLater = CountsOf(first);
    if (firstLater.ends != firstAtReturn.ends) {
        Fail("the first view drew %d times while the second played",
             firstLater.ends - firstAtReturn.ends);
    }
    ExpectBalanced(first, "the first view");
    library.close();
    FreeHost(first);
    FreeHost(second);
    Unload(&library);
}

/* The signature test: the letters G, I, F and nothing else decide. */
static void CaseIsGif(void) {
    static const struct {
        const char* name;
        int32_t want;
    } kRows[] = {
        {"three.gif", 1}, {"gif-text.txt", 1}, {"not-gif.txt", 0},
        {"empty.gif", 0}, {"short.gif", 0},    {"missing.gif", 0},
    };
    Library library = Load();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const int32_t have = library.isGif(Fixture(kRows[i].name));
        if (have != kRows[i].want) {
            Fail("IsGif(%s): have %d, want %d", kRows[i].name, have, kRows[i].want);
        }
    }
    if (library.isGif(fixtureDirectory) != 0) {
        Fail("IsGif(a directory): have 1, want 0");
    }
    Unload(&library);
}

/* Every refusal returns false, draws nothing on its own surface and stops the view that was
 * playing. */
static void CaseRefusals(void) {
    enum Change {
        kNone,
        kNullSurface,
        kFormat0,
        kFormat4,
        kNegativeWidth,
        kNegativeHeight,
        kShortStride,
        kNegativeStride,
        kNullPixels
    };
    static const struct {
        const char* what;
        const char* file;
        int32_t left, top, right, bottom;
        enum Change change;
    } kRows[] = {
        {"a text file starting with GIF", "gif-text.txt", 0, 0, 20, 10, kNone},
        {"a text file", "not-gif.txt", 0, 0, 20, 10, kNone},
        {"an empty file", "empty.gif", 0, 0, 20, 10, kNone},
        {"a 2-byte file", "short.gif", 0, 0, 20, 10, kNone},
        {"a missing file", "missing.gif", 0, 0, 20, 10, kNone},
        {"a single frame", "one.gif", 0, 0, 20, 10, kNone},
        {"a rectangle of negative width", "three.gif", 10, 0, 9, 10, kNone},
        {"a rectangle of negative height", "three.gif", 0, 10, 20, 0, kNone},
        {"a width past INT32_MAX", "three.gif", INT32_MIN, 0, INT32_MAX, 10, kNone},
        {"a rectangle past the memory budget", "three.gif", 0, 0, 1 << 20, 1 << 20, kNone},
        {"a NULL surface", "three.gif", 0, 0, 20, 10, kNullSurface},
        {"format 0", "three.gif", 0, 0, 20, 10, kFormat0},
        {"format 4", "three.gif", 0, 0, 20, 10, kFormat4},
        {"a negative surface width", "three.gif", 0, 0, 20, 10, kNegativeWidth},
        {"a negative surface height", "three.gif", 0, 0, 20, 10, kNegativeHeight},
        {"a stride below the width", "three.gif", 0, 0, 20, 10, kShortStride},
        {"a negative stride", "three.gif", 0, 0, 20, 10, kNegativeStride},
        {"NULL pixels with an area", "three.gif", 0, 0, 20, 10, kNullPixels},
    };
    Library library = Load();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        Host* playing = StartPlaying(&library);
        Host* host = NewHost(20, 10, VORLIN_FORMAT_BGRX32, 0);
        VorlinSurface surface = host->surface;
        switch (kRows[i].change) {
            case kFormat0:
                surface.format = 0;
                break;
            case kFormat4:
                surface.format = 4;
                break;
            case kNegativeWidth:
                surface.width = -1;
                break;
            case kNegativeHeight:
                surface.height = -1;
                break;
            case kShortStride:
                surface.stride = 20 * 4 - 1;
                break;
            case kNegativeStride:
                surface.stride = -80;
                break;
            case kNullPixels:
                surface.pixels = NULL;
                break;
            default:
                break;
        }
        VorlinSurface* dc = kRows[i].change == kNullSurface ? NULL : &surface;
        if (library.open(dc, kRows[i].left, kRows[i].top, kRows[i].right, kRows[i].bottom,
                         Fixture(kRows[i].file))) {
            Fail("OpenVorlin with %s: have true, want false", kRows[i].what);
        }
        ExpectStopped(&library, playing, kRows[i].what);
        ExpectUntouched(host, kRows[i].what);
        FreeHost(playing);
        FreeHost(host);
    }
    Unload(&library);
}

/* A rectangle without width or height plays: true, changes are reported empty, nothing visible
 * changes. So does a surface without pixels and without area. */
static void CaseEmptyTargets(void) {
    static const struct {
        const char* what;
        int32_t left, top, right, bottom;
        int32_t width, height;
    } kRows[] = {
        {"a rectangle of zero width", 0, 0, 0, 50, 100, 50},
        {"a rectangle of zero height", 0, 0, 100, 0, 100, 50},
        {"a rectangle of zero size", 5, 5, 5, 5, 100, 50},
        {"a surface of zero width without pixels", 0, 0, 100, 50, 0, 50},
        {"a surface of zero height without pixels", 0, 0, 100, 50, 100, 0},
    };
    Library library = Load();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        Host* host = NewHost(100, 50, VORLIN_FORMAT_BGRX32, 0);
        VorlinSurface surface = host->surface;
        surface.width = kRows[i].width;
        surface.height = kRows[i].height;
        if (surface.width == 0 || surface.height == 0) {
            surface.pixels = NULL;
        }
        if (!library.open(&surface, kRows[i].left, kRows[i].top, kRows[i].right, kRows[i].bottom,
                          Fixture("three.gif"))) {
            Fail("OpenVorlin with %s: have false, want true", kRows[i].what);
            FreeHost(host);
            continue;
        }
        MustSeeEnds(host, 4, kRows[i].what);
        library.close();
        for (int e = 0; e < 4; ++e) {
            const Event* event = &host->events[e];
            if (event->left != 0 || event->top != 0 || event->right != 0 || event->bottom != 0) {
                Fail("%s: change %d: have (%d,%d)-(%d,%d), want an empty change", kRows[i].what, e,
                     event->left, event->top, event->right, event->bottom);
            }
        }
        ExpectBalanced(host, kRows[i].what);
        ExpectPicture(host, 0, 0, NULL, 0, kRows[i].what);
        FreeHost(host);
    }
    Unload(&library);
}

/* dlclose while a view plays returns, stops the playback and unloads the library. */
static void CaseUnloadPlaying(void) {
    /* The watchdog is the process's first thread of its own: with it, the thread sanitizer
     * starts its background thread too, so the count below is the one to come back to. */
    WatchdogStart(kDeadlineSeconds);
    WatchdogStep("dlopen, OpenVorlin, dlclose while playing");
    const int threads = ThreadCount();
    Library library = Load();
    Host* host = StartPlaying(&library);
    Unload(&library);
    ExpectThreads(threads, "after dlclose");
    library = Load();
    ExpectStopped(&library, host, "after dlclose");
    Unload(&library);
    FreeHost(host);
}

/* Loading, playing and unloading many times in one process leaks nothing and stays sound: each
 * dlclose, whether the playback thread is still starting or has drawn a frame or two, ends that
 * thread and unloads the library. */
static void CaseReload(void) {
    /* At 1200 x 900 the long files' frames are kept at their own size, or streamed: the unload
     * then also stops a thread that is still composing. */
    static const struct {
        const char* name;
        int32_t right, bottom;
    } kReloadFiles[] = {
        {"three.gif", 20, 10},      {"large.gif", 20, 10},       {"disposal.gif", 20, 10},
        {"interlaced.gif", 20, 10}, {"long-swd.gif", 1200, 900}, {"long-streamed.gif", 1200, 900},
    };
    enum { kFiles = sizeof kReloadFiles / sizeof kReloadFiles[0] };
    WatchdogStart(kDeadlineSeconds); /* before the count: see CaseUnloadPlaying */
    const int threads = ThreadCount();
    Host* host = NewHost(20, 10, VORLIN_FORMAT_BGRX32, 0);
    for (int round = 0; round < 200; ++round) {
        const char* file = kReloadFiles[round % kFiles].name;
        const int frames = (round / kFiles) % 3; /* frames to wait for before the dlclose */
        WatchdogStep("round %d: dlopen", round);
        Library library = Load();
        const int before = CountsOf(host).ends;
        WatchdogStep("round %d: OpenVorlin(%s)", round, file);
        if (!library.open(&host->surface, 0, 0, kReloadFiles[round % kFiles].right,
                          kReloadFiles[round % kFiles].bottom, Fixture(file))) {
            Abort("round %d: OpenVorlin(%s) returned false", round, file);
        }
        WatchdogStep("round %d: waiting for %d frames of %s", round, frames, file);
        MustSeeEnds(host, before + frames, "reload");
        WatchdogStep("round %d: dlclose while %s plays", round, file);
        Unload(&library);
        ExpectBalanced(host, "reload");
        WatchdogStep("round %d: waiting for the playback thread to be gone", round);
        ExpectThreads(threads, "after dlclose");
        if (failures != 0) {
            fprintf(stderr, "round %d (%s, after %d frames)\n", round, file, frames);
            break;
        }
    }
    FreeHost(host);
}

/* ---- many views in one process ---- */

/* True when host sees more than ends end_draw events within milliseconds. Used only to show
 * that something does NOT happen: a correct library never draws on a closed view, so the check
 * cannot fail on a slow machine; there it only watches a shorter stretch of playback. The
 * fixtures show a frame every 20 ms. */
enum { kWatchMilliseconds = 50 };

static bool DrawsWithin(Host* host, int ends, int milliseconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += (long)milliseconds * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    pthread_mutex_lock(&host->mutex);
    int result = 0;
    while (host->ends == ends && result != ETIMEDOUT) {
        result = pthread_cond_timedwait(&host->changed, &host->mutex, &deadline);
    }
    const bool drew = host->ends != ends;
    pthread_mutex_unlock(&host->mutex);
    return drew;
}

/* dlclose while host API views play beside the OpenVorlin view, with a decoder open: every view
 * and the decoder are closed by the unload, their threads end, nothing more is drawn, and a
 * library loaded again plays. */
static void CaseUnloadViews(void) {
    typedef int32_t (*ViewOpen)(const VorlinViewConfig*, VorlinView**);
    typedef int32_t (*DecoderOpen)(const VorlinDecoderConfig*, VorlinDecoder**);
    WatchdogStart(kDeadlineSeconds); /* before the count: see CaseUnloadPlaying */
    WatchdogStep("dlopen, three views and OpenVorlin, dlclose while they play");
    const int threads = ThreadCount();
    Library library = Load();
    const ViewOpen viewOpen = (ViewOpen)dlsym(library.handle, "vorlin_view_open");
    const DecoderOpen decoderOpen = (DecoderOpen)dlsym(library.handle, "vorlin_decoder_open");
    if (viewOpen == NULL || decoderOpen == NULL) {
        Abort("%s lacks vorlin_view_open or vorlin_decoder_open", libraryPath);
    }
    Host* hosts[3];
    for (int i = 0; i < 3; ++i) {
        hosts[i] = NewHost(20, 10, VORLIN_FORMAT_BGRX32, 0);
        VorlinViewConfig config;
        memset(&config, 0, sizeof config);
        config.struct_size = sizeof config;
        config.surface = &hosts[i]->surface;
        config.width = 20;
        config.height = 10;
        config.path = Fixture(i == 1 ? "long-streamed.gif" : "three.gif");
        VorlinView* view = NULL;
        if (viewOpen(&config, &view) != VORLIN_OK) {
            Abort("vorlin_view_open(%s) failed", config.path);
        }
    }
    VorlinDecoderConfig decoderConfig;
    memset(&decoderConfig, 0, sizeof decoderConfig);
    decoderConfig.struct_size = sizeof decoderConfig;
    decoderConfig.path = Fixture("three.gif");
    decoderConfig.format = VORLIN_FORMAT_BGRX32;
    VorlinDecoder* decoder = NULL;
    if (decoderOpen(&decoderConfig, &decoder) != VORLIN_OK) {
        Abort("vorlin_decoder_open failed");
    }
    Host* host = StartPlaying(&library);
    for (int i = 0; i < 3; ++i) {
        MustSeeEnds(hosts[i], 2, "views before the unload");
    }
    Unload(&library);
    ExpectThreads(threads, "after dlclose with views open");
    for (int i = 0; i < 3; ++i) {
        ExpectBalanced(hosts[i], "a view at the unload");
        if (DrawsWithin(hosts[i], CountsOf(hosts[i]).ends, kWatchMilliseconds)) {
            Fail("view %d drew after dlclose", i);
        }
    }
    library = Load();
    ExpectStopped(&library, host, "after dlclose with views open");
    Unload(&library);
    FreeHost(host);
    for (int i = 0; i < 3; ++i) {
        FreeHost(hosts[i]);
    }
}

/* Cycles of the stress case; the build lowers it for slow configurations. */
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

/* Rectangles from none at all to far larger than the surface. */
static const struct {
    int32_t left, top, right, bottom;
} kStressRectangles[] = {
    {0, 0, 0, 0},      {0, 0, 1, 1},      {3, 4, 4, 104}, {0, 0, 20, 10},
    {10, 20, 110, 70}, {0, 0, 1200, 900}, {0, 0, 100, 0},
};

/* The resident size with the same small view opened and closed last: a closed view keeps its
 * frames until the next OpenVorlin, and a long file's view holds however many it had composed.
 * Freed heap is handed back first, so that what remains is what is still in use. The views that
 * were open on the two surfaces are closed by it. */
static long SettledResidentKiB(Library* library, Host* hosts[2], bool open[2], Counts closedAt[2]) {
    Host* quiet = NewHost(20, 10, VORLIN_FORMAT_BGRX32, 0);
    if (!library->open(&quiet->surface, 0, 0, 20, 10, Fixture("three.gif"))) {
        Fail("OpenVorlin(three.gif) before measuring memory returned false");
    }
    library->close();
    for (int h = 0; h < 2; ++h) {
        if (open[h]) {
            open[h] = false;
            closedAt[h] = CountsOf(hosts[h]);
            ExpectBalanced(hosts[h], "before measuring memory");
        }
    }
    FreeHost(quiet);
    malloc_trim(0);
    return ResidentKiB();
}

/* OpenVorlin and CloseVorlin over and over, on two surfaces in turn, with every file and
 * rectangle above: each answer is the expected one, a view draws only between its OpenVorlin and
 * the call that closes it (CloseVorlin every third cycle, otherwise the next OpenVorlin), every
 * draw is a begin/end pair inside the surface, the playback thread is gone after each
 * CloseVorlin, and memory does not grow once every combination has been played. */
static void CaseStress(void) {
    enum {
        kFiles = sizeof kStressFiles / sizeof kStressFiles[0],
        kRectangles = sizeof kStressRectangles / sizeof kStressRectangles[0],
        kSettled = kFiles * kRectangles, /* cycles until every combination has run */
        kGrowthKiB = 32 * 1024,
    };
    WatchdogStart(kDeadlineSeconds); /* before the count: see CaseUnloadPlaying */
    /* Frames and images of 64 KiB and more get memory of their own from the system, returned
     * when they are freed: otherwise the allocator raises that threshold as large blocks come
     * and go, and the heap it keeps for the long files' frames looks like growth. */
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    Library library = Load();
    const int threads = ThreadCount();
    Host* hosts[2] = {NewHost(160, 120, VORLIN_FORMAT_BGRX32, 4),
                      NewHost(160, 120, VORLIN_FORMAT_BGR24, 3)};
    bool open[2] = {false, false};
    Counts closedAt[2] = {{0}, {0}};
    int answers[kFiles];
    for (int f = 0; f < kFiles; ++f) {
        answers[f] = kStressFiles[f].plays;
    }
    long residentSettled = -1;
    char what[160];

    for (int cycle = 0; cycle < stressCycles && failures == 0; ++cycle) {
        const int f = cycle % kFiles;
        const int r = (cycle / kFiles) % kRectangles;
        const char* file = kStressFiles[f].name;
        Host* host = hosts[cycle % 2];
        Host* other = hosts[(cycle + 1) % 2];
        snprintf(what, sizeof what, "cycle %d: %s into (%d,%d)-(%d,%d)", cycle, file,
                 kStressRectangles[r].left, kStressRectangles[r].top, kStressRectangles[r].right,
                 kStressRectangles[r].bottom);

        /* This surface's view ended two cycles ago at the latest; nothing has drawn since. */
        const Counts now = CountsOf(host);
        if (now.ends != closedAt[cycle % 2].ends || now.begins != closedAt[cycle % 2].begins) {
            Fail("%s: the surface's closed view drew %d more times", what,
                 now.ends - closedAt[cycle % 2].ends);
        }
        ResetHost(host);
        closedAt[cycle % 2] = (Counts){0};

        WatchdogStep("%s: OpenVorlin", what);
        const bool played =
            library.open(&host->surface, kStressRectangles[r].left, kStressRectangles[r].top,
                         kStressRectangles[r].right, kStressRectangles[r].bottom, Fixture(file));
        /* Whatever the answer, the other surface's view has ended now. */
        if (open[(cycle + 1) % 2]) {
            open[(cycle + 1) % 2] = false;
            closedAt[(cycle + 1) % 2] = CountsOf(other);
            ExpectBalanced(other, what);
            if (!played) {
                /* No view plays now, so no later step would notice if that one still did. */
                WatchdogStep("%s: watching the closed view", what);
                if (DrawsWithin(other, closedAt[(cycle + 1) % 2].ends, kWatchMilliseconds)) {
                    Fail("%s: the view that the refused OpenVorlin closed still draws", what);
                }
            }
        }
        if (answers[f] < 0) {
            answers[f] = played;
        } else if (played != (answers[f] == 1)) {
            Fail("%s: OpenVorlin returned %d, want %d", what, played, answers[f]);
        }
        if (played) {
            open[cycle % 2] = true;
            WatchdogStep("%s: waiting for %d frames", what, 1 + cycle % 3);
            MustSeeEnds(host, 1 + cycle % 3, what);
        }
        if (cycle % 3 == 0) {
            WatchdogStep("%s: CloseVorlin", what);
            library.close();
            open[cycle % 2] = false;
            WatchdogStep("%s: waiting for the playback thread to be gone", what);
            ExpectThreads(threads, what);
        }
        if (!open[cycle % 2]) {
            closedAt[cycle % 2] = CountsOf(host);
            ExpectBalanced(host, what);
        }
        ExpectGuardsIntact(host, what);
        if (cycle + 1 == kSettled) {
            residentSettled = SettledResidentKiB(&library, hosts, open, closedAt);
        }
    }
    WatchdogStep("after the cycles: CloseVorlin");
    library.close();
    for (int h = 0; h < 2; ++h) {
        open[h] = false;
        closedAt[h] = CountsOf(hosts[h]);
    }
    const long residentEnd = SettledResidentKiB(&library, hosts, open, closedAt);
    ExpectThreads(threads, "after the cycles");
    for (int h = 0; h < 2; ++h) {
        ExpectBalanced(hosts[h], "after the cycles");
        ExpectGuardsIntact(hosts[h], "after the cycles");
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    /* Sanitizers hold on to freed memory; there LeakSanitizer checks for leaks at exit. */
    if (residentSettled > 0 && residentEnd - residentSettled > kGrowthKiB) {
        Fail("resident memory grew by %ld KiB from cycle %d to cycle %d, want at most %d KiB",
             residentEnd - residentSettled, (int)kSettled, stressCycles, (int)kGrowthKiB);
    }
#else
    (void)residentSettled;
    (void)residentEnd;
#endif
    WatchdogStep("after the cycles: dlclose");
    Unload(&library);
    FreeHost(hosts[0]);
    FreeHost(hosts[1]);
    printf("%d cycles of OpenVorlin and CloseVorlin\n", stressCycles);
}

/* ---- calls from several threads, and from the callbacks ---- */

enum { kRacers = 4, kRaceCycles = 40 };

typedef struct Racer {
    const Library* library;
    Host* host;
    int index;
} Racer;

static const struct {
    const char* name;
    bool plays;
} kRaceFiles[] = {{"three.gif", true}, {"other.gif", true}, {"not-gif.txt", false}};
/* Their paths, made before the threads start (Fixture is not for several threads). */
static char raceFiles[3][512];

/* One thread's cycles: OpenVorlin of a playable file answers true, of a text file false, whatever
 * the other threads do meanwhile (each call closes whichever view is open); CloseVorlin every
 * third cycle. */
static void* Race(void* argument) {
    const Racer* racer = argument;
    for (int cycle = 0; cycle < kRaceCycles; ++cycle) {
        const int f = (cycle + racer->index) % 3;
        WatchdogStep("thread %d, cycle %d: OpenVorlin(%s)", racer->index, cycle,
                     kRaceFiles[f].name);
        const bool played = racer->library->open(&racer->host->surface, 0, 0, 20, 10, raceFiles[f]);
        if (played != kRaceFiles[f].plays) {
            Fail("thread %d, cycle %d: OpenVorlin(%s) returned %d", racer->index, cycle,
                 kRaceFiles[f].name, played);
        }
        if (cycle % 3 == 2) {
            WatchdogStep("thread %d, cycle %d: CloseVorlin", racer->index, cycle);
            racer->library->close();
        }
    }
    return NULL;
}

/* OpenVorlin and CloseVorlin from several threads at once run one at a time: every call returns
 * its answer, every surface sees whole begin/end pairs only, and once the last view is closed
 * nothing draws any more. */
static void CaseRace(void) {
    WatchdogStart(kDeadlineSeconds);
    for (int f = 0; f < 3; ++f) {
        snprintf(raceFiles[f], sizeof raceFiles[f], "%s", Fixture(kRaceFiles[f].name));
    }
    Library library = Load();
    Racer racers[kRacers];
    pthread_t threads[kRacers];
    for (int i = 0; i < kRacers; ++i) {
        racers[i] = (Racer){&library, NewHost(20, 10, VORLIN_FORMAT_BGRX32, 4), i};
        if (pthread_create(&threads[i], NULL, Race, &racers[i]) != 0) {
            Abort("cannot start thread %d", i);
        }
    }
    for (int i = 0; i < kRacers; ++i) {
        pthread_join(threads[i], NULL);
    }
    WatchdogStep("after the threads: CloseVorlin");
    library.close();
    for (int i = 0; i < kRacers; ++i) {
        char what[64];
        snprintf(what, sizeof what, "thread %d's surface", i);
        ExpectGuardsIntact(racers[i].host, what);
        ExpectStopped(&library, racers[i].host, what);
        FreeHost(racers[i].host);
    }
    Unload(&library);
}

/* What an end_draw does with the library when it gets its second call. */
typedef enum { kCallClose, kCallCloseWhileClosing, kCallOpen } CallbackCall;

typedef struct CallingHost {
    Host* host;
    const Library* library;
    CallbackCall call;
    int endsAtCall; /* end_draw events when the callback called the library; -1 before */
    bool openAnswer;
    bool closing; /* the main thread is about to call CloseVorlin */
} CallingHost;

static CallingHost calling;

static void EndDrawCalling(void* user, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    EndDraw(user, left, top, right, bottom);
    Host* host = calling.host;
    pthread_mutex_lock(&host->mutex);
    const bool now = host->ends == 2 && calling.endsAtCall < 0;
    if (now && calling.call == kCallCloseWhileClosing) {
        /* Meets the main thread's CloseVorlin, which waits for this thread to end. */
        while (!calling.closing) {
            pthread_cond_wait(&host->changed, &host->mutex);
        }
    }
    pthread_mutex_unlock(&host->mutex);
    if (!now) {
        return;
    }
    bool answer = false;
    if (calling.call == kCallOpen) {
        answer = calling.library->open(&host->surface, 0, 0, 100, 50, Fixture("other.gif"));
    } else {
        calling.library->close();
    }
    pthread_mutex_lock(&host->mutex);
    calling.openAnswer = answer;
    calling.endsAtCall = host->ends;
    pthread_cond_broadcast(&host->changed);
    pthread_mutex_unlock(&host->mutex);
}

/* CloseVorlin, and OpenVorlin, called from end_draw on the playback thread stop the view without
 * waiting for that thread: the call returns, OpenVorlin answers false, nothing is drawn after it
 * (the playback thread ends by itself), also while another thread is in CloseVorlin, and the
 * next view plays. */
static void CaseCallbackCalls(void) {
    static const struct {
        const char* what;
        CallbackCall call;
    } kRows[] = {
        {"CloseVorlin from end_draw", kCallClose},
        {"CloseVorlin from end_draw while another thread closes", kCallCloseWhileClosing},
        {"OpenVorlin from end_draw", kCallOpen},
    };
    WatchdogStart(kDeadlineSeconds);
    Library library = Load();
    /* Counted with a view played once, so that threads made on first use are counted. */
    Host* warm = StartPlaying(&library);
    library.close();
    FreeHost(warm);
    const int threads = ThreadCount();
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        WatchdogStep("%s: playing", kRows[i].what);
        Host* host = NewHost(100, 50, VORLIN_FORMAT_BGRX32, 0);
        host->surface.end_draw = EndDrawCalling;
        calling = (CallingHost){host, &library, kRows[i].call, -1, true, false};
        if (!library.open(&host->surface, 0, 0, 100, 50, Fixture("three.gif"))) {
            Abort("%s: OpenVorlin(three.gif) returned false", kRows[i].what);
        }
        if (kRows[i].call == kCallCloseWhileClosing) {
            MustSeeEnds(host, 2, kRows[i].what);
            pthread_mutex_lock(&host->mutex);
            calling.closing = true;
            pthread_cond_broadcast(&host->changed);
            pthread_mutex_unlock(&host->mutex);
            WatchdogStep("%s: CloseVorlin on the main thread", kRows[i].what);
            library.close();
        }
        WatchdogStep("%s: waiting for the callback's call to return", kRows[i].what);
        pthread_mutex_lock(&host->mutex);
        while (calling.endsAtCall < 0) {
            pthread_cond_wait(&host->changed, &host->mutex);
        }
        pthread_mutex_unlock(&host->mutex);
        if (calling.openAnswer) {
            Fail("%s: OpenVorlin returned true", kRows[i].what);
        }
        /* Nobody closes the view here: its playback thread ends by itself. */
        WatchdogStep("%s: waiting for the playback thread to end", kRows[i].what);
        ExpectThreads(threads, kRows[i].what);
        const Counts after = CountsOf(host);
        if (after.ends != calling.endsAtCall) {
            Fail("%s: %d more end_draw after the call", kRows[i].what,
                 after.ends - calling.endsAtCall);
        }
        WatchdogStep("%s: the next view", kRows[i].what);
        library.close();
        ExpectStopped(&library, host, kRows[i].what);
        FreeHost(host);
    }
    Unload(&library);
}

/* The process exits while a view plays: the exit status is the host's own. The surface stays
 * valid until the end, as a host's would. */
static Host* playingAtExit;

static void CaseExitPlaying(void) {
    Library library = Load();
    playingAtExit = StartPlaying(&library);
    exit(failures == 0 ? 0 : 1);
}

int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } kCases[] = {
        {"plays", CasePlays},
        {"formats", CaseFormats},
        {"close", CaseClose},
        {"reopen", CaseReopen},
        {"isgif", CaseIsGif},
        {"refusals", CaseRefusals},
        {"empty-targets", CaseEmptyTargets},
        {"unload-playing", CaseUnloadPlaying},
        {"unload-views", CaseUnloadViews},
        {"reload", CaseReload},
        {"exit-playing", CaseExitPlaying},
        {"stress", CaseStress},
        {"race", CaseRace},
        {"callback-calls", CaseCallbackCalls},
    };
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY FIXTURE-DIRECTORY CASE [CYCLES]\n", argv[0]);
        return 2;
    }
    if (argc == 5) {
        stressCycles = atoi(argv[4]);
    }
    libraryPath = argv[1];
    fixtureDirectory = argv[2];
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (strcmp(argv[3], kCases[i].name) == 0) {
            kCases[i].run();
            return failures == 0 ? 0 : 1;
        }
    }
    fprintf(stderr, "unknown case %s\n", argv[3]);
    return 2;
}
