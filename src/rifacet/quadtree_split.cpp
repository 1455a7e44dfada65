// quadtree_split.cpp - growing the quadtree: deciding quads through the
// caller's test, splitting edges and quads (two, three or four children),
// keeping neighbouring leaves within the balance level along shared edges,
// and balancing closed seams and the sides shared with neighbouring trees.
//
// A split gets every record it needs before it changes the tree: when the
// pools (and the call's scratch block) run dry, the quad stays a leaf, the
// call is marked out of memory and the tree stays whole and releasable.
#include "rifacet/quadtree.h"

#include <algorithm>

namespace {

constexpr RtNat8 SPLIT_BIT = 0x10;

// The work of one subdivision or balancing pass.
struct Pass {
    RtFacetTreeState *state;
    RtFacetQuadOps *ops;
};

struct Pending {
    int count = 0;
    int side[4];
    RtFacetQuad *quad[4];
    void push(int s, RtFacetQuad *q) {
        if (count < 4) {
            side[count] = s;
            quad[count] = q;
            count++;
        }
    }
};

void decide(Pass &p, RtFacetQuad *q, RtFacetQuad *parent, int forced);

void setQuad(RtFacetQuad *&slot, RtFacetQuad *to) {
    if (slot == to) return;
    if (slot && slot->refcount) slot->refcount--;
    slot = to;
    if (to) to->refcount++;
}

// Re-points every link to `from` on one side of an edge tree to `to`.
void repoint(RtFacetQuadEdge *e, bool leftSide, RtFacetQuad *from, RtFacetQuad *to) {
    if (!e) return;
    RtFacetQuad *&slot = leftSide ? e->left : e->right;
    if (slot != from) return;
    setQuad(slot, to);
    repoint(e->first_half, leftSide, from, to);
    repoint(e->second_half, leftSide, from, to);
}

// Gives halves to an edge; their quads are the edge's. Answers false (the
// call marked out of memory) when the records cannot be had.
bool splitEdge(Pass &p, RtFacetQuadEdge *e) {
    if (e->first_half) return true;
    RtFacetTreeState *s = p.state;
    auto *v = static_cast<RtFacetQuadVertex *>(facetPoolAllocate(s->vertices));
    auto *h1 = static_cast<RtFacetQuadEdge *>(facetPoolAllocate(s->edges));
    auto *h2 = static_cast<RtFacetQuadEdge *>(facetPoolAllocate(s->edges));
    if (!v || !h1 || !h2) {
        facetPoolDeallocate(s->vertices, v);
        facetPoolDeallocate(s->edges, h1);
        facetPoolDeallocate(s->edges, h2);
        facetMemoryExhausted();
        return false;
    }
    *v = RtFacetQuadVertex{};
    if (p.ops && p.ops->midpoint)
        v->point = p.ops->midpoint(e->start ? e->start->point : nullptr, e->end ? e->end->point : nullptr);
    *h1 = RtFacetQuadEdge{};
    *h2 = RtFacetQuadEdge{};
    h1->start = e->start;
    h1->end = v;
    h2->start = v;
    h2->end = e->end;
    if (e->start) e->start->refcount++;
    if (e->end) e->end->refcount++;
    v->refcount = 2;
    setQuad(h1->left, e->left);
    setQuad(h1->right, e->right);
    setQuad(h2->left, e->left);
    setQuad(h2->right, e->right);
    e->first_half = h1;
    e->second_half = h2;
    return true;
}

// Splits a quad's side edge; an edge between two quads goes on the pending
// list so that a coarser neighbour can be split to match.
bool splitSide(Pass &p, RtFacetQuad *q, int side, Pending &pending) {
    RtFacetQuadEdge *e = q->sides[side];
    if (!e) return false;
    if (e->first_half) return true;
    if (!splitEdge(p, e)) return false;
    if (e->left && e->right && p.state->balance >= 1) pending.push(side, q);
    return true;
}

RtFacetQuad *newChild(Pass &p) {
    auto *c = static_cast<RtFacetQuad *>(facetPoolAllocate(p.state->quads));
    if (c) {
        *c = RtFacetQuad{};
        c->split = RI_FACET_SPLIT_LEAF;
    }
    return c;
}

RtFacetQuadEdge *newEdge(Pass &p) {
    auto *e = static_cast<RtFacetQuadEdge *>(facetPoolAllocate(p.state->edges));
    if (e) *e = RtFacetQuadEdge{};
    return e;
}

void setEdge(RtFacetQuadEdge *e, RtFacetQuadVertex *a, RtFacetQuadVertex *b, RtFacetQuad *left,
             RtFacetQuad *right) {
    e->start = a;
    e->end = b;
    a->refcount++;
    b->refcount++;
    setQuad(e->left, left);
    setQuad(e->right, right);
}

void holdSide(RtFacetQuad *q, int side, RtFacetQuadEdge *e) {
    q->sides[side] = e;
    if (e) e->refcount++;
}

// Moves a whole side of q to child c.
void moveSide(RtFacetQuad *q, int side, RtFacetQuad *c) {
    RtFacetQuadEdge *e = q->sides[side];
    q->sides[side] = nullptr;
    c->sides[side] = e;
    if (e) repoint(e, side < 2, q, c);
}

void adopt(RtFacetQuad *q, RtFacetQuad *c, int du, int dv) {
    c->tree = q->tree;
    c->u_level = (RtNat8)(q->u_level + du);
    c->v_level = (RtNat8)(q->v_level + dv);
    c->refcount = 1; // the parent's
}

// Two children across u (left, right) or across v (lower, upper). The cut
// sides are split first; then the children and the middle edge are had as
// a whole or not at all. Answers false when the quad stays as it was.
bool cutTwo(Pass &p, RtFacetQuad *q, bool uCut, Pending &pending) {
    if (q->children[0]) return false;
    if ((uCut ? q->u_level : q->v_level) == 255) return false;
    int a = uCut ? 0 : 3, b = uCut ? 2 : 1; // the two sides the cut crosses
    if (!q->sides[a] || !q->sides[b]) return false;
    if (!splitSide(p, q, a, pending) || !splitSide(p, q, b, pending)) return false;
    RtFacetQuad *c0 = newChild(p), *c1 = newChild(p);
    RtFacetQuadEdge *m = newEdge(p);
    if (!c0 || !c1 || !m) {
        facetPoolDeallocate(p.state->quads, c0);
        facetPoolDeallocate(p.state->quads, c1);
        facetPoolDeallocate(p.state->edges, m);
        facetMemoryExhausted();
        return false;
    }
    adopt(q, c0, uCut, !uCut);
    adopt(q, c1, uCut, !uCut);
    RtFacetQuadEdge *ea = q->sides[a], *eb = q->sides[b];
    if (uCut) {
        // Bottom halves: children on their left; top halves: on their right.
        repoint(ea->first_half, true, q, c0);
        repoint(ea->second_half, true, q, c1);
        repoint(eb->first_half, false, q, c0);
        repoint(eb->second_half, false, q, c1);
        holdSide(c0, 0, ea->first_half);
        holdSide(c1, 0, ea->second_half);
        holdSide(c0, 2, eb->first_half);
        holdSide(c1, 2, eb->second_half);
        setEdge(m, ea->first_half->end, eb->first_half->end, c0, c1);
        holdSide(c0, 1, m);
        holdSide(c1, 3, m);
        moveSide(q, 3, c0);
        moveSide(q, 1, c1);
    } else {
        // Left halves: children on their right; right halves: on their left.
        repoint(ea->first_half, false, q, c0);
        repoint(ea->second_half, false, q, c1);
        repoint(eb->first_half, true, q, c0);
        repoint(eb->second_half, true, q, c1);
        holdSide(c0, 3, ea->first_half);
        holdSide(c1, 3, ea->second_half);
        holdSide(c0, 1, eb->first_half);
        holdSide(c1, 1, eb->second_half);
        setEdge(m, ea->first_half->end, eb->first_half->end, c1, c0);
        holdSide(c0, 2, m);
        holdSide(c1, 0, m);
        moveSide(q, 0, c0);
        moveSide(q, 2, c1);
    }
    q->children[0] = c0;
    q->children[1] = c1;
    q->child_count = 2;
    q->split = uCut ? RI_FACET_SPLIT_U : RI_FACET_SPLIT_V;
    q->refcount += 2;
    return true;
}

bool cutFour(Pass &p, RtFacetQuad *q, Pending &pending) {
    if (q->children[0]) return false;
    if (q->u_level == 255 || q->v_level == 255) return false;
    for (int s = 0; s < 4; s++)
        if (!q->sides[s]) return false;
    for (int s = 0; s < 4; s++)
        if (!splitSide(p, q, s, pending)) return false;
    RtFacetQuad *c[4];
    RtFacetQuadEdge *in[4];
    auto *centre = static_cast<RtFacetQuadVertex *>(facetPoolAllocate(p.state->vertices));
    bool ok = centre != nullptr;
    for (int i = 0; i < 4; i++) {
        c[i] = newChild(p);
        in[i] = newEdge(p);
        ok = ok && c[i] && in[i];
    }
    if (!ok) {
        facetPoolDeallocate(p.state->vertices, centre);
        for (int i = 0; i < 4; i++) {
            facetPoolDeallocate(p.state->quads, c[i]);
            facetPoolDeallocate(p.state->edges, in[i]);
        }
        facetMemoryExhausted();
        return false;
    }
    RtFacetQuadEdge *B = q->sides[0], *R = q->sides[1], *T = q->sides[2], *L = q->sides[3];
    RtFacetQuadVertex *mb = B->first_half->end, *mr = R->first_half->end, *mt = T->first_half->end,
                      *ml = L->first_half->end;
    *centre = RtFacetQuadVertex{};
    if (p.ops && p.ops->midpoint) centre->point = p.ops->midpoint(mb->point, mt->point);
    for (auto *ch : c) adopt(q, ch, 1, 1);
    repoint(B->first_half, true, q, c[0]);
    repoint(B->second_half, true, q, c[1]);
    repoint(R->first_half, true, q, c[1]);
    repoint(R->second_half, true, q, c[2]);
    repoint(T->first_half, false, q, c[3]);
    repoint(T->second_half, false, q, c[2]);
    repoint(L->first_half, false, q, c[0]);
    repoint(L->second_half, false, q, c[3]);
    setEdge(in[0], mb, centre, c[0], c[1]);
    setEdge(in[1], centre, mr, c[2], c[1]);
    setEdge(in[2], centre, mt, c[3], c[2]);
    setEdge(in[3], ml, centre, c[3], c[0]);
    holdSide(c[0], 0, B->first_half);
    holdSide(c[0], 1, in[0]);
    holdSide(c[0], 2, in[3]);
    holdSide(c[0], 3, L->first_half);
    holdSide(c[1], 0, B->second_half);
    holdSide(c[1], 1, R->first_half);
    holdSide(c[1], 2, in[1]);
    holdSide(c[1], 3, in[0]);
    holdSide(c[2], 0, in[1]);
    holdSide(c[2], 1, R->second_half);
    holdSide(c[2], 2, T->second_half);
    holdSide(c[2], 3, in[2]);
    holdSide(c[3], 0, in[3]);
    holdSide(c[3], 1, in[2]);
    holdSide(c[3], 2, T->first_half);
    holdSide(c[3], 3, L->second_half);
    for (int i = 0; i < 4; i++) q->children[i] = c[i];
    q->child_count = 4;
    q->split = RI_FACET_SPLIT_FOUR;
    q->refcount += 4;
    return true;
}

// Three children: a cut of the quad, then the cut of one child across the
// other direction; that child stays in slot 3 as the intermediate quad.
// When the second cut cannot be made the quad keeps its two children.
void cutThree(Pass &p, RtFacetQuad *q, RtNat8 code, Pending &pending) {
    int k = code == 0x1B ? 0 : code == 0x17 ? 1 : code == 0x1E ? 2 : 3;
    bool first_u = k & 1;
    if (!cutTwo(p, q, first_u, pending)) return;
    RtFacetQuad *mid = q->children[(k == 0 || k == 3) ? 0 : 1];
    Pending inner;
    if (!cutTwo(p, mid, !first_u, inner)) return;
    RtFacetQuad *a = mid->children[0], *b = mid->children[1];
    RtFacetQuad *other = q->children[(k == 0 || k == 3) ? 1 : 0];
    switch (k) {
    case 0: // lower left, lower right, upper
        q->children[0] = a, q->children[1] = b, q->children[2] = other;
        break;
    case 1: // left, lower right, upper right
        q->children[0] = other, q->children[1] = a, q->children[2] = b;
        break;
    case 2: // lower, upper right, upper left
        q->children[0] = other, q->children[1] = b, q->children[2] = a;
        break;
    default: // lower left, right, upper left
        q->children[0] = a, q->children[1] = other, q->children[2] = b;
        break;
    }
    q->children[3] = mid;
    q->child_count = 3;
    q->split = code;
    q->refcount++;
    mid->children[0] = mid->children[1] = nullptr;
    mid->child_count = 0;
    mid->split = RI_FACET_SPLIT_DROPPED;
    // Edges the inner cut split between two quads are balanced with the rest.
    for (int i = 0; i < inner.count; i++) pending.push(inner.side[i], inner.quad[i]);
}

// Completes a split decision to one of the seven splits.
RtNat8 completeSplit(RtNat8 d) {
    switch (d & 0x1F) {
    case 0x15: case 0x1A: case 0x1F: case 0x17: case 0x1B: case 0x1D: case 0x1E: return (RtNat8)(d & 0x1F);
    default: break;
    }
    RtNat8 sides = d & 0xF;
    if (!sides) return 0x1F; // split with no side named: into four
    int lowest = 0;
    while (!(sides & (1u << lowest))) lowest++;
    return (RtNat8)(SPLIT_BIT | sides | (1u << ((lowest + 2) & 3)));
}

// The side of a quad that holds an edge of the pending list (after a split
// the quad's own slot may have moved to a child).
RtFacetQuadEdge *sideOf(RtFacetQuad *q, int side) { return RiFacetQuadFindSide(q, side); }

void workPending(Pass &p, Pending &pending) {
    for (int i = 0; i < pending.count; i++) {
        int side = pending.side[i];
        RtFacetQuad *q = pending.quad[i];
        RtFacetQuadEdge *e = sideOf(q, side);
        if (!e) continue;
        RtFacetQuad *n = side < 2 ? e->right : e->left;
        if (!n || n == q || n->split == RI_FACET_SPLIT_DROPPED || n->children[0]) continue;
        RtFacetQuadEdge *facing = RiFacetQuadFindSide(n, (side + 2) & 3);
        if (!facing) continue;
        int depth = RiFacetEdgeDepth(e, facing);
        if (depth >= std::max(p.state->balance, 0) && depth > 0) decide(p, n, nullptr, (side + 2) & 3);
    }
}

void notify(Pass &p, RtFacetQuad *q, RtNat32 decision) {
    if (p.ops && p.ops->notify) p.ops->notify(q, q->children, decision);
}

void decide(Pass &p, RtFacetQuad *q, RtFacetQuad *parent, int forced) {
    if (q->children[0]) return;
    RtNat8 d = p.ops && p.ops->test ? p.ops->test(q, parent) : SPLIT_BIT;
    if (forced >= 0 && d) d |= (RtNat8)(SPLIT_BIT | (1u << forced));
    Pending pending;
    if (d == 0) {
        q->split = RI_FACET_SPLIT_DROPPED;
        q->child_count = 0;
        return;
    }
    if (d == SPLIT_BIT) {
        q->split = RI_FACET_SPLIT_LEAF;
        return;
    }
    if (!(d & SPLIT_BIT)) {
        q->split = d & 0xF;
        for (int s = 0; s < 4; s++)
            if (d & (1u << s)) splitSide(p, q, s, pending);
        workPending(p, pending);
        return;
    }
    RtNat8 code = completeSplit(d);
    bool split;
    if (code == RI_FACET_SPLIT_U || code == RI_FACET_SPLIT_V)
        split = cutTwo(p, q, code == RI_FACET_SPLIT_U, pending);
    else if (code == RI_FACET_SPLIT_FOUR)
        split = cutFour(p, q, pending);
    else {
        cutThree(p, q, code, pending);
        split = q->children[0] != nullptr;
    }
    if (split) notify(p, q, q->split);
    workPending(p, pending);
}

void subdivideBelow(Pass &p, RtFacetQuad *q, int depth) {
    int n = std::min<int>(q->child_count, 4);
    for (int i = 0; i < n; i++) {
        RtFacetQuad *c = q->children[i];
        if (!c) continue;
        if (!c->children[0]) {
            if (c->split != RI_FACET_SPLIT_LEAF) continue; // decided already
            decide(p, c, q, -1);
            if (c->children[0] && depth + 1 != 0) subdivideBelow(p, c, depth + 1);
        } else {
            subdivideBelow(p, c, depth);
        }
    }
}

// An edge is split further than n levels when it has halves and, for n > 0,
// one of its halves is split further than n - 1 levels.
bool splitFurther(RtFacetQuadEdge *e, int n) {
    if (!e || !e->first_half) return false;
    if (n <= 0) return true;
    return splitFurther(e->first_half, n - 1) || splitFurther(e->second_half, n - 1);
}

// Cuts the quad on an edge (its right quad, else its left) once across the
// edge. Without a quad to cut, or when the cut cannot be made, the edge alone
// is halved. Answers true when a quad was cut.
bool cutAcrossOnce(Pass &p, RtFacetQuadEdge *e, int side) {
    RtFacetQuad *q = e->right ? e->right : e->left;
    if (!q || q->children[0] || q->split == RI_FACET_SPLIT_DROPPED) {
        splitEdge(p, e);
        return false;
    }
    Pending pending;
    const bool uCut = (side & 1) == 0;
    if (!cutTwo(p, q, uCut, pending)) {
        splitEdge(p, e);
        return false;
    }
    notify(p, q, uCut ? RI_FACET_SPLIT_U : RI_FACET_SPLIT_V);
    workPending(p, pending);
    return true;
}

// Splits the quad on an edge across the edge until the edge has halves.
void splitAcross(Pass &p, RtFacetQuadEdge *e, int side) {
    for (int guard = 0; guard < 512 && !e->first_half; guard++)
        if (!cutAcrossOnce(p, e, side)) return;
}

// The leaf inside a root side edge (its right quad, else its left) holds the
// edge as its whole side: halving the edge alone then leaves the leaf one
// halving coarser than the halves. When the edge is only a piece of the
// leaf's side (halved alone earlier), halving it again would leave the leaf
// two halvings coarser than the leaves across it.
bool wholeSideOfLeaf(RtFacetQuadEdge *e, int side) {
    RtFacetQuad *q = e->right ? e->right : e->left;
    return q && !q->children[0] && q->sides[side & 3] == e;
}

// Gives `own` (a root side edge) halves so that the leaves inside it stay
// within the balance level of the leaves along `other`: the edge alone when
// the other side's halves are split no further and the leaf inside holds
// `own` as its whole side; else the quad inside is cut across until that
// holds or the edge has halves. Answers 1 for an edge-only split, 2 when
// quads were cut (3 for both), 0 when nothing could be done.
int halveToMatch(Pass &p, RtFacetQuadEdge *own, int side, RtFacetQuadEdge *other) {
    const int b = p.state->balance;
    const bool edgeAlone =
        b != 0 && !splitFurther(other->first_half, b - 1) && !splitFurther(other->second_half, b - 1);
    int result = 0;
    for (int guard = 0; guard < 512 && !own->first_half; guard++) {
        if (edgeAlone && wholeSideOfLeaf(own, side)) {
            splitEdge(p, own);
            return own->first_half ? result | 1 : result;
        }
        if (!cutAcrossOnce(p, own, side)) return own->first_half ? result | 1 : result;
        result |= 2;
    }
    return result;
}

// Makes the two sides of a closed seam agree.
void balanceSeam(Pass &p, RtFacetQuadEdge *a, int sideA, RtFacetQuadEdge *b, int sideB) {
    while (a && b && (a->first_half || b->first_half)) {
        if (!b->first_half)
            halveToMatch(p, b, sideB, a);
        else if (!a->first_half)
            halveToMatch(p, a, sideA, b);
        if (!a->first_half || !b->first_half) return; // out of memory
        balanceSeam(p, a->first_half, sideA, b->first_half, sideB);
        a = a->second_half;
        b = b->second_half;
    }
}

int balanceAgainst(Pass &p, RtFacetQuadEdge *own, int side, RtFacetQuadEdge *theirs) {
    if (!own || !theirs || !theirs->first_half) return 0;
    int result = 0;
    if (!own->first_half) {
        result = halveToMatch(p, own, side, theirs);
        if (!own->first_half) return result;
    }
    result |= balanceAgainst(p, own->second_half, side, theirs->second_half);
    result |= balanceAgainst(p, own->first_half, side, theirs->first_half);
    return result;
}

RtNat8 keepLeaf(RtFacetQuad *, RtFacetQuad *) { return SPLIT_BIT; }

int storedBalance(RtInt32 balance) { return balance < 0 ? -1 : balance > 0 ? 1 : 0; }

} // namespace

extern "C" {

RtStatus RiFacetSubdividerStart(RtFacetTreeState *s) {
    if (!s || s->subdivider_started) return RI_ERR_BAD_ARG;
    for (int i = 0; i < 4; i++) s->side_bits[i] = (RtNat8)(1u << i);
    s->busy = 0;
    s->subdivider_started = 1;
    return 0;
}

RtStatus RiFacetSubdividerPurge(RtFacetTreeState *s) { return s && s->subdivider_started ? 0 : RI_ERR_BAD_ARG; }

RtStatus RiFacetSubdividerStop(RtFacetTreeState *s) {
    if (!s || !s->subdivider_started) return RI_ERR_BAD_ARG;
    s->subdivider_started = 0;
    return 0;
}

RtInt32 RiFacetQuadSubdivide(RtFacetQuad *root, RtInt32 balance, RtInt32 depth, RtFacetQuadTestFunc test,
                             RtFacetQuadMidpointFunc midpoint, RtFacetQuadNotifyFunc notifyFunc) {
    RtFacetTreeState *s = RiFacetTreeStateGet();
    if (!root || !root->tree || s->busy) return 0;
    s->balance = storedBalance(balance);
    if (depth == 0) depth = 255;
    RtFacetQuadOps ops{test, midpoint, notifyFunc};
    s->busy = 1;
    RtFacetQuadTree *t = root->tree;
    t->flags |= RI_FACET_TREE_SUBDIVIDING;
    RtFacetQuadOps *previous = t->ops;
    t->ops = &ops;
    Pass p{s, &ops};
    if (!root->children[0] && root->split == RI_FACET_SPLIT_LEAF) {
        decide(p, root, nullptr, -1);
        if (root->children[0] && depth + 1 != 0) subdivideBelow(p, root, depth + 1);
    } else if (root->children[0]) {
        subdivideBelow(p, root, depth);
    }
    if (t->flags & RI_FACET_TREE_CLOSED_U)
        balanceSeam(p, RiFacetQuadFindSide(root, 1), 1, RiFacetQuadFindSide(root, 3), 3);
    if (t->flags & RI_FACET_TREE_CLOSED_V)
        balanceSeam(p, RiFacetQuadFindSide(root, 0), 0, RiFacetQuadFindSide(root, 2), 2);
    t->ops = previous;
    t->flags &= ~RI_FACET_TREE_SUBDIVIDING;
    s->busy = 0;
    return 1;
}

RtInt32 RiFacetQuadBalanceNeighbours(RtFacetQuad *root, RtNat32 sideMask, RtInt32 balance,
                                     RtFacetQuadMidpointFunc midpoint, RtFacetQuadNotifyFunc notifyFunc) {
    if (!root || !root->tree) return 0;
    RtFacetTreeState *s = RiFacetTreeStateGet();
    RtInt32 savedBalance = s->balance;
    s->balance = storedBalance(balance);
    RtFacetQuadOps ops{keepLeaf, midpoint, notifyFunc};
    RtFacetQuadTree *t = root->tree;
    RtFacetQuadOps *previous = t->ops;
    t->ops = &ops;
    Pass p{s, &ops};
    int result = 0;
    for (int i = 0; i < 4; i++) {
        if (!(sideMask & (1u << i)) || !t->neighbours[i]) continue;
        result |= balanceAgainst(p, RiFacetQuadFindSide(root, i), i,
                                 RiFacetQuadFindSide(t->neighbours[i], (i + 2) & 3));
    }
    t->ops = previous;
    s->balance = savedBalance;
    return result;
}

void RiFacetQuadSplitAcrossEdge(RtFacetQuadEdge *edge, RtInt32 side, RtFacetTreeState *state) {
    if (!edge) return;
    if (!state) state = RiFacetTreeStateGet();
    RtFacetQuad *q = edge->right ? edge->right : edge->left;
    if (!q || !q->tree) return;
    RtFacetQuadOps keep{keepLeaf, nullptr, nullptr};
    Pass p{state, q->tree->ops ? q->tree->ops : &keep};
    splitAcross(p, edge, side & 3);
}

} // extern "C"
