// vertexplan.h - vertex interpolation with the plan looked up once: the
// renderers that interpolate the vertices of one primitive over and over
// (a sample at a time) find the plan of its contents first and hand it to
// every interpolation, without the lookup and the checks of each call.
#ifndef QUARN_VERTEXPLAN_H
#define QUARN_VERTEXPLAN_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

struct RtVertexInterpolator;

// The plan RiVertexInterpolate(prim, prim->contents, ...) applies to the
// vertices of prim, or null when it would apply none (no vertex
// properties, the module stopped, no memory). It serves while the
// primitive's contents stay the ones it was found for.
const RtVertexInterpolator *geomVertexPlan(RtPrim *prim);

// RiVertexInterpolate(prim, prim->contents, 2, vertices, weights, target)
// with the plan geomVertexPlan answered for prim: both vertices and the
// target are set. Nothing is written when the plan is null.
RtStatus geomVertexInterpolateTwo(const RtVertexInterpolator *plan, void *const vertices[2], const RtFloat weights[2],
                                  void *target);

// RiVertexInterpolate(prim, prim->contents, n, vertices, weights, target)
// with the plan geomVertexPlan answered for prim, for n > 0 vertices that
// are all set and a target that is set (a ray hit's corners are
// interpolated for every hit: the checks and the plan's lookup of each call
// are left out). Nothing is written when the plan is null.
RtStatus geomVertexInterpolatePlan(const RtVertexInterpolator *plan, RtNat32 n, void *const *vertices,
                                   const RtFloat *weights, void *target);

#endif
