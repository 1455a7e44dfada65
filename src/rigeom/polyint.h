/*
 * polyint.h - internal interface of the polygon, vertex and plane code of the
 * geometry module: entity walks shared by those files and the plane
 * callbacks that the "plane" polygon property uses.
 */
#ifndef QUARN_POLYINT_H
#define QUARN_POLYINT_H

#include "rigeom/geomint.h"

/* Offset of a property in the primitive's contents (-1 when not stored). */
inline RtInt32 polyOff(const RtPrim *p, RtPropertyId id) {
    return geomOffset(p->contents, RI_PROP_KIND(id), RI_PROP_INDEX(id));
}

/* Runs the reset callback of one stored property (id) or of every stored
 * property (id 0) of an entity block; the statuses ORed. 0 when not stored. */
RtStatus geomEntityReset(RtPrim *prim, RtNat32 kind, void *entity, RtPropertyId id);

/* Plane callbacks of the "plane" polygon property: the reset (initialise)
 * callback computes the plane into the polygon's stored value; the default
 * callback answers (type 14, RtFloat *) the "planeptr" address when that is
 * stored, otherwise a module scratch area holding the computed plane (the
 * next call overwrites it). */
RtStatus geomPlaneInitialise(RtPrim *prim, void *poly);
RtStatus geomPlaneDefault(RtPrim *prim, void *poly, RtData *out);

#endif
