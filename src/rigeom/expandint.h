/*
 * expandint.h - helpers shared by the group and expansion sources: reading
 * and writing pointer properties of a primitive, walking reference rings and
 * the copy used by expansion.
 */
#ifndef QUARN_EXPANDINT_H
#define QUARN_EXPANDINT_H

#include "rigeom/geomint.h"

/* A pointer-typed primitive property (null when it is not stored). */
void *grpGetPtr(RtPrim *prim, RtPropertyId id);
/* Stores a pointer property (moving the primitive when needed); the status. */
RtStatus grpSetPtr(RtPrim *prim, RtPropertyId id, void *value);
/* Calls f(node) for every node of a ring, first to last; f must not unlink
 * or free nodes. */
template <class F> void grpEachRef(RtGeomReference *last, F f) {
    if (!last) return;
    RtGeomReference *r = last;
    do {
        r = r->next;
        f(r);
    } while (r != last);
}
/* Appends a node naming entity; false when none can be had. */
bool grpAppend(RtGeomReference **list, void *entity);
/* A copy of prim for expansion products (the copy machinery when it is
 * linked in, else a copy of the primitive's own properties); null on failure. */
RtPrim *grpCopy(RtPrim *prim);

#endif
