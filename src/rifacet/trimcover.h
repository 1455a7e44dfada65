// trimcover.h - faceting inside trimming loops: the coverage records that
// tie trimming loops to the quadtree (inside, outside or crossed by pieces
// of loops), the covering of a crossed leaf by the part of it that lies in
// the trimmed region, the splitting of region loops into pieces monotone in
// v, and the alternative output that triangulates a band along the loops in
// one go.
//
// Internal to the faceter module. On a trimmed tree, as on a plain one, the
// quadtree's vertex points are surface vertices; segments of trimming loops
// carry (u, v) and their surface vertex as data.
#ifndef QUARN_RIFACET_TRIMCOVER_H
#define QUARN_RIFACET_TRIMCOVER_H

#include "quarn/rifacet.h"
#include "quarn/rigeops.h"
#include "rifacet/quadtree.h"
#include "rifacet/segments.h"

// Cover classes of a quad.
#define RI_FACET_COVER_INSIDE 0u
#define RI_FACET_COVER_CROSSED 1u
#define RI_FACET_COVER_OUTSIDE 2u

// Status of a crossed leaf whose region could not be made.
#define RI_FACET_COVER_NO_REGION 0x20000006u

// The coverage record of a quad.
typedef struct RtFacetTrimCover {
    RtSegmentLoop *loops; // pieces of trimming loops crossing the quad (records only), or null
    RtNat32 word;
    RtNat8 cls;           // RI_FACET_COVER_*
    RtNat8 flag;
} RtFacetTrimCover;

// The record of a trimmed root, hung on the tree header.
typedef struct RtFacetTrimRoot {
    RtNat32 kind;              // 0 untrimmed
    void *faceLoops;           // the face loops as given
    RtSegmentLoop *loops;      // prepared trimming loops
    RtSegmentLoop *boundary;   // closed loops of the inside test
    RtDouble box[4];           // the root's parameter box: u_min, u_max, v_min, v_max
} RtFacetTrimRoot;

// Makes a surface vertex between two loop points at parameter t.
typedef RtFacetSurfaceVertex *(*RtFacetTrimPointFunc)(RtSegment *a, RtSegment *b, RtDouble t, RtInt32 flag);
// Receives one facet polygon in counter-clockwise (u, v) order.
typedef RtInt32 (*RtFacetTrimPolygonFunc)(RtInt32 count, RtFacetSurfaceVertex **vertices, RtNat32 flags);
// 1 when a facet at the vertex is to be left out.
typedef RtInt32 (*RtFacetTrimCullFunc)(void *vertex);
// Drops one reference of a surface vertex.
typedef void (*RtFacetTrimReleaseFunc)(void *vertex);

RI_EXTERN_C_BEGIN

// ---- Trim coverage of the quadtree ----
// Root of a patch over box {u_min, u_max, v_min, v_max} with its corner
// vertices; the loops are prepared from the face loops in *faceLoops. Null
// when the root lies outside the region or the loops cannot be prepared.
RI_API RtFacetQuad *RiFacetTrimTreeCreate(const RtDouble box[4], RtFacetSurfaceVertex *corners[4], void *faceLoops,
                                          RtNat32 mode, RtFacetTrimPointFunc point);
// The same from loops already in the parameter domain (the record takes both
// lists): loops are the trimming loops (outer loops counter-clockwise, holes
// clockwise), boundary the closed loops of the inside test; outer asks for
// the box's rectangle in front of the boundary list.
RI_API RtFacetQuad *RiFacetTrimTreeCreateFromLoops(const RtDouble box[4], RtFacetSurfaceVertex *corners[4],
                                                   RtSegmentLoop *loops, RtSegmentLoop *boundary, RtNat32 kind,
                                                   RtInt32 outer, RtFacetTrimPointFunc point);
RI_API RtInt32 RiFacetTrimSubdivide(RtFacetQuad *root, RtFacetQuadTestFunc test, RtFacetTrimPointFunc point,
                                    RtFacetQuadNotifyFunc notify);
RI_API RtInt32 RiFacetTrimBalance(RtFacetQuad *root, RtNat32 sideMask, RtFacetTrimPointFunc point,
                                  RtFacetQuadNotifyFunc notify);
RI_API RtStatus RiFacetTrimCoverAll(RtFacetQuad *root, RtNat32 mode, RtFacetTrimPointFunc point, void *unused,
                                    RtFacetTrimPolygonFunc output, RtFacetTrimCullFunc cull);
RI_API RtInt32 RiFacetTrimCoverLeaf(RtFacetQuad *quad);
// Replaces every ring vertex of a crossed leaf whose point coincides with a
// point of the leaf's loop pieces (each coordinate within tolerance) by the
// loop's vertex, releasing the ring vertex's reference.
RI_API void RiFacetTrimWeldCorners(RtFacetQuad *root, RtDouble tolerance, RtFacetTrimReleaseFunc release);
// The release of loop vertices when a tree's creation gives its loops up
// (the faceter's surface-vertex release unless set); answers the previous one.
RI_API RtFacetTrimReleaseFunc RiFacetTrimSetCreateRelease(RtFacetTrimReleaseFunc release);
RI_API void RiFacetTrimTreeDestroy(RtFacetQuad *root, RtFacetTrimReleaseFunc release);
// The cover record of a quad (null when it has none).
RI_API RtFacetTrimCover *RiFacetTrimCoverOf(RtFacetQuad *quad);
// Classifies box {u_min, u_max, v_min, v_max} against pieces: 0 inside, 1
// crossed (*parts gets the pieces' parts in the box), 2 outside.
RI_API RtNat32 RiFacetTrimClassifyBox(const RtDouble box[4], RtSegmentLoop *pieces, RtSegmentLoop *boundary,
                                      RtFacetTrimPointFunc point, RtSegmentLoop **parts);
// Snaps the loops' points within tolerance onto the box; answers the bits
// 0x1 (u moved), 0x2 (v moved), 0x4 (u outside), 0x8 (v outside).
RI_API RtNat32 RiFacetTrimSnapLoops(RtSegmentLoop *loops, const RtDouble box[4], RtDouble tolerance);
// Point in a closed loop by crossing parity (0 on the loop).
RI_API RtInt32 RiFacetTrimPointInLoop(RtDouble u, RtDouble v, RtSegmentLoop *loop);

// ---- Covering a crossed leaf ----
RI_API RtStatus RiFacetCoverLeaf(RtFacetQuad *quad, RtNat32 mode, RtFacetTrimPointFunc point,
                                 RtFacetTrimPolygonFunc output, RtFacetTrimCullFunc cull);
RI_API RtSegmentLoop *RiFacetClipLoopsToQuad(RtFacetQuad *quad, const RtDouble box[4], RtSegmentLoop *pieces);
RI_API void RiFacetCoverSetScale(RtDouble su, RtDouble sv);
// The loops may be joined or cut: *loops receives the list they form then.
RI_API RtStatus RiFacetCoverOutput(RtSegmentLoop **loops, RtInt32 isolated, RtInt32 several, RtFacetTrimCullFunc cull,
                                   void *state);

// ---- Monotone pieces ----
// Cuts region loops (outer loops counter-clockwise, holes clockwise) along
// lines of constant u until every loop is monotone in v and no hole is left.
RI_API RtSegmentLoop *RiFacetLoopsMakeMonotone(RtSegmentLoop *loops, RtInt32 sweep, RtInt32 cut,
                                               RtFacetTrimPointFunc point);

// ---- Trimmed-region output ----
RI_API RtStatus RiFacetTrimCoverAlternative(RtFacetQuad *root);

RI_EXTERN_C_END

#ifdef __cplusplus
// The set-up of the running covering pass (trimcover.cpp).
RtFacetTrimPointFunc facetTrimPassPoint();
RtFacetTrimPolygonFunc facetTrimPassOutput();
RtFacetTrimCullFunc facetTrimPassCull();

// The parameter box {u_min, u_max, v_min, v_max} of a quad of a trimmed
// tree. A seam weld puts the vertex of the seam's first side into the
// quads along its second side too, so a corner there reads the far side's
// parameter (u_min for u_max); on a tree closed that way such a corner is
// read on its own side of the seam.
void facetTrimQuadBox(RtFacetQuad *quad, RtDouble box[4]);
// The parameters of a tree vertex on side `side` (0 bottom, 1 right, 2 top,
// 3 left) of the quad with box `box`: on a tree closed across a welded seam
// read on the quad's own side of it (the side's constant parameter, the
// side's ends at the box's corners); anywhere else as the vertex holds them.
void facetTrimQuadSidePoint(RtFacetQuad *quad, const RtDouble box[4], int side, RtFacetQuadVertex *vertex, double *u,
                            double *v);

// Calls f on every segment of a loop once: a closed loop round to its first
// segment, an open one up to its last (bounded, against a broken chain).
template <class F> void facetLoopEachSegment(RtSegmentLoop *l, F f) {
    RtSegment *s = l->first;
    const bool closed = (l->flags & RI_FACET_LOOP_CLOSED) != 0;
    RtSegment *stop = closed ? nullptr : (l->last ? l->last : RiFacetSegmentLastOf(l->first));
    for (int guard = 0; s && guard < 1 << 22; ++guard) {
        f(s);
        if (s == stop) break;
        s = s->next;
        if (s == l->first) break;
    }
}
#endif

#endif
