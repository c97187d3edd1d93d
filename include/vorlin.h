/* Vorlin: plays an animated GIF file into an area that the host owns, on Linux
 * (libvorlin.so) and on 32-bit Windows (Vorlin.dll).
 *
 * Call order: IsGif(path) to probe a file, OpenVorlin(dc, left, top, right, bottom, path) to
 * decode it, scale its frames to right - left by bottom - top pixels and start playing them,
 * looping, on a thread of the library's own, and CloseVorlin() to stop. One view is open per
 * process; OpenVorlin closes the previous one first. Call OpenVorlin and CloseVorlin from one
 * thread, or serialise the calls; IsGif may be called at any time. OpenVorlin reads the file and
 * composes the first two frames on the caller's thread and returns; the other frames are
 * composed on a thread of the library's own while the first ones show.
 *
 * Frames are drawn from the device context's top-left pixel (its origin) on, whatever the
 * rectangle's left and top are. OpenVorlin returns false, with the previous view closed and
 * nothing drawn, for a file that is not a GIF, a GIF with fewer than two frames, a rectangle of
 * negative width or height, and a file whose frames cannot be kept in any way within the
 * library's memory budget (frames too large to keep scaled are kept at the file's own size, or
 * composed again on every loop); also when the memory for the first two frames, or a thread the
 * view needs, cannot be had. Memory that runs out once the view plays ends its composing: the
 * frames made so far play (a streamed view stops at the frame it shows).
 *
 * Linux: the device context is a VorlinSurface, memory of the host's own. OpenVorlin reads its
 * fields once and keeps them while the view is open (until CloseVorlin, the next OpenVorlin, or
 * the library is unloaded); the host keeps the pixel memory valid for that long. Every change of
 * pixels happens on the playback thread between begin_draw(user) and end_draw(user, left, top,
 * right, bottom), either of which may be NULL; end_draw gets the rectangle that changed,
 * left <= x < right and top <= y < bottom, clipped to the surface (all four 0 when nothing
 * changed). The callbacks must not call the library. OpenVorlin also returns false for a NULL
 * surface, an unknown format, a negative width or height, a negative stride or one below width
 * times the bytes of a pixel, and NULL pixels with a non-empty area.
 *
 * Windows: the device context is an HDC of the host's (a window's GetDC, or a memory DC with a
 * bitmap selected), and the functions are __stdcall exports of Vorlin.dll by undecorated name.
 * The playback thread draws into the DC with GDI at any moment from OpenVorlin until the view is
 * closed (CloseVorlin, the next OpenVorlin, or FreeLibrary); the host keeps the DC valid, and
 * does not release it, select other objects into it or draw into it from another thread, for
 * that long. The library never releases the DC, and sends the host's windows no messages: a UI
 * thread may call CloseVorlin while it does not pump messages. When CloseVorlin returns, the
 * playback thread and the composing thread have ended. Repainting the window (WM_PAINT) is the host's business: the library
 * only draws new frames. Do not call the library from DllMain, or while the loader lock is held:
 * closing a view waits for the playback thread to end. */
#ifndef VORLIN_H
#define VORLIN_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#include <windows.h>
/* Vorlin.dll exports the functions itself (through its .def file); a host imports them. */
#if defined(VORLIN_BUILDING_LIBRARY)
#define VORLIN_API
#else
#define VORLIN_API __declspec(dllimport)
#endif
#define VORLIN_CALL __stdcall
#define VORLIN_DC HDC
#else
#if defined(VORLIN_BUILDING_LIBRARY)
#define VORLIN_API __attribute__((visibility("default")))
#else
#define VORLIN_API
#endif
#define VORLIN_CALL
#define VORLIN_DC VorlinSurface*
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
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
#endif

/* 1 when the file at path begins with the letters "GIF", else 0 (also when it cannot be read). */
VORLIN_API int32_t VORLIN_CALL IsGif(const char* path);
/* Closes the open view, then plays the GIF file at path into dc, scaled to the rectangle's width
 * and height. True when playback was started; on Windows the result is one byte (AL). The path,
 * 8-bit characters (on Windows in the ANSI code page), is not kept. */
VORLIN_API bool VORLIN_CALL OpenVorlin(VORLIN_DC dc, int32_t left, int32_t top, int32_t right,
                                       int32_t bottom, const char* path);
/* Stops playback; when it returns, nothing more is drawn. Nothing happens when no view is open.
 * The surface keeps what was drawn last. */
VORLIN_API void VORLIN_CALL CloseVorlin(void);

#ifdef __cplusplus
}
#endif

#endif /* VORLIN_H */
