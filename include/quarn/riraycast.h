/*
 * riraycast.h - the ray-tracing core's rays (module 136): the nearest-hit
 * queries with the current-hit accessors, the ray kinds with their depth and
 * weight limits, the ray caster and hit shading, the Phong-lobe sampler, and
 * the ray-traced preview and depth images with the set-up, clean-up,
 * progress and interrupt functions that other ray renderers reuse.
 *
 * Colours are three doubles (red, green, blue); points and directions three
 * doubles. Directions need not be unit length.
 */
#ifndef QUARN_RIRAYCAST_H
#define QUARN_RIRAYCAST_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

/* Ray kinds. */
#define RI_RAYKIND_GENERAL 0
#define RI_RAYKIND_REFLECTED 1
#define RI_RAYKIND_REFRACTED 2
#define RI_RAYKIND_TRANSPARENCY 3
#define RI_RAYKIND_SHADOW 4
#define RI_RAYKIND_EYE 5

/* Progress ids of the image renderers (process 2, "Raytrace Preview"). */
#define RI_PROGRESS_RAYTRACE_BEGIN 0x880203u
#define RI_PROGRESS_RAYTRACE_END 0x880209u

/* The eye-ray record handed to the caster: the eye flag (shade the hit as an
 * eye ray), then the words passed on unchanged to RiEyeRayShade (its eye
 * argument and its four further pointer-sized words). */
typedef struct RtRayEyeRecord {
    RtInt32 eyeFlag;
    RtInt32 eye;
    void *words[4];
} RtRayEyeRecord;

/* A job function of the image dispatch: renders the current view's
 * sub-image. */
typedef RtStatus (*RtRayTraceImageJob)(void);
/* A scan-line writer: (row, row buffer). */
typedef RtStatus (*RtRayTraceScanWriter)(RtInt32 row, void *buffer);
/* The fallback colour of a ray that is not traced: (kind, depth, weight,
 * colour out). */
typedef RtStatus (*RtRayTraceFallback)(RtInt32 kind, RtNat32 depth, RtDouble weight, RtDouble colour[3]);

/* ---- Queries and the current hit ------------------------------------------------ */

/* The polygon nearest along origin + t direction, t0 <= t <= t1, that faces
 * the ray (or is two-sided), never the excluded polygon; null for none. */
RI_API void *RiRayTraceVisibility(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0, RtDouble t1,
                                  void *excludedPolygon);
/* 1.0 when a shadow-casting polygon lies on the segment (from t0 plus the
 * epsilon), else 0.0. */
RI_API RtDouble RiRayTraceOccluderFirst(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0,
                                        RtDouble t1, void *excludedPolygon);
/* The next occluder of the same shadow ray: polygons already reported on it
 * are not reported again. */
RI_API RtDouble RiRayTraceOccluderNext(const RtDouble origin[3], const RtDouble direction[3], RtDouble t0,
                                       RtDouble t1, void *excludedPolygon);
/* The current hit's primitive and polygon (null when none) and hit point. */
RI_API RtStatus RiRayTraceIntersect(RtPrim **primitive, void **polygon, RtDouble point[3]);
RI_API void *RiRayTraceIntersectPolygon(void);
RI_API RtPrim *RiRayTraceIntersectPrimitive(void);
/* The distance of the last hit any query recorded. */
RI_API RtDouble RiRayTraceIntersectDistance(void);

/* ---- Ray kinds, casting and shading ----------------------------------------------- */

/* Shades one ray of a kind over 2 epsilon + 1e-10 to 1e38; non-zero when
 * something was hit. The kind stays current afterwards. */
RI_API RtStatus RiRayTraceShade(RtDouble colour[3], RtInt32 kind, const RtDouble origin[3],
                                const RtDouble direction[3], RtDouble weight);
/* The same over the caller's interval. */
RI_API RtBoolean RiRayTraceShadeSegment(RtDouble colour[3], RtInt32 kind, const RtDouble origin[3],
                                        const RtDouble direction[3], RtDouble t0, RtDouble t1, RtDouble weight);
/* Sets the depth counter of one kind and the current ray weight. */
RI_API RtStatus RiRayTraceSetKindState(RtInt32 kind, RtNat32 depth, RtDouble weight);
/* The admission gate for the current kind: a ray within the depth and
 * weight limits is cast, any other is coloured by the fallback (answer 0). */
RI_API RtBoolean RiRayTraceShadeKind(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                                     RtDouble weight, RtDouble t0, RtDouble t1, const RtRayEyeRecord *eye);
/* Casts one ray and shades what it meets (the background when nothing). */
RI_API RtBoolean RiRayTraceCastRay(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                                   RtDouble t0, RtDouble t1, RtPrim *originPrimitive, void *excludedPolygon,
                                   RtDouble weight, const RtRayEyeRecord *eye);
/* A direction of the Phong lobe of the exponent around the unit axis;
 * answers out. */
RI_API RtDouble *RwRayTracePhongDirection(const RtDouble axis[3], RtDouble exponent, RtDouble out[3]);

/* ---- Images ---------------------------------------------------------------------- */

RI_API RtStatus RiRayTraceDispatch(RtInt32 shadingMode, RtRayTraceImageJob job);
RI_API RtStatus RiRayTracePreviewImage(void);
RI_API RtStatus RiRayTraceDepthImage(void);
RI_API RtStatus RiRayTraceImageBegin(RtInt32 mode);
RI_API RtStatus RiRayTraceImageEnd(void);
RI_API RtStatus RiRayTraceProgress(RtNat32 module, RtNat32 process, RtDouble percent);
/* 0, or 0x40 (also ORed into the kernel status word) when the current
 * driver's interrupt check answers. */
RI_API RtStatus RiRayTraceCheckInterrupt(void);
RI_API void *RiRayTraceGetPixelBuffer(void);
RI_API RtRayTraceScanWriter RiRayTraceGetScanLineWriter(void);

/* ---- Sampling seeds ---- */

/* The seed of the random numbers of one image sample, from the sample's
 * coordinates (a pixel's column and row, or a sample's camera vector), so
 * that the sample draws the same numbers whichever thread renders it and in
 * whatever order. */
RI_API RtNat32 RiRayTraceSampleSeed(RtDouble a, RtDouble b, RtDouble c);

RI_EXTERN_C_END

#endif
