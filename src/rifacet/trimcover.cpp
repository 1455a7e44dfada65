// trimcover.cpp - trim coverage of the quadtree. The root of a trimmed patch
// is built together with its trimming loops; every quad gets a coverage
// record saying whether it lies inside the trimmed region, outside it, or is
// crossed by pieces of the loops (and which). Children of a crossed quad are
// classified against their parent's pieces while the tree is subdivided and
// balanced; outside quads are dropped by the subdivision test. The covering
// pass then hands inside leaves on whole and crossed leaves to the covering
// of a crossed leaf.
//
// Clipping a piece to a box inserts the points where the piece crosses the
// box into the trimming loop itself, with the coordinate of the side crossed
// set exactly to the box's bound. Pieces are ranges of the shared chain, so
// the neighbour across a side finds the same point exactly on its own side
// and no new one is made: both quads' facets share the crossing vertex.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"
#include "rifacet/trimloops.h"

namespace {

// The set-up of the running pass (passes do not nest).
struct TrimPass {
    RtSegmentLoop *boundary = nullptr;
    RtNat32 mode = 0;
    RtFacetTrimPointFunc point = nullptr;
    RtFacetTrimPolygonFunc output = nullptr;
    RtFacetTrimCullFunc cull = nullptr;
    RtFacetQuadTestFunc test = nullptr;
    RtFacetQuadNotifyFunc notify = nullptr;
    RtFacetTrimReleaseFunc release = nullptr;
    RtStatus status = 0;
};
thread_local TrimPass t_pass;

void releaseSurfaceVertex(void *v) {
    if (v) RiFacetSurfaceVertexRelease(static_cast<RtFacetSurfaceVertex *>(v), nullptr, -1);
}
// Releases the vertices of loops the tree's creation gives up.
thread_local RtFacetTrimReleaseFunc t_createRelease = releaseSurfaceVertex;

constexpr RtNat32 PIECE_FLAGS_KEEP = RI_FACET_LOOP_TRIM | RI_FACET_LOOP_REGION | RI_FACET_LOOP_REGION2;

bool isClosed(const RtSegmentLoop *l) { return (l->flags & RI_FACET_LOOP_CLOSED) != 0; }

// The cover records' free list: one for the module, safe between threads,
// so that per-job copies of the faceter can share it. Records are
// allocated from the kernel's general allocator only while it is not there.
constexpr RtControlId LIST_TRIM_COVERS = 0xD0031u;
RtFreeList *g_coverList = nullptr;

RtFacetTrimCover *newCover(RtNat32 cls, RtSegmentLoop *pieces) {
    auto *c = static_cast<RtFacetTrimCover *>(g_coverList ? RiFacetFreeListAllocate(g_coverList)
                                                          : RiAllocate(sizeof(RtFacetTrimCover)));
    if (!c) return nullptr;
    c->loops = pieces;
    c->word = 0;
    c->cls = (RtNat8)cls;
    c->flag = 0;
    return c;
}

void freePieceRecords(RtSegmentLoop *pieces) { RiFacetSegmentLoopListDestroy(&pieces, 0, nullptr); }

void freeCover(void *data) {
    auto *c = static_cast<RtFacetTrimCover *>(data);
    if (!c) return;
    freePieceRecords(c->loops);
    if (g_coverList)
        RiFacetFreeListDeallocate(g_coverList, c);
    else
        RiDeallocate(c);
}

void boxOf(RtFacetQuad *quad, RtDouble box[4]) { facetTrimQuadBox(quad, box); }

bool inBox(const RtSegment *s, const RtDouble b[4]) {
    return s->x >= b[0] && s->x <= b[1] && s->y >= b[2] && s->y <= b[3];
}

// Liang-Barsky clipping of a->b against the closed box: the parameter
// interval inside it and the bound each end was cut at (-1 none; 0..3 as
// u_min, u_max, v_min, v_max).
bool clipInterval(const RtSegment *a, const RtSegment *b, const RtDouble box[4], double *t0, double *t1, int *at0,
                  int *at1) {
    const double dx = b->x - a->x, dy = b->y - a->y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a->x - box[0], box[1] - a->x, a->y - box[2], box[3] - a->y};
    *t0 = 0;
    *t1 = 1;
    *at0 = *at1 = -1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) {
            if (r > *t1) return false;
            if (r > *t0) *t0 = r, *at0 = i;
        } else {
            if (r < *t0) return false;
            if (r < *t1) *t1 = r, *at1 = i;
        }
    }
    return *t0 <= *t1;
}

// Inserts the point of a->b at t, on the bound `side` of the box, between a
// and b. Null when the point cannot be made.
RtSegment *insertAt(RtSegment *a, RtSegment *b, double t, int side, const RtDouble box[4]) {
    double p[2] = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y)};
    if (side == 0 || side == 1) p[0] = box[side];
    if (side == 2 || side == 3) p[1] = box[side];
    p[0] = std::fmin(std::fmax(p[0], box[0]), box[1]);
    p[1] = std::fmin(std::fmax(p[1], box[2]), box[3]);
    // Where the piece passes a corner of the box, the other coordinate lands
    // on the box's bound too, exactly: the quads round the corner then find
    // the point there and cut no second one beside it.
    auto same = [](double x, double y) { return std::fabs(x - y) < 1e-10 * (std::fabs(x) + std::fabs(y) + 1.0); };
    for (int k = 0; k < 2; ++k)
        for (int e = 0; e < 2; ++e)
            if (same(p[k], box[2 * k + e])) p[k] = box[2 * k + e];
    // A cut at one of the ends (within the tolerance: an end cut earlier for
    // a coarser box) is that end.
    if (same(p[0], a->x) && same(p[1], a->y)) return a;
    if (same(p[0], b->x) && same(p[1], b->y)) return b;
    RtFacetSurfaceVertex *v = t_pass.point ? t_pass.point(a, b, t, 0) : nullptr;
    if (!v) return nullptr;
    v->u = p[0];
    v->v = p[1];
    // A point made where the loop was cut at a cell boundary: the
    // trimmed-region output may thin such points out again.
    if (v != a->data && v != b->data) v->flags |= RI_FACET_VERTEX_INTERPOLATED;
    RtSegment *s = RiFacetSegmentCreate(p, v, b);
    if (!s) {
        t_createRelease(v);
        return nullptr;
    }
    a->next = s;
    return s;
}

// The edge a -> b runs along one side of the box.
bool alongSide(const RtSegment *a, const RtSegment *b, const RtDouble box[4]) {
    return (a->x == b->x && (a->x == box[0] || a->x == box[1])) || (a->y == b->y && (a->y == box[2] || a->y == box[3]));
}

// Every edge from first to last (round to first again when last is null)
// runs along the box's sides: such a piece does not enter the box, and the
// box is classified by its centre instead.
bool onlyAlongSides(RtSegment *first, RtSegment *last, const RtDouble box[4]) {
    RtSegment *a = first;
    for (int guard = 0; a && guard < 1 << 22; ++guard) {
        if (a == last) return true;
        RtSegment *b = a->next;
        if (!b || !alongSide(a, b, box)) return false;
        a = b;
        if (!last && a == first) return true;
    }
    return true;
}

bool pushPiece(std::vector<RtSegmentLoop *> &out, RtNat32 flags, RtSegment *first, RtSegment *last,
               const RtDouble box[4]) {
    if (first == last) return true; // a touch in one point adds nothing
    if (onlyAlongSides(first, last, box)) return true;
    RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
    if (!l) return false;
    out.push_back(l);
    return true;
}

// Appends the parts of one piece inside the box; false when memory failed.
bool clipPiece(RtSegmentLoop *piece, const RtDouble box[4], std::vector<RtSegmentLoop *> &out) {
    if (!piece->first) return true;
    const RtNat32 keep = (piece->flags & PIECE_FLAGS_KEEP) | RI_FACET_LOOP_SHARED;
    if (piece->flags & RI_FACET_LOOP_POINT) {
        // An isolated point is a piece of every box holding it (its sides
        // included), so that the leaves round it all put it in their facets.
        if ((piece->flags & 0x2u) && !(piece->flags & RI_FACET_LOOP_REGION)) return true; // discarded
        if (!inBox(piece->first, box)) return true;
        RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(keep | RI_FACET_LOOP_POINT, piece->first, piece->first,
                                                            nullptr);
        if (!l) return false;
        out.push_back(l);
        return true;
    }
    RtSegment *start = piece->first;
    if (isClosed(piece)) {
        RtSegment *s = piece->first, *outside = nullptr;
        for (int guard = 0; s && guard < 1 << 22; ++guard) {
            if (!inBox(s, box)) {
                outside = s;
                break;
            }
            s = s->next;
            if (s == piece->first) break;
        }
        if (!outside) {
            // The whole loop lies in the box (unless it only runs round its sides).
            if (onlyAlongSides(piece->first, nullptr, box)) return true;
            RtSegmentLoop *l = RiFacetSegmentLoopCreate(keep | RI_FACET_LOOP_CLOSED, piece->first, nullptr);
            if (!l) return false;
            out.push_back(l);
            return true;
        }
        start = outside;
    }
    const bool closed = isClosed(piece);
    RtSegment *last = closed ? nullptr : (piece->last ? piece->last : RiFacetSegmentLastOf(piece->first));
    RtSegment *run = nullptr;
    RtSegment *a = start;
    for (int guard = 0; a && guard < 1 << 22; ++guard) {
        if (!closed && a == last) {
            if (run && !pushPiece(out, keep, run, a, box)) return false;
            break;
        }
        RtSegment *b = a->next;
        if (!b) break;
        const bool aIn = inBox(a, box), bIn = inBox(b, box);
        if (!run && aIn) run = a;
        double t0, t1;
        int s0, s1;
        const bool meets = clipInterval(a, b, box, &t0, &t1, &s0, &s1);
        if (run) {
            if (!bIn) {
                RtSegment *y = (meets && t1 > 0) ? insertAt(a, b, t1, s1, box) : a;
                if (!y) return false;
                if (!pushPiece(out, keep, run, y, box)) return false;
                run = nullptr;
            }
        } else if (meets && t1 > t0) {
            RtSegment *x = (t0 >= 1) ? b : insertAt(a, b, t0, s0, box);
            if (!x) return false;
            run = x;
            if (!bIn) {
                RtSegment *y = insertAt(x, b, (t1 - t0) / (1 - t0), s1, box);
                if (!y) return false;
                if (!pushPiece(out, keep, run, y, box)) return false;
                run = nullptr;
            }
        }
        a = b;
        if (closed && a == start) break;
    }
    return true;
}

RtSegmentLoop *linkList(const std::vector<RtSegmentLoop *> &v) {
    RtSegmentLoop *head = nullptr;
    for (size_t i = v.size(); i-- > 0;) {
        v[i]->next = head;
        head = v[i];
    }
    return head;
}

// The trim test of the subdivision.
RtNat8 trimTest(RtFacetQuad *quad, RtFacetQuad *parent) {
    RtFacetTrimCover *c = RiFacetTrimCoverOf(quad);
    if (c && c->cls == RI_FACET_COVER_OUTSIDE) return RI_FACET_SPLIT_DROPPED;
    return t_pass.test ? (RtNat8)(t_pass.test(quad, parent) & 0xFFu) : RI_FACET_SPLIT_LEAF;
}

// The trim midpoint: the evaluator's point halfway between two tree points.
void *trimMidpoint(void *a, void *b) {
    auto *va = static_cast<RtFacetSurfaceVertex *>(a), *vb = static_cast<RtFacetSurfaceVertex *>(b);
    if (!va || !vb || !t_pass.point) return nullptr;
    RtSegment sb{vb->u, vb->v, vb, nullptr};
    RtSegment sa{va->u, va->v, va, &sb};
    RtFacetSurfaceVertex *m = t_pass.point(&sa, &sb, 0.5, 0);
    if (m) {
        m->u = va->u + 0.5 * (vb->u - va->u);
        m->v = va->v + 0.5 * (vb->v - va->v);
    }
    return m;
}

void trimNotify(RtFacetQuad *quad, RtFacetQuad **children, RtNat32 decision) {
    RtFacetTrimCover *parent = RiFacetTrimCoverOf(quad);
    for (int i = 0; quad && children && i < quad->child_count; ++i) {
        RtFacetQuad *child = children[i];
        if (!child || child->data) continue;
        RtNat32 cls = parent ? parent->cls : RI_FACET_COVER_INSIDE;
        RtSegmentLoop *parts = nullptr;
        if (parent && parent->cls == RI_FACET_COVER_CROSSED) {
            RtDouble box[4];
            boxOf(child, box);
            cls = RiFacetTrimClassifyBox(box, parent->loops, t_pass.boundary, t_pass.point, &parts);
        }
        RtFacetTrimCover *rec = newCover(cls, parts);
        if (!rec) {
            freePieceRecords(parts);
            facetMemoryExhausted();
        }
        child->data = rec;
    }
    if (t_pass.notify) t_pass.notify(quad, children, decision);
}

RtFacetTrimRoot *rootRecord(RtFacetQuad *root) {
    return root ? static_cast<RtFacetTrimRoot *>(RiFacetQuadTreeGetCover(root)) : nullptr;
}

// The vertices of the leaf rings a folding pass collects.
thread_local std::vector<RtFacetSurfaceVertex *> *t_ring = nullptr;

void *collectRingVertex(RtFacetQuadVertex *v, RtNat32) {
    if (t_ring && v && v->point) t_ring->push_back(static_cast<RtFacetSurfaceVertex *>(v->point));
    return nullptr;
}

RtInt32 collectLeafRing(RtFacetQuad *quad) {
    RiFacetCellForRingVertices(quad, collectRingVertex);
    return 0;
}

// A vertex the output made a kernel vertex of (itself or one standing for it).
bool emitted(const RtFacetSurfaceVertex *v) {
    for (int guard = 0; v && guard < 64; ++guard, v = v->share)
        if (v->vertex) return true;
    return false;
}

// Folds the points the covering put on the trimming loops into them: every
// emitted vertex of a leaf ring lying on a loop segment strictly between
// its ends (a leaf side running along the loop, or a finer neighbour's
// point on it) is inserted into the loop there, so that the loop's chain
// between the points of a face edge's polyline holds every facet vertex on
// the edge. The loop takes a reference to each vertex it gets.
void foldLeafPoints(RtFacetQuad *root, RtSegmentLoop *loops) {
    std::vector<RtFacetSurfaceVertex *> ring;
    t_ring = &ring;
    RiFacetQuadVisitLeaves(root, collectLeafRing, 1);
    t_ring = nullptr;
    std::vector<RtFacetSurfaceVertex *> pts;
    for (RtFacetSurfaceVertex *v : ring)
        if (emitted(v)) pts.push_back(v);
    if (pts.empty()) return;
    std::sort(pts.begin(), pts.end(), [](const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b) {
        return a->u < b->u || (a->u == b->u && (a->v < b->v || (a->v == b->v && a < b)));
    });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    auto tol = [](double x, double y) { return 1e-10 * (std::fabs(x) + std::fabs(y) + 1.0); };
    auto near = [&](double u, double v) -> RtFacetSurfaceVertex * {
        const double tu = tol(u, u), tv = tol(v, v);
        auto it = std::lower_bound(pts.begin(), pts.end(), u - tu,
                                   [](const RtFacetSurfaceVertex *x, double w) { return x->u < w; });
        for (; it != pts.end() && (*it)->u <= u + tu; ++it)
            if (std::fabs((*it)->v - v) <= tv) return *it;
        return nullptr;
    };
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        if (!l->first) continue;
        std::vector<RtSegment *> segs;
        facetLoopEachSegment(l, [&](RtSegment *x) { segs.push_back(x); });
        // A loop point the facets do not use, where they use a leaf vertex
        // at the same place (an inside leaf's corner on the loop), stands
        // for that vertex from now on.
        for (RtSegment *x : segs) {
            auto *old = static_cast<RtFacetSurfaceVertex *>(x->data);
            if (old && emitted(old)) continue;
            RtFacetSurfaceVertex *v = near(x->x, x->y);
            if (!v) continue;
            ++v->refcount;
            x->data = v;
            releaseSurfaceVertex(old);
        }
        if (l->flags & 0x100u) continue;
        const bool closed = isClosed(l);
        const size_t edges = closed ? segs.size() : (segs.empty() ? 0 : segs.size() - 1);
        for (size_t i = 0; i < edges; ++i) {
            RtSegment *a = segs[i], *b = segs[(i + 1) % segs.size()];
            const double du = b->x - a->x, dv = b->y - a->y, len2 = du * du + dv * dv;
            if (len2 <= 0) continue;
            const double tu = tol(a->x, b->x), tv = tol(a->y, b->y);
            const double lo = std::min(a->x, b->x) - tu, hi = std::max(a->x, b->x) + tu;
            auto from = std::lower_bound(pts.begin(), pts.end(), lo,
                                         [](const RtFacetSurfaceVertex *v, double u) { return v->u < u; });
            std::vector<std::pair<double, RtFacetSurfaceVertex *>> on;
            for (auto it = from; it != pts.end() && (*it)->u <= hi; ++it) {
                RtFacetSurfaceVertex *v = *it;
                if (v == a->data || v == b->data) continue;
                if (v->v < std::min(a->y, b->y) - tv || v->v > std::max(a->y, b->y) + tv) continue;
                const double pu = v->u - a->x, pv = v->v - a->y;
                const double t = (pu * du + pv * dv) / len2;
                const double off = std::fabs(pu * dv - pv * du) / std::sqrt(len2);
                if (off > std::max(tu, tv)) continue;
                // Strictly between: not at either end.
                const double at = t * std::sqrt(len2);
                if (at <= std::max(tu, tv) || (1 - t) * std::sqrt(len2) <= std::max(tu, tv)) continue;
                on.push_back({t, v});
            }
            if (on.empty()) continue;
            std::sort(on.begin(), on.end(), [](auto &x, auto &y) { return x.first < y.first; });
            RtSegment *after = a;
            for (auto &[t, v] : on) {
                const RtDouble p[2] = {v->u, v->v};
                RtSegment *n = RiFacetSegmentCreate(p, v, after->next);
                if (!n) {
                    facetMemoryExhausted();
                    return;
                }
                ++v->refcount;
                after->next = n;
                after = n;
            }
        }
    }
}

// Re-derives the last segment of every loop after points were inserted.
void refreshLasts(RtFacetQuad *root) {
    RtFacetTrimRoot *r = rootRecord(root);
    if (!r || !r->kind) return;
    for (RtSegmentLoop *l = r->loops; l; l = l->next) l->last = RiFacetSegmentLastOf(l->first);
}

void destroyLists(RtSegmentLoop **loops, RtSegmentLoop **boundary, RtFacetTrimReleaseFunc release) {
    RiFacetSegmentLoopListDestroy(loops, 1, release);
    RiFacetSegmentLoopListDestroy(boundary, 1, nullptr);
}

RtSegmentLoop *rectangleLoop(const RtDouble box[4]) {
    const double pts[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
    RtSegment *first = nullptr, *last = nullptr;
    for (int i = 3; i >= 0; --i) {
        RtSegment *s = RiFacetSegmentCreate(pts[i], nullptr, first);
        if (!s) {
            RtSegmentLoop tmp{0, first, nullptr, nullptr};
            RiFacetSegmentLoopDestroy(&tmp, nullptr);
            return nullptr;
        }
        if (!last) last = s;
        first = s;
    }
    last->next = first;
    return RiFacetSegmentLoopCreateWithLast(0x43u, first, last, nullptr);
}

void releaseThrough(void *v) {
    if (t_pass.release) t_pass.release(v);
}

// Covering set-up of RiFacetTrimCoverAll.
void triangleOut(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b, RtFacetSurfaceVertex *c, RtNat32 flags) {
    RtFacetSurfaceVertex *v[3] = {a, b, c};
    if (t_pass.output) t_pass.output(3, v, flags);
}
RtStatus insideTriangle(void *a, void *b, void *c) {
    triangleOut(static_cast<RtFacetSurfaceVertex *>(a), static_cast<RtFacetSurfaceVertex *>(b),
                static_cast<RtFacetSurfaceVertex *>(c), 0);
    return 0;
}
void insidePolygon(RtNat32 n, RtFacetSurfaceVertex **v, void *) {
    if (t_pass.output) t_pass.output((RtInt32)n, v, 0);
}

RtInt32 coverLeafVisit(RtFacetQuad *quad) { return RiFacetTrimCoverLeaf(quad); }

// Welding the ring vertices of crossed leaves to coincident loop points.
struct Weld {
    RtFacetTrimCover *cover = nullptr;
    double tolerance = 0;
    RtFacetTrimReleaseFunc release = nullptr;
};
thread_local Weld t_weld;

bool coincide(const RtDouble *a, const RtDouble *b, double t) {
    return std::fabs(a[0] - b[0]) < t && std::fabs(a[1] - b[1]) < t && std::fabs(a[2] - b[2]) < t;
}

void *weldRingVertex(RtFacetQuadVertex *qv, RtNat32) {
    auto *v = static_cast<RtFacetSurfaceVertex *>(qv ? qv->point : nullptr);
    if (!v || !t_weld.cover) return nullptr;
    for (RtSegmentLoop *p = t_weld.cover->loops; p; p = p->next) {
        RtSegment *s = p->first;
        const bool closed = isClosed(p);
        RtSegment *stop = closed ? nullptr : (p->last ? p->last : RiFacetSegmentLastOf(p->first));
        for (int guard = 0; s && guard < 1 << 22; ++guard) {
            auto *w = static_cast<RtFacetSurfaceVertex *>(s->data);
            if (w && w != v && coincide(v->P, w->P, t_weld.tolerance)) {
                ++w->refcount;
                if (t_weld.release) t_weld.release(v);
                return w;
            }
            if (s == stop) break;
            s = s->next;
            if (s == p->first) break;
        }
    }
    return nullptr;
}

RtInt32 weldVisit(RtFacetQuad *quad) {
    RtFacetTrimCover *c = RiFacetTrimCoverOf(quad);
    if (quad->split == RI_FACET_SPLIT_DROPPED || !c || c->cls != RI_FACET_COVER_CROSSED) return 0;
    t_weld.cover = c;
    RiFacetCellForRingVertices(quad, weldRingVertex);
    t_weld.cover = nullptr;
    return 0;
}

} // namespace

namespace {

// The root box and the closure of the quad's tree; false when the tree is
// closed in neither direction (nothing is ever read across a seam then).
bool seamFrame(RtFacetQuad *quad, const RtDouble **rootBox, bool *closedU, bool *closedV) {
    RtFacetQuadTree *t = quad ? quad->tree : nullptr;
    auto *r = t ? static_cast<RtFacetTrimRoot *>(t->cover) : nullptr;
    if (!r) return false;
    *closedU = (t->flags & RI_FACET_TREE_CLOSED_U) && r->box[1] > r->box[0];
    *closedV = (t->flags & RI_FACET_TREE_CLOSED_V) && r->box[3] > r->box[2];
    *rootBox = r->box;
    return *closedU || *closedV;
}

bool sameParam(double x, double y) { return std::fabs(x - y) < 1e-10 * (std::fabs(x) + std::fabs(y) + 1.0); }

// x moved by one period [lo, hi] towards the interval [a, b] when it lies
// outside it; a result at a bound of the period is that bound exactly.
double wrapInto(double x, double a, double b, double lo, double hi) {
    const double period = hi - lo;
    double w = x;
    if (x < a && !sameParam(x, a))
        w = x + period;
    else if (x > b && !sameParam(x, b))
        w = x - period;
    else
        return x;
    if (sameParam(w, hi)) return hi;
    if (sameParam(w, lo)) return lo;
    return w;
}

} // namespace

void facetTrimQuadBox(RtFacetQuad *quad, RtDouble box[4]) {
    void *c[4] = {nullptr, nullptr, nullptr, nullptr};
    if (quad) RiFacetQuadCorners(quad, c);
    auto *c0 = static_cast<RtFacetSurfaceVertex *>(c[0]), *c2 = static_cast<RtFacetSurfaceVertex *>(c[2]);
    box[0] = c0 ? c0->u : 0;
    box[1] = c2 ? c2->u : 0;
    box[2] = c0 ? c0->v : 0;
    box[3] = c2 ? c2->v : 0;
    const RtDouble *root = nullptr;
    bool closedU = false, closedV = false;
    if (!c0 || !c2 || !seamFrame(quad, &root, &closedU, &closedV)) return;
    // The lower-left corner lies on the seam's first side or off the seam;
    // only the upper-right one can hold a vertex of the other side. A box
    // has width and height, so one that collapsed or turned over did.
    for (int k = 0; k < 2; ++k) {
        if (!(k ? closedV : closedU) || box[2 * k + 1] > box[2 * k]) continue;
        const double lo = root[2 * k], hi = root[2 * k + 1], w = box[2 * k + 1] + (hi - lo);
        box[2 * k + 1] = sameParam(w, hi) ? hi : w;
    }
}

void facetTrimQuadSidePoint(RtFacetQuad *quad, const RtDouble box[4], int side, RtFacetQuadVertex *vertex, double *u,
                            double *v) {
    auto *sv = static_cast<RtFacetSurfaceVertex *>(vertex ? vertex->point : nullptr);
    *u = sv ? sv->u : 0;
    *v = sv ? sv->v : 0;
    const RtDouble *root = nullptr;
    bool closedU = false, closedV = false;
    if (!box || side < 0 || side > 3 || !seamFrame(quad, &root, &closedU, &closedV)) return;
    // Sides run towards growing u (bottom, top) or growing v (right, left).
    const bool alongU = side == 0 || side == 2;
    double *along = alongU ? u : v, *across = alongU ? v : u;
    *across = box[side == 0 ? 2 : side == 1 ? 1 : side == 2 ? 3 : 0];
    RtFacetQuadEdge *e = RiFacetQuadFindSide(quad, side);
    const int k = alongU ? 0 : 2;
    if (e && vertex == e->start)
        *along = box[k];
    else if (e && vertex == e->end)
        *along = box[k + 1];
    else if (alongU ? closedU : closedV)
        *along = wrapInto(*along, box[k], box[k + 1], root[k], root[k + 1]);
}

RtFacetTrimPointFunc facetTrimPassPoint() { return t_pass.point; }
RtFacetTrimPolygonFunc facetTrimPassOutput() { return t_pass.output; }
RtFacetTrimCullFunc facetTrimPassCull() { return t_pass.cull; }

extern "C" {

RtStatus RiFacetTrimCoverStart(void) {
    if (g_coverList) return RI_FACET_REFUSED;
    g_coverList = RiFacetFreeListCreate(LIST_TRIM_COVERS, (RtNat32)sizeof(RtFacetTrimCover));
    if (!g_coverList) return RI_FACET_NO_MEMORY;
    RiFreeListThreadSafetySet(g_coverList, 1);
    return 0;
}

RtStatus RiFacetTrimCoverPurge(void) { return g_coverList ? RiFreeListPurge(g_coverList) : RI_FACET_REFUSED; }

RtStatus RiFacetTrimCoverStop(void) {
    if (!g_coverList) return RI_FACET_REFUSED;
    const RtStatus st = RiFreeListDestroy(g_coverList);
    g_coverList = nullptr;
    return st;
}

RtFacetTrimReleaseFunc RiFacetTrimSetCreateRelease(RtFacetTrimReleaseFunc release) {
    RtFacetTrimReleaseFunc old = t_createRelease;
    t_createRelease = release ? release : releaseSurfaceVertex;
    return old;
}

RtFacetTrimCover *RiFacetTrimCoverOf(RtFacetQuad *quad) {
    return quad ? static_cast<RtFacetTrimCover *>(quad->data) : nullptr;
}

RtInt32 RiFacetTrimPointInLoop(RtDouble u, RtDouble v, RtSegmentLoop *loop) {
    if (!loop || !loop->first) return 0;
    int count = 0;
    RtSegment *a = loop->first;
    for (int guard = 0; a && guard < 1 << 22; ++guard) {
        RtSegment *b = a->next ? a->next : loop->first;
        const bool aBelow = a->y <= v, bBelow = b->y <= v;
        if (aBelow != bBelow) {
            const double x = a->x - (a->x - b->x) * (a->y - v) / (a->y - b->y);
            if (x == u) return 0;
            if (x < u) ++count;
        }
        a = a->next;
        if (!a || a == loop->first) break;
    }
    return count & 1;
}

RtNat32 RiFacetTrimClassifyBox(const RtDouble box[4], RtSegmentLoop *pieces, RtSegmentLoop *boundary,
                               RtFacetTrimPointFunc point, RtSegmentLoop **parts) {
    if (parts) *parts = nullptr;
    RtFacetTrimPointFunc saved = t_pass.point;
    if (point) t_pass.point = point;
    std::vector<RtSegmentLoop *> out;
    bool ok = true;
    try {
        for (RtSegmentLoop *p = pieces; p && ok; p = p->next) ok = clipPiece(p, box, out);
    } catch (const std::bad_alloc &) {
        ok = false; // the parts clipped so far are kept, as when a record cannot be had
    }
    t_pass.point = saved;
    if (!ok) facetMemoryExhausted();
    if (!out.empty()) {
        RtSegmentLoop *list = linkList(out);
        if (parts)
            *parts = list;
        else
            freePieceRecords(list);
        return RI_FACET_COVER_CROSSED;
    }
    const double cu = 0.5 * (box[0] + box[1]), cv = 0.5 * (box[2] + box[3]);
    int inside = 0;
    for (RtSegmentLoop *l = boundary; l; l = l->next) inside += RiFacetTrimPointInLoop(cu, cv, l);
    return (inside & 1) ? RI_FACET_COVER_INSIDE : RI_FACET_COVER_OUTSIDE;
}

RtNat32 RiFacetTrimSnapLoops(RtSegmentLoop *loops, const RtDouble box[4], RtDouble t) {
    auto eq = [t](double a, double b) { return std::fabs(a - b) <= t; };
    RtNat32 bits = 0;
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        RtSegment *s = l->first;
        // A single point may stand on a seam for a loop point on its other
        // side and share that point's vertex: its vertex keeps its own
        // parameters unless the point itself is moved.
        const bool point = (l->flags & RI_FACET_LOOP_POINT) != 0;
        for (int guard = 0; s && guard < 1 << 22; ++guard) {
            const double was[2] = {s->x, s->y};
            const bool vOut = (s->y < box[2] && !eq(s->y, box[2])) || (s->y > box[3] && !eq(s->y, box[3]));
            bool uOut = false;
            for (int k = 0; k < 2; ++k) {
                const bool beyond = k ? s->x > box[1] : s->x < box[0];
                if (!beyond) continue;
                if (!eq(s->x, box[k])) {
                    uOut = true;
                    bits |= 0x4u;
                } else if (!vOut) {
                    s->x = box[k];
                    bits |= 0x1u;
                }
            }
            for (int k = 0; k < 2; ++k) {
                const bool beyond = k ? s->y > box[3] : s->y < box[2];
                if (!beyond) continue;
                if (!eq(s->y, box[2 + k])) {
                    bits |= 0x8u;
                } else if (!uOut) {
                    s->y = box[2 + k];
                    bits |= 0x2u;
                }
            }
            auto *v = static_cast<RtFacetSurfaceVertex *>(s->data);
            if (v && (!point || s->x != was[0] || s->y != was[1])) {
                v->u = s->x;
                v->v = s->y;
            }
            s = s->next;
            if (s == l->first) break;
        }
    }
    return bits;
}

RtFacetQuad *RiFacetTrimTreeCreateFromLoops(const RtDouble box[4], RtFacetSurfaceVertex *corners[4],
                                            RtSegmentLoop *loops, RtSegmentLoop *boundary, RtNat32 kind,
                                            RtInt32 outer, RtFacetTrimPointFunc point) {
    if (!box || !corners) return nullptr;
    RtFacetQuad *root = RiFacetQuadTreeCreate(corners[0], corners[1], corners[2], corners[3]);
    // A record that cannot be had fails the faceting call (the run's memory
    // mark), unlike a cell with nothing in the trimmed region.
    if (!root) {
        destroyLists(&loops, &boundary, t_createRelease);
        facetMemoryExhausted();
        return nullptr;
    }
    if (!loops && !boundary) {
        auto *r = static_cast<RtFacetTrimRoot *>(RiAllocate(sizeof(RtFacetTrimRoot)));
        RtFacetTrimCover *c = r ? newCover(RI_FACET_COVER_INSIDE, nullptr) : nullptr;
        if (!c) {
            RiDeallocate(r);
            RiFacetQuadTreeDestroy(root, nullptr, nullptr);
            facetMemoryExhausted();
            return nullptr;
        }
        std::memset(r, 0, sizeof *r);
        for (int i = 0; i < 4; ++i) r->box[i] = box[i];
        RiFacetQuadTreeSetCover(root, r);
        root->data = c;
        return root;
    }
    if (outer) {
        RtSegmentLoop *rect = rectangleLoop(box);
        if (!rect) {
            destroyLists(&loops, &boundary, t_createRelease);
            RiFacetQuadTreeDestroy(root, nullptr, nullptr);
            facetMemoryExhausted();
            return nullptr;
        }
        rect->next = boundary;
        boundary = rect;
    }
    auto *r = static_cast<RtFacetTrimRoot *>(RiAllocate(sizeof(RtFacetTrimRoot)));
    if (!r) {
        destroyLists(&loops, &boundary, t_createRelease);
        RiFacetQuadTreeDestroy(root, nullptr, nullptr);
        facetMemoryExhausted();
        return nullptr;
    }
    r->kind = kind ? kind : 1u;
    r->faceLoops = nullptr;
    r->loops = loops;
    r->boundary = boundary;
    for (int i = 0; i < 4; ++i) r->box[i] = box[i];
    RtFacetState *s = RiFacetState();
    const double tol = s ? s->controls.paramTolerance.value : 1e-10;
    if (RiFacetTrimSnapLoops(loops, box, tol) & 0xCu) {
        // Points outside the box are reported and then used as they are.
        RiDiagnosticBegin(0x10000000u, 582, RI_MODULE_FACETER);
        RiDiagnosticEnd();
    }
    RtSegmentLoop *parts = nullptr;
    const RtNat32 cls = RiFacetTrimClassifyBox(box, loops, boundary, point, &parts);
    RtFacetTrimCover *c = cls == RI_FACET_COVER_OUTSIDE ? nullptr : newCover(cls, parts);
    if (!c) {
        freePieceRecords(parts);
        destroyLists(&r->loops, &r->boundary, t_createRelease);
        RiDeallocate(r);
        RiFacetQuadTreeDestroy(root, nullptr, nullptr);
        if (cls != RI_FACET_COVER_OUTSIDE) facetMemoryExhausted();
        return nullptr;
    }
    RiFacetQuadTreeSetCover(root, r);
    root->data = c;
    return root;
}

RtFacetQuad *RiFacetTrimTreeCreate(const RtDouble box[4], RtFacetSurfaceVertex *corners[4], void *faceLoops,
                                   RtNat32 mode, RtFacetTrimPointFunc point) {
    if (!faceLoops) return RiFacetTrimTreeCreateFromLoops(box, corners, nullptr, nullptr, 0, 0, point);
    auto prepare = RiFacetTrimLoopsPrepare;
    RtNat32 kind = 1;
    RtInt32 outer = 0;
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    if (!prepare(faceLoops, nullptr, box, 1, mode, &kind, &outer, point, &loops, &boundary)) {
        destroyLists(&loops, &boundary, t_createRelease);
        return nullptr;
    }
    RtFacetQuad *root = RiFacetTrimTreeCreateFromLoops(box, corners, loops, boundary, kind, outer, point);
    if (RtFacetTrimRoot *r = rootRecord(root)) r->faceLoops = faceLoops;
    return root;
}

RtInt32 RiFacetTrimSubdivide(RtFacetQuad *root, RtFacetQuadTestFunc test, RtFacetTrimPointFunc point,
                             RtFacetQuadNotifyFunc notify) {
    if (!root) return 0;
    TrimPass saved = t_pass;
    RtFacetTrimRoot *r = rootRecord(root);
    t_pass.boundary = r ? r->boundary : nullptr;
    t_pass.point = point;
    t_pass.test = test;
    t_pass.notify = notify;
    const RtInt32 st = RiFacetQuadSubdivide(root, 1, 0, trimTest, trimMidpoint, trimNotify);
    refreshLasts(root);
    t_pass = saved;
    return st;
}

RtInt32 RiFacetTrimBalance(RtFacetQuad *root, RtNat32 sideMask, RtFacetTrimPointFunc point,
                           RtFacetQuadNotifyFunc notify) {
    if (!root) return 0;
    TrimPass saved = t_pass;
    RtFacetTrimRoot *r = rootRecord(root);
    t_pass.boundary = r ? r->boundary : nullptr;
    t_pass.point = point;
    t_pass.notify = notify;
    const RtInt32 changed = RiFacetQuadBalanceNeighbours(root, sideMask, 1, trimMidpoint, trimNotify);
    if (changed && r && r->boundary) refreshLasts(root);
    t_pass = saved;
    return changed;
}

RtStatus RiFacetTrimCoverAll(RtFacetQuad *root, RtNat32 mode, RtFacetTrimPointFunc point, void *,
                             RtFacetTrimPolygonFunc output, RtFacetTrimCullFunc cull) {
    if (!root || !output) return RI_FACET_REFUSED;
    TrimPass saved = t_pass;
    RtFacetTrimRoot *r = rootRecord(root);
    t_pass.boundary = r ? r->boundary : nullptr;
    t_pass.mode = mode;
    t_pass.point = point;
    t_pass.output = output;
    t_pass.cull = cull;
    t_pass.status = 0;
    RtFacetState *s = RiFacetState();
    if (s && s->controls.trimMethod != 0)
        t_pass.status = RiFacetTrimCoverAlternative(root);
    else
        RiFacetQuadVisitLeaves(root, coverLeafVisit, 1);
    if (r && r->kind && !t_pass.status) foldLeafPoints(root, r->loops);
    refreshLasts(root);
    const RtStatus st = t_pass.status;
    t_pass = saved;
    return st;
}

RtInt32 RiFacetTrimCoverLeaf(RtFacetQuad *quad) {
    if (!quad || quad->split == RI_FACET_SPLIT_DROPPED) return 0;
    RtFacetTrimCover *c = RiFacetTrimCoverOf(quad);
    const RtNat32 cls = c ? c->cls : RI_FACET_COVER_INSIDE;
    if (cls == RI_FACET_COVER_CROSSED) {
        const RtStatus st = RiFacetCoverLeaf(quad, t_pass.mode, t_pass.point, t_pass.output, t_pass.cull);
        if (st) t_pass.status = st;
        return 0;
    }
    if (cls == RI_FACET_COVER_OUTSIDE) return 0;
    if (t_pass.cull)
        RiFacetQuadEmitTriangles(quad, insideTriangle, t_pass.cull);
    else
        RiFacetQuadEmitPolygon(quad, t_pass.mode, insidePolygon);
    return 0;
}

void RiFacetTrimWeldCorners(RtFacetQuad *root, RtDouble tolerance, RtFacetTrimReleaseFunc release) {
    if (!root) return;
    Weld saved = t_weld;
    t_weld.tolerance = tolerance;
    t_weld.release = release;
    RiFacetQuadVisitLeaves(root, weldVisit, 1);
    t_weld = saved;
}

void RiFacetTrimTreeDestroy(RtFacetQuad *root, RtFacetTrimReleaseFunc release) {
    if (!root) return;
    TrimPass saved = t_pass;
    t_pass.release = release;
    if (RtFacetTrimRoot *r = rootRecord(root)) {
        destroyLists(&r->loops, &r->boundary, release ? releaseThrough : nullptr);
        RiDeallocate(r);
        RiFacetQuadTreeSetCover(root, nullptr);
    }
    RiFacetQuadTreeDestroy(root, release ? releaseThrough : nullptr, freeCover);
    t_pass = saved;
}

} // extern "C"
