// quadtree_walk.cpp - read-only walks over the quadtree: an edge's depth in
// an edge tree, a quad's side through its children, leaf and pre-order
// visits, the vertices along a quad's sides and round its boundary, and the
// steps from edge to edge around a vertex. Nothing here allocates.
#include "rifacet/quadtree.h"

#include <algorithm>

namespace {

// The child slot that holds a side a split quad handed on: two children keep
// the lower or left child in slot 0; a three-way split keeps its
// intermediate quad in slot 3. -1: the split keeps that side itself.
int sideSlot(RtNat8 split, int side) {
    switch (split) {
    case RI_FACET_SPLIT_U:
    case RI_FACET_SPLIT_V: {
        static const int t[4] = {0, 1, 1, 0};
        return t[side];
    }
    case 0x17: {
        static const int t[4] = {0, 3, 0, 0};
        return t[side];
    }
    case 0x1B: {
        static const int t[4] = {3, 2, 2, 2};
        return t[side];
    }
    case 0x1D: {
        static const int t[4] = {3, 1, 3, 3};
        return t[side];
    }
    case 0x1E: {
        static const int t[4] = {0, 0, 3, 0};
        return t[side];
    }
    default: return -1;
    }
}

int depthIn(RtFacetQuadEdge *edge, RtFacetQuadEdge *root) {
    if (!root) return -1;
    if (root == edge) return 0;
    int d = depthIn(edge, root->first_half);
    if (d < 0) d = depthIn(edge, root->second_half);
    return d < 0 ? -1 : d + 1;
}

// Calls back each leaf edge's start vertex, first halves first.
void forLeafStarts(RtFacetQuadEdge *e, RtNat32 bit, RtFacetQuadVertexFunc cb) {
    if (!e) return;
    if (!e->first_half) {
        if (e->start) {
            void *r = cb(e->start, bit);
            if (r) e->start->point = r;
        }
        return;
    }
    forLeafStarts(e->first_half, bit, cb);
    forLeafStarts(e->second_half, bit, cb);
}

// Calls back each leaf edge's end vertex, second halves first.
void forLeafEndsBackward(RtFacetQuadEdge *e, RtNat32 bit, RtFacetQuadVertexFunc cb) {
    if (!e) return;
    if (!e->first_half) {
        if (e->end) {
            void *r = cb(e->end, bit);
            if (r) e->end->point = r;
        }
        return;
    }
    forLeafEndsBackward(e->second_half, bit, cb);
    forLeafEndsBackward(e->first_half, bit, cb);
}

// The leaf edge of an edge tree whose start (atStart) or end is v.
RtFacetQuadEdge *leafAt(RtFacetQuadEdge *e, RtFacetQuadVertex *v, bool atStart) {
    if (!e) return nullptr;
    if (!e->first_half) return (atStart ? e->start : e->end) == v ? e : nullptr;
    RtFacetQuadEdge *f = leafAt(e->first_half, v, atStart);
    return f ? f : leafAt(e->second_half, v, atStart);
}

// A leaf quad's boundary, read counter-clockwise (sides 0 and 1 forwards,
// 2 and 3 backwards): the leaf edge arriving at v (incoming) or leaving it.
RtFacetQuadEdge *ringEdgeAt(RtFacetQuad *c, RtFacetQuadVertex *v, bool incoming, RtFacetQuadEdge *not_this) {
    for (int s = 0; s < 4; s++) {
        RtFacetQuadEdge *side = RiFacetQuadFindSide(c, s);
        bool forwards = s < 2;
        // Forwards the incoming leaf ends at v; backwards it starts there.
        bool atStart = incoming ? !forwards : forwards;
        RtFacetQuadEdge *e = leafAt(side, v, atStart);
        if (e && e != not_this) return e;
    }
    return nullptr;
}

RtFacetQuadEdge *step(RtFacetQuadVertex *v, RtFacetQuadEdge *e, bool ccw) {
    if (!v || !e) return nullptr;
    bool atStart = e->start == v;
    if (!atStart && e->end != v) return nullptr;
    // Counter-clockwise the next edge bounds the quad on e's left at its
    // start (right at its end); e leaves v in that quad's boundary and the
    // answer arrives at v. Clockwise is the mirror image.
    RtFacetQuad *c = (atStart == ccw) ? e->left : e->right;
    if (!c) return nullptr;
    return ringEdgeAt(c, v, ccw, e);
}

RtFacetQuadEdge *nextEdge(RtFacetQuadVertex *v, RtFacetQuadEdge *e, RtInt32 stop, bool ccw) {
    RtFacetQuadEdge *n = step(v, e, ccw);
    if (n || stop || !v || !e) return n;
    // On the domain boundary: sweep the other way through the quads at v to
    // the other boundary edge there.
    RtFacetQuadEdge *cur = e;
    for (int guard = 0; guard < 1 << 16; guard++) {
        RtFacetQuadEdge *back = step(v, cur, !ccw);
        if (!back) return cur == e ? nullptr : cur;
        if (back == e) return nullptr;
        cur = back;
    }
    return nullptr;
}

RtFacetQuadEdge *findEdge(RtFacetQuadVertex *v, RtFacetQuadEdge *start, RtInt32 stop,
                          RtFacetQuadEdgePredicate pred, bool ccw) {
    if (!pred) return nextEdge(v, start, stop, ccw);
    RtFacetQuadEdge *e = start;
    for (int guard = 0; guard < 1 << 16; guard++) {
        e = nextEdge(v, e, stop, ccw);
        if (!e || e == start) return nullptr;
        if (pred(v, e)) return e;
    }
    return nullptr;
}

RtInt32 visit(RtFacetTreeState *s, RtFacetQuad *q, RtFacetQuadVisitFunc cb, RtInt32 mode) {
    if (!q) return 0;
    int n = std::min<int>(q->child_count, 4);
    if (mode == 0) {
        s->current = q;
        RtInt32 r = cb(q);
        if (r) return r;
        for (int i = 0; i < n; i++)
            if ((r = visit(s, q->children[i], cb, mode)) != 0) return r;
        return 0;
    }
    if (!q->children[0]) {
        s->current = q;
        RtInt32 r = cb(q);
        return (r & 0x2) ? r : 0;
    }
    // The tree's records lie wherever their free lists put them: the
    // children are asked for from memory together, and each child's sides
    // one child ahead, so that a leaf's reads do not wait one after another.
    for (int i = 0; i < n; i++) __builtin_prefetch(q->children[i]);
    for (int i = 0; i < n; i++) {
        if (i + 1 < n && q->children[i + 1])
            for (RtFacetQuadEdge *e : q->children[i + 1]->sides) __builtin_prefetch(e);
        RtInt32 r = visit(s, q->children[i], cb, mode);
        if (r) return r;
    }
    return 0;
}

} // namespace

extern "C" {

RtInt32 RiFacetEdgeDepth(RtFacetQuadEdge *edge, RtFacetQuadEdge *root) {
    if (!edge) return -1;
    return depthIn(edge, root);
}

RtFacetQuadEdge *RiFacetQuadFindSide(RtFacetQuad *quad, RtInt32 side) {
    if (side < 0 || side > 3) return nullptr;
    // A split chain is at most 2 x 255 levels deep.
    for (int guard = 0; quad && guard < 1024; guard++) {
        if (quad->sides[side]) return quad->sides[side];
        if (!quad->child_count) return nullptr;
        int slot = sideSlot(quad->split, side);
        if (slot < 0) return nullptr;
        quad = quad->children[slot];
    }
    return nullptr;
}

RtInt32 RiFacetQuadVisitLeaves(RtFacetQuad *quad, RtFacetQuadVisitFunc callback, RtInt32 mode) {
    if (!quad || !callback) return 0;
    return visit(RiFacetTreeStateGet(), quad, callback, mode);
}

RtFacetQuad *RiFacetCellForSideVertices(RtFacetQuad *quad, RtNat32 sideMask, RtFacetQuadVertexFunc callback) {
    if (!quad || !callback) return quad;
    for (int s = 0; s < 4; s++) {
        if (!(sideMask & (1u << s))) continue;
        RtFacetQuadEdge *e = RiFacetQuadFindSide(quad, s);
        if (!e) continue;
        forLeafStarts(e, 1u << s, callback);
        if (e->end) {
            void *r = callback(e->end, 1u << s);
            if (r) e->end->point = r;
        }
    }
    return quad;
}

void RiFacetCellForRingVertices(RtFacetQuad *quad, RtFacetQuadVertexFunc callback) {
    if (!quad || !callback) return;
    for (int s = 0; s < 4; s++) {
        RtFacetQuadEdge *e = RiFacetQuadFindSide(quad, s);
        if (!e) continue;
        if (s < 2)
            forLeafStarts(e, 1u << s, callback);
        else
            forLeafEndsBackward(e, 1u << s, callback);
    }
}

RtFacetQuad *RiFacetCurrentCell(void) { return RiFacetTreeStateGet()->current; }

RtFacetQuadEdge *RiFacetVertexNextEdgeCCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop) {
    return nextEdge(vertex, edge, stop, true);
}

RtFacetQuadEdge *RiFacetVertexNextEdgeCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop) {
    return nextEdge(vertex, edge, stop, false);
}

RtFacetQuadEdge *RiFacetVertexFindEdgeCCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop,
                                          RtFacetQuadEdgePredicate predicate) {
    return findEdge(vertex, edge, stop, predicate, true);
}

RtFacetQuadEdge *RiFacetVertexFindEdgeCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop,
                                         RtFacetQuadEdgePredicate predicate) {
    return findEdge(vertex, edge, stop, predicate, false);
}

} // extern "C"
