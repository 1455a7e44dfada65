// trimcover_leaf.cpp - covering a leaf quad that trimming loops cross. The
// part of the quad inside the trimmed region is cut out in parameter space:
// the pieces of trimming loops that enter and leave the quad are joined with
// the stretches of the quad's boundary between them (walked counter-
// clockwise, so the region lies left of every loop), loops lying wholly in
// the quad are kept, and a hole gets the quad's boundary around it. The
// boundary walked is the chain of leaf edges along each side, so the points
// neighbouring quads put on a shared side appear in this quad's facets too.
// The region then goes out as triangles or as one polygon per loop.
#include <algorithm>
#include <cmath>
#include <vector>

#include "rifacet/facetctx.h"
#include "rifacet/facetint.h"
#include "rifacet/segments.h"
#include "rifacet/trimcover.h"

namespace {

constexpr double TOL1 = 1e-10, TOL2 = 1e-9;

struct CoverState {
    double su = 1.0, sv = 1.0;
    RtFacetTrimPolygonFunc output = nullptr;
    RtInt32 triangles = 0;
    // Isolated points inside the quad when triangles are asked for: the
    // triangles that hold one are split at it.
    std::vector<RtFacetSurfaceVertex *> *points = nullptr;
};
thread_local CoverState t_cover;

struct BoundaryPoint {
    double u, v;
    void *data;
    double pos; // distance along the boundary from corner c0, counter-clockwise
};

struct Walk {
    RtDouble box[4];
    double du, dv, perimeter;
    std::vector<BoundaryPoint> ring;
};

void leafEdges(RtFacetQuadEdge *e, std::vector<RtFacetQuadEdge *> &out, int depth) {
    if (!e || depth > 600) return;
    if (e->first_half && e->second_half) {
        leafEdges(e->first_half, out, depth + 1);
        leafEdges(e->second_half, out, depth + 1);
    } else {
        out.push_back(e);
    }
}

double positionOn(const Walk &w, int side, double u, double v) {
    switch (side) {
    case 0: return u - w.box[0];
    case 1: return w.du + (v - w.box[2]);
    case 2: return w.du + w.dv + (w.box[1] - u);
    default: return 2 * w.du + w.dv + (w.box[3] - v);
    }
}

// The side a boundary point lies on (each side owns its start corner), -1
// when it is on none at tolerance t.
int sideOf(const Walk &w, double u, double v, double t) {
    auto eq = [t](double a, double b) { return std::fabs(a - b) <= t * std::fmax(1.0, std::fabs(b)); };
    if (eq(v, w.box[2])) return u >= w.box[1] ? 1 : 0;
    if (eq(u, w.box[1])) return v >= w.box[3] ? 2 : 1;
    if (eq(v, w.box[3])) return u <= w.box[0] ? 3 : 2;
    if (eq(u, w.box[0])) return v <= w.box[2] ? 0 : 3;
    return -1;
}

bool locate(const Walk &w, double u, double v, double *pos) {
    int side = sideOf(w, u, v, TOL1);
    if (side < 0) side = sideOf(w, u, v, TOL2);
    if (side < 0) return false;
    double p = positionOn(w, side, u, v);
    if (p >= w.perimeter) p -= w.perimeter;
    if (p < 0) p = 0;
    *pos = p;
    return true;
}

// The quad's boundary points counter-clockwise from c0: the near point of
// every leaf edge of sides 0 to 3 in walking order.
bool buildRing(RtFacetQuad *quad, Walk &w) {
    for (int side = 0; side < 4; ++side) {
        std::vector<RtFacetQuadEdge *> edges;
        leafEdges(RiFacetQuadFindSide(quad, side), edges, 0);
        if (side >= 2) std::reverse(edges.begin(), edges.end());
        for (RtFacetQuadEdge *e : edges) {
            RtFacetQuadVertex *qv = side < 2 ? e->start : e->end;
            auto *sv = static_cast<RtFacetSurfaceVertex *>(qv ? qv->point : nullptr);
            if (!sv) return false;
            // A welded seam's vertex is read on this quad's side of the seam.
            double u, v;
            facetTrimQuadSidePoint(quad, w.box, side, qv, &u, &v);
            w.ring.push_back({u, v, sv, positionOn(w, side, u, v)});
        }
    }
    return w.ring.size() >= 4;
}

struct Point {
    double u, v;
    void *data;
};

bool isRegionLoopFlags(RtNat32 f) { return (f & (RI_FACET_LOOP_REGION | RI_FACET_LOOP_REGION2)) != 0; }

// The segments through the points, chained open from first to last; false
// (with nothing left behind) when memory fails.
bool chainPoints(const std::vector<Point> &pts, RtSegment *&first, RtSegment *&last) {
    first = last = nullptr;
    for (size_t i = pts.size(); i-- > 0;) {
        const double xy[2] = {pts[i].u, pts[i].v};
        RtSegment *s = RiFacetSegmentCreate(xy, pts[i].data, first);
        if (!s) {
            RtSegmentLoop tmp{0, first, nullptr, nullptr};
            RiFacetSegmentLoopDestroy(&tmp, nullptr);
            facetMemoryExhausted();
            first = last = nullptr;
            return false;
        }
        if (!last) last = s;
        first = s;
    }
    return true;
}

// A closed loop from points, consecutive repeats dropped; null when fewer
// than three points remain or memory fails.
RtSegmentLoop *makeLoop(const std::vector<Point> &pts, RtNat32 flags) {
    std::vector<Point> p;
    for (const Point &q : pts)
        if (p.empty() || p.back().u != q.u || p.back().v != q.v) p.push_back(q);
    while (p.size() > 1 && p.front().u == p.back().u && p.front().v == p.back().v) p.pop_back();
    if (p.size() < 3) return nullptr;
    RtSegment *first = nullptr, *last = nullptr;
    if (!chainPoints(p, first, last)) return nullptr;
    last->next = first;
    RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
    if (!l) {
        RtSegmentLoop tmp{0, first, last, nullptr};
        RiFacetSegmentLoopDestroy(&tmp, nullptr);
        facetMemoryExhausted();
    }
    return l;
}


struct Crossing {
    RtSegmentLoop *piece;
    double in, out;
    bool used;
};

// Loops of the region from the open pieces (entering and leaving the quad).
void boundaryWalk(Walk &w, std::vector<RtSegmentLoop *> &open, RtSegmentLoop **result) {
    std::vector<Crossing> cs;
    for (RtSegmentLoop *p : open) {
        RtSegment *first = p->first, *last = p->last ? p->last : RiFacetSegmentLastOf(p->first);
        double in, out;
        if (!first || !last || !locate(w, first->x, first->y, &in) || !locate(w, last->x, last->y, &out)) continue;
        cs.push_back({p, in, out, false});
    }
    std::stable_sort(cs.begin(), cs.end(), [](const Crossing &a, const Crossing &b) { return a.in < b.in; });
    const double L = w.perimeter, tol = TOL1 * std::fmax(1.0, L);
    auto ahead = [&](double from, double to) {
        double d = to - from;
        while (d < 0) d += L;
        while (d >= L) d -= L;
        if (d <= tol) d += L;
        return d;
    };
    for (size_t k = 0; k < cs.size(); ++k) {
        if (cs[k].used) continue;
        const size_t start = k;
        std::vector<Point> pts;
        size_t c = start;
        for (size_t guard = 0; guard <= cs.size(); ++guard) {
            cs[c].used = true;
            facetLoopEachSegment(cs[c].piece, [&](RtSegment *s) { pts.push_back({s->x, s->y, s->data}); });
            const double exitPos = cs[c].out;
            // The next crossing ahead of the exit, the start or one not yet used.
            size_t next = start;
            double best = 1e300;
            for (size_t j = 0; j < cs.size(); ++j) {
                if (cs[j].used && j != start) continue;
                const double d = ahead(exitPos, cs[j].in);
                if (d < best) best = d, next = j;
            }
            // The boundary points strictly between the exit and the next entry.
            std::vector<std::pair<double, const BoundaryPoint *>> between;
            for (const BoundaryPoint &b : w.ring) {
                const double d = ahead(exitPos, b.pos);
                if (d < best - tol && d < L) between.push_back({d, &b});
            }
            std::sort(between.begin(), between.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
            for (auto &b : between) pts.push_back({b.second->u, b.second->v, b.second->data});
            c = next;
            if (c == start) break;
        }
        if (RtSegmentLoop *l = makeLoop(pts, 11u)) {
            l->next = *result;
            *result = l;
        }
    }
}

// An open chain of its own from points (first and last may coincide);
// null when memory fails.
RtSegmentLoop *makeOpen(const std::vector<Point> &pts, RtNat32 flags) {
    RtSegment *first = nullptr, *last = nullptr;
    if (!chainPoints(pts, first, last) || !first) return nullptr;
    RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast(flags, first, last, nullptr);
    if (!l) {
        RtSegmentLoop tmp{0, first, nullptr, nullptr};
        RiFacetSegmentLoopDestroy(&tmp, nullptr);
        facetMemoryExhausted();
    }
    return l;
}

// Whether the edge a -> b runs along one side of the quad: 1 in the
// counter-clockwise walking direction of that side, -1 against it, 0 not
// along a side.
int alongSide(const Walk &w, const Point &a, const Point &b) {
    auto eq = [](double x, double y) { return std::fabs(x - y) <= TOL1 * std::fmax(1.0, std::fabs(y)); };
    if (a.u == b.u && a.v == b.v) return 0;
    if (eq(a.v, w.box[2]) && eq(b.v, w.box[2])) return b.u > a.u ? 1 : -1;
    if (eq(a.u, w.box[1]) && eq(b.u, w.box[1])) return b.v > a.v ? 1 : -1;
    if (eq(a.v, w.box[3]) && eq(b.v, w.box[3])) return b.u < a.u ? 1 : -1;
    if (eq(a.u, w.box[0]) && eq(b.u, w.box[0])) return b.v < a.v ? 1 : -1;
    return 0;
}

// A hole lying in the quad that touches the quad's boundary pinches the
// region there: it is cut at its points on the boundary into open pieces
// that enter and leave the quad there, so the boundary walk joins them to
// the quad's sides (a piece from a point back to itself when it touches at
// one point). Its edges along the quad's sides are left out: the hole lies
// inside the quad, so such an edge bounds the region only outside it, and
// kept in a region loop it would run back over the side the walk adds. A
// hole touching the boundary nowhere, or running round its sides only, is
// left whole (false); pieces that cannot be made leave it whole too.
bool openTouchingHole(const Walk &w, RtSegmentLoop *piece, std::vector<RtSegmentLoop *> &made) {
    if (!(piece->flags & RI_FACET_LOOP_TRIM) || isRegionLoopFlags(piece->flags)) return false;
    std::vector<Point> pts;
    facetLoopEachSegment(piece, [&](RtSegment *s) { pts.push_back({s->x, s->y, s->data}); });
    const size_t n = pts.size();
    if (n < 3) return false;
    std::vector<char> on(n), along(n);
    double pos;
    for (size_t i = 0; i < n; ++i) on[i] = locate(w, pts[i].u, pts[i].v, &pos);
    size_t alongCount = 0;
    for (size_t i = 0; i < n; ++i) {
        along[i] = on[i] && on[(i + 1) % n] && alongSide(w, pts[i], pts[(i + 1) % n]) != 0;
        alongCount += along[i] ? 1 : 0;
    }
    std::vector<size_t> touch;
    for (size_t i = 0; i < n; ++i)
        if (on[i]) touch.push_back(i);
    if (touch.empty() || alongCount == n) return false;
    const RtNat32 flags = (piece->flags & ~(RI_FACET_LOOP_CLOSED | RI_FACET_LOOP_SHARED)) | RI_FACET_LOOP_OPEN;
    std::vector<RtSegmentLoop *> pieces;
    for (size_t k = 0; k < touch.size(); ++k) {
        const size_t from = touch[k], to = touch[(k + 1) % touch.size()];
        if (touch.size() > 1 && (from + 1) % n == to && along[from]) continue;
        std::vector<Point> run;
        for (size_t i = from;; i = (i + 1) % n) {
            run.push_back(pts[i]);
            if (run.size() > 1 && i == to) break;
        }
        RtSegmentLoop *l = makeOpen(run, flags);
        if (!l) {
            for (RtSegmentLoop *x : pieces) RiFacetSegmentLoopDestroy(x, nullptr);
            return false;
        }
        pieces.push_back(l);
    }
    if (pieces.empty()) return false;
    made.insert(made.end(), pieces.begin(), pieces.end());
    return true;
}

// An open piece that runs along one of the quad's sides against the
// walking direction (the region lying outside the quad there) is cut at
// such stretches into the pieces between them, each entering and leaving
// the quad at its ends, so that no region loop runs out along the side and
// back over it with the boundary walk. Stretches along the walking
// direction (the region inside) stay in the piece with their points.
// False when the piece has no such stretch, runs along the sides only, or
// the pieces cannot be made (it is used whole then).
bool splitAlongSides(const Walk &w, RtSegmentLoop *piece, std::vector<RtSegmentLoop *> &made) {
    std::vector<Point> pts;
    facetLoopEachSegment(piece, [&](RtSegment *s) { pts.push_back({s->x, s->y, s->data}); });
    if (pts.size() < 2) return false;
    double pos;
    std::vector<char> on(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) on[i] = locate(w, pts[i].u, pts[i].v, &pos);
    bool any = false;
    std::vector<char> along(pts.size() - 1);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        along[i] = on[i] && on[i + 1] && alongSide(w, pts[i], pts[i + 1]) < 0;
        any = any || along[i];
    }
    if (!any) return false;
    const RtNat32 flags = (piece->flags & ~(RI_FACET_LOOP_CLOSED | RI_FACET_LOOP_SHARED)) | RI_FACET_LOOP_OPEN;
    std::vector<RtSegmentLoop *> pieces;
    std::vector<Point> run;
    auto flush = [&]() {
        if (run.size() >= 2) {
            RtSegmentLoop *l = makeOpen(run, flags);
            if (!l) return false;
            pieces.push_back(l);
        }
        run.clear();
        return true;
    };
    bool ok = true;
    for (size_t i = 0; i + 1 < pts.size() && ok; ++i) {
        if (along[i]) {
            ok = flush();
            continue;
        }
        if (run.empty()) run.push_back(pts[i]);
        run.push_back(pts[i + 1]);
    }
    ok = ok && flush();
    // A piece along the sides only (within the tolerance) is used whole.
    if (!ok || pieces.empty()) {
        for (RtSegmentLoop *x : pieces) RiFacetSegmentLoopDestroy(x, nullptr);
        return false;
    }
    made.insert(made.end(), pieces.begin(), pieces.end());
    return true;
}

// A copy of a closed piece with segments of its own.
RtSegmentLoop *copyClosed(RtSegmentLoop *piece) {
    std::vector<Point> pts;
    facetLoopEachSegment(piece, [&](RtSegment *s) { pts.push_back({s->x, s->y, s->data}); });
    return makeLoop(pts, piece->flags & ~RI_FACET_LOOP_SHARED);
}

bool containedIn(RtSegmentLoop *a, RtSegmentLoop *b) {
    // A point of a that is not on b decides.
    bool inside = false, decided = false;
    facetLoopEachSegment(a, [&](RtSegment *s) {
        if (decided) return;
        if (RiFacetTrimPointInLoop(s->x, s->y, b)) {
            inside = true;
            decided = true;
        }
    });
    return inside;
}

bool isRegionLoop(const RtSegmentLoop *l) { return (l->flags & (RI_FACET_LOOP_REGION | RI_FACET_LOOP_REGION2)) != 0; }

RtSegmentLoop *ringLoop(const Walk &w) {
    std::vector<Point> pts;
    for (const BoundaryPoint &b : w.ring) pts.push_back({b.u, b.v, b.data});
    return makeLoop(pts, 11u);
}

// Signed distance of q from the line a -> b (positive on its left).
double sideDistance(const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b, const RtFacetSurfaceVertex *q) {
    const double dx = b->u - a->u, dy = b->v - a->v, len = std::hypot(dx, dy);
    if (!(len > 0)) return 0;
    return (dx * (q->v - a->v) - dy * (q->u - a->u)) / len;
}

// Hands a counter-clockwise triangle on, split at the isolated points from
// index k on that lie in it: into three at a point inside, into two at a
// point on one of its sides (the triangle across that side is split there
// too, so no crack opens).
void splitTriangle(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b, RtFacetSurfaceVertex *c, size_t k) {
    const std::vector<RtFacetSurfaceVertex *> *pts = t_cover.points;
    for (; pts && k < pts->size(); ++k) {
        RtFacetSurfaceVertex *q = (*pts)[k];
        if (q == a || q == b || q == c) continue;
        const double dab = sideDistance(a, b, q), dbc = sideDistance(b, c, q), dca = sideDistance(c, a, q);
        const double t = TOL1 * 1e-2;
        if (dab < -t || dbc < -t || dca < -t) continue; // outside
        const bool onAB = dab <= t, onBC = dbc <= t, onCA = dca <= t;
        if (onAB + onBC + onCA > 1) continue; // at a corner: already there
        if (onAB) {
            splitTriangle(a, q, c, k + 1);
            splitTriangle(q, b, c, k + 1);
        } else if (onBC) {
            splitTriangle(a, b, q, k + 1);
            splitTriangle(a, q, c, k + 1);
        } else if (onCA) {
            splitTriangle(a, b, q, k + 1);
            splitTriangle(q, b, c, k + 1);
        } else {
            splitTriangle(a, b, q, k + 1);
            splitTriangle(b, c, q, k + 1);
            splitTriangle(c, a, q, k + 1);
        }
        return;
    }
    RtFacetSurfaceVertex *v[3] = {a, b, c};
    if (t_cover.output) t_cover.output(3, v, 1);
}

RtStatus passTriangle(void *a, void *b, void *c) {
    splitTriangle(static_cast<RtFacetSurfaceVertex *>(a), static_cast<RtFacetSurfaceVertex *>(b),
                  static_cast<RtFacetSurfaceVertex *>(c), 0);
    return 0;
}

// Folds the first pole side of mask (1 bottom, 2 right, 4 top, 8 left) of
// the box into one corner: every point of every loop is moved so that the
// side's points meet there, and of a run of points on the side only the
// first is kept. Loops left with fewer than three points leave the list.
void foldPole(RtSegmentLoop **list, const RtDouble box[4], RtNat32 mask) {
    const double du = box[1] - box[0], dv = box[3] - box[2];
    if (!(du > 0) || !(dv > 0)) return;
    const RtNat32 side = (mask & 1u) ? 1u : (mask & 2u) ? 2u : (mask & 4u) ? 4u : 8u;
    auto eq = [](double a, double b) { return std::fabs(a - b) <= TOL1 * std::fmax(1.0, std::fabs(b)); };
    for (RtSegmentLoop **slot = list; *slot;) {
        RtSegmentLoop *l = *slot;
        std::vector<RtSegment *> ring;
        for (RtSegment *x = l->first; x && ring.size() < (1u << 22);) {
            ring.push_back(x);
            x = x->next;
            if (x == l->first) break;
        }
        const size_t n = ring.size();
        std::vector<char> onPole(n);
        for (size_t i = 0; i < n; ++i) {
            RtSegment *x = ring[i];
            onPole[i] = side == 1u ? eq(x->y, box[2]) : side == 2u ? eq(x->x, box[1]) : side == 4u ? eq(x->y, box[3])
                                                                                            : eq(x->x, box[0]);
            const double K = (x->y - box[2]) / dv, L = (x->x - box[0]) / du;
            if (side == 1u) x->x = box[0] + du * L * K;
            if (side == 2u) x->y = box[2] + dv * (L + K - L * K);
            if (side == 4u) x->x = box[0] + du * (L + K - L * K);
            if (side == 8u) x->y = box[3] - dv * (1 - L * K);
        }
        // Walk from a point after one off the side, so every run is seen whole.
        size_t start = n;
        for (size_t i = 0; i < n && start == n; ++i)
            if (!onPole[(i + n - 1) % n]) start = i;
        std::vector<RtSegment *> kept;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (start == n ? k : (start + k) % n), prev = (i + n - 1) % n;
            if (start == n ? k > 0 : (onPole[i] && onPole[prev])) {
                RiFacetSegmentDestroy(&ring[i], nullptr);
                continue;
            }
            kept.push_back(ring[i]);
        }
        for (size_t i = 0; i < kept.size(); ++i) kept[i]->next = kept[(i + 1) % kept.size()];
        if (kept.size() < 3) {
            *slot = l->next;
            l->next = nullptr;
            l->first = kept.empty() ? nullptr : kept[0];
            l->last = kept.empty() ? nullptr : kept.back();
            RiFacetSegmentLoopDestroy(l, nullptr);
            continue;
        }
        l->first = kept[0];
        l->last = kept.back();
        slot = &l->next;
    }
}

// A loop of one point with a segment of its own.
RtSegmentLoop *copyPoint(RtSegmentLoop *piece) {
    const double xy[2] = {piece->first->x, piece->first->y};
    RtSegment *s = RiFacetSegmentCreate(xy, piece->first->data, nullptr);
    if (!s) {
        facetMemoryExhausted();
        return nullptr;
    }
    s->next = s;
    RtSegmentLoop *l = RiFacetSegmentLoopCreateWithLast((piece->flags & ~RI_FACET_LOOP_SHARED) | RI_FACET_LOOP_POINT,
                                                        s, s, nullptr);
    if (!l) {
        RiFacetSegmentDestroy(&s, nullptr);
        facetMemoryExhausted();
    }
    return l;
}

double distance2ToSegment(const RtSegment *q, const RtSegment *a, const RtSegment *b) {
    const double dx = b->x - a->x, dy = b->y - a->y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((q->x - a->x) * dx + (q->y - a->y) * dy) / len2 : 0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    const double ex = a->x + t * dx - q->x, ey = a->y + t * dy - q->y;
    return ex * ex + ey * ey;
}

// Splices the isolated point of `point` into the nearest segment s of the
// other loops: s -> q -> copy of s -> s's old next, so that the point
// becomes a vertex of the region's facets. Among segments equally near, the
// one with the smallest angle from its next segment to q wins. Only loops of
// more than one point take a point: two points joined to a loop of their
// own would bound nothing and be left out of the facets. The point's record
// is used up either way.
void insertIsolated(RtSegmentLoop *list, RtSegmentLoop *point) {
    RtSegment *q = point->first;
    RtSegment *win = nullptr;
    RtSegmentLoop *winLoop = nullptr;
    double best = 1e300, bestAngle = 0;
    bool there = false;
    for (RtSegmentLoop *l = list; l && !there; l = l->next) {
        if ((l->flags & RI_FACET_LOOP_POINT) || !l->first) continue;
        facetLoopEachSegment(l, [&](RtSegment *s) {
            RtSegment *n = s->next;
            if (there || !n) return;
            const double d = distance2ToSegment(q, s, n);
            if (d < 1e-10) {
                there = true; // q is already there
                return;
            }
            double angle = RiFacetSegmentAngle(n, s, q);
            if (angle < 0) angle += 2 * M_PI;
            const bool level = std::fabs(d - best) <= TOL1;
            if ((!level && d < best) || (level && angle < bestAngle)) {
                best = std::fmin(best, d);
                bestAngle = angle;
                win = s;
                winLoop = l;
            }
        });
    }
    if (!there && win) {
        RtSegment *copy = RiFacetSegmentCopy(win, nullptr);
        if (copy) {
            q->next = copy;
            win->next = q;
            if (winLoop->last == win) winLoop->last = copy;
            point->first = point->last = nullptr;
        } else {
            facetMemoryExhausted();
        }
    }
    point->next = nullptr;
    RiFacetSegmentLoopDestroy(point, nullptr);
}

RtInt32 loopCount(RtSegmentLoop *l) {
    RtInt32 n = 0;
    for (; l; l = l->next) ++n;
    return n;
}

} // namespace

extern "C" {

void RiFacetCoverSetScale(RtDouble su, RtDouble sv) {
    t_cover.su = su;
    t_cover.sv = sv;
}

RtSegmentLoop *RiFacetClipLoopsToQuad(RtFacetQuad *quad, const RtDouble box[4], RtSegmentLoop *pieces) {
    if (!quad || !box) return nullptr;
    RtSegmentLoop *closed = nullptr, **tail = &closed;
    std::vector<RtSegmentLoop *> open, opened; // opened: pieces made here, freed after the walk
    Walk w;
    for (int i = 0; i < 4; ++i) w.box[i] = box[i];
    w.du = box[1] - box[0];
    w.dv = box[3] - box[2];
    w.perimeter = 2 * (w.du + w.dv);
    for (RtSegmentLoop *p = pieces; p; p = p->next) {
        if (p->flags & RI_FACET_LOOP_POINT) {
            // An isolated point on the quad's boundary goes into the
            // boundary walk (entering and leaving there); one inside waits
            // to be inserted into its nearest loop.
            double pos;
            if (!p->first) continue;
            if (locate(w, p->first->x, p->first->y, &pos)) {
                open.push_back(p);
            } else if (RtSegmentLoop *c = copyPoint(p)) {
                *tail = c;
                tail = &c->next;
            }
            continue;
        }
        if (p->flags & RI_FACET_LOOP_CLOSED) {
            if (openTouchingHole(w, p, opened)) continue;
            if (RtSegmentLoop *c = copyClosed(p)) {
                *tail = c;
                tail = &c->next;
            }
        } else if (p->first) {
            if (!splitAlongSides(w, p, opened)) open.push_back(p);
        }
    }
    open.insert(open.end(), opened.begin(), opened.end());
    auto freeOpened = [&opened] {
        for (RtSegmentLoop *x : opened) RiFacetSegmentLoopDestroy(x, nullptr);
    };
    if (!(w.perimeter > 0) || !buildRing(quad, w)) {
        freeOpened();
        RiFacetSegmentLoopListDestroy(&closed, 1, nullptr);
        return nullptr;
    }
    if (!open.empty()) {
        RtSegmentLoop *result = closed;
        boundaryWalk(w, open, &result);
        freeOpened();
        return result;
    }
    // Only closed loops: the outermost one decides whether the quad's
    // boundary surrounds them (a hole) or not (an island).
    RtSegmentLoop *outermost = nullptr;
    for (RtSegmentLoop *a = closed; a && !outermost; a = a->next) {
        bool inner = false;
        for (RtSegmentLoop *b = closed; b && !inner; b = b->next)
            if (a != b && containedIn(a, b)) inner = true;
        if (!inner) outermost = a;
    }
    if (!outermost || isRegionLoop(outermost) ||
        !(outermost->flags & (RI_FACET_LOOP_TRIM | RI_FACET_LOOP_POINT)))
        return closed;
    RtSegmentLoop *outer = ringLoop(w);
    if (!outer) return closed;
    outer->next = closed;
    return outer;
}

RtStatus RiFacetCoverOutput(RtSegmentLoop **slot, RtInt32 isolated, RtInt32 several, RtFacetTrimCullFunc cull,
                            void *) {
    if (!slot) return RI_FACET_REFUSED;
    RtSegmentLoop *loops = *slot;
    RiFacetSegmentLoopListScale(loops, t_cover.su, t_cover.sv);
    // Holes go to the triangulator cut into monotone pieces as well: a ring
    // with its holes joined by bridges holds a point several times where
    // bridges meet, and the ear clipper then covers part of a hole again.
    if (isolated || (several && t_cover.triangles))
        loops = RiFacetLoopsMakeMonotone(loops, 1, 0, nullptr);
    else if (several)
        loops = RiFacetSegmentLoopListJoinHoles(loops);
    *slot = loops;
    RtStatus st = 0;
    if (t_cover.triangles) {
        for (RtSegmentLoop *l = loops; l && !st; l = l->next) {
            st = RiSegmentLoopTriangulate(l, passTriangle, cull);
            if (st & 0x4u) RiFacetMemoryExhausted();
        }
        return st;
    }
    std::vector<RtFacetSurfaceVertex *> v;
    for (RtSegmentLoop *l = loops; l; l = l->next) {
        v.clear();
        facetLoopEachSegment(l, [&](RtSegment *s) { v.push_back(static_cast<RtFacetSurfaceVertex *>(s->data)); });
        if (v.size() >= 3 && t_cover.output) t_cover.output((RtInt32)v.size(), v.data(), 1);
    }
    return 0;
}

RtStatus RiFacetCoverLeaf(RtFacetQuad *quad, RtNat32 mode, RtFacetTrimPointFunc, RtFacetTrimPolygonFunc output,
                          RtFacetTrimCullFunc cull) {
    if (!quad) return RI_FACET_REFUSED;
    CoverState saved = t_cover;
    t_cover.output = output;
    t_cover.triangles = mode > 2;
    RtFacetTrimCover *c = RiFacetTrimCoverOf(quad);
    void *corners[4];
    RiFacetQuadCorners(quad, corners);
    if (!corners[0] || !corners[2]) {
        t_cover = saved;
        return RI_FACET_COVER_NO_REGION;
    }
    // The quad's own box, also where its far corners are a welded seam's.
    RtDouble box[4];
    facetTrimQuadBox(quad, box);
    RtSegmentLoop *regions = RiFacetClipLoopsToQuad(quad, box, c ? c->loops : nullptr);
    if (!regions) {
        t_cover = saved;
        return RI_FACET_COVER_NO_REGION;
    }
    // Isolated points: for polygons each is inserted into its nearest other
    // loop (the monotone split then cuts from it to the region's boundary);
    // for triangles the triangles holding one are split at it, since a
    // triangulator may cut off the spike of an inserted point as a triangle
    // without area and leave the point out.
    bool isolated = false;
    std::vector<RtFacetSurfaceVertex *> points;
    for (RtSegmentLoop **p = &regions; *p;) {
        if ((*p)->flags & RI_FACET_LOOP_POINT) {
            RtSegmentLoop *point = *p;
            *p = point->next;
            point->next = nullptr;
            if (t_cover.triangles) {
                if (auto *v = static_cast<RtFacetSurfaceVertex *>(point->first ? point->first->data : nullptr))
                    points.push_back(v);
                RiFacetSegmentLoopDestroy(point, nullptr);
            } else {
                insertIsolated(regions, point);
                isolated = true;
            }
        } else {
            p = &(*p)->next;
        }
    }
    t_cover.points = points.empty() ? nullptr : &points;
    RtNat32 poles = 0;
    if (RiFacetQuadGetPoleSides(quad, &poles) && poles) foldPole(&regions, box, poles);
    if (!regions) {
        t_cover = saved;
        return RI_FACET_COVER_NO_REGION;
    }
    // Holes are removed by monotone cuts (for triangles inside the output).
    const RtInt32 several = loopCount(regions) > 1;
    const RtStatus st =
        RiFacetCoverOutput(&regions, (isolated || several) && !t_cover.triangles, several, cull, nullptr);
    // The output may have joined loops: destroy whatever list the records now form.
    RiFacetSegmentLoopListDestroy(&regions, 1, nullptr);
    t_cover = saved;
    return st;
}

} // extern "C"
