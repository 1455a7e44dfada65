// quadtree.cpp - the quadtree's records: the state that holds their pools,
// creation of roots, quads, edges and vertices, release of a whole tree, the
// tree header's accessors and the quad queries.
//
// Release follows the left and right links of the shared edges, not the
// reference counts: an edge is freed once no quad lies on either side of it,
// and freeing an edge drops one count from each of its two vertices.
#include "rifacet/quadtree.h"

#include "quarn/risystem.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {

// The module-wide state.
RtFacetTreeState g_state{};

// The tree states of the faceter's per-job state copies, by copy.
std::mutex g_copiesLock;
std::map<const RtFacetState *, RtFacetTreeState *> g_copies;
// A release bumps the generation, which voids every thread's cached copy.
std::atomic<RtNat32> g_copiesGeneration{0};

// What a thread keeps of the tree states: the one a caller made current on
// it, and the copy it found last (with the generation it was found in). One
// record, so that a lookup reaches the thread's storage once.
struct ThreadTreeState {
    RtFacetTreeState *current = nullptr;
    const RtFacetState *copyKey = nullptr;
    RtFacetTreeState *copyState = nullptr;
    RtNat32 copyGeneration = 0;
};
thread_local constinit ThreadTreeState t_tree;

// Each pool takes items of its own record's size: a tree's vertices and
// edges, the most numerous records, then pack densely in the pools' blocks
// and a refinement's working set stays small.
constexpr RtNat32 ITEM_SIZES[4] = {(RtNat32)sizeof(RtFacetQuadVertex), (RtNat32)sizeof(RtFacetQuadEdge),
                                   (RtNat32)sizeof(RtFacetQuad), (RtNat32)sizeof(RtFacetQuadTree)};

constexpr RtNat32 LIST_IDS[4] = {RI_FACET_LIST_QUAD_VERTEX, RI_FACET_LIST_QUAD_EDGE, RI_FACET_LIST_QUAD,
                                 RI_FACET_LIST_QUAD_TREE};

RtFreeList **poolSlot(RtFacetTreeState *s, int i) {
    switch (i) {
    case 0: return &s->vertices;
    case 1: return &s->edges;
    case 2: return &s->quads;
    default: return &s->trees;
    }
}

RtFacetTreeState *state() { return RiFacetTreeStateGet(); }

template <class T> T *take(RtFreeList *list) {
    auto *item = static_cast<T *>(facetPoolAllocate(list));
    if (item) *item = T{};
    return item;
}

void addVertexRef(RtFacetQuadVertex *v) {
    if (v) v->refcount++;
}
void addQuadRef(RtFacetQuad *q) {
    if (q) q->refcount++;
}

// Frees an edge record and drops its hold on its two vertices; a vertex
// held by no other edge goes too, its point to the release function.
void releaseVertex(RtFacetTreeState *ts, RtFacetQuadVertex *v, RtFacetReleaseFunc pointRelease) {
    if (!v) return;
    if (v->refcount < 2) {
        if (pointRelease && v->point && !(v->flags & RI_FACET_QUAD_VERTEX_NOT_OWNED)) pointRelease(v->point);
        facetPoolDeallocate(ts->vertices, v);
    } else {
        v->refcount--;
    }
}

void freeEdge(RtFacetTreeState *ts, RtFacetQuadEdge *e, RtFacetReleaseFunc pointRelease) {
    releaseVertex(ts, e->start, pointRelease);
    releaseVertex(ts, e->end, pointRelease);
    facetPoolDeallocate(ts->edges, e);
}

// Walks the edge tree under *slot for the halves on the given quad's side
// (left when asLeft), depth first; clears that link, frees a half with no
// quad left on the other side and clears the slot that held it. Answers 1
// when the edge at *slot was freed.
int releaseSideTree(RtFacetTreeState *ts, RtFacetQuadEdge **slot, RtFacetQuad *q, bool asLeft, int side,
                    RtFacetReleaseFunc pointRelease) {
    RtFacetQuadEdge *e = *slot;
    if (!e) return 0;
    RtFacetQuad *&mine = asLeft ? e->left : e->right;
    if (mine != q) return 0;
    releaseSideTree(ts, &e->first_half, q, asLeft, side, pointRelease);
    releaseSideTree(ts, &e->second_half, q, asLeft, side, pointRelease);
    mine = nullptr;
    if (q->sides[side] == e) q->sides[side] = nullptr;
    RtFacetQuad *&other = asLeft ? e->right : e->left;
    if (other == q) {
        // The quad lies on both sides: it holds the edge in its opposite slot too.
        other = nullptr;
        if (q->sides[(side + 2) & 3] == e) q->sides[(side + 2) & 3] = nullptr;
    }
    if (other) return 0;
    freeEdge(ts, e, pointRelease);
    *slot = nullptr;
    return 1;
}

void releaseQuad(RtFacetTreeState *ts, RtFacetQuad *q, RtFacetReleaseFunc pointRelease,
                 RtFacetReleaseFunc dataRelease);

// The intermediate quad of a three-way split: its edges lose it; their
// halves belong to the three children.
void unlinkIntermediate(RtFacetTreeState *ts, RtFacetQuad *q, RtFacetReleaseFunc pointRelease,
                        RtFacetReleaseFunc dataRelease) {
    for (int s = 0; s < 4; s++) {
        RtFacetQuadEdge *e = q->sides[s];
        if (!e) continue;
        q->sides[s] = nullptr;
        if (e->left == q) e->left = nullptr;
        if (e->right == q) e->right = nullptr;
        if (!e->left && !e->right) freeEdge(ts, e, pointRelease);
    }
    if (dataRelease && q->data) dataRelease(q->data);
    facetPoolDeallocate(ts->quads, q);
}

void releaseQuad(RtFacetTreeState *ts, RtFacetQuad *q, RtFacetReleaseFunc pointRelease,
                 RtFacetReleaseFunc dataRelease) {
    // The children are read next: their records are asked for from memory
    // together while this quad's sides are released.
    for (RtFacetQuad *c : q->children) __builtin_prefetch(c);
    for (int s = 0; s < 2; s++) {
        RtFacetQuadEdge *e = q->sides[s];
        if (e) releaseSideTree(ts, &e, q, true, s, pointRelease);
        q->sides[s] = nullptr;
    }
    for (int s = 2; s < 4; s++) {
        RtFacetQuadEdge *e = q->sides[s];
        if (!e) continue;
        if (e->right == q) {
            releaseSideTree(ts, &e->first_half, q, false, s, pointRelease);
            releaseSideTree(ts, &e->second_half, q, false, s, pointRelease);
            e->right = nullptr;
            if (e->left == q) e->left = nullptr;
            if (!e->left) freeEdge(ts, e, pointRelease);
        }
        q->sides[s] = nullptr;
    }
    int n = std::min<int>(q->child_count, 4);
    for (int i = 0; i < n; i++)
        if (q->children[i]) releaseQuad(ts, q->children[i], pointRelease, dataRelease);
    if (n == 3 && q->children[3]) unlinkIntermediate(ts, q->children[3], pointRelease, dataRelease);
    if (dataRelease && q->data) dataRelease(q->data);
    facetPoolDeallocate(ts->quads, q);
}

} // namespace

// ---- Memory ----

RtFreeList *facetPoolCreate(RtNat32 id, RtNat32 itemSize) {
    return RiFacetFreeListCreate(id, itemSize);
}

void *facetPoolAllocate(RtFreeList *list) {
    if (!list) return nullptr;
    return RiFacetFreeListAllocate(list);
}

void facetPoolDeallocate(RtFreeList *list, void *item) {
    if (!list || !item) return;
    RiFacetFreeListDeallocate(list, item);
}

void *facetScratchAllocate(RtNat32 size) { return RiFacetScratchAllocate(size); }

RtInt32 facetIsScratch(const void *address) { return RiFacetIsScratch(address); }

RtStatus facetMemoryExhausted(void) { return RiFacetMemoryExhausted(); }

extern "C" {

// ---- State ----

RtFacetTreeState *RiFacetTreeStateGet(void) {
    ThreadTreeState &t = t_tree;
    if (t.current) return t.current;
    const RtFacetState *fs = RiFacetState();
    if (!fs || !fs->isThreadCopy) return &g_state;
    RtNat32 generation = g_copiesGeneration.load(std::memory_order_acquire);
    if (fs == t.copyKey && t.copyState && generation == t.copyGeneration) return t.copyState;
    std::lock_guard<std::mutex> hold(g_copiesLock);
    auto it = g_copies.find(fs);
    if (it == g_copies.end()) return &g_state;
    t.copyKey = fs;
    t.copyState = it->second;
    t.copyGeneration = g_copiesGeneration.load(std::memory_order_acquire);
    return it->second;
}

void RiFacetTreeStateSetCurrent(RtFacetTreeState *s) { t_tree.current = s; }

RtStatus RiFacetQuadPoolsStart(RtFacetTreeState *s) {
    if (!s) return RI_ERR_BAD_ARG;
    if (s->pools_started) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    for (int i = 0; i < 4; i++) {
        *poolSlot(s, i) = facetPoolCreate(LIST_IDS[i], ITEM_SIZES[i]);
        if (!*poolSlot(s, i)) st = RI_ERR_NO_MEMORY;
    }
    s->pools_started = 1;
    return st;
}

RtStatus RiFacetQuadPoolsPurge(RtFacetTreeState *s) {
    if (!s || !s->pools_started) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    for (int i = 0; i < 4; i++)
        if (*poolSlot(s, i)) st |= RiFreeListPurge(*poolSlot(s, i));
    return st;
}

RtStatus RiFacetQuadPoolsStop(RtFacetTreeState *s) {
    if (!s || !s->pools_started) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    for (int i = 0; i < 4; i++) {
        if (*poolSlot(s, i)) st |= RiFreeListDestroy(*poolSlot(s, i));
        *poolSlot(s, i) = nullptr;
    }
    s->pools_started = 0;
    return st;
}

RtStatus RiFacetQuadPoolsThreadSetup(RtFacetTreeState *copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    for (int i = 0; i < 4; i++) *poolSlot(copy, i) = nullptr;
    for (int i = 0; i < 4; i++) {
        RtFreeList *l = facetPoolCreate(LIST_IDS[i], ITEM_SIZES[i]);
        if (!l) {
            copy->pools_started = 1;
            return RI_ERR_BAD_ARG;
        }
        RiFreeListThreadSafetySet(l, 1);
        *poolSlot(copy, i) = l;
    }
    copy->pools_started = 1;
    copy->busy = 0;
    copy->current = nullptr;
    return 0;
}

RtStatus RiFacetQuadPoolsThreadRelease(RtFacetTreeState *copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    RtStatus st = 0;
    for (int i = 0; i < 4; i++) {
        if (*poolSlot(copy, i)) st |= RiFreeListDestroy(*poolSlot(copy, i));
        *poolSlot(copy, i) = nullptr;
    }
    copy->pools_started = 0;
    return st;
}

// ---- Records ----

RtFacetQuad *RiFacetQuadCreate(void) {
    auto *q = take<RtFacetQuad>(state()->quads);
    if (q) q->split = RI_FACET_SPLIT_LEAF;
    return q;
}

RtFacetQuadVertex *RiFacetQuadVertexCreate(void *point) {
    auto *v = take<RtFacetQuadVertex>(state()->vertices);
    if (v) v->point = point;
    return v;
}

RtFacetQuadEdge *RiFacetQuadEdgeCreate(RtFacetQuadVertex *start, RtFacetQuadVertex *end, RtFacetQuad *left,
                                       RtFacetQuad *right) {
    auto *e = take<RtFacetQuadEdge>(state()->edges);
    if (!e) return nullptr;
    e->start = start;
    e->end = end;
    e->left = left;
    e->right = right;
    addVertexRef(start);
    addVertexRef(end);
    addQuadRef(left);
    addQuadRef(right);
    return e;
}

RtFacetQuad *RiFacetQuadTreeCreate(void *c0, void *c1, void *c2, void *c3) {
    RtFacetQuad *q = RiFacetQuadCreate();
    if (!q) return nullptr;
    auto *t = take<RtFacetQuadTree>(state()->trees);
    if (!t) {
        facetPoolDeallocate(state()->quads, q);
        return nullptr;
    }
    q->refcount = 1;
    q->tree = t;
    t->root = q;
    RtFacetQuadVertex *v[4] = {RiFacetQuadVertexCreate(c0), RiFacetQuadVertexCreate(c1),
                               RiFacetQuadVertexCreate(c2), RiFacetQuadVertexCreate(c3)};
    q->sides[0] = RiFacetQuadEdgeCreate(v[0], v[1], q, nullptr);
    q->sides[1] = RiFacetQuadEdgeCreate(v[1], v[2], q, nullptr);
    q->sides[2] = RiFacetQuadEdgeCreate(v[3], v[2], nullptr, q);
    q->sides[3] = RiFacetQuadEdgeCreate(v[0], v[3], nullptr, q);
    for (auto *e : q->sides)
        if (e) e->refcount++;
    // A corner no edge took would be lost with its point: give it back now.
    for (auto *vx : v)
        if (vx && vx->refcount == 0) facetPoolDeallocate(state()->vertices, vx);
    return q;
}

void RiFacetQuadTreeDestroy(RtFacetQuad *quad, RtFacetReleaseFunc pointRelease, RtFacetReleaseFunc dataRelease) {
    if (!quad || !quad->tree || quad->tree->root != quad) return;
    // The pools are those of the tree state current for the whole release:
    // it is looked up once, not for every record given back.
    RtFacetTreeState *ts = state();
    facetPoolDeallocate(ts->trees, quad->tree);
    quad->tree = nullptr;
    releaseQuad(ts, quad, pointRelease, dataRelease);
}

// ---- Tree header ----

RtFacetQuadTree *RiFacetQuadTreeSetUser(RtFacetQuad *quad, RtNat32 word) {
    if (!quad || !quad->tree) return nullptr;
    if (quad->tree->root == quad) quad->tree->user = word;
    return quad->tree;
}

RtNat32 RiFacetQuadTreeGetUser(RtFacetQuad *quad) { return quad && quad->tree ? quad->tree->user : 0; }

void RiFacetQuadTreeSetPoleSides(RtFacetQuad *quad, RtNat32 mask) {
    if (quad && quad->tree && quad->tree->root == quad) quad->tree->pole_sides = (RtNat8)(mask & 0xF);
}

RtFacetQuadOps *RiFacetQuadTreeSetOps(RtFacetQuad *quad, RtFacetQuadOps *ops) {
    if (!quad || !quad->tree) return nullptr;
    RtFacetQuadOps *previous = quad->tree->ops;
    quad->tree->ops = ops;
    return previous;
}

void RiFacetQuadTreeSetCover(RtFacetQuad *quad, void *record) {
    if (quad && quad->tree) quad->tree->cover = record;
}

void *RiFacetQuadTreeGetCover(RtFacetQuad *quad) { return quad && quad->tree ? quad->tree->cover : nullptr; }

RtInt32 RiFacetQuadGetPoleSides(RtFacetQuad *quad, RtNat32 *mask) {
    RtNat32 m = 0;
    RtInt32 on = 0;
    if (quad && quad->tree && quad->tree->pole_sides) {
        if (quad->tree->root == quad) {
            m = quad->tree->pole_sides;
            on = 1;
        } else {
            for (int s = 0; s < 4; s++)
                if ((quad->tree->pole_sides & (1u << s)) && RiFacetQuadSideOnBoundary(quad, s)) m |= 1u << s;
            on = m != 0;
        }
    }
    if (mask) *mask = m;
    return on;
}

// ---- Quad queries ----

RtFacetQuad *RiFacetQuadSetData(RtFacetQuad *quad, void *data) {
    if (quad) quad->data = data;
    return quad;
}

RtInt32 RiFacetQuadChildCount(RtFacetQuad *quad) { return quad ? quad->child_count : -1; }
RtInt32 RiFacetQuadSplitCode(RtFacetQuad *quad) { return quad ? quad->split : 0; }
RtInt32 RiFacetQuadULevel(RtFacetQuad *quad) { return quad ? quad->u_level : -2; }
RtInt32 RiFacetQuadVLevel(RtFacetQuad *quad) { return quad ? quad->v_level : -2; }
RtInt32 RiFacetQuadIsLeaf(RtFacetQuad *quad) { return quad && !quad->children[0] ? 1 : 0; }

void RiFacetQuadCorners(RtFacetQuad *quad, void *corners[4]) {
    if (!corners) return;
    for (int i = 0; i < 4; i++) corners[i] = nullptr;
    if (!quad) return;
    // A quad that holds its sides itself (every leaf) needs no search.
    RtFacetQuadEdge *bottom = quad->sides[0] ? quad->sides[0] : RiFacetQuadFindSide(quad, 0);
    RtFacetQuadEdge *top = quad->sides[2] ? quad->sides[2] : RiFacetQuadFindSide(quad, 2);
    if (bottom) {
        corners[0] = bottom->start ? bottom->start->point : nullptr;
        corners[1] = bottom->end ? bottom->end->point : nullptr;
    }
    if (top) {
        corners[2] = top->end ? top->end->point : nullptr;
        corners[3] = top->start ? top->start->point : nullptr;
    }
}

RtInt32 RiFacetQuadSideOnBoundary(RtFacetQuad *quad, RtInt32 side) {
    if (!quad) return 0;
    RtFacetQuadEdge *e = RiFacetQuadFindSide(quad, ((side % 4) + 4) % 4);
    return e && (!e->left || !e->right) ? 1 : 0;
}

RtInt32 RiFacetQuadTouchesBoundary(RtFacetQuad *quad) {
    if (!quad) return 0;
    for (int s = 0; s < 4; s++)
        if (RiFacetQuadSideOnBoundary(quad, s)) return 1;
    return 0;
}

// ---- The faceter's module handlers and per-job copies ----

RtStatus RiFacetTreeStart(void) {
    RtStatus st = RiFacetQuadPoolsStart(&g_state);
    st |= RiFacetSubdividerStart(&g_state);
    st |= RiFacetSegmentsStart(&g_state);
    // The faceter state names the pools too: threads sharing it lock them.
    if (RtFacetState *fs = RiFacetState()) {
        fs->quad.vertices = g_state.vertices;
        fs->quad.edges = g_state.edges;
        fs->quad.quads = g_state.quads;
        fs->quad.trees = g_state.trees;
        fs->quad.started = 1;
        fs->quad.segmentsStarted = 1;
    }
    return st;
}

RtStatus RiFacetTreePurge(void) {
    RtStatus st = RiFacetQuadPoolsPurge(&g_state);
    st |= RiFacetSubdividerPurge(&g_state);
    st |= RiFacetSegmentsPurge(&g_state);
    return st;
}

RtStatus RiFacetTreeStop(void) {
    if (RtFacetState *fs = RiFacetState()) {
        fs->quad.vertices = fs->quad.edges = fs->quad.quads = fs->quad.trees = nullptr;
        fs->quad.started = 0;
        fs->quad.segmentsStarted = 0;
    }
    RtStatus st = RiFacetQuadPoolsStop(&g_state);
    st |= RiFacetSubdividerStop(&g_state);
    st |= RiFacetSegmentsStop(&g_state);
    return st;
}

RtStatus RiFacetQuadThreadSetUp(RtFacetState *copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    auto *t = static_cast<RtFacetTreeState *>(RiAllocate(sizeof(RtFacetTreeState)));
    if (!t) return RI_ERR_NO_MEMORY;
    *t = RtFacetTreeState{};
    RtStatus st = RiFacetQuadPoolsThreadSetup(t);
    st |= RiFacetSubdividerStart(t);
    st |= RiFacetSegmentsThreadSetup(t);
    std::lock_guard<std::mutex> hold(g_copiesLock);
    g_copies[copy] = t;
    return st;
}

RtStatus RiFacetQuadThreadRelease(RtFacetState *copy) {
    RtFacetTreeState *t = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_copiesLock);
        auto it = g_copies.find(copy);
        if (it == g_copies.end()) return 0;
        t = it->second;
        g_copies.erase(it);
        g_copiesGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    RtStatus st = RiFacetQuadPoolsThreadRelease(t);
    RiFacetSegmentsThreadRelease(t);
    RiDeallocate(t);
    return st;
}

} // extern "C"
