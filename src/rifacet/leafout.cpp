// leafout.cpp - leaves of a refined untrimmed quadtree become facets: one
// polygon per leaf with all its boundary vertices, fixed triangle or quad
// patterns by the number of halved sides, or the leaf's ring triangulated
// with silhouette vertices kept. Every facet's vertices are passed in
// counter-clockwise (u, v) order.
#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"

namespace {

constexpr int MAX_RING = 64;

struct RingCollect {
    RtFacetSurfaceVertex *v[MAX_RING];
    int n = 0;
    bool overflow = false;
};

// The ring being collected and the sink of the triangles being passed on,
// on this thread (callbacks of the cell walks take no context of their own).
thread_local RingCollect *t_ring = nullptr;
thread_local RtFacetPolygonSink t_sink = nullptr;

void *collect(RtFacetQuadVertex *vertex, RtNat32) {
    RingCollect *ring = t_ring;
    if (!ring) return nullptr;
    if (ring->n >= MAX_RING) {
        ring->overflow = true;
        return nullptr;
    }
    ring->v[ring->n++] = static_cast<RtFacetSurfaceVertex *>(vertex ? vertex->point : nullptr);
    return nullptr;
}

// Every boundary vertex of the leaf, counter-clockwise from corner 0.
int ringAll(RtFacetQuad *leaf, RingCollect &ring) {
    RingCollect *saved = t_ring;
    t_ring = &ring;
    RiFacetCellForRingVertices(leaf, collect);
    t_ring = saved;
    return ring.overflow ? -1 : ring.n;
}

// The eight-slot ring: corners in even slots, side midpoints (or null) in
// odd ones; the leaf's four sides are left in `sides`.
bool ringEight(RtFacetQuad *leaf, RtFacetSurfaceVertex *R[8], RtFacetQuadEdge *sides[4]) {
    void *c[4] = {nullptr, nullptr, nullptr, nullptr};
    RiFacetQuadCorners(leaf, c);
    for (int i = 0; i < 4; ++i) {
        R[2 * i] = static_cast<RtFacetSurfaceVertex *>(c[i]);
        RtFacetQuadEdge *e = sides[i] = leaf->sides[i] ? leaf->sides[i] : RiFacetQuadFindSide(leaf, i);
        if (!e) return false;
        R[2 * i + 1] = (e->first_half && e->first_half->end) ? static_cast<RtFacetSurfaceVertex *>(e->first_half->end->point)
                                                              : nullptr;
    }
    for (int i = 0; i < 8; i += 2)
        if (!R[i]) return false;
    return true;
}

void setCurrent(RtFacetQuad *q) {
    RtFacetTreeState *ts = RiFacetTreeStateGet();
    if (ts) ts->current = q;
}

struct Emitter {
    RtFacetSurfaceVertex **R;
    RtFacetPolygonSink sink;
    void *state;
    void tri(int a, int b, int c) const {
        RtFacetSurfaceVertex *v[3] = {R[a & 7], R[b & 7], R[c & 7]};
        sink(3, v, state);
    }
    void quad(int a, int b, int c, int d) const {
        RtFacetSurfaceVertex *v[4] = {R[a & 7], R[b & 7], R[c & 7], R[d & 7]};
        sink(4, v, state);
    }
};

void emitPattern(RtFacetSurfaceVertex *R[8], RtNat32 mode, RtFacetPolygonSink sink, void *state) {
    const Emitter E{R, sink, state};
    int k = 0;
    for (int i = 1; i < 8; i += 2) k += R[i] ? 1 : 0;
    const bool quads = mode == 4;
    switch (k) {
    case 0:
        if (quads) E.quad(0, 2, 4, 6);
        else {
            E.tri(0, 2, 4);
            E.tri(0, 4, 6);
        }
        return;
    case 1: {
        int j = 0;
        while (!R[j + 1]) j += 2;
        E.tri(j, j + 1, j + 6);
        E.tri(j + 1, j + 2, j + 4);
        E.tri(j + 1, j + 4, j + 6);
        return;
    }
    case 2:
        if (R[1] && R[5]) {
            if (quads) {
                E.quad(0, 1, 5, 6);
                E.quad(1, 2, 4, 5);
            } else {
                E.tri(0, 1, 6);
                E.tri(1, 5, 6);
                E.tri(1, 2, 5);
                E.tri(2, 4, 5);
            }
        } else if (R[3] && R[7]) {
            if (quads) {
                E.quad(0, 2, 3, 7);
                E.quad(7, 3, 4, 6);
            } else {
                E.tri(2, 3, 0);
                E.tri(3, 7, 0);
                E.tri(3, 4, 7);
                E.tri(4, 6, 7);
            }
        } else {
            const int d = (R[1] && R[3]) ? 0 : (R[3] && R[5]) ? 2 : (R[5] && R[7]) ? 4 : 6;
            E.tri(d, d + 1, d + 6);
            E.tri(d + 1, d + 2, d + 3);
            E.tri(d + 1, d + 3, d + 6);
            E.tri(d + 3, d + 4, d + 6);
        }
        return;
    case 3: {
        int j = 0;
        while (R[j + 1]) j += 2;
        if (quads) E.quad(j, j + 2, j + 3, j + 7);
        else {
            E.tri(j, j + 2, j + 7);
            E.tri(j + 2, j + 3, j + 7);
        }
        E.tri(j + 3, j + 4, j + 5);
        E.tri(j + 3, j + 5, j + 7);
        E.tri(j + 5, j + 6, j + 7);
        return;
    }
    default:
        E.tri(0, 1, 7);
        E.tri(1, 2, 3);
        E.tri(4, 5, 3);
        E.tri(5, 6, 7);
        E.tri(1, 3, 7);
        E.tri(5, 7, 3);
        return;
    }
}

RtStatus passTriangle(void *a, void *b, void *c) {
    const RtFacetPolygonSink sink = t_sink;
    if (!sink) return 0;
    RtFacetSurfaceVertex *v[3] = {static_cast<RtFacetSurfaceVertex *>(a), static_cast<RtFacetSurfaceVertex *>(b),
                                  static_cast<RtFacetSurfaceVertex *>(c)};
    sink(3, v, RiFacetState());
    return 0;
}

void freeChain(RtSegment *x) {
    while (x) {
        RtSegment *next = x->next;
        RiFacetSegmentDestroy(&x, nullptr);
        x = next;
    }
}

// After a seam is welded, the vertices of the seam's second side carry the
// first side's parameters (one period off); the ring is unwrapped against
// its largest parameter so the loop stays simple in (u, v).
void unwrapRing(RtFacetQuad *leaf, const RingCollect &ring, double (*uv)[2]) {
    for (int i = 0; i < ring.n; ++i) uv[i][0] = ring.v[i]->u, uv[i][1] = ring.v[i]->v;
    const RtFacetRefineContext *job = RiFacetRefineContextGet();
    if (!leaf->tree || !job || !job->cell) return;
    const double period[2] = {job->cell->u1 - job->cell->u0, job->cell->v1 - job->cell->v0};
    const RtNat32 closed[2] = {RI_FACET_TREE_CLOSED_U, RI_FACET_TREE_CLOSED_V};
    for (int a = 0; a < 2; ++a) {
        if (!(leaf->tree->flags & closed[a]) || !(period[a] > 0)) continue;
        double top = uv[0][a];
        for (int i = 1; i < ring.n; ++i) top = uv[i][a] > top ? uv[i][a] : top;
        for (int i = 0; i < ring.n; ++i)
            if (top - uv[i][a] > 0.5 * period[a]) uv[i][a] += period[a];
    }
}

// The leaf's ring as a closed segment loop (flags 8); null when it cannot be made.
RtSegmentLoop *ringLoop(RtFacetQuad *leaf) {
    RingCollect ring;
    if (ringAll(leaf, ring) < 3) return nullptr;
    for (int i = 0; i < ring.n; ++i)
        if (!ring.v[i]) return nullptr;
    double uv[MAX_RING][2];
    unwrapRing(leaf, ring, uv);
    RtSegment *first = nullptr, *last = nullptr;
    for (int i = ring.n - 1; i >= 0; --i) {
        RtSegment *s = RiFacetSegmentCreate(uv[i], ring.v[i], first);
        if (!s) {
            freeChain(first);
            return nullptr;
        }
        if (!last) last = s;
        first = s;
    }
    last->next = first;
    RtSegmentLoop *loop = RiFacetSegmentLoopCreateWithLast(8u, first, last, nullptr);
    if (!loop) {
        last->next = nullptr;
        freeChain(first);
    }
    return loop;
}

RtStatus triangulateLeaf(RtFacetQuad *leaf, RtSegmentTriangleFunc triangle, RtSegmentBridgeFunc predicate,
                         bool *made) {
    *made = false;
    RtSegmentLoop *loop = ringLoop(leaf);
    if (!loop) return 0;
    *made = true;
    RtStatus st = RiSegmentLoopTriangulate(loop, triangle, predicate);
    RiFacetSegmentLoopDestroy(loop, nullptr);
    return st;
}

struct TreeEmit {
    RtNat32 mode;
    RtFacetPolygonSink sink;
    bool culled;
    RtStatus status;
};
thread_local TreeEmit *t_tree = nullptr;

RtInt32 visitLeaf(RtFacetQuad *leaf) {
    TreeEmit *t = t_tree;
    if (!t || leaf->split == RI_FACET_SPLIT_DROPPED) return 0;
    if (t->culled) {
        setCurrent(leaf);
        RtFacetPolygonSink saved = t_sink;
        t_sink = t->sink;
        bool made = false;
        RtStatus st = triangulateLeaf(leaf, passTriangle, RiFacetVertexIsNear, &made);
        t_sink = saved;
        if (made && st == 0) return 0;
        if (st) t->status = st;
    }
    RiFacetQuadEmitPolygon(leaf, t->mode, t->sink);
    return 0;
}

RtStatus walkTree(RtFacetQuad *root, RtNat32 mode, RtFacetPolygonSink emit, bool culled) {
    if (!root || !emit) return 0;
    TreeEmit t{mode, emit, culled, 0};
    TreeEmit *saved = t_tree;
    t_tree = &t;
    RiFacetQuadVisitLeaves(root, visitLeaf, 1);
    t_tree = saved;
    setCurrent(nullptr);
    return t.status;
}

} // namespace

extern "C" {

RtStatus RiFacetQuadEmitPolygon(RtFacetQuad *leaf, RtNat32 mode, RtFacetPolygonSink emit) {
    if (!leaf || !emit) return RI_FACET_REFUSED;
    if (leaf->split == RI_FACET_SPLIT_DROPPED) return 0;
    setCurrent(leaf);
    void *state = RiFacetState();
    if (mode <= 2 || mode > 4) {
        // One polygon through every boundary vertex.
        RingCollect ring;
        if (ringAll(leaf, ring) < 3) return RI_FACET_REFUSED;
        for (int i = 0; i < ring.n; ++i)
            if (!ring.v[i]) return RI_FACET_REFUSED;
        emit((RtNat32)ring.n, ring.v, state);
        return 0;
    }
    RtFacetSurfaceVertex *R[8];
    RtFacetQuadEdge *sides[4];
    if (!ringEight(leaf, R, sides)) return RI_FACET_REFUSED;
    // The emit function reads each vertex's point and its output vertex:
    // the ring's records are asked for from memory together.
    for (RtFacetSurfaceVertex *v : R)
        if (v) {
            __builtin_prefetch(v->P);
            __builtin_prefetch(&v->vertex);
        }
    // The patterns assume at most one halving per side; a deeper side (an
    // unbalanced neighbour) is covered by triangulating the whole ring.
    for (int i = 0; i < 4; ++i) {
        RtFacetQuadEdge *e = sides[i];
        if (e && e->first_half && (e->first_half->first_half || e->second_half->first_half)) {
            RtFacetPolygonSink saved = t_sink;
            t_sink = emit;
            bool made = false;
            RtStatus st = triangulateLeaf(leaf, passTriangle, nullptr, &made);
            t_sink = saved;
            if (made) return st;
            break;
        }
    }
    emitPattern(R, mode, emit, state);
    return 0;
}

void RiFacetQuadTreeEmit(RtFacetQuad *root, RtNat32 mode, RtFacetPolygonSink emit) {
    walkTree(root, mode, emit, false);
}

RtStatus RiFacetQuadTreeEmitCulled(RtFacetQuad *root, RtNat32 mode, RtFacetPolygonSink emit) {
    return walkTree(root, mode, emit, true);
}

RtStatus RiFacetQuadEmitTriangles(RtFacetQuad *leaf, RtSegmentTriangleFunc triangle, RtSegmentBridgeFunc predicate) {
    if (!leaf || !triangle) return RI_FACET_REFUSED;
    setCurrent(leaf);
    bool made = false;
    RtStatus st = triangulateLeaf(leaf, triangle, predicate, &made);
    if (made) return st;
    // Without a loop the leaf goes out as one polygon through a fan of the triangle callback.
    RingCollect ring;
    if (ringAll(leaf, ring) < 3) return RI_FACET_REFUSED;
    for (int i = 1; i + 1 < ring.n; ++i) triangle(ring.v[0], ring.v[i], ring.v[i + 1]);
    return 0;
}

} // extern "C"
