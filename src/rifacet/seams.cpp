// seams.cpp - one shared vertex where the tessellation must meet itself: the
// two sides of a closed surface's seam, the sides two neighbouring trees
// share, and a side that collapses to a pole. Vertices are replaced through
// the tree's vertex records, so every edge holding one sees the survivor.
#include <cmath>
#include <initializer_list>

#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"

namespace {

constexpr RtNat8 VERTEX_WELDED = 0x4u;

double tolerance() {
    RtFacetState *s = RiFacetState();
    if (s && s->vertices.started && s->vertices.tolerance > 0) return s->vertices.tolerance10;
    return 1e-9;
}

bool same(double p, double q, double t) {
    return std::fabs(p - q) < t * (std::fabs(p) + std::fabs(q) + 1.0) || (std::fabs(p) < t && std::fabs(q) < t);
}

RtFacetSurfaceVertex *vertexOf(RtFacetQuadVertex *q) {
    return q ? static_cast<RtFacetSurfaceVertex *>(q->point) : nullptr;
}

// Merges the vertices of two tree vertices; the answer goes into both.
void mergeRefs(RtFacetQuadVertex *a, RtFacetQuadVertex *b, RtFacetMergeFunc merge, RtFacetMergeNotify notify) {
    if (!a || !b || !merge) return;
    if (notify) notify(nullptr, nullptr);
    RtFacetSurfaceVertex *va = vertexOf(a), *vb = vertexOf(b);
    if (!va || !vb) return;
    RtFacetSurfaceVertex *m = merge(va, vb);
    if (!m) return;
    for (RtFacetQuadVertex *r : {a, b}) {
        RtFacetSurfaceVertex *old = vertexOf(r);
        if (old == m) continue;
        ++m->refcount;
        r->point = m;
        RiFacetSurfaceVertexRelease(old, nullptr, -1);
    }
    b->flags |= VERTEX_WELDED;
}

// The surface vertex half way along an edge in parameters.
void *midpointOf(RtFacetQuadEdge *e) {
    RtFacetSurfaceVertex *a = vertexOf(e->start), *b = vertexOf(e->end);
    if (!a || !b) return nullptr;
    const double pa[2] = {a->u, a->v}, pb[2] = {b->u, b->v};
    return RiFacetSurfaceVertexMidpoint(pa, pb);
}

// Pairs two edge trees leaf for leaf, merging leaf starts. A side that is
// whole where the other is halved is halved too, so no vertex of the finer
// side is left without its partner.
bool pairSides(RtFacetQuadEdge *a, RtFacetQuadEdge *b, RtFacetMergeFunc merge, RtFacetMergeNotify notify) {
    if (!a || !b) return false;
    if (!a->first_half && !b->first_half) {
        mergeRefs(a->start, b->start, merge, notify);
        return true;
    }
    for (RtFacetQuadEdge *e : {a, b}) {
        if (e->first_half) continue;
        void *m = midpointOf(e);
        if (!m || !RiFacetEdgeHalve(e, m)) {
            if (m) RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(m), nullptr, -1);
            return false;
        }
    }
    return pairSides(a->first_half, b->first_half, merge, notify) &&
           pairSides(a->second_half, b->second_half, merge, notify);
}

bool weldSeams(RtFacetQuad *root, RtNat32 closure, RtFacetMergeFunc merge) {
    if (!root || !root->tree || root->tree->root != root || !merge) return false;
    if (closure & 1u) {
        RtFacetQuadEdge *s3 = RiFacetQuadFindSide(root, 3), *s1 = RiFacetQuadFindSide(root, 1);
        if (!pairSides(s3, s1, merge, nullptr)) return false;
        if (!(closure & 2u)) mergeRefs(s3->end, s1->end, merge, nullptr);
    }
    if (closure & 2u) {
        RtFacetQuadEdge *s0 = RiFacetQuadFindSide(root, 0), *s2 = RiFacetQuadFindSide(root, 2);
        if (!pairSides(s0, s2, merge, nullptr)) return false;
        mergeRefs((closure & 1u) ? s0->start : s0->end, s2->end, merge, nullptr);
    }
    return true;
}

void leafEnds(RtFacetQuadEdge *e, RtFacetQuadVertex **start, RtFacetMergeFunc merge, RtFacetSurfaceVertex **last) {
    if (!e) return;
    if (e->first_half) {
        leafEnds(e->first_half, start, merge, last);
        leafEnds(e->second_half, start, merge, last);
        return;
    }
    RtFacetSurfaceVertex *va = vertexOf(*start), *vb = vertexOf(e->end);
    if (!va || !vb) return;
    RtFacetSurfaceVertex *m = merge(va, vb);
    *last = m;
    if (!m) return;
    // Both references take the answer.
    for (RtFacetQuadVertex *r : {*start, e->end}) {
        RtFacetSurfaceVertex *old = vertexOf(r);
        if (old == m) continue;
        ++m->refcount;
        r->point = m;
        RiFacetSurfaceVertexRelease(old, nullptr, -1);
    }
    e->end->flags |= VERTEX_WELDED;
    *start = e->end;
}

RtStatus (*t_find)(RtSegment *) = nullptr;

void *findVertex(RtFacetQuadVertex *v, RtNat32) {
    if (t_find && v && v->point) t_find(static_cast<RtSegment *>(v->point));
    return nullptr;
}

} // namespace

extern "C" {

RtInt32 RiFacetEdgeHalve(RtFacetQuadEdge *e, void *point) {
    if (!e) return 0;
    if (e->first_half) return 1;
    RtFacetQuadVertex *v = RiFacetQuadVertexCreate(point);
    if (!v) return 0;
    RtFacetQuadEdge *h1 = RiFacetQuadEdgeCreate(e->start, v, e->left, e->right);
    RtFacetQuadEdge *h2 = h1 ? RiFacetQuadEdgeCreate(v, e->end, e->left, e->right) : nullptr;
    if (!h1 || !h2) {
        // Undo: the records go back to their pools through a throw-away tree-less release.
        if (h1) {
            if (h1->start) h1->start->refcount--;
            if (h1->left) h1->left->refcount--;
            if (h1->right) h1->right->refcount--;
            facetPoolDeallocate(RiFacetTreeStateGet()->edges, h1);
        }
        facetPoolDeallocate(RiFacetTreeStateGet()->vertices, v);
        return 0;
    }
    e->first_half = h1;
    e->second_half = h2;
    return 1;
}

RtFacetSurfaceVertex *RiFacetMergeCoincident(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    if (!a || !b) return nullptr;
    if (a == b) return a;
    const double t = tolerance();
    for (int i = 0; i < 3; ++i)
        if (!same(a->P[i], b->P[i], t)) return nullptr;
    return a;
}

RtInt32 RiFacetTreeWeldSeams(RtFacetQuad *root, RtFacetMergeFunc merge) {
    if (!root || !root->tree) return 0;
    const RtNat32 f = root->tree->flags;
    const RtNat32 closure = ((f & RI_FACET_TREE_CLOSED_U) ? 1u : 0u) | ((f & RI_FACET_TREE_CLOSED_V) ? 2u : 0u);
    return weldSeams(root, closure, merge) ? 1 : 0;
}

RtInt32 RiFacetCellWeldNeighbours(RtFacetQuad *root, RtNat32 sideMask, RtFacetMergeNotify notify,
                                  RtFacetMergeFunc merge) {
    if (!root || !root->tree || !merge) return 0;
    for (int i = 0; i < 4; ++i) {
        if (!(sideMask & (1u << i))) continue;
        RtFacetQuad *n = root->tree->neighbours[i];
        if (!n) continue;
        RtFacetQuadEdge *own = RiFacetQuadFindSide(root, i), *theirs = RiFacetQuadFindSide(n, (i + 2) & 3);
        if (!pairSides(own, theirs, merge, notify)) return 0;
        mergeRefs(own->end, theirs->end, merge, notify);
    }
    return 1;
}

RtFacetSurfaceVertex *RiFacetCellCollapseSides(RtFacetQuad *root, RtNat32 sideMask, RtFacetMergeFunc merge) {
    RtFacetSurfaceVertex *last = nullptr;
    if (!root || !merge) return nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!(sideMask & (1u << i))) continue;
        RtFacetQuadEdge *e = RiFacetQuadFindSide(root, i);
        if (!e || !e->start) continue;
        RtFacetQuadVertex *start = e->start;
        leafEnds(e, &start, merge, &last);
    }
    return last;
}

RtStatus RiFacetSeamStage(RtFacetQuad *root, RtNat32 flags, RtStatus (*find)(RtSegment *)) {
    if (!root) return 0;
    // Boundary points of the sides named in the low bits are matched with the loop ends.
    if (find && (flags & 0xFu)) {
        auto saved = t_find;
        t_find = find;
        RiFacetCellForSideVertices(root, flags & 0xFu, findVertex);
        t_find = saved;
    }
    RtFacetRefineContext *job = RiFacetRefineContextGet();
    return job && job->context ? job->context->status : 0;
}

} // extern "C"
