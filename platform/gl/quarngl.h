/* The GL layer: the pixel-format, context and memory-bitmap services the
 * OpenGL device needs, over Mesa through EGL on the surfaceless platform.
 *
 * Every context draws into an EGL pbuffer. A memory DC with a DIB section
 * selected is filled from it with glReadPixels (pack alignment 4, the DIB's
 * own layout, bottom-up) whenever the DIB is read: at release, at a blit out
 * of the DC and at swap. A window context is drawn off screen and copied into
 * the window layer's surface of the window at swap (single-buffered: at
 * release).
 *
 * Mesa shares objects only between contexts made together, so the backend
 * context is made at the first make-current, sharing with the root of the
 * share list recorded by WgShareLists. Backend contexts of a share group are
 * pooled when their context is deleted and handed, with GL's default state,
 * to the next context of the same format and group.
 *
 * Pixel formats come from a list (WgTestSetPixelFormats replaces it); each
 * format draws exactly the colour, depth and stencil bits it reports. */
#ifndef QUARN_PLATFORM_GL_QUARNGL_H
#define QUARN_PLATFORM_GL_QUARNGL_H

#include <stdint.h>

#include "quarnwin.h"

#if defined(__GNUC__)
#define WG_API __attribute__((visibility("default")))
#else
#define WG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WgDcTag *WgDc;           /* a window DC or a memory DC of this layer */
typedef struct WgBitmapTag *WgBitmap;   /* a DIB section */
typedef struct WgContextTag *WgContext; /* a GL rendering context */
typedef void (*WgProc)(void);

/* The classic pixel format descriptor (40 bytes). */
typedef struct WgPixelFormat {
    uint16_t size, version;
    uint32_t flags;
    uint8_t pixelType, colorBits;
    uint8_t redBits, redShift, greenBits, greenShift, blueBits, blueShift, alphaBits, alphaShift;
    uint8_t accumBits, accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
    uint8_t depthBits, stencilBits, auxBuffers, layerType, reserved;
    uint32_t layerMask, visibleMask, damageMask;
} WgPixelFormat;

enum {
    WG_PFD_DOUBLEBUFFER = 0x1, WG_PFD_STEREO = 0x2, WG_PFD_DRAW_TO_WINDOW = 0x4,
    WG_PFD_DRAW_TO_BITMAP = 0x8, WG_PFD_SUPPORT_GDI = 0x10, WG_PFD_SUPPORT_OPENGL = 0x20,
    WG_PFD_GENERIC_FORMAT = 0x40, WG_PFD_NEED_PALETTE = 0x80, WG_PFD_NEED_SYSTEM_PALETTE = 0x100,
    WG_PFD_SWAP_EXCHANGE = 0x200, WG_PFD_SWAP_COPY = 0x400, WG_PFD_GENERIC_ACCELERATED = 0x1000,
    WG_PFD_TYPE_RGBA = 0, WG_PFD_TYPE_COLORINDEX = 1
};

/* ----------------------------------------------------------- pixel formats */

/* Describes format `index` (1-based) into *out when out is not null;
 * answers the number of formats, 0 for an index outside the list. */
WG_API int WgDescribePixelFormat(WgDc dc, int index, uint32_t size, WgPixelFormat *out);
/* Sets the DC's format once (a window keeps its format for every later DC):
 * non-zero on success, 0 when the DC already has another format or the
 * index is outside the list or the format cannot draw to the DC. */
WG_API int WgSetPixelFormat(WgDc dc, int index, const WgPixelFormat *descriptor);
WG_API int WgGetPixelFormat(WgDc dc);   /* 0 when none is set */

/* ---------------------------------------------------------- DCs and DIBs */

WG_API WgDc WgGetDC(WnWindow window);        /* the window's DC; null for a dead window */
WG_API int WgReleaseDC(WnWindow window, WgDc dc);
WG_API WgDc WgCreateMemoryDC(void);          /* compatible with the screen */
WG_API int WgDeleteDC(WgDc dc);
/* A DIB section of 8, 16, 24 or 32 bits (16 bits: BI_BITFIELDS with the
 * masks after the header, or BI_RGB meaning 5-5-5); rows 4-byte aligned,
 * bottom-up for a positive height. For 8 bits the colour table is the
 * info's 256 RGB quads (WN_DIB_RGB_COLORS) or zero (WN_DIB_PAL_COLORS). */
WG_API WgBitmap WgCreateDIBSection(const WnBitmapInfo *info, uint32_t usage, void **bits);
WG_API int WgDeleteBitmap(WgBitmap bitmap);
/* Selects the bitmap into a memory DC; answers the previous one (none:
 * the DC's stock 1 x 1 bitmap, never null on success). */
WG_API WgBitmap WgSelectBitmap(WgDc dc, WgBitmap bitmap);
WG_API uint32_t WgSetDIBColorTable(WgDc dc, uint32_t start, uint32_t count, const WnRgbQuad *colours);
/* Brings the DIB's bits up to date with what GL drew into it. */
WG_API int WgGdiFlush(WgDc dc);
/* Copies a rectangle of a memory DC's DIB (top-left origin) to a window
 * layer DC; the DIB is brought up to date first. */
WG_API int WgBitBlt(WnDc dst, int32_t x, int32_t y, int32_t width, int32_t height, WgDc src, int32_t xSrc, int32_t ySrc);
/* Palette use on a DC of this layer: recorded; answers the previous one. */
WG_API WnPalette WgSelectPalette(WgDc dc, WnPalette palette, int background);
WG_API uint32_t WgRealizePalette(WgDc dc);
/* The screen's 16-bit layout: non-zero for 5-6-5, 0 for 5-5-5. */
WG_API int WgScreen565(void);

/* -------------------------------------------------------------- contexts */

WG_API WgContext WgCreateContext(WgDc dc);   /* null: no format on the DC */
WG_API int WgDeleteContext(WgContext context);
/* dc and context both null releases the calling thread's context. */
WG_API int WgMakeCurrent(WgDc dc, WgContext context);
WG_API WgContext WgGetCurrentContext(void);
WG_API WgDc WgGetCurrentDC(void);
/* Records that `second` shares `first`'s lists; fails once `second` has
 * drawn (its backend exists) or when their formats differ. */
WG_API int WgShareLists(WgContext first, WgContext second);
WG_API int WgSwapBuffers(WgDc dc);
/* Null unless a context is current and the name is a core entry point or
 * its extension is in GL_EXTENSIONS. */
WG_API WgProc WgGetProcAddress(const char *name);

/* --------------------------------------------------------- the Cg runtime */

/* The Cg runtime is not available on this platform: every load answers
 * null and every lookup null. */
WG_API void *WgLoadLibrary(const char *name);
WG_API WgProc WgGetLibraryProc(void *module, const char *name);
WG_API int WgFreeLibrary(void *module);

/* -------------------------------------------- the floating-point control */

/* The thread's floating-point control word: the set of trapped
 * exceptions (FE_* bits). */
WG_API uint32_t WgFpControlGet(void);
WG_API void WgFpControlSet(uint32_t word);
/* Masks the invalid-operation exception, leaving the other masks. */
WG_API void WgFpMaskInvalid(void);
/* Clears the status flags; non-zero when an invalid operation was raised. */
WG_API int WgFpClearInvalid(void);

/* ------------------------------------------------------------ test hooks */

/* Replaces the pixel-format list (null or count 0: the built-in list). */
WG_API void WgTestSetPixelFormats(const WgPixelFormat *formats, int count);
/* Live contexts, backend contexts made so far, backend contexts pooled. */
WG_API int WgTestLiveContexts(void);
WG_API int WgTestBackendsMade(void);
WG_API int WgTestBackendsPooled(void);
/* Destroys every pooled backend context. */
WG_API void WgTestDrainPool(void);

#ifdef __cplusplus
}
#endif

#endif
