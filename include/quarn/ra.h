/*
 * ra.h - the host interface: the functions a CAD host calls to start and
 * stop the library and to keep its named sessions and their session files.
 *
 * The functions have C linkage (unmangled names, found with dlsym). Strings
 * of the class framework (WcString) cross as pointers: a WcString by value
 * is the address of the caller's copy, a WcString& the address of the
 * caller's string, which the library assigns to. Every function answers a
 * missing start, an unknown session and null arguments with its status and
 * never crashes. User-interface thread only.
 *
 * Results: 0 for success, 2 for failure, unless a function says otherwise.
 */
#ifndef QUARN_RA_H
#define QUARN_RA_H

#include "quarnwin.h"
#include "wcstring.h"

#define RA_API __attribute__((visibility("default")))

/* A host session: the address of the session's host wrapper, valid until
 * the session is destroyed or the library stops. */
typedef void *RaSession;

/* Progress messages sent to the host's view window (SendMessage). */
enum : unsigned {
    RA_MSG_RENDER_STARTED = WN_WM_USER + 1, /* wParam 0, lParam 0 */
    RA_MSG_RENDER_PROGRESS = WN_WM_USER + 2, /* wParam: percentage, truncated */
    RA_MSG_RENDER_ENDED = WN_WM_USER + 3, /* wParam 0, lParam 0 */
    RA_MSG_STATUS_TEXT = WN_WM_USER + 4 /* lParam: NUL-terminated text, valid during the call */
};

extern "C" {

/* Starts the kernel, the framework, the widget library, the host's
 * application object and its progress handler; 0, or 2 when a step fails
 * (then whatever was started is stopped again) or when the library runs
 * already. */
RA_API unsigned RaInitialiseDLL(void);
/* Stops everything RaInitialiseDLL started, in the reverse order, after the
 * sessions are gone; always 0 (also when nothing runs). */
RA_API unsigned RaTerminateDLL(void);

/* The session of the name (null: ""), made current. An existing session is
 * answered as it is and nameOut is left alone. Otherwise the session is
 * read from the model's session file when that holds one, else made new
 * under the name; nameOut receives the name of the session answered. Null
 * when the library does not run or no session could be made. */
RA_API RaSession RaCreateSession(const char *name, WcString &nameOut, WcString modelPath);
/* Destroys the session of the name with its geometry; 2 when there is no
 * such session or the library does not run. */
RA_API unsigned RaDestroySession(const char *name);
/* Makes the session of the name current, and its view on the window (when
 * it has one) its current session view; 0 also for an unknown name, 2 when
 * the library does not run. */
RA_API unsigned RaSetSessionCurrent(const char *name, WnWindow window);
/* Names the session after the model file (its base name with extension)
 * and writes it to the model's session file; an unknown session or a file
 * that cannot be written saves nothing. */
RA_API void RaSaveSession(WcString name, WcString modelPath);

} /* extern "C" */

#endif
