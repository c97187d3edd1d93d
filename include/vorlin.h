/* Vorlin: plays an animated GIF file into an area that the host owns, on Linux
 * (libvorlin.so) and on 32-bit and 64-bit Windows (Vorlin.dll).
 *
 * Call order: IsGif(path) to probe a file, OpenVorlin(dc, left, top, right, bottom, path) to decode
 * it, scale its frames to right - left by bottom - top pixels and start playing them, looping, on a
 * thread of the library's own, and CloseVorlin() to stop. One view is open per process; OpenVorlin
 * closes the previous one first. OpenVorlin and CloseVorlin may be called from several threads: the
 * library runs the calls one at a time, each to its end; IsGif may be called at any time.
 * OpenVorlin reads the file and composes the first two frames on the caller's thread and returns;
 * the other frames are composed on a thread of the library's own while the first ones show.
 *
 * Frames are drawn from the device context's top-left pixel (its origin) on, whatever the
 * rectangle's left and top are. OpenVorlin returns false, with the previous view closed and nothing
 * drawn, for a file that is not a GIF, a GIF with fewer than two frames, a rectangle of negative
 * width or height, and a file whose frames cannot be kept in any way within the library's memory
 * budget (frames too large to keep scaled are kept at the file's own size, or composed again on
 * every loop); also when the memory for the first two frames, or a thread the view needs, cannot
 * be had. Memory that runs out once the view plays ends its composing: the frames made so far
 * play (a streamed view stops at the frame it shows).
 *
 * Linux: the device context is a VorlinSurface, memory of the host's own. OpenVorlin reads its
 * fields once and keeps them while the view is open (until CloseVorlin, the next OpenVorlin, or the
 * library is unloaded); the host keeps the pixel memory valid for that long. Every change of pixels
 * happens on the playback thread between begin_draw(user) and end_draw(user, left, top, right,
 * bottom), either of which may be NULL; end_draw gets the rectangle that changed, left <= x < right
 * and top <= y < bottom, clipped to the surface (all four 0 when nothing changed). A callback may
 * call CloseVorlin: the view then stops without waiting for the playback thread (the callback's
 * own), nothing is drawn after the drawing operation under way, and the playback thread ends by
 * itself; its memory is released at the next OpenVorlin or CloseVorlin, or at the unload.
 * OpenVorlin from a callback does the same and returns false. OpenVorlin also returns false for a
 * NULL surface, an unknown format, a negative width or height, a negative stride or one below width
 * times the bytes of a pixel, and NULL pixels with a non-empty area.
 *
 * Windows: the device context is an HDC of the host's (a window's GetDC, or a memory DC with a
 * bitmap selected), and the functions are exports of Vorlin.dll by undecorated name: __stdcall in
 * the 32-bit DLL; the 64-bit DLL follows the x64 convention, where __stdcall has no effect. The
 * playback thread draws into the DC with GDI at any moment from OpenVorlin until the view is closed
 * (CloseVorlin, the next OpenVorlin, or FreeLibrary); the host keeps the DC valid, and does not
 * release it, select other objects into it or draw into it from another thread, for that long: the
 * library cannot tell when a DC it draws into has been released or reused. A NULL DC is refused
 * (the open view is closed, OpenVorlin returns false). The library never releases the DC, and sends
 * the host's windows no messages: a UI thread may call CloseVorlin while it does not pump messages.
 * When CloseVorlin returns, the playback thread and the composing thread have ended. Repainting the
 * window (WM_PAINT) is the host's business: the library only draws new frames. Do not call the
 * library from DllMain, or while the loader lock is held: closing a view waits for the playback
 * thread to end. */
#ifndef VORLIN_H
#define VORLIN_H

#include <stddef.h>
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

/* The host's pixel memory: the device context of OpenVorlin on Linux, and a target for the
 * functions below on both platforms. */
typedef struct VorlinSurface {
    void* pixels;  /* top-left pixel of the host's area; row y starts at pixels + y * stride */
    int32_t width; /* drawing is clipped to 0 <= x < width, 0 <= y < height */
    int32_t height;
    int32_t stride; /* bytes from one row to the next */
    int32_t format; /* VORLIN_FORMAT_* */
    void* user;     /* handed back to the two callbacks */
    void(VORLIN_CALL* begin_draw)(void* user);
    void(VORLIN_CALL* end_draw)(void* user, int32_t left, int32_t top, int32_t right,
                                int32_t bottom);
} VorlinSurface;

#define VORLIN_FORMAT_BGRX32 1 /* bytes B, G, R, 0xFF */
#define VORLIN_FORMAT_RGBX32 2 /* bytes R, G, B, 0xFF */
#define VORLIN_FORMAT_BGR24 3  /* bytes B, G, R */
/* Bytes B, G, R, A and R, G, B, A: A is 0xFF where an image has painted the pixel, and all four
 * bytes are 0 where none has since the start or since a disposal to the background cleared it
 * (right for straight and for premultiplied alpha). */
#define VORLIN_FORMAT_BGRA32 4
#define VORLIN_FORMAT_RGBA32 5

/* ---- The host API: results are statuses, every struct starts with its size ---------------
 *
 * Every struct passed in or out starts with struct_size, which the caller sets to sizeof: the
 * library reads and writes only that many bytes, and answers a size below the first published
 * one with VORLIN_ERROR_ARGUMENT. Flags are int32_t 0 or 1. No function keeps a pointer it was
 * given unless it says so. */

/* Statuses, fixed for good. vorlin_status_text gives a short English sentence for each. */
#define VORLIN_OK 0
#define VORLIN_END 1               /* no more frames in this play (vorlin_decoder_next) */
#define VORLIN_ERROR_ARGUMENT 2    /* a NULL, a size or a value out of range, a bad struct_size */
#define VORLIN_ERROR_NOT_FOUND 3   /* no file of that name */
#define VORLIN_ERROR_READ 4        /* a folder, no permission, an I/O error */
#define VORLIN_ERROR_NOT_GIF 5     /* no GIF signature and logical screen */
#define VORLIN_ERROR_NO_FRAME 6    /* a GIF without a frame that decodes */
#define VORLIN_ERROR_BUDGET 7      /* the file or its frames are over the memory budget */
#define VORLIN_ERROR_NO_MEMORY 8   /* out of memory */
#define VORLIN_ERROR_IN_CALLBACK 9 /* called from a callback of the library's */

/* VorlinViewConfig.flags and VorlinDecoderConfig.flags: data is not copied; it stays valid and
 * unchanged until the close has returned (a view closed from a callback: until that callback has
 * returned). Copied bytes count toward the process's file budget, borrowed ones do not. */
#define VORLIN_SOURCE_BORROW 1u

#define VORLIN_LOOP_FOREVER 0
#define VORLIN_LOOP_AS_FILE 1

/* What a GIF file holds, from its block structure (no image data is decoded). */
typedef struct VorlinInfo {
    uint32_t struct_size;
    int32_t width; /* the logical screen */
    int32_t height;
    /* Images whose blocks are complete; fewer may decode. A last image cut off inside its data is
     * not counted, but views and decoders show what of it arrived, as one frame more. */
    int32_t frame_count;
    /* Plays as browsers play it: 1 without a loop extension, 0 for a loop count of 0 (forever),
     * n + 1 for a loop count of n; the last NETSCAPE2.0/ANIMEXTS1.0 loop sub-block counts. */
    int32_t plays;
    int32_t transparent; /* 1 when an alpha format can give alpha 0 */
    int64_t duration_ms; /* one play, each delay as played, a delay of 0 as 100 */
} VorlinInfo;

/* A view: a GIF played into an area of a surface or a device context on the library's threads.
 * The config, the path and the surface struct are read during vorlin_view_open only (the surface
 * struct is copied); the surface's pixel memory must stay valid until the view is closed. */
typedef struct VorlinViewConfig {
    uint32_t struct_size;
    VorlinSurface* surface; /* the target: surface or dc, exactly one */
    void* dc;               /* an HDC on Windows; NULL on Linux */
    int32_t left;           /* the area in the target's coordinates, clipped to the target */
    int32_t top;
    int32_t width; /* both 0: the file's size; one 0: that side keeps the aspect ratio */
    int32_t height;
    const char* path; /* the source: path or data with size, exactly one */
    const void* data;
    size_t size;
    uint32_t flags;       /* VORLIN_SOURCE_BORROW */
    int32_t loop;         /* VORLIN_LOOP_FOREVER or VORLIN_LOOP_AS_FILE */
    int32_t start_paused; /* 1: frame 0 is drawn, then the view waits for vorlin_view_resume */
    void* user;           /* handed back to the two callbacks below */
    /* After a frame has been drawn (also after a seek), with its index in the play. */
    void(VORLIN_CALL* on_frame)(void* user, int32_t index);
    /* Once, with VORLIN_LOOP_AS_FILE, when the last frame of the last play has shown. */
    void(VORLIN_CALL* on_finished)(void* user);
} VorlinViewConfig;

typedef struct VorlinViewState {
    uint32_t struct_size;
    int32_t index;    /* the frame showing */
    int32_t paused;   /* 1 while paused */
    int32_t finished; /* 1 once the view played as the file says and stopped */
    int32_t status;   /* VORLIN_OK while it plays, else why it stopped */
} VorlinViewState;

typedef struct VorlinView VorlinView;

/* A decoder handing the frames to the host when it asks (pull). */
typedef struct VorlinDecoderConfig {
    uint32_t struct_size;
    const char* path; /* the source: path or data with size, exactly one */
    const void* data;
    size_t size;
    uint32_t flags; /* VORLIN_SOURCE_BORROW */
    /* The output size: both 0, the file's own; one 0, that side keeps the file's aspect ratio
     * (truncated as scaling truncates); negative: an argument error. */
    int32_t width;
    int32_t height;
    int32_t format; /* VORLIN_FORMAT_* */
} VorlinDecoderConfig;

/* The picture vorlin_decoder_next wrote: its frame's index in the play, its delay (0 given as
 * 100), and the rectangle that changed since the previous picture, left <= x < right and
 * top <= y < bottom (the whole picture after open or rewind; all 0 when nothing changed). */
typedef struct VorlinFrame {
    uint32_t struct_size;
    int32_t index;
    int32_t delay_ms;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VorlinFrame;

typedef struct VorlinDecoder VorlinDecoder;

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

/* The values of the GIF file at path (UTF-8; on Linux its bytes are used unchanged), read once
 * to its end (so a pipe is used up). VORLIN_ERROR_NOT_FOUND, _READ, _NOT_GIF, _NO_FRAME (no
 * complete image), _BUDGET (larger than the library keeps of a file). */
VORLIN_API int32_t VORLIN_CALL vorlin_probe_file(const char* path, VorlinInfo* info);
/* The same for size bytes at data, read during the call only. */
VORLIN_API int32_t VORLIN_CALL vorlin_probe_memory(const void* data, size_t size, VorlinInfo* info);
/* A short English sentence for a status, also for unknown ones; never NULL, never freed. */
VORLIN_API const char* VORLIN_CALL vorlin_status_text(int32_t status);

/* Views. Any number play at once, from any threads, on a few threads of the library's own that
 * start with the first view and end after the last one closes; a view plays what OpenVorlin
 * plays for the same file and size. Views on one surface must not overlap; views on one HDC are
 * drawn one at a time. A one-frame GIF is drawn once (with VORLIN_LOOP_AS_FILE it then finishes
 * after its delay).
 *
 * Callbacks (a surface's begin_draw/end_draw, on_frame, on_finished): one view's never overlap,
 * different views' may. From inside any of them, vorlin_view_pause, _resume, _seek, _close (of
 * any view) and CloseVorlin never block; vorlin_view_open, _redraw, _set_area, OpenVorlin (false)
 * and the decoder functions return VORLIN_ERROR_IN_CALLBACK. A callback that blocks delays the
 * views that share its thread. No callback of a view runs after vorlin_view_close has returned.
 * A handle must not be used once its close has begun. Unloading the library closes every view
 * and decoder without calling back. */

/* Opens a view on the config's target and source and draws frame 0 at once; *view is NULL on
 * failure. A view's frames fit a budget of its own, which follows its file's size and its own
 * (128 MiB for a file of at most 1 MiB shown at up to 1920 x 1080 pixels, at most 512 MiB), and
 * the open views and decoders share the process's frame and file budgets: a view that does not
 * fit its own or what the others leave is refused with VORLIN_ERROR_BUDGET. */
VORLIN_API int32_t VORLIN_CALL vorlin_view_open(const VorlinViewConfig* config, VorlinView** view);
/* Keeps the frame showing. Doing it twice is the same as once. */
VORLIN_API int32_t VORLIN_CALL vorlin_view_pause(VorlinView* view);
/* Shows the frame showing for its whole delay from now, then goes on. Nothing after the end. */
VORLIN_API int32_t VORLIN_CALL vorlin_view_resume(VorlinView* view);
/* Draws frame index (0 to frame_count - 1, else VORLIN_ERROR_ARGUMENT) as soon as it is
 * composed and reports it by on_frame; returns at once. A paused view stays paused; after the
 * end, a new play starts from that frame. */
VORLIN_API int32_t VORLIN_CALL vorlin_view_seek(VorlinView* view, int32_t index);
/* Draws the current picture whole into the view's own target, on the calling thread (for a
 * surface between begin_draw and end_draw, so the caller must not hold what those lock), without
 * on_frame. NULL: the OpenVorlin view (VORLIN_ERROR_ARGUMENT when none is open). */
VORLIN_API int32_t VORLIN_CALL vorlin_view_redraw(VorlinView* view);
/* Moves the view, or resizes it (then its frames are composed again at the new size from the
 * bytes it keeps, up to the frame showing), and draws it whole there. */
VORLIN_API int32_t VORLIN_CALL vorlin_view_set_area(VorlinView* view, int32_t left, int32_t top,
                                                    int32_t width, int32_t height);
VORLIN_API int32_t VORLIN_CALL vorlin_view_state(VorlinView* view, VorlinViewState* state);
/* Stops the view and releases its memory; from a callback, without waiting. */
VORLIN_API int32_t VORLIN_CALL vorlin_view_close(VorlinView* view);

/* Opens a decoder on the config's source; *decoder is NULL on failure. The decoder's pictures
 * are those a view of the same size shows; its memory is a streamed view's: the file's bytes
 * (unless borrowed), the composite, one frame and the picture, within a budget that follows the
 * file's size and the picture's as a view's does. The open decoders of a process share one frame
 * budget and one budget for copied file bytes: a decoder that does not fit its own or what the
 * others leave is refused with VORLIN_ERROR_BUDGET, and its share returns when it is closed.
 * It starts no thread of its own and calls nothing back. Use a decoder from one thread at a
 * time. */
VORLIN_API int32_t VORLIN_CALL vorlin_decoder_open(const VorlinDecoderConfig* config,
                                                   VorlinDecoder** decoder);
/* The probe's values of the decoder's file. */
VORLIN_API int32_t VORLIN_CALL vorlin_decoder_info(VorlinDecoder* decoder, VorlinInfo* info);
/* Writes every pixel of the next picture into height rows of stride bytes at pixels (stride at
 * least width times the bytes of a pixel) and fills frame. After the last frame of a play:
 * VORLIN_END, until vorlin_decoder_rewind. */
VORLIN_API int32_t VORLIN_CALL vorlin_decoder_next(VorlinDecoder* decoder, void* pixels,
                                                   int32_t stride, VorlinFrame* frame);
/* The next picture is frame 0 again. */
VORLIN_API int32_t VORLIN_CALL vorlin_decoder_rewind(VorlinDecoder* decoder);
/* Releases the decoder and its memory; NULL does nothing. */
VORLIN_API void VORLIN_CALL vorlin_decoder_close(VorlinDecoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* VORLIN_H */
