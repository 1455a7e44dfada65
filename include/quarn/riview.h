/*
 * riview.h - views and cameras (kernel module 9, "riview").
 *
 * A view maps world space to the kernel's homogeneous screen space and back:
 * x from 0 (left) to 1 (right), y from 0 (top) to 1 (bottom), depth from 0 at
 * the near distance to 1 at the far distance. Matrices are row-vector
 * matrices (p' = p M). Angles given to and returned by these functions are
 * degrees; records keep radians. A null view stands for the current view.
 *
 * Every function answers an RtStatus unless said otherwise: 0 on success,
 * 18 or 0x20000012 for refused arguments (with the diagnostics listed at each
 * function), 0x20000006 when memory runs out.
 */
#ifndef QUARN_RIVIEW_H
#define QUARN_RIVIEW_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtViewData *RtView;
typedef struct RtViewEvaluation RtViewEvaluation;

/* View types, told by the name of the interface prototype. */
typedef RtNat32 RtViewType;
#define RI_VIEW_UNKNOWN 0u
#define RI_VIEW_PINHOLE 1u
#define RI_VIEW_MATRIX 2u
#define RI_VIEW_OPENGL 3u
#define RI_VIEW_GENERAL 4u

/* Projections. */
#define RI_VIEW_PARALLEL 1u
#define RI_VIEW_PERSPECTIVE 2u

/* ---- Views, the current view and the view stack ------------------------------ */
RI_API RtView RiViewCreate(void);            /* null when memory runs out */
RI_API RtView RiViewCopy(RtView view);       /* a new view; the caller destroys it */
RI_API RtStatus RiViewDestroy(RtView view);  /* refused (209) for the default or a stacked view */
RI_API RtStatus RiViewSet(RtView view);      /* makes the view current (210 when refused) */
RI_API RtView RiViewGet(void);
RI_API RtView RiViewPush(void);              /* pushes the current view; a copy becomes current */
RI_API RtStatus RiViewPop(void);             /* destroys the current view; the stack top is current */
RI_API RtInt32 RiViewSize(void);
RI_API RtStatus RiViewEvaluate(RtView view); /* evaluates when a setter changed the view */

/* ---- View types ----------------------------------------------------------------- */
/* projection 1 parallel, 2 perspective; dimension: the field angle in degrees
 * (perspective, at most 179) or the window size (parallel). */
RI_API RtStatus RiViewSetPinhole(RtView view, const RtPoint from, const RtPoint to, const RtVector up,
                                 RtEnum projection, RtDouble dimension);
RI_API RtStatus RiViewGetPinhole(RtView view, RtPoint from, RtPoint to, RtVector up, RtEnum *projection,
                                 RtDouble *dimension);
/* vpn null: to - from; vpr null: vpn x up. */
RI_API RtStatus RiViewSetGeneral(RtView view, const RtPoint from, const RtPoint to, const RtVector up,
                                 RtEnum projection, RtDouble screenSize, const RtVector vpn, const RtVector vpr);
RI_API RtStatus RiViewGetGeneral(RtView view, RtPoint from, RtPoint to, RtVector up, RtEnum *projection,
                                 RtDouble *screenSize, RtVector vpn, RtVector vpr);
RI_API RtStatus RiViewSetMatrices(RtView view, const RtMatrix worldToScreen, const RtMatrix screenToWorld);
RI_API RtStatus RiViewGetMatrices(RtView view, RtMatrix worldToScreen, RtMatrix screenToWorld);
RI_API RtStatus RiViewSetOpenGLMatrices(RtView view, const RtMatrix model, const RtMatrix projection);
RI_API RtStatus RiViewGetOpenGLMatrices(RtView view, RtMatrix model, RtMatrix projection);
RI_API RtStatus RiViewSetOpenGLViewingVolume(RtView view, RtEnum projection, RtDouble left, RtDouble right,
                                             RtDouble bottom, RtDouble top, RtDouble nearDistance,
                                             RtDouble farDistance);
RI_API RtStatus RiViewGetOpenGLViewingVolume(RtView view, RtEnum *projection, RtDouble *left, RtDouble *right,
                                             RtDouble *bottom, RtDouble *top, RtDouble *nearDistance,
                                             RtDouble *farDistance);
RI_API RtStatus RiViewGetType(RtView view, RtViewType *type, void **holder);
/* The view's interface shader (owned by the view), or null. */
RI_API void *RiViewGetInterface(RtView view);
RI_API RtStatus RiViewSetInterface(RtView view, void *shader);
/* A new interface of the shader's prototype holding copies of its argument
   values (matrices copied into the new instance's own); null on failure. */
RI_API void *RiViewInterfaceDuplicate(void *shader);
RI_API RtStatus RiViewAttachInterface(RtView view, RtViewType type, void *holder);
/* Sets one evaluated value while the view's interface runs; value addresses
 * the value (doubles; an RtEnum for number 11). */
RI_API RtStatus RiViewEvaluationSet(RtView view, RtNat32 number, const void *value);

/* ---- Camera motions (angles in degrees) ------------------------------------------ */
RI_API RtStatus RiViewOrbit(RtView view, RtDouble horizontal, RtDouble vertical);
RI_API RtStatus RiViewPan(RtView view, RtDouble horizontal, RtDouble vertical);
RI_API RtStatus RiViewTrack(RtView view, RtDouble dx, RtDouble dy, RtDouble dz);
RI_API RtStatus RiViewUpTrack(RtView view, RtDouble dx, RtDouble dy, RtDouble dz);
RI_API RtStatus RiViewRoll(RtView view, RtDouble angle);
RI_API RtStatus RiViewZoom(RtView view, RtDouble factor);
RI_API RtStatus RiViewMove(RtView view, RtDouble factor);
RI_API RtStatus RiViewWalk(RtView view, RtDouble distance, RtDouble angle);
/* mode 0: the vector; else bits 0x2 -x, 0x4 +x, 0x8 -y, 0x10 +y, 0x20 -z, 0x40 +z,
 * with 0x1 the candidate nearest the current up. */
RI_API RtStatus RiViewSetViewUp(RtView view, RtInt32 mode, const RtVector vector);
RI_API RtStatus RiViewSetProjection(RtView view, RtEnum projection);
/* Fits the camera to the bounds (null: the scene's). */
RI_API RtStatus RiViewFit(RtView view, const RtBounds bounds);

/* ---- Image window, clipping distances and projections --------------------------- */
RI_API RtStatus RiViewSetResolution(RtView view, RtNat32 width, RtNat32 height, RtDouble pixelAspect);
RI_API RtStatus RiViewGetResolution(RtView view, RtNat32 *width, RtNat32 *height, RtDouble *pixelAspect);
/* Rectangles: x first, x last, y first, y last (inclusive pixels). */
RI_API RtStatus RiViewSetSubImage(RtView view, const RtInt32 rectangle[4]);
RI_API RtStatus RiViewGetSubImage(RtView view, RtInt32 rectangle[4]);
RI_API RtStatus RiViewScaleImage(RtView view, RtInt32 factor);
/* A part of the image shown as the whole (all four values 0: none). Options:
 * 0x1 start from the whole image, 0x2 its pixel size becomes the base size. */
RI_API RtStatus RiViewSetViewport(RtView view, const RtInt32 rectangle[4], RtInt32 options);
RI_API RtStatus RiViewGetViewport(RtView view, RtInt32 rectangle[4]);
RI_API RtStatus RiViewSetClipping(RtView view, RtDouble nearDistance, RtDouble farDistance);
RI_API RtStatus RiViewGetClipping(RtView view, RtDouble *nearDistance, RtDouble *farDistance);
/* Near and far that enclose the bounds (null: the scene's) with a small margin. */
RI_API RtStatus RiViewGetBoundsClipping(RtView view, const RtBounds bounds, RtDouble *nearDistance,
                                        RtDouble *farDistance);
RI_API RtStatus RiViewAutoClipping(RtView view);
RI_API RtStatus RiViewSetShutterInterval(RtView view, RtDouble interval);
RI_API RtDouble RiViewGetShutterInterval(RtView view);
/* Conversions with the current view. */
RI_API RtStatus RiViewProjectWorldToScreen(const RtPoint world, RtHPoint screen);
RI_API RtStatus RiViewProjectScreenToWorld(const RtHPoint screen, RtPoint world);
RI_API RtStatus RiViewProjectScreenToImage(const RtHPoint screen, RtInt32 pixel[2]);
RI_API RtStatus RiViewProjectWorldToImage(const RtPoint world, RtInt32 pixel[2]);
RI_API RtStatus RiViewProjectImageToWorld(const RtInt32 pixel[2], RtPoint point, RtVector direction);
/* 0: the bounds lie wholly outside on one side; 1: partly inside (rect the
 * pixel extent, or the whole pixel window when a corner is nearer than near);
 * 2: wholly inside (rect the extent). */
RI_API RtInt32 RiViewProjectBoundsToImage(const RtBounds bounds, RtInt32 rectangle[4]);
/* 0, 1 or 2: none, some or all of the points inside the clipping volume. */
RI_API RtInt32 RiViewClassifyScreenPoints(RtInt32 count, const RtHPoint *points);

/* ---- Homogeneous clipping and paths ---------------------------------------------- */
typedef struct RtPrim RtPrim;
/* Sets every vertex's "screen" with the current view and keeps the polygons
 * that face the viewer (all of a two-sided primitive) with their outline as
 * clipped outline; non-zero when some polygon is kept. */
RI_API RtInt32 RiPrimitiveProject(RtPrim *prim);
/* Projects, then clips every kept polygon; 1 when some polygon survives. */
RI_API RtInt32 RiPrimitiveProjectAndClip(RtPrim *prim);
/* Clips the polygon (null: every polygon) against the current view's six
 * planes; the clipped outline ("vrefsclip") holds new vertices on the cut
 * edges. 1 when a non-empty clipped outline remains. */
RI_API RtInt32 RiPolygonClip(RtPrim *prim, void *polygon);
/* A new polygon of the primitive holding the polygon's clipped outline cut by
 * the chosen planes (0 x min, 1 x max, 2 y min, 3 y max, 4 near, 5 far) at the
 * given values, or null; released with RiPolygonClipRelease. */
RI_API void *RiPolygonClipCreate(RtPrim *prim, void *polygon, const RtInt32 *planes, const RtFloat *values,
                                 RtInt32 count);
RI_API RtStatus RiPolygonClipRelease(RtPrim *prim, void *clipped, void *source);
RI_API RtStatus RiPathBegin(void);
RI_API RtStatus RiPathPoint4(const RtHPoint point);
RI_API RtStatus RiPathPoint3(const RtPoint point);
RI_API RtStatus RiPathEnd(void);

/* ---- Parameter access and comparison -------------------------------------------- */
/* Numbered values of the view's last evaluation: out->u.ptr addresses them. */
RI_API RtStatus RiViewGetParameter(RtView view, RtNat32 number, RtData *out);
RI_API RtStatus RiViewParamGet(RtNat32 number, RtData *out);
RI_API RtStatus RiViewCompare(RtView a, RtView b, RtNat32 mask, RtNat32 *differences);

/* ---- Matrix construction and decomposition ---------------------------------------- */
/* Builds world to screen and screen to world; answers flags: bit 0 failure,
 * 0x10000 oblique, 0x20000 skewed. vpr may be null. */
RI_API RtNat32 RiViewBuildMatrices(const RtPoint from, const RtVector direction, const RtVector up,
                                   const RtVector vpn, const RtVector vpr, RtDouble window, RtDouble aspect,
                                   RtInt32 perspective, RtDouble nearDistance, RtDouble farDistance,
                                   RtPoint centre, RtDouble *distance, RtVector vprOut, RtVector down,
                                   RtMatrix worldToScreen, RtMatrix screenToWorld);
/* Derives the camera of a view defined by matrices from the evaluation
 * record's screen-to-world matrix (writing the record's up, vpn, vpr, aspect,
 * from, to, view direction, angle, perspective flag, near and far); answers
 * flags as RiViewBuildMatrices. */
RI_API RtNat32 RiViewDecomposeMatrices(RtViewEvaluation *evaluation, RtPoint centre, RtDouble *distance,
                                       RtDouble *window, RtVector down);
/* The current-view area of a view module state (the module's context record):
 * the live data of the current view. */
RI_API RtView RiViewGetCurrentData(void *state);
/* 1, or 0 when the product's w is under 1e-20 (point then zero). */
RI_API RtInt32 RiViewMapPoint(const RtHPoint point, const RtMatrix m, RtPoint out);

RI_API RtStatus RiEntryView(RtNat32 query, RtData *answer);
/* Registers the module's public functions by name with the bytecode machine
   (nothing when it is absent or the names are registered already). */
RI_API RtStatus RiViewVMRegister(void);

RI_EXTERN_C_END

#endif
