/*
 * raycast.h - the ray-tracing core's query internals: the nearest-hit query
 * on the octree, the test of a leaf's items, the point-in-polygon tests, the
 * two polygon filters, and the image-state helpers that the casting and
 * image files share.
 *
 * Exported (RI_API) so that the test programs can reach them; they are not
 * part of the public interface.
 */
#ifndef QUARN_RAYCAST_H
#define QUARN_RAYCAST_H

#include "quarn/riraycast.h"
#include "riraycor/rayint.h"

RI_EXTERN_C_BEGIN

/* The nearest hit of the query's segment that passes its filter: the hit's
 * handle (also the context's current hit), or 0. */
RI_API OctreeItemHandle RiRayTraceQuery(RayQuery *query);
/* Tests every item of a leaf against the query in order; answers the hits
 * recorded. */
RI_API RtInt32 RiRayTraceLeafTest(RayQuery *query, OctreeLeaf *leaf);
/* Tests a list of item handles like a leaf (the backdrop list). */
RI_API RtInt32 RiRayTraceItemsTest(RayQuery *query, const OctreeItemHandle *items, RtInt32 count);
/* 1 when the point (on the polygon's plane) lies inside the polygon or on an
 * edge, in the projection of the polygon code (low three bits of a handle);
 * 0 outside. The polygon's layout must be bound. */
RI_API RtInt32 RiRayTracePointInPolygon(const RtDouble point[3], void *polygon, RtNat32 code, RayTraceContext *c);

/* Filters: skip a polygon that faces away from the ray unless its primitive
 * is two-sided; skip a polygon whose primitive casts no shadow or (one-sided)
 * faces the ray. */
RI_API RtInt32 RiRayTraceFrontFilter(RayQuery *query, RtPrim *primitive, void *polygon, RtDouble dn);
RI_API RtInt32 RiRayTraceShadowFilter(RayQuery *query, RtPrim *primitive, void *polygon, RtDouble dn);

RI_EXTERN_C_END

#endif
