/* libvorlin: plays an animated GIF file into a drawing surface that the host owns.
 *
 * Call order: IsGif(path) to probe a file, OpenVorlin(surface, left, top, right, bottom, path) to
 * decode it, scale its frames to right - left by bottom - top pixels and start playing them,
 * looping, on a thread of the library's own, and CloseVorlin() to stop. One view is open per
 * process; OpenVorlin closes the previous one first. Call OpenVorlin and CloseVorlin from one
 * thread, or serialise the calls; IsGif may be called at any time.
 *
 * The surface: OpenVorlin reads its fields once and keeps them while the view is open (until
 * CloseVorlin, the next OpenVorlin, or the library is unloaded); the host keeps the pixel memory
 * valid for that long. Frames are drawn from the surface's top-left pixel on, whatever the
 * rectangle's left and top are. Every change of pixels happens on the playback thread between
 * begin_draw(user) and end_draw(user, left, top, right, bottom), either of which may be NULL;
 * end_draw gets the rectangle that changed, left <= x < right and top <= y < bottom, clipped to
 * the surface (all four 0 when nothing changed). The callbacks must not call the library.
 *
 * OpenVorlin returns false, with the previous view closed and nothing drawn, for a NULL surface,
 * an unknown format, a negative width or height, a negative stride or one below width times the
 * bytes of a pixel, NULL pixels with a non-empty area, a rectangle of negative width or height,
 * a file that is not a GIF, a GIF with fewer than two frames, and a file that cannot be decoded
 * or scaled within the library's memory budget. */
#ifndef VORLIN_H
#define VORLIN_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(VORLIN_BUILDING_LIBRARY)
#define VORLIN_API __attribute__((visibility("default")))
#else
#define VORLIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VorlinSurface {
    void* pixels;  /* top-left pixel of the host's area; row y starts at pixels + y * stride */
    int32_t width; /* drawing is clipped to 0 <= x < width, 0 <= y < height */
    int32_t height;
    int32_t stride; /* bytes from one row to the next */
    int32_t format; /* VORLIN_FORMAT_* */
    void* user;     /* handed back to the two callbacks */
    void (*begin_draw)(void* user);
    void (*end_draw)(void* user, int32_t left, int32_t top, int32_t right, int32_t bottom);
} VorlinSurface;

#define VORLIN_FORMAT_BGRX32 1 /* bytes B, G, R, 0xFF */
#define VORLIN_FORMAT_RGBX32 2 /* bytes R, G, B, 0xFF */
#define VORLIN_FORMAT_BGR24 3  /* bytes B, G, R */

/* 1 when the file at path begins with the letters "GIF", else 0 (also when it cannot be read). */
VORLIN_API int32_t IsGif(const char* path);
/* Closes the open view, then plays the GIF file at path into surface, scaled to the rectangle's
 * width and height. True when playback was started. The path is not kept. */
VORLIN_API bool OpenVorlin(VorlinSurface* dc, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, const char* path);
/* Stops playback; when it returns, nothing more is drawn. Nothing happens when no view is open.
 * The surface keeps what was drawn last. */
VORLIN_API void CloseVorlin(void);

#ifdef __cplusplus
}
#endif

#endif /* VORLIN_H */
