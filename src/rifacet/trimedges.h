// trimedges.h - the face-edge stage of trimmed surfaces: every face edge's
// curve is sampled into the shared 3-D polyline of its model edge and the
// face edge's own parameter-space polyline over it (a partnered edge is
// sampled once, so both faces get the same boundary points), the samples
// of each face loop are joined into a trimming loop of the cell, and loops
// whose sampled edges cross are resampled with tighter tolerances.
//
// Internal to the faceter module.
#ifndef QUARN_RIFACET_TRIMEDGES_H
#define QUARN_RIFACET_TRIMEDGES_H

#include "quarn/rifacet.h"
#include "quarn/risurf.h"
#include "rifacet/trimloops.h"

// Closure codes of a loop (RiFacetLoopClosure).
#define RI_TRIM_CLOSURE_CLOSED 0x81u
#define RI_TRIM_CLOSURE_POINT 0x100u
#define RI_TRIM_CLOSURE_OPEN 0x20u
// Neither closed nor ending on the domain boundary: it bounds no region.
#define RI_TRIM_CLOSURE_NONE 0u

// Partner-link flag bits of a face edge (RtFaceEdgeLink flags).
#define RI_TRIM_EDGE_WITH_MODEL 0x1u   // the face edge runs with its model edge
#define RI_TRIM_EDGE_FIXED 0x4u        // the edge's parametrisation is fixed
#define RI_TRIM_EDGE_ARC_LENGTH 0x8u   // by arc length (with 0x4)
#define RI_TRIM_EDGE_SAMPLED 0x100u    // its shared samples were taken by a partner

// Option of a faceting call (context options2): the face is the surface
// seen from its other side (its outer loop runs clockwise round the whole
// parameter rectangle), so its loops are read the other way round.
#define RI_FACET_OPTION_LOOPS_TURNED 0x100u

// Status of a face whose loop cannot be closed (diagnostic 583).
#define RI_TRIM_ERR_UNCLOSABLE 0x80000001u

// Makes the datum of a boundary point: its (u, v) and the 3-D point of the
// shared sample. Null answers fail the stage.
typedef void *(*RtFacetBoundaryVertexFunc)(void *data, const RtDouble uv[2], const RtDouble P[3]);

// One run of the stage over the face loops of a face.
typedef struct RtFacetEdgeStage {
    RtFaceLoop *faceLoops;           // the face's loops
    RtFacetTrimRect domain;          // the surface's parameter domain
    RtTransform *transform;          // object to world of the 3-D samples (or null)
    const RtFacetCriteria *criteria; // sampling criteria
    RtFacetOutput *output;           // output the curve sampler reports through (options get the uv bit)
    RtInt32 share;                   // share samples between partnered face edges
    RtInt32 leftHanded;              // the surface is Left-Handed: loops are reversed
    RtDouble pointTolerance;         // 3-D coincidence tolerance
    RtDouble paramTolerance;         // parameter tolerance
    RtFacetBoundaryVertexFunc vertex; void *vertexData;
    RtSegmentDataDestructor release; // releases a datum the stage drops (may be null)
    RtSegmentLoop *loops;            // out: one trimming loop per face loop
    RtInt32 passes;                  // out: resampling passes run
    RtStatus status;                 // out
} RtFacetEdgeStage;

RI_EXTERN_C_BEGIN

// 1 when segments p0-p1 and q0-q1 cross properly.
RI_API RtInt32 RiFacetSegmentsCross(const RtDouble p0[2], const RtDouble p1[2], const RtDouble q0[2],
                                    const RtDouble q1[2]);
// 1 when a segment of chain a (first..last) crosses a segment of chain b;
// with a == b the chain is tested against its own non-adjacent segments.
RI_API RtInt32 RiFacetPolylinesCross(RtSegment *aFirst, RtSegment *aLast, RtSegment *bFirst, RtSegment *bLast);

// The closure of a loop whose first point is first (single: it has only
// that point) by a new point uv (may be snapped onto a domain side).
RI_API RtNat32 RiFacetLoopClosure(const RtFacetTrimRect *domain, RtDouble paramTolerance, RtDouble pointTolerance,
                                  const RtDouble firstUV[2], const RtDouble firstP[3], RtInt32 single, RtDouble uv[2],
                                  const RtDouble P[3]);

// Maps a curve parameter of the face edge to the model edge's normalised
// parameter (forward) or back (inverse).
RI_API RtDouble RiFacetEdgeMapParameter(RtFaceEdge *edge, RtInt32 forward, RtDouble x);

// Builds the trimming loops of a face: 0, or the failure status (also in
// stage->status); a loop that cannot be closed fails the face.
RI_API RtStatus RiFacetFaceLoopsSample(RtFacetEdgeStage *stage);
// Frees the polylines a face's edges keep (and a model edge's once no face
// edge on it keeps one).
RI_API void RiFacetFaceLoopsRelease(RtFaceLoop *loops);

// The edge stage of a faceting call: the one cell, or every cell of the grid.
RI_API RtStatus RiFacetCellEdgesTessellate(RtFacetContext *context);
RI_API RtStatus RiFacetGridEdgesTessellate(RtFacetContext *context);

RI_EXTERN_C_END

#endif
