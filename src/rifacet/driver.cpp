// driver.cpp - the surface faceting driver. One call facets one surface
// primitive: the context of the call is set up over the surface's face
// record, every cell of the discontinuity grid (or the surface as its one
// cell) is faceted into a quadtree, the grid's trees are linked to their
// neighbours and balanced against each other until no side changes, the
// vertices neighbouring cells share are joined, and every cell's leaves are
// emitted as facet polygons into the output primitive. Also the release of
// what the faceter keeps for a surface once its facets go.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "quarn/risystem.h"
#include "rifacet/facetdrv.h"
#include "rifacet/quadtree.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"
#include "rifacet/trimedges.h"
#include "rifacet/trimloops.h"
#include "rifacet/facetctx.h"

namespace {

using RtFacetCellFacetFunc = RtStatus (*)(RtFacetCell *cell);

constexpr RtNat32 FAILED = 0x80000000u;
constexpr RtNat32 SETUP_FAILED = 0x80000001u;
constexpr RtNat32 NOTHING_FACETED = 0x1u;
// Evaluator flags.
constexpr RtNat32 EVAL_U_CLOSED = 0x10u;
constexpr RtNat32 EVAL_V_CLOSED = 0x20u;
constexpr RtNat32 EVAL_EMPTY = 0x100000u;
// Sides of a quad: 0 bottom, 1 right, 2 top, 3 left.
constexpr int BOTTOM = 0, RIGHT = 1, TOP = 2, LEFT = 3;

RtFacetDriverState *driverState() {
    RtFacetState *s = RiFacetState();
    return s ? &s->driver : nullptr;
}

bool failed(const RtFacetContext *c) { return (c->status & FAILED) != 0; }

RtNat32 cellCount(const RtFacetContext *c) { return c->cells ? (c->nu + 1) * (c->nv + 1) : 0; }

RtFacetCell *cellAt(RtFacetContext *c, RtNat32 i, RtNat32 j) { return &c->cells[j * (c->nu + 1) + i]; }

RtNat32 evaluatorFlags(const RtFacetCell *cell) { return cell->surface ? cell->surface->flags : 0; }

// The midpoint operation of the balancing: quadtree points are the cells'
// surface vertices, whose (u, v) lead the record.
void *midpoint(void *a, void *b) {
    return RiFacetSurfaceVertexMidpoint(static_cast<const RtDouble *>(a), static_cast<const RtDouble *>(b));
}

RtFacetSurfaceVertex *vertexOf(RtFacetQuadVertex *v) {
    return v ? static_cast<RtFacetSurfaceVertex *>(v->point) : nullptr;
}

// The vertex that finally stands for v: its share links followed to the end.
RtFacetSurfaceVertex *representative(RtFacetSurfaceVertex *v) {
    for (int guard = 0; v && v->share && v->share != v && guard < 1 << 16; ++guard) v = v->share;
    return v;
}

// Joins two vertices through their final representatives. Sharing makes the
// representative stand for itself, so sharing the vertices themselves would
// cut a link an earlier join made: where four cells meet, the corner would
// split into two groups. Joining the representatives only ever adds a link.
void joinVertices(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    RtFacetSurfaceVertex *ra = representative(a), *rb = representative(b);
    if (ra && rb) RiFacetSurfaceVertexShareDistinct(ra, rb);
}

// Points v straight at its final representative: the facet output follows
// one share link only.
void shortenLink(RtFacetSurfaceVertex *v) {
    RtFacetSurfaceVertex *r = representative(v);
    if (v && r != v) v->share = r;
}

using RtVertexPairFunc = void (*)(RtFacetSurfaceVertex *, RtFacetSurfaceVertex *);

void joinPair(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    if (a && b) joinVertices(a, b);
}

void shortenPair(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b) {
    shortenLink(a);
    shortenLink(b);
}

// Visits the vertex pairs of two sides that run the same way (bottom of one
// cell and top of the cell below, or left of one and right of the one
// before): after balancing both edge trees are halved alike, so the walk is
// parallel.
void joinSides(RtFacetQuadEdge *a, RtFacetQuadEdge *b, RtVertexPairFunc pair, int depth) {
    if (!a || !b || depth > 255) return;
    pair(vertexOf(a->start), vertexOf(b->start));
    pair(vertexOf(a->end), vertexOf(b->end));
    if (a->first_half && b->first_half) {
        joinSides(a->first_half, b->first_half, pair, depth + 1);
        joinSides(a->second_half, b->second_half, pair, depth + 1);
    }
}

// Visits every pair of vertices neighbouring cells share: along the bottom
// and left sides of every cell, and the corner shared with the cell
// diagonally below-left.
void visitSharedVertices(RtFacetContext *c, RtVertexPairFunc pair) {
    const RtNat32 n = cellCount(c);
    for (RtNat32 k = 0; k < n; ++k) {
        RtFacetQuad *root = c->cells[k].root;
        if (!root || !root->tree) continue;
        RtFacetQuad *below = root->tree->neighbours[BOTTOM];
        RtFacetQuad *left = root->tree->neighbours[LEFT];
        if (below) joinSides(RiFacetQuadFindSide(root, BOTTOM), RiFacetQuadFindSide(below, TOP), pair, 0);
        if (left) joinSides(RiFacetQuadFindSide(root, LEFT), RiFacetQuadFindSide(left, RIGHT), pair, 0);
        // The corner diagonally below-left: its top-right corner is this
        // root's bottom-left one.
        RtFacetQuad *diagonal = nullptr;
        if (below && below->tree && below->tree->neighbours[LEFT]) diagonal = below->tree->neighbours[LEFT];
        else if (left && left->tree && left->tree->neighbours[BOTTOM]) diagonal = left->tree->neighbours[BOTTOM];
        if (!diagonal) continue;
        RtFacetQuadEdge *own = RiFacetQuadFindSide(root, BOTTOM);
        RtFacetQuadEdge *theirs = RiFacetQuadFindSide(diagonal, RIGHT);
        RtFacetSurfaceVertex *a = own ? vertexOf(own->start) : nullptr;
        RtFacetSurfaceVertex *b = theirs ? vertexOf(theirs->end) : nullptr;
        pair(a, b);
    }
}

RtFacetQuad *rootOf(RtFacetCell *cell) { return cell ? cell->root : nullptr; }

void coverCells(RtFacetContext *c) {
    const RtNat32 n = cellCount(c);
    for (RtNat32 k = 0; k < n && !failed(c); ++k) {
        RtFacetCell *cell = &c->cells[k];
        if (!cell->root) continue;
        RiFacetCellEmit(cell);
    }
}

// Balances the grid's trees against each other until a pass changes nothing.
void balanceGrid(RtFacetContext *c) {
    const RtNat32 n = cellCount(c);
    for (int pass = 0; pass < 256; ++pass) {
        RtInt32 changed = 0;
        for (RtNat32 k = 0; k < n; ++k) {
            RtFacetCell *cell = &c->cells[k];
            if (!cell->root) continue;
            RiFacetSurfaceVertexPush(cell);
            if (RiFacetQuadTreeGetCover(cell->root))
                changed |= RiFacetTrimBalance(cell->root, 15u, RiFacetSurfaceVertexSplit, nullptr);
            else
                changed |= RiFacetQuadBalanceNeighbours(cell->root, 15u, 1, midpoint, nullptr);
            RiFacetSurfaceVertexPop();
        }
        if (!changed) break;
    }
}

void facetGrid(RtFacetContext *c, RtFacetCellFacetFunc facet) {
    const RtNat32 n = cellCount(c);
    for (RtNat32 k = 0; k < n && !failed(c); ++k) {
        RtFacetCell *cell = &c->cells[k];
        if (evaluatorFlags(cell) & EVAL_EMPTY) continue;
        RiFacetSurfaceVertexPush(cell);
        const RtStatus st = facet(cell);
        RiFacetSurfaceVertexPop();
        if (st & FAILED) c->status |= st;
    }
    if (failed(c)) return;
    RiFacetGridLinkTrees(c);
    balanceGrid(c);
    RiFacetGridJoinCorners(c);
    coverCells(c);
    if (!failed(c)) RiFacetOutputFinish(&c->output);
}

void facetOneCell(RtFacetContext *c, RtFacetCellFacetFunc facet) {
    RtFacetCell *cell = &c->root;
    RiFacetSurfaceVertexPush(cell);
    const RtStatus st = facet(cell);
    RiFacetSurfaceVertexPop();
    if (st & FAILED) c->status |= st;
    if (failed(c)) return;
    if (!cell->root) {
        c->status |= NOTHING_FACETED;
        return;
    }
    RiFacetCellEmit(cell);
    if (!failed(c)) RiFacetOutputFinish(&c->output);
}

// Frees a face edge's parameter-space polyline, and the model edge's 3-D
// polyline once no face edge on that edge holds one any more.
void freeEdgePolylines(RtFaceEdge *edge) {
    auto *uv = static_cast<RtFacetEdgeUVList *>(edge->word);
    if (!uv) return;
    RiFacetEdgeUVListFree(uv);
    edge->word = nullptr;
    RtSfEdge *model = edge->link ? edge->link->edge : nullptr;
    if (!model || !model->word) return;
    RtFaceEdge *partner = model->first;
    for (int guard = 0; partner && guard < 1 << 20; ++guard) {
        if (partner->word) return;
        partner = partner->link ? partner->link->next : nullptr;
        if (partner == model->first) break;
    }
    RiFacetEdgePointListFree(static_cast<RtFacetEdgePointList *>(model->word));
    model->word = nullptr;
}

// Calls f on the face edges of every loop in loop order (the pieces of a
// split face edge in its place), as the edge stage walks them.
template <class F> void eachLoopEdge(RtFaceLoop *loops, F f) {
    for (RtFaceLoop *loop = loops; loop; loop = loop->next) {
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop), *last = RiFaceLoopLastFaceEdge(loop);
        for (RtFaceEdge *e = first; e;) {
            f(e);
            if (e == last) break;
            e = RiFaceEdgeNext(e);
            if (e == first) break;
        }
    }
}

void freeLoopPolylines(RtFaceLoop *loops) { eachLoopEdge(loops, freeEdgePolylines); }

void releaseVertex(void *p) {
    if (p) RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(p), nullptr, -1);
}

// The faces of a face record: the grid's, or the record itself.
template <class F> void eachFace(RtSfFace *record, F f) {
    if (!record) return;
    if (record->grid) {
        const RtNat32 n = RtNat32(record->gridU) * record->gridV;
        for (RtNat32 k = 0; k < n; ++k)
            if (record->grid[k]) f(record->grid[k]);
    } else {
        f(record);
    }
}

// A face keeps its trimming loops (in its word) from its faceting to the
// release of its facets: they hold the points the covering added where quad
// sides cross the loops, between the points of the face edges' polylines,
// and facet merging walks them to give the neighbour across a model edge
// the same vertices. A face record is shared by a surface primitive and its
// copies, so the word holds one entry per faceting: the loops, the surface
// primitive faceted and the facets made. Each primitive's faceting and each
// release of facets lets go only of its own entries.
struct KeptLoops {
    RtPrim *surface;
    RtPrim *facets;
    RtSegmentLoop *loops;
    KeptLoops *next;
};

KeptLoops *&keptOf(RtSfFace *face) { return reinterpret_cast<KeptLoops *&>(face->word); }

// Clears the links of a face's edge polylines into segments other than
// those of the loops the face still keeps: a link left behind once its
// segment goes would lead facet merging into freed records.
void dropEntrySegments(RtSfFace *face) {
    std::unordered_set<const RtSegment *> kept;
    for (KeptLoops *k = keptOf(face); k; k = k->next)
        for (RtSegmentLoop *l = k->loops; l; l = l->next) {
            RtSegment *s = l->first;
            for (int guard = 0; s && guard < 1 << 24; ++guard) {
                kept.insert(s);
                if (s == l->last && !(l->flags & (RI_FACET_LOOP_CLOSED | 0x100u))) break;
                s = s->next;
                if (s == l->first) break;
            }
        }
    eachLoopEdge(face->loops, [&](RtFaceEdge *e) {
        if (auto *list = static_cast<RtFacetEdgeUVList *>(e->word)) {
            for (RtFacetEdgeUV *u = list->first; u; u = u->next) {
                if (u->segment && !kept.count(u->segment)) u->segment = nullptr;
                if (u == list->last) break;
            }
        }
    });
}

// Releases the entries of the face that `mine` picks, each loop with one
// reference to each of its vertices.
template <class Pick> void releaseKeptLoops(RtSfFace *face, Pick mine) {
    RtSegmentLoop *going = nullptr;
    for (KeptLoops **at = &keptOf(face); *at;) {
        KeptLoops *k = *at;
        if (!mine(*k)) {
            at = &k->next;
            continue;
        }
        *at = k->next;
        going = RiFacetLoopListAppend(going, k->loops);
        RiDeallocate(k);
    }
    dropEntrySegments(face);
    if (going) RiFacetSegmentLoopListDestroy(&going, 1, releaseVertex);
}

// Hands loops to the face for the facets of the surface. Answers false
// (the loops untouched) when no entry can be had.
bool keepLoops(RtSfFace *face, RtPrim *surface, RtPrim *facets, RtSegmentLoop *loops) {
    for (KeptLoops *k = keptOf(face); k; k = k->next)
        if (k->surface == surface && k->facets == facets) {
            k->loops = RiFacetLoopListAppend(k->loops, loops);
            return true;
        }
    auto *k = static_cast<KeptLoops *>(RiAllocate(sizeof(KeptLoops)));
    if (!k) return false;
    *k = KeptLoops{surface, facets, loops, keptOf(face)};
    keptOf(face) = k;
    return true;
}

// 1 when every record of the loops outlives the call: none was carved from
// the call's scratch block, which goes with the call.
bool outlivesCall(RtSegmentLoop *loops) {
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        if (RiFacetIsScratch(l)) return false;
        RtSegment *s = l->first;
        for (int guard = 0; s && guard < 1 << 24; ++guard) {
            if (RiFacetIsScratch(s) || (s->data && RiFacetIsScratch(s->data))) return false;
            if (s == l->last && !(l->flags & (RI_FACET_LOOP_CLOSED | 0x100u))) break;
            s = s->next;
            if (s == l->first) break;
        }
    }
    return true;
}

// Trimmed trees carry coverage records and loops the context's release does
// not know: they are destroyed here, their vertices released. The loops
// that own the face's segments go to the face when the call succeeded
// (keep), else with the trees.
void finishTrimmedCells(RtFacetContext *c, RtPrim *surface, RtPrim *facets, bool keep) {
    auto one = [keep, surface, facets](RtFacetCell *cell) {
        auto *face = static_cast<RtSfFace *>(cell->face);
        RtSegmentLoop *owned = nullptr;
        if (cell->root && RiFacetQuadTreeGetCover(cell->root)) {
            auto *r = static_cast<RtFacetTrimRoot *>(RiFacetQuadTreeGetCover(cell->root));
            // The cell's loops own the segments when the edge stage made
            // them; otherwise the prepared loops took them over.
            if (keep && face && r && r->kind && !cell->loops) {
                owned = r->loops;
                r->loops = nullptr;
            }
            RiFacetTrimTreeDestroy(cell->root, releaseVertex);
            cell->root = nullptr;
        }
        if (cell->loops) {
            // Points went into the rings while the tree was covered.
            for (RtSegmentLoop *l = cell->loops; l; l = l->next)
                if (l->flags & (RI_FACET_LOOP_CLOSED | 0x100u)) l->last = RiFacetSegmentLastOf(l->first);
            if (keep && face) owned = RiFacetLoopListAppend(owned, cell->loops);
            else RiFacetSegmentLoopListDestroy(&cell->loops, 1, releaseVertex);
            cell->loops = nullptr;
        }
        if (!owned) return;
        if (!outlivesCall(owned) || !keepLoops(face, surface, facets, owned))
            RiFacetSegmentLoopListDestroy(&owned, 1, releaseVertex);
    };
    one(&c->root);
    for (RtNat32 k = 0; k < cellCount(c); ++k) one(&c->cells[k]);
    if (!keep)
        eachFace(static_cast<RtSfFace *>(c->root.face), [surface](RtSfFace *f) {
            releaseKeptLoops(f, [surface](const KeptLoops &k) { return k.surface == surface; });
        });
}

// A face whose outermost loop runs clockwise round its whole parameter
// rectangle is the surface seen from its other side: read from there the
// loop runs counter-clockwise, as an outer loop does. (A clockwise loop that
// leaves part of the rectangle outside it is a hole of the rectangle.) The
// loops are sampled along their face edges; a Left-Handed surface's loops
// read the other way round.
bool loopsTurnFace(RtSfFace *record, const RtFacetCell &root) {
    constexpr int PER_EDGE = 8;
    double best = 0;
    std::vector<std::array<double, 2>> outer, poly;
    for (RtFaceLoop *loop = record->loops; loop; loop = loop->next) {
        poly.clear();
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
        for (RtFaceEdge *e = first; e && poly.size() < (1u << 20);) {
            RtCurve *curve = e->curve;
            if (curve && curve->methods && curve->methods->uvPoint) {
                const double t0 = e->start, t1 = RiFaceEdgeFinish(e);
                for (int k = 0; k < PER_EDGE; ++k) {
                    double uv[2] = {0, 0};
                    curve->methods->uvPoint(curve, t0 + (t1 - t0) * k / PER_EDGE, uv);
                    poly.push_back({uv[0], uv[1]});
                }
            }
            e = RiFaceEdgeNext(e);
            if (e == first) break;
        }
        double area = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto &a = poly[i], &b = poly[(i + 1) % poly.size()];
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
        }
        if (std::fabs(area) > std::fabs(best)) {
            best = area;
            outer.swap(poly);
        }
    }
    if (root.surface && (root.surface->flags & RI_SURF_LEFT_HANDED)) best = -best;
    if (best >= 0 || outer.size() < 3) return false;
    // Every corner of the rectangle inside the loop or on it.
    const double tol = 1e-9 * (std::fabs(root.u1 - root.u0) + std::fabs(root.v1 - root.v0) + 1.0);
    const double corners[4][2] = {{root.u0, root.v0}, {root.u1, root.v0}, {root.u1, root.v1}, {root.u0, root.v1}};
    for (const auto &c : corners) {
        bool inside = false, on = false;
        for (size_t i = 0; i < outer.size() && !on; ++i) {
            const auto &a = outer[i], &b = outer[(i + 1) % outer.size()];
            const double du = b[0] - a[0], dv = b[1] - a[1], len2 = du * du + dv * dv;
            const double t = len2 > 0 ? ((c[0] - a[0]) * du + (c[1] - a[1]) * dv) / len2 : 0.0;
            const double tc = std::fmin(1.0, std::fmax(0.0, t));
            on = std::hypot(a[0] + tc * du - c[0], a[1] + tc * dv - c[1]) <= tol;
            if ((a[1] > c[1]) != (b[1] > c[1]) && c[0] < a[0] + (c[1] - a[1]) * du / dv) inside = !inside;
        }
        if (!on && !inside) return false;
    }
    return true;
}

// Turns the call's facets over: normals are evaluated the other way from
// here on, and those of the corner vertices set up already are turned; the
// edge stage reads the face's loops the other way round.
void turnFacets(RtFacetContext *c) {
    c->options2 ^= RI_FACET_OPTION_REVERSE;
    c->options2 |= RI_FACET_OPTION_LOOPS_TURNED;
    std::vector<RtFacetSurfaceVertex *> done;
    auto turn = [&done](RtFacetCell *cell) {
        if (cell->flags & RI_FACET_CELL_RELEASED) return;
        for (RtFacetSurfaceVertex *v : cell->corners) {
            if (!v || std::find(done.begin(), done.end(), v) != done.end()) continue;
            done.push_back(v);
            for (double &x : v->N) x = -x;
        }
    };
    turn(&c->root);
    for (RtNat32 k = 0; k < cellCount(c); ++k) turn(&c->cells[k]);
}

} // namespace

extern "C" {

RtNat32 RiFacetSurface(RtSfFace *record, RtPrim *primitive, RtContents *contents, RtFacetViewContext *view,
                       RtTransform *transform, RtFacetCriteria *criteria, const RtDouble *, const RtDouble rect[4],
                       RtNat32, const RtDouble *, RtNat32, const RtDouble *, RtNat32 facetMode, RtNat32 shareFlags,
                       RtNat32 viewClass, RtFacetPollFunc poll, RtPrim **result) {
    if (result) *result = nullptr;
    RtFacetDriverState *d = driverState();
    if (!d || !d->context) return SETUP_FAILED;
    RtFacetContext *c = d->context;
    auto setUp = RiFacetContextSetUp;
    auto release = RiFacetContextRelease;
    auto facet = RiFacetCellFacet;
    // A block left busy by an earlier call that failed is released first.
    if (d->busy && !(c->root.flags & RI_FACET_CELL_RELEASED)) release(c);
    d->busy = 1;
    // Loops an earlier call on this primitive left with the faces (facets
    // never released); those of the primitives sharing the record stay.
    eachFace(record, [primitive](RtSfFace *f) {
        releaseKeptLoops(f, [primitive](const KeptLoops &k) { return k.surface == primitive; });
    });
    void *topoData = record ? record->data : nullptr;
    if (!setUp(c, record, primitive, contents, view, transform, criteria, rect, facetMode, shareFlags, viewClass,
               topoData, poll)) {
        release(c);
        d->busy = 0;
        c->status |= SETUP_FAILED;
        return c->status;
    }
    // The working lists of the trimmed covering come from the C++
    // allocator: one that cannot grow fails the call with the memory
    // status, as a record that cannot be had does, rather than throwing
    // through the C interface. The cell left current is put back.
    try {
        // A face whose loops run round its whole domain the other way is
        // faceted as seen from its other side.
        if (record && record->loops && loopsTurnFace(record, c->root)) turnFacets(c);
        // The edge stage first: every face edge of the face (or of each
        // cell's face) is sampled once into the shared edge polylines and
        // the cells' trimming loops, which the cells' trees then start from.
        if (record && record->loops) {
            const RtStatus st = c->cells ? RiFacetGridEdgesTessellate(c) : RiFacetCellEdgesTessellate(c);
            if (st & FAILED) c->status |= st;
        }
        if (!failed(c)) {
            if (c->cells)
                facetGrid(c, facet);
            else
                facetOneCell(c, facet);
        }
    } catch (const std::bad_alloc &) {
        for (int guard = 0; guard < 4 && RiFacetSurfaceVertexPop() != RI_FACET_REFUSED; ++guard) {
        }
        RiFacetMemoryExhausted();
        c->status |= RI_FACET_OUTCOME_FAILED | RI_FACET_OUTCOME_MEMORY;
    }
    // A failed call's output still hands what it made to its primitive,
    // whose destroy by the caller releases it.
    if (failed(c) && c->output.primitive) {
        c->output.status |= RI_FACET_OUT_FAILED;
        RiFacetOutputFinish(&c->output);
    }
    RtPrim *out = c->output.primitive;
    RtNat32 status = c->status | c->output.status;
    if (out) {
        out->flags |= RI_PRIM_NO_DESTROY;
        if (c->root.flags & RI_FACET_CELL_RESULT_FLAG) out->flags |= 0x80u;
    }
    if (result) *result = out;
    finishTrimmedCells(c, primitive, out, out && !(status & FAILED));
    release(c);
    d->busy = 0;
    return status;
}

void RiFacetGridLinkTrees(RtFacetContext *c) {
    if (!c || !c->cells) return;
    const RtNat32 nu = c->nu + 1, nv = c->nv + 1;
    const RtNat32 flags = evaluatorFlags(&c->root);
    const bool closedU = flags & EVAL_U_CLOSED, closedV = flags & EVAL_V_CLOSED;
    auto link = [](RtFacetCell *a, int side, RtFacetCell *b) {
        RtFacetQuad *ra = rootOf(a), *rb = rootOf(b);
        if (!ra || !rb || !ra->tree || !rb->tree) return;
        ra->tree->neighbours[side] = rb;
        rb->tree->neighbours[(side + 2) & 3] = ra;
    };
    for (RtNat32 j = 0; j < nv; ++j) {
        for (RtNat32 i = 0; i + 1 < nu; ++i) link(cellAt(c, i, j), RIGHT, cellAt(c, i + 1, j));
        if (closedU && nu > 1) link(cellAt(c, nu - 1, j), RIGHT, cellAt(c, 0, j));
    }
    for (RtNat32 i = 0; i < nu; ++i) {
        for (RtNat32 j = 0; j + 1 < nv; ++j) link(cellAt(c, i, j), TOP, cellAt(c, i, j + 1));
        if (closedV && nv > 1) link(cellAt(c, i, nv - 1), TOP, cellAt(c, i, 0));
    }
}

void RiFacetGridJoinCorners(RtFacetContext *c) {
    if (!c || !c->cells) return;
    visitSharedVertices(c, joinPair);
    // Every shared vertex then names its final representative directly.
    visitSharedVertices(c, shortenPair);
}

RtStatus RiFacetSurfaceRelease(RtSfFace *record, RtPrim *facets) {
    RtFacetState *s = RiFacetState();
    bool keep = s && s->controls.keepEdges;
    // The loops go with the facets whose vertices they name; the edge
    // polylines stay when the keep-edges control says so, and while facets
    // of another primitive sharing the face record still keep loops over
    // them.
    eachFace(record, [facets, &keep](RtSfFace *f) {
        releaseKeptLoops(f, [facets](const KeptLoops &k) { return k.facets == facets; });
        if (keptOf(f)) keep = true;
    });
    if (record && !keep) {
        if (record->grid) {
            const RtNat32 n = RtNat32(record->gridU) * record->gridV;
            for (RtNat32 k = 0; k < n; ++k)
                if (record->grid[k]) freeLoopPolylines(record->grid[k]->loops);
        } else {
            freeLoopPolylines(record->loops);
        }
    }
    if (facets) facets->flags &= ~RtPrimFlag(RI_PRIM_NO_DESTROY);
    return 0;
}

RtSegmentLoop *RiFacetSurfaceKeptLoops(RtSfFace *face, RtPrim *facets) {
    if (!face) return nullptr;
    for (KeptLoops *k = keptOf(face); k; k = k->next)
        if (k->facets == facets) return k->loops;
    return nullptr;
}

RtStatus RiFacetSurfaceDestroy(RtSfFace *record, RtPrim *facets) {
    RtStatus st = RiFacetSurfaceRelease(record, facets);
    if (facets) st |= RiPrimitiveDestroy(facets);
    return st;
}

RtStatus RiFacetDriverStart(void) {
    RtFacetDriverState *d = driverState();
    if (!d || d->context) return RI_FACET_REFUSED;
    d->context = static_cast<RtFacetContext *>(RiAllocate(sizeof(RtFacetContext)));
    if (!d->context) return RI_FACET_NO_MEMORY;
    std::memset(static_cast<void *>(d->context), 0, sizeof(RtFacetContext));
    d->context->root.flags = RI_FACET_CELL_RELEASED;
    d->busy = 0;
    d->started = 1;
    return 0;
}

RtStatus RiFacetDriverPurge(void) {
    RtFacetDriverState *d = driverState();
    return d && d->context ? 0 : RI_FACET_REFUSED;
}

RtStatus RiFacetDriverStop(void) {
    RtFacetDriverState *d = driverState();
    if (!d || !d->context) return RI_FACET_REFUSED;
    if (d->busy && !(d->context->root.flags & RI_FACET_CELL_RELEASED)) RiFacetContextRelease(d->context);
    RiDeallocate(d->context);
    d->context = nullptr;
    d->busy = 0;
    d->started = 0;
    return 0;
}

} // extern "C"
