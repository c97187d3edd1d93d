/* vorlin-play: plays an animated GIF through libvorlin: the probe sizes the window and says why a
 * file is refused, OpenVorlin and CloseVorlin play it.
 *
 *   vorlin-play [--size WxH] [--terminal] FILE
 *
 * With a display it opens an SDL2 window the size of the GIF's logical screen (or WxH) and
 * reopens the view at the new size whenever the window is resized; q or Escape quits. Without
 * a display, or with --terminal, it plays in the terminal with 24-bit colour half-block
 * characters, fitted to the terminal; q or Ctrl-C quits and restores the terminal.
 *
 * The host side of the surface contract: the library draws on its playback thread between
 * begin_draw and end_draw, so begin_draw takes the host's lock and end_draw releases it and
 * asks the main thread for a repaint. The main thread copies the pixels under the same lock.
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

/* ---- The host's drawing surface ---------------------------------------------------------- */

typedef struct Host Host;
struct Host {
    pthread_mutex_t lock; /* held by the library while it draws, by the player while it copies */
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    VorlinSurface surface; /* must stay put while the view is open */
    /* The union of the rectangles changed since the last copy; guarded by lock. */
    int32_t dirtyLeft, dirtyTop, dirtyRight, dirtyBottom;
    /* 1 from the first end_draw after a copy until the main thread takes the repaint, so a
       burst of frames wakes the main thread once. */
    atomic_int pending;
    void (*wake)(Host* host); /* asks the main thread for a repaint; any thread */
    int wakeFd;               /* terminal: write end of the repaint pipe */
    uint32_t sdlEvent;        /* window: the registered repaint event */
};

static void BeginDraw(void* user) {
    Host* host = user;
    pthread_mutex_lock(&host->lock);
}

static void EndDraw(void* user, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Host* host = user;
    if (left < right && top < bottom) {
        if (host->dirtyLeft >= host->dirtyRight || host->dirtyTop >= host->dirtyBottom) {
            host->dirtyLeft = left;
            host->dirtyTop = top;
            host->dirtyRight = right;
            host->dirtyBottom = bottom;
        } else {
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
    }
    pthread_mutex_unlock(&host->lock);
    if (atomic_exchange(&host->pending, 1) == 0) {
        host->wake(host);
    }
}

static void HostInit(Host* host) {
    memset(host, 0, sizeof *host);
    pthread_mutex_init(&host->lock, NULL);
    atomic_init(&host->pending, 0);
    host->wakeFd = -1;
}

static void HostMarkAllDirty(Host* host) {
    host->dirtyLeft = 0;
    host->dirtyTop = 0;
    host->dirtyRight = host->width;
    host->dirtyBottom = host->height;
}

/* Closes the view, gives the host a black buffer of width x height and opens the view on it.
   False when the buffer is too large or OpenVorlin refuses the file. */
static bool HostOpen(Host* host, const char* path, int32_t width, int32_t height, int32_t format) {
    CloseVorlin(); /* after this the library no longer touches the old buffer */
    free(host->pixels);
    host->pixels = NULL;
    host->width = host->height = host->stride = 0;
    if (width <= 0 || height <= 0 || (size_t)width > MAX_BUFFER_BYTES / 4 / (size_t)height) {
        return false;
    }
    host->pixels = calloc((size_t)width * (size_t)height, 4);
    if (host->pixels == NULL) {
        return false;
    }
    host->width = width;
    host->height = height;
    host->stride = width * 4;
    HostMarkAllDirty(host);

    host->surface.pixels = host->pixels;
    host->surface.width = width;
    host->surface.height = height;
    host->surface.stride = host->stride;
    host->surface.format = format;
    host->surface.user = host;
    host->surface.begin_draw = BeginDraw;
    host->surface.end_draw = EndDraw;
    return OpenVorlin(&host->surface, 0, 0, width, height, path);
}

static void HostDestroy(Host* host) {
    CloseVorlin();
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

static void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", g_program);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static void FailNotAnimation(const char* path) {
    Fail("%s: not an animation (fewer than two frames, or damaged)", path);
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
    int32_t width, height; /* the picture, in pixels: one column and half a row each */
    int32_t originColumn, originRow;
    uint8_t* shown;   /* the pixels on the screen now (RGBX rows of the host) */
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

/* Copies the host's pixels and redraws the character rows whose pixels changed. */
static void TerminalRepaint(Host* host, Screen* screen, Text* out) {
    atomic_store(&host->pending, 0);
    pthread_mutex_lock(&host->lock);
    if (host->width == screen->width && host->height == screen->height) {
        memcpy(screen->current, host->pixels, (size_t)host->stride * (size_t)host->height);
    }
    host->dirtyLeft = host->dirtyTop = host->dirtyRight = host->dirtyBottom = 0;
    pthread_mutex_unlock(&host->lock);

    const size_t rowBytes = (size_t)screen->width * 4;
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
static int PlayInTerminal(Host* host, Screen* screen, const char* path, int wakeFd,
                          int32_t wantWidth, int32_t wantHeight, bool fixed, int* stopSignal) {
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
    bool reopenFailed = false;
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
                        TerminalLayout(screen, wantWidth, wantHeight, fixed);
                        if (columns == screen->columns && rows == screen->rows) {
                            continue;
                        }
                        WriteAll("\033[0m\033[2J", 8);
                        screen->full = true;
                        if (width != screen->width || height != screen->height) {
                            if (!ScreenAllocate(screen) ||
                                !HostOpen(host, path, screen->width, screen->height,
                                          VORLIN_FORMAT_RGBX32)) {
                                reopenFailed = true;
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

    CloseVorlin(); /* playback has ended before the terminal is given back */
    const char leave[] = "\033[0m\033[?7h\033[?25h\033[?1049l";
    WriteAll(leave, sizeof leave - 1);
    if (rawInput) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    }
    for (int i = 0; i < 5; ++i) {
        sigaction(signals[i], &previous[i], NULL);
    }
    free(out.data);
    if (reopenFailed) {
        /* Reported once the terminal is back to normal. */
        Fail("%s: cannot play it at %dx%d any more", path, (int)screen->width, (int)screen->height);
        return 1;
    }
    return 0;
}

static int RunTerminal(const char* path, int32_t wantWidth, int32_t wantHeight, bool fixed) {
    int status = 1;
    int stopSignal = 0;
    int wakePipe[2] = {-1, -1};
    Host host;
    HostInit(&host);
    Screen screen = {0};
    if (!MakePipe(wakePipe) || !MakePipe(g_signalPipe)) {
        Fail("cannot create a pipe: %s", strerror(errno));
    } else {
        host.wake = WakeTerminal;
        host.wakeFd = wakePipe[1];
        TerminalLayout(&screen, wantWidth, wantHeight, fixed);
        if (!ScreenAllocate(&screen) ||
            !HostOpen(&host, path, screen.width, screen.height, VORLIN_FORMAT_RGBX32)) {
            FailNotAnimation(path);
        } else if (!isatty(STDOUT_FILENO)) {
            /* Checked after the file, so a bad file is reported as such wherever output goes. */
            Fail("no display, and the standard output is not a terminal");
        } else {
            status = PlayInTerminal(&host, &screen, path, wakePipe[0], wantWidth, wantHeight, fixed,
                                    &stopSignal);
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
} Window;

static bool WindowTexture(Window* window, int32_t width, int32_t height) {
    if (window->texture != NULL) {
        SDL_DestroyTexture(window->texture);
    }
    /* SDL_PIXELFORMAT_RGB888 holds bytes B, G, R, X in memory: VORLIN_FORMAT_BGRX32. */
    window->texture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, width, height);
    return window->texture != NULL;
}

static void WindowRepaint(Host* host, Window* window) {
    atomic_store(&host->pending, 0);
    pthread_mutex_lock(&host->lock);
    if (host->dirtyLeft < host->dirtyRight && host->dirtyTop < host->dirtyBottom) {
        SDL_Rect rect = {host->dirtyLeft, host->dirtyTop, host->dirtyRight - host->dirtyLeft,
                         host->dirtyBottom - host->dirtyTop};
        const uint8_t* start =
            host->pixels + (size_t)rect.y * (size_t)host->stride + (size_t)rect.x * 4;
        SDL_UpdateTexture(window->texture, &rect, start, host->stride);
    }
    host->dirtyLeft = host->dirtyTop = host->dirtyRight = host->dirtyBottom = 0;
    pthread_mutex_unlock(&host->lock);
    /* At its own size: the view is reopened at the window's size, nothing is stretched here. */
    SDL_Rect whole = {0, 0, host->width, host->height};
    SDL_RenderClear(window->renderer);
    SDL_RenderCopy(window->renderer, window->texture, NULL, &whole);
    SDL_RenderPresent(window->renderer);
}

static const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static int RunWindow(const char* path, int32_t width, int32_t height) {
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0 &&
        (width > bounds.w || height > bounds.h)) {
        FitInto(width, height, bounds.w, bounds.h, &width, &height);
    }

    Host host;
    HostInit(&host);
    host.wake = WakeWindow;
    host.sdlEvent = SDL_RegisterEvents(1);
    if (host.sdlEvent == (uint32_t)-1) {
        Fail("cannot register an SDL event: %s", SDL_GetError());
        return 1;
    }
    if (!HostOpen(&host, path, width, height, VORLIN_FORMAT_BGRX32)) {
        FailNotAnimation(path);
        HostDestroy(&host);
        return 1;
    }

    char title[256];
    snprintf(title, sizeof title, "vorlin-play: %s", BaseName(path));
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
        bool repaint = false;
        int32_t newWidth = host.width, newHeight = host.height;
        do {
            if (event.type == SDL_QUIT) {
                quit = true;
            } else if (event.type == SDL_KEYDOWN) {
                SDL_Keycode key = event.key.keysym.sym;
                quit = quit || key == SDLK_q || key == SDLK_ESCAPE;
            } else if (event.type == SDL_WINDOWEVENT) {
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && event.window.data1 > 0 &&
                    event.window.data2 > 0) {
                    newWidth = event.window.data1;
                    newHeight = event.window.data2;
                }
                repaint = true;
            } else if (event.type == host.sdlEvent) {
                repaint = true;
            }
        } while (!quit && SDL_PollEvent(&event));
        if (quit) {
            break;
        }
        if (newWidth != host.width || newHeight != host.height) {
            /* The scaling happens in the library: reopen the view at the window's size. */
            if (!HostOpen(&host, path, newWidth, newHeight, VORLIN_FORMAT_BGRX32) ||
                !WindowTexture(&window, newWidth, newHeight)) {
                Fail("%s: cannot play it at %dx%d any more", path, (int)newWidth, (int)newHeight);
                status = 1;
                break;
            }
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
    fprintf(stderr, "usage: %s [--size WxH] [--terminal] FILE\n", g_program);
}

int main(int argc, char** argv) {
    int32_t width = 0, height = 0;
    bool fixedSize = false, terminal = false;
    const char* path = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!ParseSize(argv[++i], &width, &height)) {
                Fail("--size wants WIDTHxHEIGHT, each 1 to 65535, not '%s'", argv[i]);
                return 2;
            }
            fixedSize = true;
        } else if (strcmp(argv[i], "--terminal") == 0) {
            terminal = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            Usage();
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            Usage();
            return 2;
        } else if (path == NULL) {
            path = argv[i];
        } else {
            Usage();
            return 2;
        }
    }
    if (path == NULL) {
        Usage();
        return 2;
    }

    /* The probe gives the logical screen, which sizes the window, and says why a file that
     * cannot be played is refused. */
    VorlinInfo info = {.struct_size = sizeof info};
    const int32_t probed = vorlin_probe_file(path, &info);
    if (probed == VORLIN_ERROR_NOT_FOUND || probed == VORLIN_ERROR_READ) {
        Fail("%s: cannot open the file (%s)", path, vorlin_status_text(probed));
        return 1;
    }
    if (probed == VORLIN_ERROR_NOT_GIF && IsGif(path) != 1) {
        Fail("%s: not a GIF file", path);
        return 1;
    }
    if (probed == VORLIN_ERROR_BUDGET) {
        Fail("%s: %s", path, vorlin_status_text(probed));
        return 1;
    }
    if (probed != VORLIN_OK || info.width == 0 || info.height == 0) {
        FailNotAnimation(path); /* damaged, or an empty logical screen: nothing to show */
        return 1;
    }
    if (!fixedSize) {
        width = info.width;
        height = info.height;
    }

#ifdef VORLIN_PLAY_SDL
    if (!terminal && HaveDisplay() && SDL_Init(SDL_INIT_VIDEO) == 0) {
        int status = RunWindow(path, width, height);
        SDL_Quit();
        return status;
    }
#endif
    return RunTerminal(path, width, height, fixedSize);
}
