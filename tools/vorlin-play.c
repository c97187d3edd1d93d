/* vorlin-play: plays animated GIFs through libvorlin's views: the probe sizes the picture and
 * says why a file is refused, one view per file plays it.
 *
 *   vorlin-play [--size WxH] [--terminal] FILE...
 *
 * The files play side by side, left to right, on one surface: each is a view of its own at its
 * place on it, its height the file's and the row's height the tallest one's. With a display the
 * row shows in an SDL2 window of its size (or fitted to the screen); when the window is resized
 * the views are moved and resized on the same surface (vorlin_view_set_area), keeping the row's
 * aspect ratio, centred on black; q or Escape quits. Without a display, or with --terminal, it
 * plays in the terminal with 24-bit colour half-block characters, fitted to the terminal; q or
 * Ctrl-C quits and restores the terminal.
 *
 * The host side of the surface contract: the library draws on its threads between begin_draw and
 * end_draw, so begin_draw takes the host's lock and end_draw releases it and asks the main thread
 * for a repaint. The main thread copies the pixels under the same lock, and never holds it while
 * it calls the library, which draws on the caller's thread in open, set_area and redraw.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "vorlin.h"

#ifdef VORLIN_PLAY_SDL
#include <SDL.h>
#endif

static const char* g_program = "vorlin-play";

/* Largest host buffer the player allocates: 1 GiB, far beyond any screen. */
#define MAX_BUFFER_BYTES ((size_t)1 << 30)

static void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", g_program);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* ---- The host's drawing surface and the views on it --------------------------------------- */

typedef struct {
    const char* path;
    int32_t width, height;               /* its picture in the row at the row's own size */
    VorlinView* view;                    /* NULL while closed */
    int32_t left, areaWidth, areaHeight; /* its area on the surface now (top 0) */
    int32_t index;                       /* the frame it showed when it was last closed */
} Item;

typedef struct Host Host;
struct Host {
    pthread_mutex_t lock; /* held by the library while it draws, by the player while it copies */
    uint8_t* pixels;
    int32_t capacityWidth, capacityHeight; /* the surface; the row takes its top-left part */
    int32_t stride;
    int32_t format;
    VorlinSurface surface;
    Item* items;
    int count;
    int32_t rowWidth, rowHeight; /* the row at its own size: the widths' sum, the tallest height */
    int32_t width, height;       /* the row as laid out now, from the surface's top-left corner */
    /* The union of the rectangles changed since the last copy; guarded by lock. */
    int32_t dirtyLeft, dirtyTop, dirtyRight, dirtyBottom;
    /* 1 from the first end_draw after a copy until the main thread takes the repaint, so a
       burst of frames wakes the main thread once. */
    atomic_int pending;
    void (*wake)(Host* host); /* asks the main thread for a repaint; any thread */
    int wakeFd;               /* terminal: write end of the repaint pipe */
    uint32_t sdlEvent;        /* window: the registered repaint event */
    char why[512];            /* why the views could not be placed, for the user */
};

/* Keeps the reason for a failure, said by the caller once the terminal is given back. */
static void HostFail(Host* host, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(host->why, sizeof host->why, format, args);
    va_end(args);
}

static void VORLIN_CALL BeginDraw(void* user) {
    Host* host = user;
    pthread_mutex_lock(&host->lock);
}

static void AddDirty(Host* host, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left >= right || top >= bottom) {
        return;
    }
    if (host->dirtyLeft >= host->dirtyRight || host->dirtyTop >= host->dirtyBottom) {
        host->dirtyLeft = left;
        host->dirtyTop = top;
        host->dirtyRight = right;
        host->dirtyBottom = bottom;
        return;
    }
    if (left < host->dirtyLeft) {
        host->dirtyLeft = left;
    }
    if (top < host->dirtyTop) {
        host->dirtyTop = top;
    }
    if (right > host->dirtyRight) {
        host->dirtyRight = right;
    }
    if (bottom > host->dirtyBottom) {
        host->dirtyBottom = bottom;
    }
}

static void VORLIN_CALL EndDraw(void* user, int32_t left, int32_t top, int32_t right,
                                int32_t bottom) {
    Host* host = user;
    AddDirty(host, left, top, right, bottom);
    pthread_mutex_unlock(&host->lock);
    if (atomic_exchange(&host->pending, 1) == 0) {
        host->wake(host);
    }
}

static void HostInit(Host* host, Item* items, int count, int32_t format) {
    memset(host, 0, sizeof *host);
    pthread_mutex_init(&host->lock, NULL);
    atomic_init(&host->pending, 0);
    host->wakeFd = -1;
    host->format = format;
    host->items = items;
    host->count = count;
    for (int i = 0; i < count; ++i) {
        host->rowWidth += items[i].width;
        if (items[i].height > host->rowHeight) {
            host->rowHeight = items[i].height;
        }
    }
}

static void HostCloseViews(Host* host) {
    for (int i = 0; i < host->count; ++i) {
        if (host->items[i].view != NULL) {
            vorlin_view_close(host->items[i].view);
            host->items[i].view = NULL;
        }
    }
}

static void HostDestroy(Host* host) {
    HostCloseViews(host); /* after this the library no longer touches the buffer */
    free(host->pixels);
    host->pixels = NULL;
    pthread_mutex_destroy(&host->lock);
}

/* Fits a src-sized picture into box, keeping its aspect ratio; at least 1 x 1. */
static void FitInto(int32_t srcWidth, int32_t srcHeight, int32_t boxWidth, int32_t boxHeight,
                    int32_t* width, int32_t* height) {
    if (srcWidth < 1) {
        srcWidth = 1;
    }
    if (srcHeight < 1) {
        srcHeight = 1;
    }
    if ((int64_t)boxWidth * srcHeight <= (int64_t)boxHeight * srcWidth) {
        *width = boxWidth;
        *height = (int32_t)((int64_t)boxWidth * srcHeight / srcWidth);
    } else {
        *height = boxHeight;
        *width = (int32_t)((int64_t)boxHeight * srcWidth / srcHeight);
    }
    if (*width < 1) {
        *width = 1;
    }
    if (*height < 1) {
        *height = 1;
    }
}

/* The areas of the views for the row at width x height: each view's edges are the row's own
   edges scaled, so the views meet without a gap and the last one ends at width; heights are
   scaled alike. */
static void HostLayout(Host* host, int32_t width, int32_t height) {
    int64_t before = 0;
    for (int i = 0; i < host->count; ++i) {
        Item* item = &host->items[i];
        const int64_t after = before + item->width;
        item->left = (int32_t)(before * width / host->rowWidth);
        item->areaWidth = (int32_t)(after * width / host->rowWidth) - item->left;
        item->areaHeight = (int32_t)((int64_t)item->height * height / host->rowHeight);
        if (item->areaWidth < 1) {
            item->areaWidth = 1;
        }
        if (item->areaHeight < 1) {
            item->areaHeight = 1;
        }
        before = after;
    }
}

/* Paints black what no view covers in the row: below the views lower than the row. Under the
   lock, so it never meets a view's drawing. */
static void HostClearGaps(Host* host) {
    pthread_mutex_lock(&host->lock);
    for (int i = 0; i < host->count; ++i) {
        const Item* item = &host->items[i];
        int32_t right = item->left + item->areaWidth;
        if (right > host->capacityWidth) {
            right = host->capacityWidth;
        }
        for (int32_t y = item->areaHeight; y < host->height; ++y) {
            memset(host->pixels + (size_t)y * (size_t)host->stride + (size_t)item->left * 4, 0,
                   (size_t)(right - item->left) * 4);
        }
    }
    AddDirty(host, 0, 0, host->width, host->height);
    pthread_mutex_unlock(&host->lock);
}

/* Opens a view for every closed item at its area, sought to the frame it showed before. False,
   with the file and the library's sentence for the status in why, when one does not open. */
static bool HostOpenViews(Host* host) {
    for (int i = 0; i < host->count; ++i) {
        Item* item = &host->items[i];
        if (item->view != NULL) {
            continue;
        }
        VorlinViewConfig config;
        memset(&config, 0, sizeof config);
        config.struct_size = sizeof config;
        config.surface = &host->surface;
        config.left = item->left;
        config.top = 0;
        config.width = item->areaWidth;
        config.height = item->areaHeight;
        config.path = item->path;
        config.loop = VORLIN_LOOP_FOREVER;
        const int32_t status = vorlin_view_open(&config, &item->view);
        if (status != VORLIN_OK) {
            HostFail(host, "%s: %s", item->path, vorlin_status_text(status));
            return false;
        }
        if (item->index > 0) {
            vorlin_view_seek(item->view, item->index);
        }
    }
    return true;
}

/* A black surface of at least width x height for the views, kept while it is large enough: the
   views are then only moved and resized on it. When it must grow, the views are closed, a larger
   surface is made, and they are opened again on it at the frames they showed. False when the
   buffer is too large or cannot be had, or a view does not open (why says which). */
static bool HostPlace(Host* host, int32_t width, int32_t height, int32_t spareWidth,
                      int32_t spareHeight) {
    HostLayout(host, width, height);
    if (host->pixels != NULL && width <= host->capacityWidth && height <= host->capacityHeight) {
        pthread_mutex_lock(&host->lock);
        host->width = width;
        host->height = height;
        pthread_mutex_unlock(&host->lock);
        for (int i = 0; i < host->count; ++i) {
            const Item* item = &host->items[i];
            const int32_t status =
                vorlin_view_set_area(item->view, item->left, 0, item->areaWidth, item->areaHeight);
            if (status != VORLIN_OK) {
                HostFail(host, "%s: cannot play it at %dx%d: %s", item->path, (int)item->areaWidth,
                         (int)item->areaHeight, vorlin_status_text(status));
                return false;
            }
        }
        HostClearGaps(host);
        return true;
    }

    for (int i = 0; i < host->count; ++i) {
        VorlinViewState state;
        memset(&state, 0, sizeof state);
        state.struct_size = sizeof state;
        if (host->items[i].view != NULL &&
            vorlin_view_state(host->items[i].view, &state) == VORLIN_OK) {
            host->items[i].index = state.index;
        }
    }
    HostCloseViews(host);
    free(host->pixels);
    host->pixels = NULL;
    host->capacityWidth = host->capacityHeight = host->stride = 0;
    host->width = host->height = 0;
    int32_t capacityWidth = width > spareWidth ? width : spareWidth;
    int32_t capacityHeight = height > spareHeight ? height : spareHeight;
    if ((size_t)capacityWidth > MAX_BUFFER_BYTES / 4 / (size_t)capacityHeight) {
        capacityWidth = width; /* no room to spare */
        capacityHeight = height;
    }
    if ((size_t)capacityWidth > MAX_BUFFER_BYTES / 4 / (size_t)capacityHeight ||
        (host->pixels = calloc((size_t)capacityWidth * (size_t)capacityHeight, 4)) == NULL) {
        HostFail(host, "cannot have %dx%d pixels to play into", (int)width, (int)height);
        return false;
    }
    host->capacityWidth = capacityWidth;
    host->capacityHeight = capacityHeight;
    host->stride = capacityWidth * 4;
    host->width = width;
    host->height = height;
    host->dirtyLeft = 0;
    host->dirtyTop = 0;
    host->dirtyRight = width;
    host->dirtyBottom = height;

    host->surface.pixels = host->pixels;
    host->surface.width = capacityWidth;
    host->surface.height = capacityHeight;
    host->surface.stride = host->stride;
    host->surface.format = host->format;
    host->surface.user = host;
    host->surface.begin_draw = BeginDraw;
    host->surface.end_draw = EndDraw;
    return HostOpenViews(host);
}

/* Room to spare when the surface is made: the row may grow this far without a new surface. */
static void Grown(int32_t width, int32_t height, int32_t capacityWidth, int32_t capacityHeight,
                  int32_t* spareWidth, int32_t* spareHeight) {
    const int64_t w = (int64_t)(capacityWidth > width ? capacityWidth : width) * 3 / 2;
    const int64_t h = (int64_t)(capacityHeight > height ? capacityHeight : height) * 3 / 2;
    *spareWidth = w > 65535 ? 65535 : (int32_t)w;
    *spareHeight = h > 65535 ? 65535 : (int32_t)h;
}

/* Moves and resizes the views for the row at width x height, growing the surface by half
   again when it is too small. */
static bool HostResize(Host* host, int32_t width, int32_t height) {
    int32_t spareWidth = width, spareHeight = height;
    if (width > host->capacityWidth || height > host->capacityHeight) {
        Grown(width, height, host->capacityWidth, host->capacityHeight, &spareWidth, &spareHeight);
    }
    return HostPlace(host, width, height, spareWidth, spareHeight);
}

/* ---- Terminal ---------------------------------------------------------------------------- */

static int g_signalPipe[2] = {-1, -1};

static void OnSignal(int signal) {
    int saved = errno;
    unsigned char byte = (unsigned char)signal;
    if (write(g_signalPipe[1], &byte, 1) < 0) {
        /* The pipe is full: a signal is already waiting to be handled. */
    }
    errno = saved;
}

static bool MakePipe(int fds[2]) {
    if (pipe(fds) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    }
    return true;
}

static void WakeTerminal(Host* host) {
    char byte = 'r';
    if (write(host->wakeFd, &byte, 1) < 0) {
        /* Full pipe: the main thread has a wake-up waiting already. */
    }
}

static void Drain(int fd) {
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

/* Output for one repaint, written with a single write so the terminal never shows half. */
typedef struct {
    char* data;
    size_t length;
    size_t capacity;
} Text;

static void TextAppend(Text* text, const char* format, ...) {
    for (;;) {
        size_t room = text->capacity - text->length;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text->data + text->length, room, format, args);
        va_end(args);
        if (n < 0) {
            return;
        }
        if ((size_t)n < room) {
            text->length += (size_t)n;
            return;
        }
        size_t capacity = text->capacity * 2 + (size_t)n + 256;
        char* grown = realloc(text->data, capacity);
        if (grown == NULL) {
            return;
        }
        text->data = grown;
        text->capacity = capacity;
    }
}

static void WriteAll(const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        data += n;
        length -= (size_t)n;
    }
}

static void TerminalSize(int32_t* columns, int32_t* rows) {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        *columns = size.ws_col;
        *rows = size.ws_row;
    } else {
        *columns = 80;
        *rows = 24;
    }
}

typedef struct {
    int32_t columns, rows; /* the terminal */
    int32_t width, height; /* the row of pictures, in pixels: one column and half a row each */
    int32_t originColumn, originRow;
    uint8_t* shown;   /* the pixels on the screen now (RGBX rows of width pixels) */
    uint8_t* current; /* the pixels to show */
    bool full;        /* redraw every row, the screen holds something else */
} Screen;

/* Picture size for the terminal: --size when given (shrunk to fit), else the logical screen
   fitted to the terminal: enlarged by the largest whole factor that fits, or shrunk to fit. */
static void TerminalLayout(Screen* screen, int32_t wantWidth, int32_t wantHeight, bool fixed) {
    TerminalSize(&screen->columns, &screen->rows);
    int32_t boxWidth = screen->columns, boxHeight = screen->rows * 2;
    if (fixed && wantWidth <= boxWidth && wantHeight <= boxHeight) {
        screen->width = wantWidth;
        screen->height = wantHeight;
    } else {
        FitInto(wantWidth, wantHeight, boxWidth, boxHeight, &screen->width, &screen->height);
        if (!fixed && screen->width >= wantWidth && screen->height >= wantHeight) {
            /* Enlarged by a whole factor: every pixel becomes the same block, and the frames,
               scaled one by one, still meet exactly. */
            int32_t factor = boxWidth / wantWidth;
            if (boxHeight / wantHeight < factor) {
                factor = boxHeight / wantHeight;
            }
            screen->width = wantWidth * factor;
            screen->height = wantHeight * factor;
        }
    }
    screen->originColumn = (screen->columns - screen->width) / 2;
    screen->originRow = (screen->rows - (screen->height + 1) / 2) / 2;
}

static bool ScreenAllocate(Screen* screen) {
    free(screen->shown);
    free(screen->current);
    size_t bytes = (size_t)screen->width * (size_t)screen->height * 4;
    screen->shown = calloc(bytes, 1);
    screen->current = calloc(bytes, 1);
    screen->full = true;
    return screen->shown != NULL && screen->current != NULL;
}

static void AppendColor(Text* out, int layer, const uint8_t* rgb, int32_t* last) {
    int32_t value = rgb == NULL ? -1 : (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
    if (value == *last) {
        return;
    }
    *last = value;
    if (rgb == NULL) {
        TextAppend(out, "\033[%dm", layer == 38 ? 39 : 49);
    } else {
        TextAppend(out, "\033[%d;2;%d;%d;%dm", layer, rgb[0], rgb[1], rgb[2]);
    }
}

/* Copies the row of pictures from the host's surface and redraws the character rows whose
   pixels changed. */
static void TerminalRepaint(Host* host, Screen* screen, Text* out) {
    const size_t rowBytes = (size_t)screen->width * 4;
    atomic_store(&host->pending, 0);
    pthread_mutex_lock(&host->lock);
    if (host->width == screen->width && host->height == screen->height) {
        for (int32_t y = 0; y < screen->height; ++y) {
            memcpy(screen->current + (size_t)y * rowBytes,
                   host->pixels + (size_t)y * (size_t)host->stride, rowBytes);
        }
    }
    host->dirtyLeft = host->dirtyTop = host->dirtyRight = host->dirtyBottom = 0;
    pthread_mutex_unlock(&host->lock);

    out->length = 0;
    TextAppend(out, "\033[?2026h"); /* synchronised update, where the terminal has it */
    for (int32_t row = 0; 2 * row < screen->height; ++row) {
        const int32_t top = 2 * row;
        const bool hasBottom = top + 1 < screen->height;
        const size_t offset = (size_t)top * rowBytes;
        const size_t span = rowBytes * (hasBottom ? 2 : 1);
        if (!screen->full && memcmp(screen->current + offset, screen->shown + offset, span) == 0) {
            continue;
        }
        memcpy(screen->shown + offset, screen->current + offset, span);
        TextAppend(out, "\033[%d;%dH", screen->originRow + row + 1, screen->originColumn + 1);
        int32_t foreground = -2, background = -2;
        for (int32_t x = 0; x < screen->width; ++x) {
            const uint8_t* upper = screen->current + offset + (size_t)x * 4;
            AppendColor(out, 38, upper, &foreground);
            AppendColor(out, 48, hasBottom ? upper + rowBytes : NULL, &background);
            TextAppend(out, "\xE2\x96\x80"); /* U+2580 upper half block */
        }
        TextAppend(out, "\033[0m");
    }
    TextAppend(out, "\033[?2026l");
    screen->full = false;
    WriteAll(out->data, out->length);
}

/* Plays in the terminal until q, Ctrl-C or another terminating signal: raw input, the
   alternate screen, and everything given back afterwards. The signal that ended it, if any, goes
   to *stopSignal. */
static int PlayInTerminal(Host* host, Screen* screen, int wakeFd, bool fixed, int* stopSignal) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH};
    struct sigaction previous[5];
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 5; ++i) {
        sigaction(signals[i], &action, &previous[i]);
    }

    /* Raw input, so q arrives at once and is not echoed; Ctrl-C still raises SIGINT. */
    struct termios saved;
    const bool rawInput = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (rawInput) {
        struct termios raw = saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~(tcflag_t)(IXON | ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE; /* Ctrl-Z would stop it with the terminal still raw */
        tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    }
    /* Alternate screen, cursor hidden, no line wrap (the last column of the last row must not
       scroll), cleared once. */
    const char enter[] = "\033[?1049h\033[?25l\033[?7l\033[0m\033[2J";
    WriteAll(enter, sizeof enter - 1);

    Text out = {0};
    bool resizeFailed = false;
    bool quit = false;
    int stdinFd = STDIN_FILENO;
    while (!quit) {
        struct pollfd fds[3] = {
            {.fd = g_signalPipe[0], .events = POLLIN},
            {.fd = wakeFd, .events = POLLIN},
            {.fd = stdinFd, .events = POLLIN},
        };
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents & POLLIN) {
            unsigned char received[16];
            ssize_t n;
            while ((n = read(g_signalPipe[0], received, sizeof received)) > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (received[i] == SIGWINCH) {
                        int32_t columns = screen->columns, rows = screen->rows;
                        int32_t width = screen->width, height = screen->height;
                        TerminalLayout(screen, host->rowWidth, host->rowHeight, fixed);
                        if (columns == screen->columns && rows == screen->rows) {
                            continue;
                        }
                        WriteAll("\033[0m\033[2J", 8);
                        screen->full = true;
                        if (width != screen->width || height != screen->height) {
                            /* The views move and resize on the surface. */
                            if (!ScreenAllocate(screen) ||
                                !HostResize(host, screen->width, screen->height)) {
                                resizeFailed = true;
                                quit = true;
                            }
                        }
                        WakeTerminal(host);
                    } else {
                        *stopSignal = received[i];
                        quit = true;
                    }
                }
            }
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char keys[64];
            ssize_t n = read(stdinFd, keys, sizeof keys);
            if (n <= 0) {
                stdinFd = -1; /* end of input: only signals stop the player now */
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (keys[i] == 'q' || keys[i] == 'Q') {
                    quit = true;
                } else if (keys[i] == 3) {
                    *stopSignal = SIGINT;
                    quit = true;
                }
            }
        }
        if (!quit && (fds[1].revents & POLLIN)) {
            Drain(wakeFd);
            TerminalRepaint(host, screen, &out);
        }
    }

    HostCloseViews(host); /* playback has ended before the terminal is given back */
    const char leave[] = "\033[0m\033[?7h\033[?25h\033[?1049l";
    WriteAll(leave, sizeof leave - 1);
    if (rawInput) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    }
    for (int i = 0; i < 5; ++i) {
        sigaction(signals[i], &previous[i], NULL);
    }
    free(out.data);
    return resizeFailed ? 1 : 0;
}

static int RunTerminal(Item* items, int count, bool fixed) {
    int status = 1;
    int stopSignal = 0;
    int wakePipe[2] = {-1, -1};
    Host host;
    HostInit(&host, items, count, VORLIN_FORMAT_RGBX32);
    Screen screen = {0};
    if (!MakePipe(wakePipe) || !MakePipe(g_signalPipe)) {
        Fail("cannot create a pipe: %s", strerror(errno));
    } else {
        host.wake = WakeTerminal;
        host.wakeFd = wakePipe[1];
        TerminalLayout(&screen, host.rowWidth, host.rowHeight, fixed);
        if (!ScreenAllocate(&screen)) {
            Fail("cannot have %dx%d pixels to show", (int)screen.width, (int)screen.height);
        } else if (!HostPlace(&host, screen.width, screen.height, screen.columns,
                              screen.rows * 2)) {
            Fail("%s", host.why);
        } else if (!isatty(STDOUT_FILENO)) {
            /* Checked after the files, so a bad file is reported as such wherever output goes. */
            Fail("no display, and the standard output is not a terminal");
        } else {
            status = PlayInTerminal(&host, &screen, wakePipe[0], fixed, &stopSignal);
            if (status != 0) {
                Fail("%s", host.why); /* now that the terminal is back to normal */
            }
        }
    }
    HostDestroy(&host);
    free(screen.shown);
    free(screen.current);
    for (int i = 0; i < 2; ++i) {
        if (wakePipe[i] >= 0) {
            close(wakePipe[i]);
        }
        if (g_signalPipe[i] >= 0) {
            close(g_signalPipe[i]);
        }
        g_signalPipe[i] = -1;
    }
    if (stopSignal != 0) {
        /* End the way the signal would have, so a calling shell sees it. */
        signal(stopSignal, SIG_DFL);
        raise(stopSignal);
    }
    return status;
}

/* ---- Window ------------------------------------------------------------------------------ */

#ifdef VORLIN_PLAY_SDL

#ifdef VORLIN_PLAY_X11
/* In vorlin-play-x11.c, which has Xlib's names to itself. */
void IgnoreLateWakeUpErrors(void);
#endif

static bool HaveDisplay(void) {
    const char* names[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    for (int i = 0; i < 3; ++i) {
        const char* value = getenv(names[i]);
        if (value != NULL && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

/* Asks every view to draw its picture whole again, on this thread. */
static void HostRedraw(Host* host) {
    for (int i = 0; i < host->count; ++i) {
        if (host->items[i].view != NULL) {
            vorlin_view_redraw(host->items[i].view);
        }
    }
}

static void WakeWindow(Host* host) {
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = host->sdlEvent;
    if (SDL_PushEvent(&event) <= 0) {
        atomic_store(&host->pending, 0); /* queue full: let the next frame try again */
    }
}

typedef struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    int32_t textureWidth, textureHeight;
} Window;

/* A texture the size of the row as laid out now; kept while the size stays. */
static bool WindowTexture(Window* window, int32_t width, int32_t height) {
    if (window->texture != NULL && window->textureWidth == width &&
        window->textureHeight == height) {
        return true;
    }
    if (window->texture != NULL) {
        SDL_DestroyTexture(window->texture);
    }
    /* SDL_PIXELFORMAT_RGB888 holds bytes B, G, R, X in memory: VORLIN_FORMAT_BGRX32. */
    window->texture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    window->textureWidth = window->texture != NULL ? width : 0;
    window->textureHeight = window->texture != NULL ? height : 0;
    return window->texture != NULL;
}

/* The window's drawable size, in pixels. */
static void WindowSize(Window* window, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(window->renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
        SDL_GetWindowSize(window->window, &w, &h);
    }
    *width = w > 0 ? w : 1;
    *height = h > 0 ? h : 1;
}

/* Copies what changed on the surface into the texture and shows the row, at its own size (the
   views are composed at the size they show), centred on black. */
static void WindowRepaint(Host* host, Window* window) {
    atomic_store(&host->pending, 0);
    pthread_mutex_lock(&host->lock);
    int32_t right = host->dirtyRight < host->width ? host->dirtyRight : host->width;
    int32_t bottom = host->dirtyBottom < host->height ? host->dirtyBottom : host->height;
    if (host->dirtyLeft < right && host->dirtyTop < bottom && window->textureWidth == host->width &&
        window->textureHeight == host->height) {
        SDL_Rect rect = {host->dirtyLeft, host->dirtyTop, right - host->dirtyLeft,
                         bottom - host->dirtyTop};
        const uint8_t* start =
            host->pixels + (size_t)rect.y * (size_t)host->stride + (size_t)rect.x * 4;
        SDL_UpdateTexture(window->texture, &rect, start, host->stride);
    }
    host->dirtyLeft = host->dirtyTop = host->dirtyRight = host->dirtyBottom = 0;
    pthread_mutex_unlock(&host->lock);
    int32_t width, height;
    WindowSize(window, &width, &height);
    SDL_Rect row = {(width - host->width) / 2, (height - host->height) / 2, host->width,
                    host->height};
    SDL_RenderClear(window->renderer);
    SDL_RenderCopy(window->renderer, window->texture, NULL, &row);
    SDL_RenderPresent(window->renderer);
}

static const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

/* "vorlin-play: " and the files' names, as many as fit. */
static void WindowTitle(const Item* items, int count, char* title, size_t size) {
    size_t length = (size_t)snprintf(title, size, "%s:", g_program);
    for (int i = 0; i < count && length < size; ++i) {
        length += (size_t)snprintf(title + length, size - length, "%s%s", i == 0 ? " " : ", ",
                                   BaseName(items[i].path));
    }
}

static int RunWindow(Item* items, int count) {
    Host host;
    HostInit(&host, items, count, VORLIN_FORMAT_BGRX32);
    int32_t width = host.rowWidth, height = host.rowHeight;
    /* Room for the row to grow to the screen's size without a new surface. */
    int32_t spareWidth = width, spareHeight = height;
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        if (width > bounds.w || height > bounds.h) {
            FitInto(width, height, bounds.w, bounds.h, &width, &height);
        }
        spareWidth = bounds.w;
        spareHeight = bounds.h;
    }

    host.wake = WakeWindow;
    host.sdlEvent = SDL_RegisterEvents(1);
    if (host.sdlEvent == (uint32_t)-1) {
        Fail("cannot register an SDL event: %s", SDL_GetError());
        HostDestroy(&host);
        return 1;
    }
    if (!HostPlace(&host, width, height, spareWidth, spareHeight)) {
        Fail("%s", host.why);
        HostDestroy(&host);
        return 1;
    }

    char title[256];
    WindowTitle(items, count, title, sizeof title);
    Window window = {0};
    window.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                     height, SDL_WINDOW_RESIZABLE);
    if (window.window != NULL) {
        window.renderer = SDL_CreateRenderer(window.window, -1, 0);
        if (window.renderer == NULL) {
            window.renderer = SDL_CreateRenderer(window.window, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    if (window.renderer == NULL || !WindowTexture(&window, width, height)) {
        Fail("cannot open a window: %s", SDL_GetError());
        HostDestroy(&host);
        if (window.renderer != NULL) {
            SDL_DestroyRenderer(window.renderer);
        }
        if (window.window != NULL) {
            SDL_DestroyWindow(window.window);
        }
        return 1;
    }
    SDL_SetRenderDrawColor(window.renderer, 0, 0, 0, 255);

    int status = 0;
    bool quit = false;
    while (!quit) {
        SDL_Event event;
        if (!SDL_WaitEvent(&event)) {
            Fail("waiting for events: %s", SDL_GetError());
            status = 1;
            break;
        }
        bool repaint = false, exposed = false, resized = false;
        do {
            if (event.type == SDL_QUIT) {
                quit = true;
            } else if (event.type == SDL_KEYDOWN) {
                SDL_Keycode key = event.key.keysym.sym;
                quit = quit || key == SDLK_q || key == SDLK_ESCAPE;
            } else if (event.type == SDL_WINDOWEVENT) {
                resized = resized || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED;
                exposed = exposed || event.window.event == SDL_WINDOWEVENT_EXPOSED;
                repaint = true;
            } else if (event.type == host.sdlEvent) {
                repaint = true;
            }
        } while (!quit && SDL_PollEvent(&event));
        if (quit) {
            break;
        }
        if (resized) {
            /* The row fitted to the window, its aspect ratio kept: the views are moved and
               composed again at their new sizes by the library, nothing is stretched here. */
            int32_t boxWidth, boxHeight, newWidth, newHeight;
            WindowSize(&window, &boxWidth, &boxHeight);
            FitInto(host.rowWidth, host.rowHeight, boxWidth, boxHeight, &newWidth, &newHeight);
            if (newWidth != host.width || newHeight != host.height) {
                if (!HostResize(&host, newWidth, newHeight)) {
                    Fail("%s", host.why);
                    status = 1;
                    break;
                }
                if (!WindowTexture(&window, newWidth, newHeight)) {
                    Fail("cannot make a texture of %dx%d: %s", (int)newWidth, (int)newHeight,
                         SDL_GetError());
                    status = 1;
                    break;
                }
                exposed = false; /* set_area has drawn every view whole */
            }
        }
        if (exposed) {
            /* Shown again, after being covered or minimised: the views draw their pictures whole
               again, so whatever the window system lost is painted anew. */
            HostRedraw(&host);
        }
        if (repaint) {
            WindowRepaint(&host, &window);
        }
    }

    HostDestroy(&host);
    SDL_DestroyTexture(window.texture);
    SDL_DestroyRenderer(window.renderer);
    SDL_DestroyWindow(window.window);
    return status;
}

#endif /* VORLIN_PLAY_SDL */

/* ---- Command line ------------------------------------------------------------------------ */

static bool ParseSize(const char* text, int32_t* width, int32_t* height) {
    char* end;
    errno = 0;
    long w = strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) {
        return false;
    }
    const char* rest = end + 1;
    long h = strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || errno != 0 || w < 1 || h < 1 || w > 65535 || h > 65535) {
        return false;
    }
    *width = (int32_t)w;
    *height = (int32_t)h;
    return true;
}

static void Usage(void) {
    fprintf(stderr, "usage: %s [--size WxH] [--terminal] FILE...\n", g_program);
}

int main(int argc, char** argv) {
    int32_t width = 0, height = 0;
    bool fixedSize = false, terminal = false;
    Item* items = calloc((size_t)(argc > 1 ? argc : 1), sizeof *items);
    if (items == NULL) {
        Fail("out of memory");
        return 1;
    }
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!ParseSize(argv[++i], &width, &height)) {
                Fail("--size wants WIDTHxHEIGHT, each 1 to 65535, not '%s'", argv[i]);
                free(items);
                return 2;
            }
            fixedSize = true;
        } else if (strcmp(argv[i], "--terminal") == 0) {
            terminal = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            Usage();
            free(items);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            Usage();
            free(items);
            return 2;
        } else {
            items[count++].path = argv[i];
        }
    }
    if (count == 0) {
        Usage();
        free(items);
        return 2;
    }

    /* The probe gives each file's logical screen, which sizes its picture, and says why a file
     * cannot be played: every such file is named, with the library's sentence. */
    bool refused = false;
    int64_t rowWidth = 0;
    for (int i = 0; i < count; ++i) {
        VorlinInfo info;
        memset(&info, 0, sizeof info);
        info.struct_size = sizeof info;
        int32_t probed = vorlin_probe_file(items[i].path, &info);
        if (probed == VORLIN_OK && (info.width == 0 || info.height == 0)) {
            probed = VORLIN_ERROR_NO_FRAME; /* an empty logical screen: nothing to show */
        }
        if (probed != VORLIN_OK) {
            Fail("%s: %s", items[i].path, vorlin_status_text(probed));
            refused = true;
        }
        items[i].width = fixedSize ? width : info.width;
        items[i].height = fixedSize ? height : info.height;
        rowWidth += items[i].width;
    }
    if (!refused && rowWidth > INT32_MAX / 2) {
        Fail("the files are too wide to play side by side");
        refused = true;
    }
    if (refused) {
        free(items);
        return 1;
    }

    int status;
#ifdef VORLIN_PLAY_SDL
#ifdef VORLIN_PLAY_X11
    /* Before SDL_Init: SDL's own handler passes errors on to it, and SDL_Quit puts it back
       before closing its connections, where such a late error is read. */
    IgnoreLateWakeUpErrors();
#endif
    if (!terminal && HaveDisplay() && SDL_Init(SDL_INIT_VIDEO) == 0) {
        status = RunWindow(items, count);
        SDL_Quit();
        free(items);
        return status;
    }
#else
    (void)terminal; /* the terminal is the only place to play */
#endif
    status = RunTerminal(items, count, fixedSize);
    free(items);
    return status;
}
