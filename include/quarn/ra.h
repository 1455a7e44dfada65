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

#include <vector>

#include "quarn/rigeom.h"
#include "quarnwin.h"
#include "wcstring.h"

/* The solid modeller's entities, as the host hands them over. */
class ENTITY;
class BODY;

#define RA_API __attribute__((visibility("default")))

/* A host session: the address of the session's host wrapper, valid until
 * the session is destroyed or the library stops. */
typedef void *RaSession;
/* A session view on a host window: the address of its wrapper, valid until
 * the view or its session is destroyed. */
typedef void *RaSessionView;

/* Render modes of RaRender. */
typedef enum VIEW_RENDERER_UPDATE_MODE {
    RA_RENDER_AUTOMATIC = 0,
    RA_RENDER_AUTOMATIC_TOO = 1,
    RA_RENDER_ACTIVE = 2,
    RA_RENDER_STANDARD = 3,
    RA_RENDER_REPAINT = 4
} VIEW_RENDERER_UPDATE_MODE;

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

/* ---- Session views, rendering and picking ---- */

/* A view of the named session on the host's window, with its three render
 * styles (standard, automatic, active; automatic is the default update);
 * null without such a session or without a window. */
RA_API RaSessionView RaCreateSessionView(const char *name, WnWindow window);
/* Destroys the named session's view on the window; always 0. */
RA_API unsigned RaDestroySessionView(const char *name, WnWindow window);
/* Renders the current session's view on the window in the mode (progress
 * goes to that window from now on); always 0. */
RA_API unsigned RaRender(WnWindow window, int mode);
/* Interrupts the running render and waits until it has stopped. */
RA_API void RaStopRendering(void);
/* Gives the view on the window the host's model and projection matrices
 * (16 doubles each, OpenGL's order); 2 before the library runs or for a
 * missing matrix, else 0. */
RA_API unsigned RaSetView(WnWindow window, const double *model, const double *projection);
/* Selects at (x, y) of the window's view, or clears the selection when
 * clear is non-zero; always 0. */
RA_API unsigned RaPick(WnWindow window, int x, int y, int clear);

/* ---- Geometry from the solid modeller ---- */

/* Facets the entity into one mesh of the session with the named material
 * (or the base-colour material of colour 0x00BBGGRR and transparency in
 * percent); see the reference for the handle, clear and add flags. */
RA_API unsigned RaAddACISFacets(WcString session, RtPrim *&prim, ENTITY *entity, WcString materialName,
                                unsigned long colour, double transparency, bool clearViews, bool addToViews);
/* Makes the session's views list its shown geometry; 2 for an unknown
 * session. */
RA_API unsigned RaUpdateSessionGeometry(WcString session);
/* The body's faces as surface primitives added to the named session's
 * geometry, or (clear non-zero) that geometry emptied; always 0. */
RA_API unsigned RaAddACISGeometry(BODY *body, const char *session, int unused, int clear);

/* ---- Instances, transforms and materials ---- */

RA_API unsigned RaAddInstance(WcString session, RtPrim *&prim, const std::vector<RtPrim *> &prims);
RA_API unsigned RaAddInstanceComponent(WcString session, RtPrim *instance, RtPrim *prim);
RA_API unsigned RaDeleteInstanceComponent(WcString session, RtPrim *instance, RtPrim *prim);
/* The primitive's transform becomes Rx(ax) Ry(ay) Rz(az) T(tx, ty, tz)
 * (degrees, row vectors). */
RA_API unsigned RaSetTransform(WcString session, RtPrim *prim, double ax, double ay, double az, double tx,
                               double ty, double tz);
RA_API unsigned RaSetBaseColourShader(WcString session, RtPrim *prim, unsigned long colour, double transparency);
RA_API unsigned RaSetColour(WcString session, RtPrim *prim, unsigned long colour);
RA_API unsigned RaSetTransparency(WcString session, RtPrim *prim, double transparency);
/* The name of the primitive's material entity ("" when none). A class
 * returned through C linkage: the host is C++ and reads it as one. */
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
RA_API WcString RaGetMaterialName(WcString session, RtPrim *prim);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// ---- image export ----

/* Opens the modal window "Marvane: Export Image to File" (the render-to-file
 * panel and "Close") for the current session's view on the window, serves
 * every message of the thread meanwhile, and returns when the user has
 * closed it, when its window goes otherwise (the host window destroyed, the
 * library stopped) or when a WM_QUIT arrives (posted again for the host's
 * loop). Nothing without such a view; a call made while an export window
 * is open returns at once. */
RA_API void RaExportToFile(WnWindow window);
/* Ask for a file in a save dialog (which makes the chosen folder current)
 * and render a copy of the current session's view on the window into it,
 * at the view's size (that of the window at the last RaRender), as JPEG,
 * BMP, Targa or TIFF; the file is complete when the call returns. Nothing
 * without such a view or when the dialog is cancelled. */
RA_API void RaFileExportviewasimagetofileJpegjpg(WnWindow window);
RA_API void RaFileExportviewasimagetofileMsbitmapbmp(WnWindow window);
RA_API void RaFileExportviewasimagetofileTargatga(WnWindow window);
RA_API void RaFileExportviewasimagetofileTifftif(WnWindow window);

// ---- rendering manager ----
/* The Rendering Manager: one floating frame on the host's window showing
 * one page. Each function cancels the running render, opens the frame when
 * it is not open (at the position and size it had last in this process;
 * 0, 0, 450 x 350 the first time) or raises it, and shows its page:
 * archives, basic editors, materials, light studios, sceneries or
 * backgrounds. The page shown already stays as it is. 0, 2 for a null
 * window (nothing opens), else the framework's status of the frame's
 * creation. */
RA_API unsigned RaArchives(WnWindow window);
RA_API unsigned RaBasicEditors(WnWindow window);
RA_API unsigned RaMaterialManager(WnWindow window);
RA_API unsigned RaLightStudioManager(WnWindow window);
RA_API unsigned RaSceneryManager(WnWindow window);
RA_API unsigned RaBackgroundManager(WnWindow window);

} /* extern "C" */

#endif
