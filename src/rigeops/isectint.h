// isectint.h - what the intersection of primitives shares between its files:
// the working record of a prepared primitive (world positions, polygon
// outlines with planes and boxes, the intersection segments found in each
// polygon), the pair tolerance, and the steps that prepare, intersect,
// imprint and finalise.
#ifndef QUARN_RIGEOPS_ISECTINT_H
#define QUARN_RIGEOPS_ISECTINT_H

#include <array>
#include <unordered_map>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "rigeops/geopsint.h"

using IsectPoint = std::array<double, 3>;

// One intersection segment lying in a polygon (world coordinates).
struct IsectSeg {
    IsectPoint a, b;
};

// A polygon of a prepared primitive: its outline (vertex blocks in ring
// order), its plane (unit normal a, b, c and d) and box in world
// coordinates, and the segments to imprint into it.
struct IsectPoly {
    void *poly = nullptr;
    std::vector<void *> ring;
    double plane[4] = {0, 0, 1, 0};
    double box[6] = {0, 0, 0, 0, 0, 0};
    bool valid = false; // an outline with area
    int loops = 0;       // its boundary loops (d0_data) at preparation
    bool outer = false;  // one of them is an outer boundary (it has a box)
    std::vector<IsectSeg> segs;
};

// A prepared primitive.
struct IsectPrim {
    RtPrim *prim = nullptr;
    std::vector<IsectPoly> polys;
    double box[6] = {0, 0, 0, 0, 0, 0};
    bool world = false; // vertices were moved into world coordinates
    double tol = 1e-8;  // the largest pair tolerance this primitive met
    // Offsets of the properties the operation reads.
    RtInt32 vWorld = -1, vNext = -1, vCovert = -1, vNormal = -1;
    RtInt32 pVrefs = -1, pNext = -1, pFlags = -1, pPrev = -1, pEdges = -1, pD0 = -1;
    RtInt32 eNext = -1, eFlags = -1, eVrefs = -1, ePolys = -1, eEdges = -1;
    // Vertices this operation created (shared by every polygon they touch)
    // and the vertex pairs of the intersection edges.
    std::vector<void *> created;
    std::vector<std::array<void *, 2>> isectEdges, bridgeEdges;
    // Stretches of outline edges that a cut runs along (world positions of
    // their ends): a cut leaving a vertex within the minimum angle of an
    // outline edge follows the edge instead. An edge piece covered by an odd
    // number of them is an intersection edge; an even number runs along it
    // and back (the cuts of the polygons on both sides) and cancels out.
    std::vector<std::array<IsectPoint, 2>> alongEdges;
    bool holes = false; // some polygon got a hole joined by a bridge
    // The vertices next to each vertex along the outlines of every polygon,
    // and among them those across an edge that sides of two or more polygons
    // run along (an edge inside the body, not on its border) (built on first
    // use; the outlines do not change during the scan).
    std::unordered_map<void *, std::vector<void *>> neighbours, innerNeighbours;
    bool neighboursBuilt = false;
};

// A use of an edge in a boundary loop (free list 0x160004): flags 1 from
// the edge's start to its end, 2 backwards, +4 the loop uses the edge in
// both directions.
struct IsectEdgeUse {
    RtNat8 flags;
    void *edge;
    IsectEdgeUse *next;
};

// A boundary loop of a polygon (free list 0x160005): kind 0 outer boundary,
// 1 closed inner curve, 2 hole or degenerate, 3 not yet classified; a ring
// of edge uses; the next loop of the polygon's ring.
struct IsectLoop {
    RtNat8 kind;
    IsectEdgeUse *uses;
    IsectLoop *next;
};

constexpr RtNat32 ISECT_PREPARED = 0x400000u;
constexpr RtNat32 ISECT_EXCLUDED = 0x40000u;
constexpr RtNat32 ISECT_EDGE_BOUNDARY = 0x2u, ISECT_EDGE_SHARED = 0x10u, ISECT_EDGE_DOUBLED = 0x20u;
constexpr RtNat32 ISECT_EDGE_INTERSECTION = 0x200u, ISECT_EDGE_CREATED = 0x8000000u;

// The pair tolerance of the current primitive pair.
double &isectTolerance();

// Loads and stores pointer values inside entity blocks.
void *isectLoadPtr(const void *block, RtInt32 offset);
void isectStorePtr(void *block, RtInt32 offset, const void *value);
// A pointer-valued primitive property (read from and written to the
// primitive's own block; null when the contents lacks it).
void *isectPrimPtr(RtPrim *prim, RtPropertyId id);
void isectSetPrimPtr(RtPrim *prim, RtPropertyId id, const void *value);
// Calls f(edge) for each edge of a primitive's edge list (f may unlink the
// edge it is given: the next one is read first).
template <class F> void isectEachEdge(const IsectPrim &ip, F &&f) {
    void *first = isectPrimPtr(ip.prim, RI_PROP_EDGES), *e = first;
    if (!first || ip.eNext < 0) return;
    do {
        void *next = isectLoadPtr(e, ip.eNext);
        f(e);
        e = next;
    } while (e && e != first);
}

// The world position of a vertex of a prepared primitive.
double *isectPos(const IsectPrim &p, void *vertex);

// Computes a polygon's plane (Newell normal) and box from its outline.
void isectMeasurePolygon(const IsectPrim &ip, IsectPoly &poly);

// The module's free lists of edge uses and loops.
RtFreeList *isectUseList();
RtFreeList *isectLoopList();

// Destroys a primitive's edges and builds them again from its polygons.
void isectRebuildEdges(RtPrim *prim);

// Stitches the open edges of a prepared primitive (world positions): two
// boundary edges of one polygon whose ends coincide crosswise become one
// edge with the polygon on both sides, and a boundary edge whose ends
// coincide is dropped. Nothing happens when the primitive has bridge edges.
// Whether anything changed (the edges are then rebuilt).
bool isectStitch(IsectPrim &ip);

// Builds the boundary loops of every polygon into its d0_data and
// classifies them; excludes the primitive when two loops of a polygon lie
// along each other. 0 or 0x40000006.
RtStatus isectBuildLoops(IsectPrim &ip);

// Marks the edges without a polygon across a loop use as boundary edges,
// frees the loops and clears d0_data.
void isectReleaseLoops(IsectPrim &ip);

// Releases the scratch cutter at the end of an operation.
void isectCutterRelease();

// Whether two boxes overlap, with an absolute slack of 1e-6.
bool isectBoxesOverlap(const double *a, const double *b);

// Intersects polygon a of p1 with polygon b of p2 (one step of the scan):
// the segments found are recorded in a (and in b when cutBoth). 0 or a
// failure status.
RtStatus isectPolygonPair(IsectPrim &p1, IsectPoly &a, IsectPrim &p2, IsectPoly &b, bool cutBoth);

// The vertices next to v along the original outlines of the primitive's
// polygons (inner: only those across an edge that sides of two or more
// polygons run along, an edge inside the body rather than on its border).
const std::vector<void *> &isectNeighbours(IsectPrim &p, void *v, bool inner);

// Imprints the recorded segments of every polygon of a prepared primitive:
// splits the polygons along them (or, with segments-only, adds them as
// free-standing edges), rebuilds the edge topology and flags the new
// intersection edges. 0 or a failure status.
RtStatus isectImprintPrimitive(IsectPrim &p);

#endif
