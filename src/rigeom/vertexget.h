// vertexget.h - the doubles a vertex property holds, as the renderers and
// shaders read a vertex's world point, normal or colour.
#ifndef QUARN_VERTEXGET_H
#define QUARN_VERTEXGET_H

#include "quarn/rigeom.h"

// The doubles of property id of vertex v, null when the vertex answers none.
inline const RtDouble *geomVertexDoubles(RtPrim *prim, void *v, RtPropertyId id) {
    RtData d{};
    return RiVertexGetProperty(prim, v, id, &d) == 0 ? static_cast<const RtDouble *>(d.u.ptr) : nullptr;
}

#endif
