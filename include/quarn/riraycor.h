/*
 * riraycor.h - the ray-tracing core (kernel module 136, "riraycor"): the
 * per-render octree over the render primitive list, its integer ray walk,
 * and the bracket that every render tracing rays runs inside.
 *
 * The ray queries, the ray kinds with their casting and shading and the
 * ray-traced preview and depth images are declared in riraycast.h.
 */
#ifndef QUARN_RIRAYCOR_H
#define QUARN_RIRAYCOR_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_RAYTRACE_CORE 136u

/* Execute ids: the ray-traced preview and the ray-traced depth image. */
#define RI_EXECUTE_RAYTRACE_PREVIEW 0x880001u
#define RI_EXECUTE_RAYTRACE_DEPTH 0x880064u

/* Controls. */
#define RI_CONTROL_RAYTRACE_OCTREE_DEPTH 0x880001u      /* Nat32, 8: 2^depth cells per axis */
#define RI_CONTROL_RAYTRACE_LEAF_ITEMS 0x880002u        /* Nat32, 8: items a leaf holds before it splits */
#define RI_CONTROL_RAYTRACE_MEMORY_BUDGET 0x880003u     /* Nat32, 0x4000000 bytes */
#define RI_CONTROL_RAYTRACE_ENABLED 0x880004u           /* Boolean, TRUE */
#define RI_CONTROL_RAYTRACE_EDGE_TOLERANCE 0x880005u    /* Double, 1e-20 */
#define RI_CONTROL_RAYTRACE_FIRST_CHECK 0x880006u       /* Nat32, 0: rows before the first interrupt check */
#define RI_CONTROL_RAYTRACE_CHECK_INTERVAL 0x880007u    /* Nat32, 1: rows between interrupt checks */
#define RI_CONTROL_RAYTRACE_STATUS 0x880008u            /* Status, 0: non-zero stops all tracing */
#define RI_CONTROL_RAYTRACE_EPSILON 0x880009u           /* Double, 1e-5 */
#define RI_CONTROL_RAYTRACE_SHADE_SELF_HIT 0x88000Au    /* Float, 0.0001 */
#define RI_CONTROL_RAYTRACE_SELF_HIT_COSINE 0x88000Bu   /* Double, 0.99 */
#define RI_CONTROL_RAYTRACE_FLAG_C 0x88000Cu            /* Boolean, FALSE: stored and answered only */

/* Callbacks (get only). */
#define RI_CALLBACK_RAYTRACE_INITIALISE 0x880001u
#define RI_CALLBACK_RAYTRACE_TERMINATE 0x880002u
#define RI_CALLBACK_RAYTRACE_VISIBILITY 0x880003u
#define RI_CALLBACK_RAYTRACE_SHADE 0x880004u
#define RI_CALLBACK_RAYTRACE_INTERSECT 0x880006u
#define RI_CALLBACK_RAYTRACE_INTERSECT_POLYGON 0x880007u
#define RI_CALLBACK_RAYTRACE_SET_KIND_STATE 0x880009u
#define RI_CALLBACK_RAYTRACE_INTERSECT_DISTANCE 0x880401u
#define RI_CALLBACK_RAYTRACE_PHONG_DIRECTION 0x880402u

/* The handle of a polygon known to the ray tracer: item index * 8 + the
 * polygon code (1 to 3 a triangle, 5 to 7 another polygon; the low two bits
 * name the dominant axis of the normal: 3 x, 2 y, 1 z). 0 means none. */
typedef RtNat32 OctreeItemHandle;

/* The module's query function. */
RI_API RtStatus RiEntryRayTraceCore(RtNat32 query, RtData *answer);

/* Prepares ray tracing for the current render (once until the matching
 * terminate): takes the render primitive list on the main thread and builds
 * the octree's root. Answers the ray-tracing status latch. */
RI_API RtStatus RiRayTraceInitialise(void);
/* Ends ray tracing for the render: frees the octree and, on the main
 * thread, gives back the retained expansions and the render primitive list. */
RI_API RtStatus RiRayTraceTerminate(void);

RI_EXTERN_C_END

#endif
