/*
 * edgeint.h - internal interface of the edge and tag code of the geometry
 * module: edge generation and regeneration for the code that resets
 * "edges" or copies primitives, the declaration of the edge properties, and
 * the derived tags of expansion products.
 */
#ifndef QUARN_EDGEINT_H
#define QUARN_EDGEINT_H

#include "rigeom/geomint.h"

/* Declares the edge properties beyond the base set ("polys", "length",
 * "centre", "edges") and installs the callbacks of primitive "edges" and
 * edge "vrefs". Safe to call repeatedly; the edge and tag entry points call
 * it themselves. 0, or the failure status of a declaration. */
RtStatus geomEdgesStart(GeomState *s);

/* Builds the edges of a polygon, mesh, polyline or polyline-set primitive
 * from its polygons. *ring receives the last edge of the new circular edge
 * ring (null when none). 0; 2 when the primitive has no vertices;
 * 0x20000006 when an edge cannot be had (the edges made so far are in the
 * ring). Other primitive types: no edges, 0. Does not store "edges". */
RtStatus geomEdgesGenerate(RtPrim *prim, void **ring);

/* Relinks the existing edges of a polygon or mesh primitive whose edges
 * carry no polygons yet (after a copy) and stores the result in "edges". */
RtStatus geomEdgesRegenerate(RtPrim *prim);

/* Derived tag of an expansion product: component is the primitive being
 * expanded, copy its product (may be null), map 0 and 1 the two expansion
 * maps (parent tag taken from copy) and 2 the procedural map (parent tag
 * given; forget first drops that parent's entry before the lookup).
 * 0x40000002 when component is null or untagged or the parent tag is 0. */
RtStatus geomTagDerive(RtPrim *component, RtPrim *copy, RtNat32 map, uintptr_t parentTag, bool forget);

#endif
