/*
 * ripipe.h - the pipe module (module 71, "ripipe"): a procedural primitive
 * of the class "SM:PROCEDURAL_PIPE" that expands the edges and vertices of
 * a polygonal source primitive into cone (or cylinder) and sphere surfaces
 * whose radius is half the pipe width, in world units or in pixels of the
 * current view.
 */
#ifndef QUARN_RIPIPE_H
#define QUARN_RIPIPE_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_PIPE 71u

/* Controls. */
#define RI_CONTROL_PIPE_WIDTH 0x470001u      /* RtDouble, default 1.0 */
#define RI_CONTROL_PIPE_FLAGS 0x470002u      /* RtBitfield, default 15 */
#define RI_CONTROL_PIPE_REFINEMENT 0x470003u /* RtGenericPtr: the facet refinement in use */
#define RI_CONTROL_PIPE_MATERIAL 0x470004u   /* RtGenericPtr: the default material */

/* Pipe flags. */
#define RI_PIPE_CYLINDERS 0x1u /* cones along the edges */
#define RI_PIPE_SPHERES 0x2u   /* spheres at the vertices */
#define RI_PIPE_PIXELS 0x4u    /* the width is in pixels of the current view */

/* Primitive properties of a pipe (one value each). */
#define RI_PROP_PIPEWIDTH 301u /* RtDouble */
#define RI_PROP_PIPEFLAGS 302u /* RtEnum */

RI_API RtStatus RiEntryPipe(RtNat32 query, RtData *answer);

/* A pipe primitive (type 15) around source; null for a null source or when
 * no procedural primitive can be made. A polygonal source (or each member
 * of a group) gains its edge list. The pipe refers to the source without
 * owning it: the source must outlive the pipe. */
RI_API RtPrim *RiPrimitiveCreatePipeFromMesh(RtPrim *source);

RI_EXTERN_C_END

#endif
