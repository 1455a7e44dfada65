// The eye-vertex shade of a renderer that works out the eye vector of every
// shaded point itself: one entry that sets the renderer's eye vector on its
// globals and then shades the vertex as RiEyeVertexShade does, taking the
// shading side's eye ray only where it would not leave the very values the
// renderer's eye vector left.
#ifndef QUARN_EYEVERTEX_H
#define QUARN_EYEVERTEX_H

#include "quarn/rishader.h"

// The renderer's eye vector to the vertex's "world" point on its globals g
// (null: none): for a perspective view "I" from the eye, its length "modI"
// and "unitI" (0 for a point on the eye); for a parallel one "unitI" along
// the unit view direction and "modI" the distance along it. Nothing is set
// without globals or a world point. Then the eye-vertex shade of the vertex
// with both "before" values 1, as RiEyeVertexShade(prim, vertex, 1, &one,
// &one, null, null) answers it.
RtStatus riEyeVertexShadeFromEye(RtShadingGlobals *g, RtPrim *prim, void *vertex, const RtDouble eye[3],
                                 const RtDouble direction[3], bool perspective);

#endif
