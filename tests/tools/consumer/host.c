/* A small C host of the installed libvorlin: plays a GIF into a surface of its own and checks
 * what the library drew there.
 *
 *   c_host FILE WIDTH HEIGHT R,G,B
 *
 * R,G,B is the colour expected at the top-left pixel. Exit code 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vorlin.h>

#define PADDING 8   /* bytes past each row that the library must leave alone */
#define FILLER 0xAB /* what the host's buffer starts with */

typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t drawn;
    int frames;  /* end_draw calls so far */
    int badRect; /* an end_draw rectangle outside the surface */
    int32_t width, height;
} Host;

static void BeginDraw(void* user) {
    Host* host = user;
    pthread_mutex_lock(&host->lock);
}

static void EndDraw(void* user, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Host* host = user;
    if (left < 0 || top < 0 || right > host->width || bottom > host->height || left > right ||
        top > bottom) {
        host->badRect = 1;
    }
    host->frames++;
    pthread_cond_broadcast(&host->drawn);
    pthread_mutex_unlock(&host->lock);
}

static int failures = 0;
#define CHECK(condition, ...)                        \
    do {                                             \
        if (!(condition)) {                          \
            fprintf(stderr, "c_host: " __VA_ARGS__); \
            fputc('\n', stderr);                     \
            failures++;                              \
        }                                            \
    } while (0)

int main(int argc, char** argv) {
    int red, green, blue;
    if (argc != 5 || sscanf(argv[4], "%d,%d,%d", &red, &green, &blue) != 3) {
        fprintf(stderr, "usage: c_host FILE WIDTH HEIGHT R,G,B\n");
        return 2;
    }
    const char* path = argv[1];
    Host host = {.width = atoi(argv[2]), .height = atoi(argv[3])};
    pthread_mutex_init(&host.lock, NULL);
    pthread_cond_init(&host.drawn, NULL);

    CHECK(IsGif(path) == 1, "IsGif(%s): have %d, want 1", path, (int)IsGif(path));
    CHECK(IsGif(argv[0]) == 0, "IsGif(%s): have %d, want 0", argv[0], (int)IsGif(argv[0]));
    CHECK(!OpenVorlin(NULL, 0, 0, 10, 10, path), "OpenVorlin(NULL, ...): have true, want false");

    const int32_t stride = host.width * 4 + PADDING;
    uint8_t* pixels = malloc((size_t)stride * (size_t)host.height);
    memset(pixels, FILLER, (size_t)stride * (size_t)host.height);
    VorlinSurface surface = {pixels, host.width, host.height, stride, VORLIN_FORMAT_BGRX32,
                             &host,  BeginDraw,  EndDraw};
    if (!OpenVorlin(&surface, 0, 0, host.width, host.height, path)) {
        fprintf(stderr, "c_host: OpenVorlin(%s): have false, want true\n", path);
        return 1;
    }

    /* Three frames drawn: playback runs on the library's thread. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    pthread_mutex_lock(&host.lock);
    int wait = 0;
    while (host.frames < 3 && wait != ETIMEDOUT) {
        wait = pthread_cond_timedwait(&host.drawn, &host.lock, &deadline);
    }
    const int frames = host.frames;
    const uint8_t* first = pixels;
    const int have[4] = {first[0], first[1], first[2], first[3]};
    int paddingTouched = 0;
    for (int32_t y = 0; y < host.height; ++y) {
        for (int i = 0; i < PADDING; ++i) {
            paddingTouched |= pixels[(size_t)y * stride + host.width * 4 + i] != FILLER;
        }
    }
    const int badRect = host.badRect;
    pthread_mutex_unlock(&host.lock);
    CloseVorlin();
    CloseVorlin();

    CHECK(frames >= 3, "frames drawn within 60 s: have %d, want at least 3", frames);
    CHECK(have[0] == blue && have[1] == green && have[2] == red && have[3] == 0xFF,
          "top-left pixel bytes: have %d,%d,%d,%d, want %d,%d,%d,255", have[0], have[1], have[2],
          have[3], blue, green, red);
    CHECK(!paddingTouched, "bytes past the width of a row were written");
    CHECK(!badRect, "end_draw got a rectangle outside the surface");
    free(pixels);
    if (failures == 0) {
        printf("c_host: %d frames drawn, all checks passed\n", frames);
    }
    return failures == 0 ? 0 : 1;
}
