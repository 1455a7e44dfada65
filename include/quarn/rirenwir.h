/*
 * rirenwir.h - the wireframe renderer (kernel module 10, "rirenwir").
 *
 * Execute RI_EXECUTE_WIREFRAME draws the edges and outlines of every
 * primitive of the scene's primitive list, projected with the current view,
 * through the current driver's line operations: ImageType 1, ImageBegin with
 * the view's image window, the lines, ImageEnd. There is no hidden-line
 * removal and no depth test. The answer is 0, 64 when the driver's
 * interrupt check stopped the render, or a failure status (a failing view
 * evaluation answers its status before anything reaches the driver).
 */
#ifndef QUARN_RIRENWIR_H
#define QUARN_RIRENWIR_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_WIREFRAME 10u

/* The one execute id: draw the scene as lines. */
#define RI_EXECUTE_WIREFRAME 0xA0001u

/* Controls (other ids answer 0x20000012). */
/* RtBoolean, FALSE: draw a primitive's bounding box instead of its geometry
 * once the expansion limit is reached (the scene's box when the limit is 0). */
#define RI_CONTROL_WIREFRAME_BOXES 0xA0001u
/* RtInt32, -1: expansion limit; 0 draws no primitive, N > 0 lets primitives
 * be expanded N-1 levels deep, a negative value sets no limit. */
#define RI_CONTROL_WIREFRAME_EXPAND_LIMIT 0xA0002u
/* RtBoolean, FALSE: also draw the edges flagged 0x20 (otherwise left out). */
#define RI_CONTROL_WIREFRAME_ALL_EDGES 0xA0003u

RI_API RtStatus RiEntryWireframe(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
