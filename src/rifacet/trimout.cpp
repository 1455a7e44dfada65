// trimout.cpp - the alternative output of a trimmed patch. Leaves well
// inside the trimmed region go out as ordinary facets; the band of leaves
// crossed by trimming loops, and the inside leaves whose sides run close to
// a loop, is replaced by one region triangulated between the trimming loops
// and the frontier of the clean leaves. The frontier is traced along the
// quadtree's leaf edges, so its points are the clean leaves' own side points
// and the two parts meet without cracks.
//
// The trimming loops go into that region rebuilt: the points the covering
// cut into them at leaf sides lie on the loops' own segments, and those
// closer together than the band's average leaf size are left out, so the
// band's triangles follow the leaf size rather than every leaf side crossed.
// Where two sides of a crossed leaf both run close to a loop, every leaf
// round their shared corner joins the band too.
//
// The triangulation runs with the geometry operators' ear-search setting
// (a global control) set to 2; its previous value is restored on every way
// out of the pass.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "quarn/rigeops.h"
#include "quarn/risystem.h"
#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"

namespace {

// Cover-record flag bits of the pass.
constexpr RtNat8 EXAMINED = 0x1, NEAR = 0x2, DONE = 0x4;

struct Leaf {
    RtFacetQuad *quad;
    RtFacetTrimCover *cover;
    RtDouble box[4];
};

thread_local std::vector<Leaf> *t_leaves = nullptr;

RtInt32 collectLeaf(RtFacetQuad *q) {
    if (!t_leaves) return 0;
    Leaf l{q, RiFacetTrimCoverOf(q), {0, 0, 0, 0}};
    facetTrimQuadBox(q, l.box);
    t_leaves->push_back(l);
    return 0;
}

void leafEdges(RtFacetQuadEdge *e, std::vector<RtFacetQuadEdge *> &out, int depth) {
    if (!e || depth > 600) return;
    if (e->first_half && e->second_half) {
        leafEdges(e->first_half, out, depth + 1);
        leafEdges(e->second_half, out, depth + 1);
    } else {
        out.push_back(e);
    }
}

bool usable(RtFacetQuad *q) {
    if (!q || q->split == RI_FACET_SPLIT_DROPPED || q->child_count) return false;
    RtFacetTrimCover *c = RiFacetTrimCoverOf(q);
    return !c || c->cls != RI_FACET_COVER_OUTSIDE;
}

bool clean(RtFacetQuad *q) {
    RtFacetTrimCover *c = RiFacetTrimCoverOf(q);
    return usable(q) && (!c || (c->cls == RI_FACET_COVER_INSIDE && !(c->flag & (EXAMINED | NEAR))));
}


double pointSegmentDistance2(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return ex * ex + ey * ey;
}

// The parameters of the frontier's tree vertices, each read on the side of
// a welded seam its leaf lies on.
using VertexParams = std::map<RtFacetQuadVertex *, std::array<double, 2>>;

double coord(const VertexParams &at, RtFacetQuadVertex *v, int k) {
    auto it = at.find(v);
    if (it != at.end()) return it->second[k];
    auto *s = static_cast<RtFacetSurfaceVertex *>(v ? v->point : nullptr);
    return s ? (k ? s->v : s->u) : 0.0;
}

// Directed frontier edge: the band lies on its left.
struct DirEdge {
    RtFacetQuadVertex *from, *to;
    bool used;
};

// Restores the ear-search control on every way out.
struct ControlGuard {
    RtData old{};
    bool saved = false;
    ControlGuard() {
        if (RiControlGet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &old) == 0) {
            saved = true;
            RtData two = old;
            two.u.n32 = 2;
            RiControlSet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &two);
        }
    }
    ~ControlGuard() {
        if (saved) RiControlSet(RI_CONTROL_GEOPS_FAST_EAR_LIMIT, &old);
    }
    ControlGuard(const ControlGuard &) = delete;
    ControlGuard &operator=(const ControlGuard &) = delete;
};

// The frontier's directed edges traced into chains: closed loops first, then
// open ones (ending on the root's boundary).
RtSegmentLoop *traceFrontier(std::vector<DirEdge> &edges, const VertexParams &at) {
    std::multimap<RtFacetQuadVertex *, size_t> out;
    std::map<RtFacetQuadVertex *, int> incoming;
    for (size_t i = 0; i < edges.size(); ++i) {
        out.insert({edges[i].from, i});
        incoming[edges[i].to]++;
    }
    RtSegmentLoop *closed = nullptr, *open = nullptr;
    auto trace = [&](size_t first) -> bool {
        std::vector<RtFacetQuadVertex *> chain{edges[first].from};
        size_t cur = first;
        bool isClosed = false;
        for (size_t guard = 0; guard <= edges.size(); ++guard) {
            edges[cur].used = true;
            RtFacetQuadVertex *at = edges[cur].to;
            if (at == chain.front()) {
                isClosed = true;
                break;
            }
            chain.push_back(at);
            size_t next = edges.size();
            auto range = out.equal_range(at);
            for (auto it = range.first; it != range.second; ++it)
                if (!edges[it->second].used) {
                    next = it->second;
                    break;
                }
            if (next == edges.size()) break;
            cur = next;
        }
        RtSegment *head = nullptr, *tail = nullptr;
        for (size_t i = chain.size(); i-- > 0;) {
            const double p[2] = {coord(at, chain[i], 0), coord(at, chain[i], 1)};
            RtSegment *s = RiFacetSegmentCreate(p, chain[i]->point, head);
            if (!s) {
                RtSegmentLoop tmp{0, head, nullptr, nullptr};
                if (tail) tail->next = nullptr;
                RiFacetSegmentLoopDestroy(&tmp, nullptr);
                return false;
            }
            if (!tail) tail = s;
            head = s;
        }
        if (isClosed) {
            tail->next = head;
            // Counter-clockwise round the band it bounds the band from
            // outside; clockwise (the band outside it) it is a hole of it.
            double area = 0;
            for (size_t i = 0; i < chain.size(); ++i) {
                RtFacetQuadVertex *p = chain[i], *q = chain[(i + 1) % chain.size()];
                area += coord(at, p, 0) * coord(at, q, 1) - coord(at, q, 0) * coord(at, p, 1);
            }
            RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(area > 0 ? 0xBu : 0x11u, head, tail, closed);
            if (!l) return false;
            closed = l;
        } else {
            RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(0x20u, head, tail, open);
            if (!l) return false;
            open = l;
        }
        return true;
    };
    bool ok = true;
    // Open chains start where no frontier edge arrives.
    for (size_t i = 0; i < edges.size() && ok; ++i)
        if (!edges[i].used && incoming[edges[i].from] == 0) ok = trace(i);
    for (size_t i = 0; i < edges.size() && ok; ++i)
        if (!edges[i].used) ok = trace(i);
    if (!ok) facetMemoryExhausted();
    if (!closed) return open;
    RtSegmentLoop *l = closed;
    while (l->next) l = l->next;
    l->next = open;
    return closed;
}

// Marks the inside leaves on both sides of an edge near a loop.
RtInt32 markCellsNear(RtFacetQuadVertex *, RtFacetQuadEdge *e) {
    for (RtFacetQuad *q : {e->left, e->right}) {
        if (!usable(q)) continue;
        RtFacetTrimCover *c = RiFacetTrimCoverOf(q);
        if (c && c->cls == RI_FACET_COVER_INSIDE) c->flag |= NEAR;
    }
    return 0; // never stops the walk
}

// Where both sides meeting at a leaf's corner run close to a loop, the
// leaves round that corner (the one diagonally across included) join the
// band, so that no clean leaf touches the loop at a point.
void markCorner(RtFacetQuad *q, int side) {
    RtFacetQuadEdge *a = RiFacetQuadFindSide(q, side), *b = RiFacetQuadFindSide(q, (side + 1) & 3);
    if (!a || !b) return;
    RtFacetQuadVertex *v = nullptr;
    for (RtFacetQuadVertex *x : {a->start, a->end})
        if (x && (x == b->start || x == b->end)) v = x;
    if (!v) return;
    // The leaf edge of side a that ends at the corner.
    RtFacetQuadEdge *e = a;
    for (int depth = 0; e && e->first_half && e->second_half && depth < 600; ++depth)
        e = e->first_half->start == v || e->first_half->end == v ? e->first_half : e->second_half;
    if (!e || (e->start != v && e->end != v)) return;
    markCellsNear(v, e);
    // Round the vertex both ways: on the root's boundary a walk stops there.
    RiFacetVertexFindEdgeCCW(v, e, 1, markCellsNear);
    RiFacetVertexFindEdgeCW(v, e, 1, markCellsNear);
}

bool isCutPoint(const RtSegment *s) {
    auto *v = static_cast<const RtFacetSurfaceVertex *>(s->data);
    return v && (v->flags & RI_FACET_VERTEX_INTERPOLATED);
}

double distance2(const RtSegment *a, const RtSegment *b) {
    const double du = a->x - b->x, dv = a->y - b->y;
    return du * du + dv * dv;
}

// A copy of a run of trimming-loop points (segments of its own, data
// shared) without the points the covering cut into it that lie closer than
// sqrt(t) to their neighbours. Such points lie on the segment between the
// loop's own points, so leaving them out keeps the region. The loop's own
// points, and the ends of an open run, always stay. Null when memory fails.
RtSegmentLoop *thinnedCopy(const std::vector<RtSegment *> &pts, bool closed, RtNat32 flags, double t,
                           std::vector<void *> &dropped) {
    const size_t n = pts.size();
    // A closed loop is read from one of its own points.
    size_t start = 0;
    if (closed)
        while (start < n && isCutPoint(pts[start])) ++start;
    if (start == n) start = 0;
    std::vector<RtSegment *> kept;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (start + k) % n;
        RtSegment *s = pts[i];
        const bool end = !closed && (k == 0 || k + 1 == n);
        if (kept.empty() || end || !isCutPoint(s)) {
            kept.push_back(s);
            continue;
        }
        if (distance2(s, kept.back()) < t) continue;
        // The next point lies farther than t, or a run of cut points leads
        // to one that does.
        bool keep = false;
        for (size_t j = k + 1; j < n + (closed ? 1 : 0); ++j) {
            RtSegment *x = pts[(start + j) % n];
            if (distance2(x, s) > t) {
                keep = true;
                break;
            }
            if (!isCutPoint(x) || (!closed && j + 1 == n)) break;
        }
        if (keep) kept.push_back(s);
    }
    if (closed && kept.size() < 3) kept = pts; // nothing left to thin safely
    if (kept.size() < n) {
        std::set<RtSegment *> in(kept.begin(), kept.end());
        for (RtSegment *x : pts)
            if (!in.count(x) && x->data) dropped.push_back(x->data);
    }
    RtSegment *head = nullptr, *tail = nullptr;
    for (size_t i = kept.size(); i-- > 0;) {
        const double p[2] = {kept[i]->x, kept[i]->y};
        RtSegment *c = RiFacetSegmentCreate(p, kept[i]->data, head);
        if (!c) {
            if (tail) tail->next = nullptr;
            RtSegmentLoop tmp{0, head, nullptr, nullptr};
            RiFacetSegmentLoopDestroy(&tmp, nullptr);
            return nullptr;
        }
        if (!tail) tail = c;
        head = c;
    }
    if (!head) return nullptr;
    if (closed) tail->next = head;
    RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(flags & ~RI_FACET_LOOP_SHARED, head, tail, nullptr);
    if (!l) {
        tail->next = nullptr;
        RtSegmentLoop tmp{0, head, nullptr, nullptr};
        RiFacetSegmentLoopDestroy(&tmp, nullptr);
    }
    return l;
}

// Whether the segment from a to b runs along one side of the box.
bool alongSide(const RtSegment *a, const RtSegment *b, const double box[4]) {
    auto eq = [](double x, double y) { return std::fabs(x - y) <= 1e-10 * std::fmax(1.0, std::fabs(y)); };
    for (int k = 0; k < 2; ++k) {
        const double lo = box[2 * k], hi = box[2 * k + 1];
        const double pa = k ? a->y : a->x, pb = k ? b->y : b->x;
        if ((eq(pa, lo) && eq(pb, lo)) || (eq(pa, hi) && eq(pb, hi))) return true;
    }
    return false;
}

// The runs of a closed loop between its stretches along the root's sides,
// each from the last point of one stretch to the first of the next. The
// root's own boundary walk stands in for the stretches: a frontier that
// ends on the root's boundary then closes against the loop's inner runs
// rather than over the whole root. Empty when the loop has no stretch on
// the sides, or runs along them only.
std::vector<std::vector<RtSegment *>> runsOffTheSides(RtSegmentLoop *loop, const double box[4]) {
    std::vector<std::vector<RtSegment *>> runs;
    if (!box) return runs;
    std::vector<RtSegment *> pts;
    facetLoopEachSegment(loop, [&](RtSegment *s) { pts.push_back(s); });
    const size_t n = pts.size();
    if (n < 3) return runs;
    std::vector<char> side(n); // edge i runs from point i to point i + 1
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += side[i] = alongSide(pts[i], pts[(i + 1) % n], box);
    if (count == 0 || count == n) return runs;
    // Start at a point where a stretch ends.
    size_t start = 0;
    while (!(side[(start + n - 1) % n] && !side[start])) ++start;
    std::vector<RtSegment *> run;
    for (size_t k = 0; k <= n; ++k) {
        const size_t i = (start + k) % n;
        if (!run.empty() || !side[i]) run.push_back(pts[i]);
        if (side[i] && !run.empty()) {
            if (run.size() >= 2) runs.push_back(run);
            run.clear();
        }
    }
    return runs;
}

// The rebuilt, thinned trimming loops of the root's pieces; false when
// memory failed (nothing is left then). A closed loop running partly along
// the root's sides becomes its runs off them, as open pieces.
bool thinnedLoops(RtSegmentLoop *pieces, const double box[4], double t, RtSegmentLoop **out,
                  std::vector<void *> &dropped) {
    *out = nullptr;
    RtSegmentLoop **tail = out;
    auto add = [&](const std::vector<RtSegment *> &pts, bool closed, RtNat32 flags) {
        RtSegmentLoop *c = thinnedCopy(pts, closed, flags, t, dropped);
        if (!c) {
            RiFacetSegmentLoopListDestroy(out, 1, nullptr);
            return false;
        }
        *tail = c;
        tail = &c->next;
        return true;
    };
    for (RtSegmentLoop *p = pieces; p; p = p->next) {
        if (!p->first) continue;
        const bool closed = (p->flags & RI_FACET_LOOP_CLOSED) != 0;
        if (closed && !(p->flags & RI_FACET_LOOP_POINT)) {
            const auto runs = runsOffTheSides(p, box);
            if (!runs.empty()) {
                const RtNat32 flags = (p->flags & ~RI_FACET_LOOP_CLOSED) | RI_FACET_LOOP_OPEN;
                for (const auto &run : runs)
                    if (!add(run, false, flags)) return false;
                continue;
            }
        }
        std::vector<RtSegment *> pts;
        facetLoopEachSegment(p, [&](RtSegment *s) { pts.push_back(s); });
        if (!add(pts, closed, p->flags)) return false;
    }
    return true;
}


// A vertex the output made a kernel vertex of (itself or one standing for it).
bool emittedVertex(const RtFacetSurfaceVertex *v) {
    for (int guard = 0; v && guard < 64; ++guard, v = v->share)
        if (v->vertex) return true;
    return false;
}

// Takes the cut points the thinning left out of the facets out of the
// root's trimming loops too: the loops then hold exactly the facet vertices
// on them, which is what a neighbouring face sharing an edge is welded to.
// Points some facet uses after all stay, as do the ends of open loops.
void dropThinnedPoints(RtFacetQuad *root, const std::vector<void *> &dropped) {
    if (dropped.empty()) return;
    auto *r = static_cast<RtFacetTrimRoot *>(RiFacetQuadTreeGetCover(root));
    if (!r || !r->kind) return;
    std::set<void *> gone;
    for (void *v : dropped)
        if (!emittedVertex(static_cast<RtFacetSurfaceVertex *>(v))) gone.insert(v);
    if (gone.empty()) return;
    // The release the tree's loops are destroyed with.
    const RtFacetTrimReleaseFunc release = RiFacetTrimSetCreateRelease(nullptr);
    RiFacetTrimSetCreateRelease(release);
    for (RtSegmentLoop *l = r->loops; l; l = l->next) {
        if (!l->first || (l->flags & RI_FACET_LOOP_POINT)) continue;
        std::vector<RtSegment *> segs, kept, removed;
        facetLoopEachSegment(l, [&](RtSegment *x) { segs.push_back(x); });
        const bool closed = (l->flags & RI_FACET_LOOP_CLOSED) != 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            const bool end = !closed && (i == 0 || i + 1 == segs.size());
            if (!end && isCutPoint(segs[i]) && gone.count(segs[i]->data))
                removed.push_back(segs[i]);
            else
                kept.push_back(segs[i]);
        }
        if (removed.empty() || (closed && kept.size() < 3) || kept.size() < 2) continue;
        for (size_t i = 0; i + 1 < kept.size(); ++i) kept[i]->next = kept[i + 1];
        if (closed) {
            kept.back()->next = kept.front();
            l->last = kept.back();
        }
        l->first = kept.front();
        for (RtSegment *x : removed) RiFacetSegmentDestroy(&x, release);
    }
}

} // namespace

extern "C" {

RtStatus RiFacetTrimCoverAlternative(RtFacetQuad *root) {
    if (!root) return RI_FACET_REFUSED;
    std::vector<Leaf> leaves;
    std::vector<Leaf> *savedLeaves = t_leaves;
    t_leaves = &leaves;
    RiFacetQuadVisitLeaves(root, collectLeaf, 1);
    t_leaves = savedLeaves;

    // 1. The band: crossed leaves, and the neighbours across sides that run
    // close to a loop piece.
    int count = 0;
    double widths = 0, heights = 0;
    for (Leaf &l : leaves) {
        if (!l.cover) continue;
        if (l.cover->cls == RI_FACET_COVER_OUTSIDE || l.quad->split == RI_FACET_SPLIT_DROPPED) {
            l.cover->flag |= DONE;
            continue;
        }
        if (!l.cover->loops) continue;
        ++count;
        const double w = l.box[1] - l.box[0], h = l.box[3] - l.box[2];
        widths += w;
        heights += h;
        bool nearSide[4] = {false, false, false, false};
        for (int side = 0; side < 4; ++side) {
            const double threshold = (side == 0 || side == 2 ? h * h : w * w) * 0.166666;
            std::vector<RtFacetQuadEdge *> es;
            leafEdges(RiFacetQuadFindSide(l.quad, side), es, 0);
            for (RtFacetQuadEdge *e : es) {
                RtFacetQuad *across = e->left == l.quad ? e->right : e->left;
                if (!usable(across)) continue;
                double ax, ay, bx, by;
                facetTrimQuadSidePoint(l.quad, l.box, side, e->start, &ax, &ay);
                facetTrimQuadSidePoint(l.quad, l.box, side, e->end, &bx, &by);
                bool near = false;
                for (RtSegmentLoop *p = l.cover->loops; p && !near; p = p->next)
                    facetLoopEachSegment(p, [&](RtSegment *s) {
                        if (!near && pointSegmentDistance2(s->x, s->y, ax, ay, bx, by) < threshold) near = true;
                    });
                if (!near) continue;
                nearSide[side] = true;
                if (RtFacetTrimCover *c = RiFacetTrimCoverOf(across)) c->flag |= NEAR;
            }
        }
        for (int side = 0; side < 4; ++side)
            if (nearSide[side] && nearSide[(side + 1) & 3]) markCorner(l.quad, side);
        l.cover->flag |= EXAMINED;
    }

    // Where the loops run along leaf sides, an inside leaf can meet a leaf
    // outside the region (at a side or a corner) without any crossed leaf
    // between them: the band takes it in, so that the frontier ends on the
    // root's boundary or closes, never stopping on a loop.
    if (count)
        for (Leaf &l : leaves) {
            if (!l.cover || !(l.cover->cls == RI_FACET_COVER_OUTSIDE || l.quad->split == RI_FACET_SPLIT_DROPPED))
                continue;
            for (int side = 0; side < 4; ++side) {
                std::vector<RtFacetQuadEdge *> es;
                leafEdges(RiFacetQuadFindSide(l.quad, side), es, 0);
                for (RtFacetQuadEdge *e : es) markCellsNear(nullptr, e);
                markCorner(l.quad, side);
            }
        }

    // 2. Clean leaves go out whole; the edges between them and the band
    // form the frontier.
    std::vector<DirEdge> frontier;
    VertexParams at;
    for (Leaf &l : leaves) {
        if (l.cover && (l.cover->flag & DONE)) continue;
        if (!clean(l.quad)) continue;
        RiFacetTrimCoverLeaf(l.quad);
        if (l.cover) l.cover->flag |= DONE;
        for (int side = 0; side < 4; ++side) {
            std::vector<RtFacetQuadEdge *> es;
            leafEdges(RiFacetQuadFindSide(l.quad, side), es, 0);
            for (RtFacetQuadEdge *e : es) {
                RtFacetQuad *across = e->left == l.quad ? e->right : e->left;
                if (!usable(across) || clean(across)) continue;
                for (RtFacetQuadVertex *x : {e->start, e->end}) {
                    std::array<double, 2> p;
                    facetTrimQuadSidePoint(l.quad, l.box, side, x, &p[0], &p[1]);
                    at[x] = p;
                }
                // The band lies left of the directed edge.
                if (e->left == across)
                    frontier.push_back({e->start, e->end, false});
                else
                    frontier.push_back({e->end, e->start, false});
            }
        }
    }
    if (!count) return 0; // nothing crossed: every leaf went out whole

    // 3. The band's region: the root's trimming pieces and the frontier
    // loops, covered as one crossed quad over the root with triangles.
    RtSegmentLoop *traced = traceFrontier(frontier, at);
    RtFacetTrimCover *rc = RiFacetTrimCoverOf(root);
    if (!rc) {
        RiFacetSegmentLoopListDestroy(&traced, 1, nullptr);
        return RI_FACET_REFUSED;
    }
    RtSegmentLoop *savedPieces = rc->loops;
    const RtNat8 savedClass = rc->cls;
    // The pieces list: the root's trimming loops rebuilt without the points
    // cut in closer together than the band's average leaf size (and, where
    // they run along the root's sides, cut into their runs off the sides),
    // then the traced loops.
    const double side = 0.5 * (widths + heights) * 0.66666 / count;
    double rootBox[4] = {0, 0, 0, 0};
    bool boxKnown = false;
    {
        void *c[4];
        RiFacetQuadCorners(root, c);
        if (c[0] && c[2]) {
            facetTrimQuadBox(root, rootBox);
            boxKnown = true;
        }
    }
    RtSegmentLoop *pieces = nullptr;
    std::vector<void *> dropped;
    if (!thinnedLoops(savedPieces, boxKnown ? rootBox : nullptr, side * side, &pieces, dropped)) {
        RiFacetSegmentLoopListDestroy(&traced, 1, nullptr);
        return facetMemoryExhausted();
    }
    RtSegmentLoop **tail = &pieces;
    while (*tail) tail = &(*tail)->next;
    *tail = traced;
    RtStatus st = 0;
    {
        ControlGuard guard;
        rc->loops = pieces;
        rc->cls = RI_FACET_COVER_CROSSED;
        st = RiFacetCoverLeaf(root, 3u, facetTrimPassPoint(), facetTrimPassOutput(), facetTrimPassCull());
        rc->loops = savedPieces;
        rc->cls = savedClass;
    }
    if (!st) dropThinnedPoints(root, dropped);
    // Both the rebuilt and the traced loops own their segments (not their vertices).
    *tail = nullptr;
    RiFacetSegmentLoopListDestroy(&pieces, 1, nullptr);
    RiFacetSegmentLoopListDestroy(&traced, 1, nullptr);
    return st;
}

} // extern "C"
