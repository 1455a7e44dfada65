/*
 * riglutil.h - GL utilities (module 142, "riglutil"): small drawing aids
 * for whoever draws into the current GL context: a tiled translucent image
 * overlay, a light-placement marker, an axes indicator in the corner of the
 * viewport, and the read-back of the viewport into a kernel image. Nothing
 * here makes a context current.
 */
#ifndef QUARN_RIGLUTIL_H
#define QUARN_RIGLUTIL_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"

RI_EXTERN_C_BEGIN

#define RI_CALLBACK_GL_OVERLAY_CREATE 0x8E0001u
#define RI_CALLBACK_GL_OVERLAY_DESTROY 0x8E0002u
#define RI_CALLBACK_GL_OVERLAY_DRAW 0x8E0003u
#define RI_CALLBACK_GL_LIGHT_MARKER_CREATE 0x8E0004u
#define RI_CALLBACK_GL_LIGHT_MARKER_DESTROY 0x8E0005u
#define RI_CALLBACK_GL_LIGHT_MARKER_DRAW 0x8E0006u
#define RI_CALLBACK_GL_AXES_CREATE 0x8E0007u
#define RI_CALLBACK_GL_AXES_DESTROY 0x8E0008u
#define RI_CALLBACK_GL_AXES_DRAW 0x8E0009u
#define RI_CALLBACK_GL_READ_BACK_CREATE 0x8E000Au
#define RI_CALLBACK_GL_READ_BACK_DESTROY 0x8E000Bu
#define RI_CALLBACK_GL_READ_BACK 0x8E000Cu

/* Tiles of RGBA pixels, bottom row first. */
typedef struct RtGLOverlay {
    RtNat8 *pixels;
    RtInt32 width, height;
    RtInt32 x, y;         /* first tile, from the viewport's lower left corner */
    RtInt32 columns, rows;
} RtGLOverlay;

typedef struct RtGLLightMarker {
    RtDouble position[3];
    RtInt32 positionValid;
    RtDouble target[3];
    RtInt32 targetValid;
    RtDouble coneAngle;   /* degrees */
    RtInt32 showSpheres;
} RtGLLightMarker;

typedef struct RtGLAxes {
    RtNat32 axesList, arrowList;   /* GL display lists, 0 until the first draw */
    void *disk, *cone, *cylinder, *sphere;   /* GLU quadrics */
} RtGLAxes;

typedef struct RtGLReadBack {
    RtImage *image;
} RtGLReadBack;

RI_API RtStatus RiEntryGLUtilities(RtNat32 query, RtData *answer);

RI_API RtGLOverlay *RiGLOverlayCreate(RtImage *image, RtInt32 x, RtInt32 y, RtInt32 columns, RtInt32 rows,
                                      RtDouble alpha);
RI_API RtStatus RiGLOverlayDestroy(RtGLOverlay *overlay);
RI_API RtStatus RiGLOverlayDraw(RtGLOverlay *overlay);
RI_API RtGLLightMarker *RiGLLightMarkerCreate(void);
RI_API RtStatus RiGLLightMarkerDestroy(RtGLLightMarker *marker);
RI_API RtStatus RiGLLightMarkerDraw(RtGLLightMarker *marker);
RI_API RtGLAxes *RiGLAxesCreate(void);
RI_API RtStatus RiGLAxesDestroy(RtGLAxes *axes);
RI_API RtStatus RiGLAxesDraw(RtGLAxes *axes);
RI_API RtGLReadBack *RiGLReadBackCreate(void);
RI_API RtStatus RiGLReadBackDestroy(RtGLReadBack *holder);
RI_API RtStatus RiGLReadBack(RtGLReadBack *holder);

RI_EXTERN_C_END

#endif
