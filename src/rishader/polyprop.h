// polyprop.h - a polygon property's address read from the polygon block
// once the state has seen that blocks hold it, without the property's call:
// the polygon set-up and the point placement of a ray hit read the plane and
// the vertex references of every shaded polygon.
#ifndef QUARN_SH_POLYPROP_H
#define QUARN_SH_POLYPROP_H

#include "quarn/rigeom.h"
#include "rishader/shadint.h"

// The address RiPolygonGetProperty answers for property id of the polygon
// through the property's call, learning on the first call whether the block
// holds the property at offset off (state slot which: 0 the plane, 1 the
// vertex references). Kept out of line: the readers keep their registers
// without it.
const void *shPolygonPropertyAsked(RtShadingState *s, RtPrim *prim, void *poly, RtPropertyId id, int which,
                                   RtInt32 off);

// The address RiPolygonGetProperty answers for a polygon property (the
// plane, which = 0, or the vertex references, which = 1) of a polygon of a
// primitive with contents, or null when it answers none. A property the
// polygon block holds is answered at its offset in the block: once one
// polygon's answer has shown that, the others' are read there without the
// call.
__attribute__((always_inline)) inline const void *shPolygonProperty(RtShadingState *s, RtPrim *prim, void *poly,
                                                                    RtPropertyId id, int which) {
    const RtInt32 off = RiContentsFindOffset(prim->contents, id);
    if (poly && off >= 0 && s->setup.polygonHeld[which] > 0) return static_cast<const char *>(poly) + off;
    return shPolygonPropertyAsked(s, prim, poly, id, which, off);
}

#endif
