/*
 * fpint.h - the texture-space and pixel-plane footprint methods of
 * anti-aliasing contexts and the shadow footprint method.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 *
 * The three methods share one record, RtAAAnalyticData (quarn/riaa.h):
 *   aaanalytic.cpp  texture-space methods 5 and 1: configure, copy and
 *                   destroy, the screen-sample and ray event handlers, the
 *                   hit stack, the s,t axes and their decomposition
 *   aapixel.cpp     pixel-plane methods 2 and 1: corner rays, ray bending,
 *                   the footprint polygon of four shade contexts
 *   aashadow.cpp    the light-evaluation (shadow) method
 */
#ifndef QUARN_SH_FPINT_H
#define QUARN_SH_FPINT_H

#include "quarn/riaa.h"

struct ShFootprints {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shFootprintsStart(RtShadingState *s);
RtStatus shFootprintsUpdate(RtShadingState *s);
RtStatus shFootprintsTerminate(RtShadingState *s);
RtStatus shFootprintsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shFootprintsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shFootprintsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shFootprintsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shFootprintsFunctions[];
extern const vmstub::Binding shFootprintsNames[];

/* ---- Shared between the three methods ------------------------------------- */

/* Statuses: no footprint can be given; a degenerate value. */
#define FP_NO_FOOTPRINT 0x20000102u
#define FP_DEGENERATE 0x2000000Au
/* Diagnostics: a ray bounce beyond the hit stack's capacity; a footprint
 * plane met edge-on by a ray. */
#define FP_DIAG_HIT_STACK_FULL 1110
#define FP_DIAG_EDGE_ON 1111
/* A pixel-plane method asked of a context without an analytic record. */
#define FP_DIAG_NO_RECORD 1112

/* The context's analytic record, or null when it carries another kind. */
RtAAAnalyticData *fpData(RtAAContext *context);
/* The record's anti-aliasing state: its own pointer, else the thread's. */
RtAAState *fpState(RtAAAnalyticData *d);
/* The dominant axis of a vector (ties go to z, then x). */
RtInt32 fpDominantAxis(const RtDouble v[3]);
/* Where the ray origin + t direction meets the plane n.X = c; false (with a
 * diagnostic) when the ray runs parallel to the plane. */
bool fpPlaneHit(const RtDouble n[3], RtDouble c, const RtDouble origin[3], const RtDouble direction[3],
                RtDouble out[3]);

/* The centre and corner rays of the current sample through the view, bent
 * through every record of the hit stack. */
RtStatus fpSampleRays(RtAAAnalyticData *d, const RtShadingGlobals *g, RtDouble origins[3][3],
                      RtDouble directions[3][3]);
/* The four corners (XA, XB, 2 X0 - XA, 2 X0 - XB) of the sample rays on the
 * tangent plane of the point (N, Pw of the globals), and X0. */
RtStatus fpCorners(RtAAAnalyticData *d, const RtShadingGlobals *g, RtDouble corners[4][3], RtDouble centre[3]);

/* The ring of four shade contexts (created when missing) and its release. */
RtStatus fpRingCreate(RtAAAnalyticData *d);
void fpRingDestroy(RtAAAnalyticData *d);
void fpPixelRingDestroy(RtAAAnalyticData *d);
void fpBuffersFree(RtAAAnalyticData *d);
/* Sizes the four vertex buffers for the primitive; false when that fails
 * (the buffers are freed and the cache cleared). */
bool fpBuffersSize(RtAAAnalyticData *d, RtPrim *prim);
/* Writes the corners (two or four) into the buffers, the corner normals
 * interpolated across the polygon's edges that bracket the point, and sets
 * the ring from the buffers; the ring's first context. */
RtShadeContext *fpRingFill(RtAAAnalyticData *d, const RtShadingGlobals *g, const RtDouble corners[4][3],
                           const RtDouble centre[3], const RtDouble at[3]);
/* The ring whose first context is the one given (the footprint ring or the
 * pixel-coverage ring), or null. */
struct RtGenericReference *fpRingOf(RtAAAnalyticData *d, RtShadeContext *first);
/* The displaced normal and Pw of each member of the context's footprint
 * polygon (at most two in two-point mode), in the record's arrays;
 * FP_NO_FOOTPRINT without a polygon. */
RtStatus fpRingPwN(RtAAContext *c, RtAAAnalyticData *d, RtInt32 *count, RtDouble **points, RtDouble **normals);

/* Per-image set-up and restoration of the pixel-plane query slots. */
RtStatus fpPPImageBegin(RtShadingState *s, RtAAContext *context, RtInt32 kind);
void fpPPImageEnd(RtAAContext *context, RtInt32 kind);
/* The query slots other methods install. */
struct RtGenericReference *fpNoPolygon(RtAAContext *context, RtInt32 mode);
RtStatus fpNotAvailable(RtAAContext *context, RtInt32 *count, RtDouble **points);

/* The pixel-coverage polygon of the current sample (the renderer's). */
extern "C" void *RiPixelPolygonGet(void);
extern "C" RtPrim *RiPixelPrimitiveGet(void);

#endif
