// merge.h - welding the facets of two surfaces along the model edge they
// share: coincident edge samples are joined through the vertex "covert"
// link, and a sample that one side lacks is inserted into the other side's
// facet on that edge so that both sides carry the same chain of vertices.
#ifndef QUARN_RIFACET_MERGE_H
#define QUARN_RIFACET_MERGE_H

#include "quarn/rifacet.h"
#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

// One sample of a face edge's polyline as the weld sees it.
typedef struct RtFacetMergeSample {
    void *vertex;    // kernel vertex made for the sample, or null
    RtDouble P[3];   // its 3-D position
    RtDouble t;      // its position along the shared edge
    RtNat16 flags;   // surface-vertex flags (RI_FACET_VERTEX_EDGE_END: an end of the edge)
} RtFacetMergeSample;

// One side of a shared edge: the facet primitive holding its polygons and
// its samples in edge order (t increasing).
typedef struct RtFacetMergeSide {
    RtPrim *primitive;
    RtFacetMergeSample *samples;
    RtNat32 count;
} RtFacetMergeSide;

// Welds the two sides along the edge. The first samples of both sides, and
// the last ones, stand for the same end points; startCorner and endCorner,
// when given, are the vertices every edge end welds to. Answers 0, or
// 0x20000006 when a vertex could not be made (what was done stays
// consistent), 0x20000012 for bad arguments or sides whose primitives have
// different contents or no "covert" property.
RI_API RtStatus RiFacetMergeWeldEdge(RtFacetMergeSide *a, RtFacetMergeSide *b, void *startCorner, void *endCorner);

// The vertex that stands for a vertex: its "covert" chain followed to a
// vertex that stands for itself (the vertex itself without the property).
RI_API void *RiFacetMergeRepresentative(RtPrim *primitive, void *vertex);

// The polygon of a circular polygon list, from `start`, that has the two
// vertices (or their representatives) as neighbours in its vertex ring;
// `start` when none has, or when a vertex is null.
RI_API void *RiFacetMergeFindPolygon(RtPrim *primitive, void *start, void *a, void *b);

// Joins the facets of the faceted surfaces of a list of primitives into one
// mesh primitive, welded along the model edges the surfaces share. copy 0:
// the facet primitives are consumed and the surfaces lose their facets;
// otherwise the merged primitive receives copies. Null when no surface of
// the list has facets, or when the merged primitive cannot be made.
RI_API RtPrim *RiPrimitiveMergeFacets(RtGeomReference *list, RtNat32 copy);

RI_EXTERN_C_END

#endif
