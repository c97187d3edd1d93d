/* vorlin-play's Xlib error handler, for the window SDL opens on an X server. */
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <stddef.h>

void IgnoreLateWakeUpErrors(void);

static XErrorHandler g_nextHandler;

/* SDL wakes the thread that waits for events by sending an X event to the window from the thread
   that pushes one (here the library's, after a frame), on a connection of its own. One sent just
   before the player closes can reach the X server after the window is gone: the server answers
   BadWindow, which reaches the player as SDL_Quit closes that connection, and Xlib's default
   handler would end the player there with exit code 1. That error is harmless; every other goes
   on to the handler before this one (Xlib's). */
static int OnXError(Display* display, XErrorEvent* error) {
    if (error->request_code == X_SendEvent && error->error_code == BadWindow) {
        return 0;
    }
    return g_nextHandler != NULL ? g_nextHandler(display, error) : 0;
}

/* Before SDL_Init, whose handler passes errors on to the one it found. */
void IgnoreLateWakeUpErrors(void) {
    g_nextHandler = XSetErrorHandler(OnXError);
}
