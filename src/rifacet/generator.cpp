// generator.cpp - the generators of a surface primitive: a polyline-set
// primitive holding the surface's trimming loops and a grid of iso-parameter
// lines, each tessellated by the curve faceting under the surface's
// refinement. An iso-line is presented to the curve faceting as a generator
// curve (u fixed or v fixed over the surface's evaluator). With the
// clip-generators control on, the loops are also collected as parameter
// polylines and every iso-line is cut to the stretches inside them.
#include <cstring>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rixform.h"
#include "rifacet/facetdrv.h"
#include "rifacet/facetint.h"

using namespace facetsurf;

namespace {

// Bit 31 of an outcome code. RiPrimitiveCreateGenerators tests it to decide whether the surface
// receives the new primitive or loses its generators.
constexpr RtNat32 OUTCOME_FAILED = 0x80000000u;
// Criteria that are measured through the view. They are cleared together when the primitive's
// bounds are classified outside, so that view-independent criteria can still drive the build.
constexpr RtNat32 VIEW_CRITERIA = RI_FACET_FLATNESS | RI_FACET_SIL_TOL | RI_FACET_MIN_PIXEL_AREA;

// ---- Generator curves ---------------------------------------------------------

RtGeneratorCurve *gc(RtCurve *c) { return reinterpret_cast<RtGeneratorCurve *>(c); }
// Both helpers rely on RtGeneratorCurve sharing its leading layout with RtCurve: the curve
// faceting receives the generator curve through the same cast.
RtSurfaceEvaluator *ev(RtCurve *c) { return gc(c)->surface; }

// The parameter point of curve parameter t.
void uvOf(RtCurve *c, bool uCurve, double t, double uv[2]) {
    // A u-curve holds u fixed and lets t run along v. With parameter 0.3 and t = 0.7 it yields
    // (0.3, 0.7), while a v-curve yields (0.7, 0.3).
    if (uCurve) {
        uv[0] = gc(c)->parameter;
        uv[1] = t;
    } else {
        uv[0] = t;
        uv[1] = gc(c)->parameter;
    }
}

// Returns the item to the pool and leaves the evaluator alone, because the curve merely refers to
// it. The pool must still exist, so curves have to be destroyed before RiGeneratorCurveStop.
RtStatus curveDestroy(RtCurve *c) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->generators.curveList) return RI_FACET_REFUSED;
    RiFacetFreeListDeallocate(s->generators.curveList, c);
    return 0;
}

template <bool U> const char *curveName(RtCurve *) { return U ? "u-generator-curve" : "v-generator-curve"; }
template <bool U> RtNat32 curveType(RtCurve *) { return U ? RI_GENERATOR_CURVE_U_TYPE : RI_GENERATOR_CURVE_V_TYPE; }
// In these templates U means that u is fixed. The curve parameter then runs along v, so a u-curve
// reports the surface's v properties and a v-curve its u properties. Swapping the two would give
// the curve the wrong range, period and breaks.
template <bool U> RtInt32 curvePeriodic(RtCurve *c) {
    return (ev(c)->flags & (U ? RI_EVAL_V_PERIODIC : RI_EVAL_U_PERIODIC)) ? 1 : 0;
}
template <bool U> double curvePeriod(RtCurve *c) {
    RtSurfaceEvaluator *e = ev(c);
    auto f = U ? e->methods->vPeriod : e->methods->uPeriod;
    return f ? f(e) : 0.0;
}
template <bool U> RtInt32 curveRange(RtCurve *c, double *t0, double *t1) {
    RtSurfaceEvaluator *e = ev(c);
    auto f = U ? e->methods->vRange : e->methods->uRange;
    return f ? f(e, t0, t1) : 0;
}
template <bool U> RtInt32 curveClosed(RtCurve *c) {
    return (ev(c)->flags & (U ? RI_SURF_V_CLOSED : RI_SURF_U_CLOSED)) ? 1 : 0;
}
template <bool U> RtInt32 curveLinear(RtCurve *c) {
    return (ev(c)->flags & (U ? RI_SURF_V_LINEAR : RI_SURF_U_LINEAR)) ? 2 : 0;
}
template <bool U> RtNat32 curveDisc(RtCurve *c, const double **params) {
    RtSurfaceEvaluator *e = ev(c);
    auto f = U ? e->methods->vDisc : e->methods->uDisc;
    // An evaluator without this method counts as having no discontinuities; the array pointer is
    // cleared too, so the caller never keeps a stale one.
    if (!f) {
        if (params) *params = nullptr;
        return 0;
    }
    return f(e, params);
}
RtSurfaceEvaluator *curveSurface(RtCurve *c) { return ev(c); }
template <bool U> RtStatus curveUv(RtCurve *c, double t, double uv[2]) {
    uvOf(c, U, t, uv);
    return 0;
}
template <bool U> RtStatus curveUvDeriv(RtCurve *c, double t, double uv[2], double duv[2]) {
    uvOf(c, U, t, uv);
    // The curve moves through the parameter plane at unit speed along the free parameter, so the
    // derivative is constant: (0, 1) for a u-curve and (1, 0) for a v-curve.
    duv[0] = U ? 0.0 : 1.0;
    duv[1] = U ? 1.0 : 0.0;
    return 0;
}
template <bool U> RtStatus curvePoint(RtCurve *c, double t, double P[3]) {
    RtSurfaceEvaluator *e = ev(c);
    if (!e->methods->point) return RI_FACET_REFUSED;
    double uv[2];
    uvOf(c, U, t, uv);
    return e->methods->point(e, uv, P);
}
template <bool U> RtStatus curvePointDeriv(RtCurve *c, double t, double P[3], double dP[3]) {
    RtSurfaceEvaluator *e = ev(c);
    if (!e->methods->derivs1) return RI_FACET_REFUSED;
    // The evaluator writes into locals, so either output may be null; curveDeriv depends on this
    // when it asks for the tangent alone.
    double uv[2], Q[3], Pu[3], Pv[3];
    uvOf(c, U, t, uv);
    const RtStatus st = e->methods->derivs1(e, uv, Q, Pu, Pv);
    if (st) return st;
    if (P) std::memcpy(P, Q, sizeof Q);
    // The tangent is the partial derivative in the running parameter: Pv when u is fixed, Pu when
    // v is fixed.
    if (dP) std::memcpy(dP, U ? Pv : Pu, sizeof Pu);
    return 0;
}
template <bool U> RtStatus curveDeriv(RtCurve *c, double t, double dP[3]) {
    return curvePointDeriv<U>(c, t, nullptr, dP);
}
template <bool U> RtStatus curveProperty(RtCurve *c, double t, void *a, void *b) {
    RtSurfaceEvaluator *e = ev(c);
    // The value 2 carries the bit that failedStatus tests, so a missing property method reads as a
    // failure.
    if (!e->methods->property) return 2;
    double uv[2];
    uvOf(c, U, t, uv);
    return e->methods->property(e, uv, a, b);
}
RtStatus curveDebug(RtCurve *) { return 0; }

template <bool U> RtCurveMethods makeMethods() {
    RtCurveMethods m;
    // Slots that are not assigned below stay null, so code using the table can test for a method's
    // presence.
    std::memset(&m, 0, sizeof m);
    m.destroy = curveDestroy;
    m.name = curveName<U>;
    m.typeId = curveType<U>;
    m.slot3 = curvePeriodic<U>;
    m.period = curvePeriod<U>;
    m.range = curveRange<U>;
    m.closed = curveClosed<U>;
    m.linear = curveLinear<U>;
    m.discontinuities = curveDisc<U>;
    m.surface = curveSurface;
    m.uvPoint = curveUv<U>;
    m.uvDeriv = curveUvDeriv<U>;
    m.point = curvePoint<U>;
    m.deriv = curveDeriv<U>;
    m.surfaceProperty = curveProperty<U>;
    m.pointDeriv = curvePointDeriv<U>;
    m.debug = curveDebug;
    return m;
}

// The two method tables; the state points at them. The curve binding fills
// the arc-length and move slots once.
RtCurveMethods g_uMethods, g_vMethods;

// ---- Trimming polylines of the running build ------------------------------------

struct TrimPoint {
    double u, v;
    TrimPoint *next;
};

// One face loop in the parameter plane; points newest first.
struct TrimPolyline {
    // Points are prepended, so the head is the loop's last sample and a walk along `next` runs
    // against the direction in which the loop was traced. The signs computed in collect depend on
    // this.
    TrimPoint *points;
    // Bounding box of the samples. It lets isoLineClip skip loops the line cannot meet and lets
    // judgeByNearestLoop rank loops by distance.
    double umin, umax, vmin, vmax;
    TrimPolyline *next;
    // Kept apart because the first sample sits at the tail of the list. Comparing it with the head
    // tells whether the loop closed.
    double first[2];  // the loop's first sample
};
static_assert(sizeof(TrimPolyline) == 64, "a trimming polyline is 64 bytes");

// Generator members of the running build; one build per thread at a time.
struct BuildState {
    TrimPolyline *polylines = nullptr;  // newest first
    TrimPolyline *lastPolyline = nullptr;
    // Nonzero once the first piece of a loop is done, so that following pieces extend the same
    // polyline instead of opening another.
    RtInt32 continuation = 0;
    // Nonzero while face loops are traced. The same trace functions serve the iso-lines, whose
    // samples must not enter the trimming polylines.
    RtInt32 loopPhase = 0;
    RtBoolean clip = 0;
    bool failed = false;
};
thread_local BuildState t_build;

void freePolylines(BuildState &b) {
    for (TrimPolyline *p = b.polylines; p;) {
        TrimPolyline *next = p->next;
        for (TrimPoint *q = p->points; q;) {
            TrimPoint *n = q->next;
            RiDeallocate(q);
            q = n;
        }
        RiDeallocate(p);
        p = next;
    }
    // Both pointers are reset together; a stale tail would make the next beginPolyline link onto
    // freed memory.
    b.polylines = b.lastPolyline = nullptr;
}

void beginPolyline(BuildState &b, const double uv[2]) {
    auto *p = static_cast<TrimPolyline *>(RiAllocate(sizeof(TrimPolyline)));
    if (!p) return;  // the loop is left out; clipping works with the rest
    std::memset(p, 0, sizeof *p);
    p->first[0] = uv[0];
    p->first[1] = uv[1];
    auto *q = static_cast<TrimPoint *>(RiAllocate(sizeof(TrimPoint)));
    if (q) {
        q->u = uv[0];
        q->v = uv[1];
        q->next = nullptr;
        p->points = q;
        p->umin = p->umax = uv[0];
        p->vmin = p->vmax = uv[1];
    } else {
        // An inverted box (minimum 1, maximum 0) marks a polyline without points. No line position
        // satisfies cmin <= w <= cmax for it, and addPoint replaces the box when the first point
        // arrives.
        p->umin = p->vmin = 1.0;
        p->umax = p->vmax = 0.0;
    }
    // Kept in collection order so that the first loop is walked first.
    if (b.lastPolyline) b.lastPolyline->next = p;
    else b.polylines = p;
    b.lastPolyline = p;
}

void addPoint(BuildState &b, const double uv[2]) {
    TrimPolyline *p = b.lastPolyline;
    if (!p) return;
    auto *q = static_cast<TrimPoint *>(RiAllocate(sizeof(TrimPoint)));
    if (!q) return;
    q->u = uv[0];
    q->v = uv[1];
    q->next = p->points;
    // With no earlier point the box is still the inverted one, so it must be set from this sample
    // before the comparisons below can extend it.
    if (!p->points) {
        p->umin = p->umax = uv[0];
        p->vmin = p->vmax = uv[1];
    }
    p->points = q;
    if (uv[0] < p->umin) p->umin = uv[0];
    if (uv[0] > p->umax) p->umax = uv[0];
    if (uv[1] < p->vmin) p->vmin = uv[1];
    if (uv[1] > p->vmax) p->vmax = uv[1];
}

// ---- Tracing operations handed to the curve faceting ------------------------------

RtStatus traceFirst(RtFacetOutput *out, RtDouble t, const RtDouble *uv, const RtDouble *P, const RtDouble *,
                    const RtDouble *screen) {
    void *v = RiFacetOutputVertex(out, t, uv, P, nullptr, nullptr, nullptr, screen, nullptr);
    RiFacetOutputPolygonBegin(out, P, v);
    BuildState &b = t_build;
    // A later piece starts where the previous one ended, so its first sample is not stored again.
    // Four pieces sampled as first, middle and last give 3 + 2 + 2 + 2 = 9 points.
    if (b.clip && b.loopPhase && uv && !b.continuation) beginPolyline(b, uv);
    return 0;
}

RtStatus traceMiddle(RtFacetOutput *out, RtDouble t, const RtDouble *uv, const RtDouble *P, const RtDouble *,
                     const RtDouble *screen) {
    void *v = RiFacetOutputVertex(out, t, uv, P, nullptr, nullptr, nullptr, screen, nullptr);
    RiFacetOutputPolygonVertex(out, P, v);
    BuildState &b = t_build;
    if (b.clip && b.loopPhase && uv) addPoint(b, uv);
    return 0;
}

RtStatus traceLast(RtFacetOutput *out, RtDouble t, const RtDouble *uv, const RtDouble *P, const RtDouble *T,
                   const RtDouble *screen) {
    // The closing sample goes through traceMiddle so that it joins both the output polygon and the
    // trimming polyline before the polygon is ended.
    traceMiddle(out, t, uv, P, T, screen);
    RiFacetOutputPolygonEnd(out);
    return 0;
}

// Vertex properties the output does not know come from the current curve.
RtStatus vertexProperty(void *data, RtDouble t, const RtDouble *, RtNat32 id, void *value) {
    // The builder stores the curve in the output's userData before each RiFacetCurve call, so that
    // pointer has to be refreshed whenever the curve changes.
    auto *curve = static_cast<RtCurve *>(data);
    if (!curve || !curve->methods || !curve->methods->surfaceProperty) return RI_FACET_REFUSED;
    RtNat32 key = id;
    return curve->methods->surfaceProperty(curve, t, &key, value);
}

// ---- Iso-line clipping -------------------------------------------------------------

struct Entry {
    double t;
    // The side of the line, +1 or -1, that the stored walk moves to at this entry; 0 marks an end
    // of the iso-line itself.
    int cls;
    // 1 where the walk joins or leaves the line at a vertex by running along it, or where the
    // polyline starts or ends on it. isoLineClip pairs such entries to see whether the loop really
    // changed sides.
    int touch;
};

// A point's coordinate across the line (c) and along it (t).
inline double cOf(const TrimPoint *p, int dir) { return dir == 0 ? p->u : p->v; }
inline double tOf(const TrimPoint *p, int dir) { return dir == 0 ? p->v : p->u; }
// Callers handle c == w separately where it matters, so the result there normally means strictly
// above or strictly below.
inline int sideOf(double c, double w) { return c >= w ? 1 : -1; }

// The entries of one polyline with the line c = w.
void collect(const TrimPolyline *pl, double w, int dir, std::vector<Entry> &out) {
    const TrimPoint *p0 = pl->points;
    // A single point has no segment and can cross nothing.
    if (!p0 || !p0->next) return;
    const TrimPoint *p1 = p0->next;
    int S;
    // S is the side the walk is on, or 0 while it lies on the line. A closed loop that starts on
    // the line yields an entry here and another at its final point, both at the same t. If the
    // loop passes through, their classes agree and one is dropped as a duplicate; if it only
    // touches, they are opposite and isoLineClip cancels both.
    if (cOf(p0, dir) == w) {
        S = 0;
        if (cOf(p1, dir) != w) {
            S = sideOf(cOf(p1, dir), w);
            out.push_back({tOf(p0, dir), S, 1});
        }
    } else {
        S = sideOf(cOf(p0, dir), w);
    }
    const TrimPoint *p = p0;
    for (const TrimPoint *q = p1; q; p = q, q = q->next) {
        const double cq = cOf(q, dir);
        // A vertex exactly on the line is resolved by looking at the next vertex, so S is already
        // correct when the walk moves on. A vertex whose neighbours lie on the same side adds no
        // entry.
        if (cq == w) {
            const TrimPoint *r = q->next;
            if (S == 0) {
                if (r && cOf(r, dir) != w) {
                    S = sideOf(cOf(r, dir), w);
                    out.push_back({tOf(q, dir), S, 1});
                }
            } else if (!r) {
                out.push_back({tOf(q, dir), -S, 1});
                S = -S;
            } else if (cOf(r, dir) == w) {
                // The walk begins to run along the line. The entry is recorded as if the loop
                // crossed here; the entry made on leaving confirms or undoes that.
                out.push_back({tOf(q, dir), -S, 1});
                S = 0;
            } else if (sideOf(cOf(r, dir), w) != S) {
                S = sideOf(cOf(r, dir), w);
                out.push_back({tOf(q, dir), S, 0});
            }
        } else if (S != 0 && sideOf(cq, w) != S) {
            // Here p and q lie strictly on opposite sides, so cq - cp is not zero. From (c, t) =
            // (0, 0) to (1, 2) with w = 0.25 the crossing is at t = 0 + 0.25 / 1 * 2 = 0.5 with
            // class +1.
            const double cp = cOf(p, dir), tp = tOf(p, dir);
            const double t = tp + (w - cp) / (cq - cp) * (tOf(q, dir) - tp);
            S = sideOf(cq, w);
            out.push_back({t, S, 0});
        }
    }
}

struct Ranges {
    double cmin, cmax, tmin, tmax;
};
Ranges rangesOf(const TrimPolyline *p, int dir) {
    // For a u-line, u is the coordinate across and v the one along; for a v-line the roles swap.
    // The code after this can then treat both directions alike.
    if (dir == 0) return {p->umin, p->umax, p->vmin, p->vmax};
    return {p->vmin, p->vmax, p->umin, p->umax};
}

// The inside state of a line that crosses nothing, judged by the nearest loop.
RtInt32 judgeByNearestLoop(const TrimPolyline *list, double w, int dir, const double bounds[4]) {
    const TrimPolyline *A = nullptr, *B = nullptr;
    for (const TrimPolyline *p = list; p; p = p->next) {
        const Ranges r = rangesOf(p, dir);
        // B becomes the closest loop that starts at or beyond w, A the one among the others that
        // reaches furthest up. A is preferred whenever there is one.
        if (r.cmin >= w) {
            if (!B || r.cmin < rangesOf(B, dir).cmin) B = p;
        } else if (!A || r.cmax > rangesOf(A, dir).cmax) {
            A = p;
        }
    }
    const TrimPolyline *pl = A ? A : B;
    const bool fromAbove = !A && B;
    if (!pl) return 1;
    if (!pl->points || !pl->points->next) return 1;
    const Ranges r = rangesOf(pl, dir);
    const TrimPoint *f = pl->points;
    RtInt32 inside;
    // The loop has collapsed onto one c, so no middle cut exists and its direction in t decides.
    // Points (0.2, 0) then (0.2, 1) run upward: j is 1, and a u-line at larger u is judged
    // outside.
    if (r.cmin == r.cmax) {
        const RtInt32 j = tOf(f->next, dir) < tOf(f, dir) ? 1 : 0;
        inside = fromAbove ? j : !j;
    } else {
        // The loop is cut through its middle, where it must have crossings, and the class at the
        // lowest t reveals the loop's orientation. The walk is reversed, so class -1 there means
        // the loop itself was traced toward larger c.
        const double m = 0.5 * (r.cmin + r.cmax);
        std::vector<Entry> entries;
        collect(pl, m, dir, entries);
        if (entries.empty()) {
            inside = 1;
        } else {
            size_t k = 0;
            for (size_t i = 1; i < entries.size(); ++i)
                if (entries[i].t <= entries[k].t) k = i;  // among equals the one added last
            inside = entries[k].cls != -1 ? 1 : 0;
        }
        // Bounds in (c, t) terms.
        const double bcmin = dir == 0 ? bounds[0] : bounds[2], bcmax = dir == 0 ? bounds[1] : bounds[3];
        const double btmin = dir == 0 ? bounds[2] : bounds[0], btmax = dir == 0 ? bounds[3] : bounds[1];
        const double fc = cOf(f, dir), ft = tOf(f, dir);
        const double sc = dir == 0 ? pl->first[0] : pl->first[1], st = dir == 0 ? pl->first[1] : pl->first[0];
        const bool open = f->u != pl->first[0] || f->v != pl->first[1];
        const bool startsLow = r.tmin <= btmin;
        const bool spansT = r.tmin <= btmin && r.tmax >= btmax;
        bool covering = false;
        // An open polyline that covers the bounds acts as a border, and its slant must not matter.
        // In the unit square, (0.2, 0) to (0.4, 1) gives class -1 and inside 0 for a u-line at
        // 0.7. The border (0.4, 0) to (0.2, 1) gives class +1 and inside 1, but its low end 0.4
        // lies above m = 0.3, so the state flips to 0 as well.
        if (open) {
            if (fromAbove) {
                covering = spansT || (startsLow && r.cmax >= bcmax);
                if (covering && ((fc < m && ft == r.tmin) || (sc < m && st == r.tmin))) inside = !inside;
            } else {
                covering = spansT || (startsLow && r.cmin <= bcmin);
                if (covering && ((fc > m && ft == r.tmin) || (sc > m && st == r.tmin))) inside = !inside;
            }
        }
        // Take the unit square traced counterclockwise from (0, 0) and a u-line at 0.5. The middle
        // cut finds class -1 at t = 0, so inside is 0. Both ends of the loop lie at the lowest t,
        // which flips it to 1, and the line is kept.
        if (!covering && startsLow && ft == r.tmin && st == r.tmin) inside = !inside;
    }
    // Swapping u and v for a v-line mirrors the loop and reverses its orientation, so the answer
    // is inverted.
    return dir == 1 ? !inside : inside;
}

// Splits the iso-line at w over [s, e] by the collected loops. The return value is the number of
// sorted parameters in *params, and *inside tells whether the first interval lies in the face; the
// state alternates from there. The caller frees *params. A return of 0 means that nothing could be
// decided, and traceLine then draws the whole line.
RtNat32 isoLineClip(BuildState &b, RtDouble w, RtDouble s, RtDouble e, RtInt32 dir, RtInt32 *inside,
                    RtDouble **params, const RtDouble bounds[4]) {
    if (params) *params = nullptr;
    if (!b.polylines || !inside || !params || !bounds) return 0;
    std::vector<Entry> entries;
    // The line's ends go in first with class 0. Among equal t the earliest entry wins, so a loop
    // crossing exactly at an end is absorbed by that end.
    entries.push_back({s, 0, 0});
    entries.push_back({e, 0, 0});
    for (const TrimPolyline *p = b.polylines; p; p = p->next) {
        const Ranges r = rangesOf(p, dir);
        if (r.cmin <= w && w <= r.cmax && p->points && p->points->next) collect(p, w, dir, entries);
    }
    const size_t N = entries.size();
    // Each entry is emitted at most once, so N slots are enough.
    auto *q = static_cast<RtDouble *>(RiAllocate(N * sizeof(RtDouble)));
    if (!q) return 0;
    std::vector<char> alive(N, 1);
    size_t remaining = N, count = 0;
    bool fixed = false, prevTouch = false;
    int prevCls = 0;
    auto emit = [&](const Entry &en) {
        if (!fixed && en.cls != 0) {
            // Class -1 means that the line enters the face as t grows, and count is the position
            // of this crossing. For a counterclockwise loop from (0.2, 0.2) to (0.8, 0.8), the
            // u-line at 0.5 over [0, 1] gives 0, 0.2, 0.8, 1. The crossing at 0.2 has class -1 and
            // position 1, which is odd, so the first interval is outside and just [0.2, 0.8] is
            // drawn.
            const bool even = (count % 2) == 0;
            *inside = en.cls == -1 ? (even ? 1 : 0) : (even ? 0 : 1);
            fixed = true;
        }
        q[count++] = en.t;
    };
    while (remaining > 0) {
        if (remaining == 1) {
            for (size_t i = 0; i < N; ++i)
                if (alive[i]) {
                    alive[i] = 0;
                    emit(entries[i]);
                }
            break;
        }
        // The smallest t, the first found among equals; entries at exactly the
        // same t go, and two of opposite classes cancel each other.
        size_t cand = N;
        bool restart = false;
        for (size_t i = 0; i < N && !restart; ++i) {
            if (!alive[i]) continue;
            if (cand == N || entries[i].t < entries[cand].t) {
                cand = i;
            } else if (entries[i].t == entries[cand].t) {
                alive[i] = 0;
                --remaining;
                if (entries[i].cls && entries[cand].cls && entries[i].cls != entries[cand].cls) {
                    alive[cand] = 0;
                    --remaining;
                    // The candidate itself is gone, so the search for the smallest t has to start
                    // over. Each pass removes at least one entry, which guarantees that the loop
                    // ends.
                    restart = true;
                }
            }
        }
        if (restart || cand == N) continue;
        alive[cand] = 0;
        --remaining;
        const Entry &en = entries[cand];
        // The previous entry was the start of a run along the line. If this one has the same
        // class, the loop passed from one side to the other and a single split suffices: +1 at 0.3
        // and +1 at 0.6 keep just 0.3. If the classes differ, the loop came back, and both splits
        // are kept so that the alternation stays right.
        if (prevTouch) {
            if (en.cls != prevCls) {
                emit(en);
                prevCls = en.cls;
            }
            prevTouch = false;
        } else {
            emit(en);
            prevTouch = en.touch != 0;
            prevCls = en.cls;
        }
    }
    *params = q;
    // A crossing fixed the state (a v-line sees the loops mirrored: the
    // state is inverted). Crossings that fell on the line's ends decide
    // nothing: a line whose only crossings are at its ends (the common face
    // bounded by the parameter rectangle) is judged by the nearest loop, for
    // v-lines as for u-lines, instead of being dropped as outside.
    if (fixed && N > 2) {
        if (dir == 1) *inside = !*inside;
        return RtNat32(count);
    }
    *inside = judgeByNearestLoop(b.polylines, w, dir, bounds);
    return RtNat32(count);
}

// ---- The builder ------------------------------------------------------------------

struct Builder {
    RtFacetOutput *out;
    RtTransform *transform;
    RtFacetCriteria *criteria;
    // The surface's (umin, umax, vmin, vmax), which both places the iso-lines and limits them.
    const double *R;
    RtNat32 status = 0;
};

// Bit 0x2 is set in RI_FACET_REFUSED, RI_FACET_NO_MEMORY and RI_FACET_INTERRUPT alike. Other bits
// may accumulate in a status without stopping the build.
bool failedStatus(RtStatus st) { return (st & 0x2u) != 0; }

// Traces one iso-line at w over [s, e] with the curve already set to w.
RtStatus traceLine(Builder &bd, RtCurve *curve, RtNat32 discCount, const double *disc, double w, double s, double e,
                   int dir) {
    BuildState &b = t_build;
    bd.out->userData = curve;
    RtInt32 inside = 1;
    RtDouble *q = nullptr;
    RtNat32 n = b.clip ? isoLineClip(b, w, s, e, dir, &inside, &q, bd.R) : 0;
    RtStatus st = 0;
    if (n == 0) {
        st = RiFacetCurve(curve, bd.transform, bd.criteria, 0, s, e, discCount, disc, bd.out, traceFirst, traceMiddle,
                          traceLast);
    } else {
        // n parameters bound n - 1 intervals, and the inside state toggles after each one, whether
        // it was drawn or not. A failed piece stops the line, yet control still reaches the
        // release of q.
        for (RtNat32 i = 0; i + 1 < n; ++i) {
            if (inside) {
                st |= RiFacetCurve(curve, bd.transform, bd.criteria, 0, q[i], q[i + 1], discCount, disc, bd.out,
                                   traceFirst, traceMiddle, traceLast);
                if (failedStatus(st)) break;
            }
            inside = !inside;
        }
    }
    RiDeallocate(q);
    return st;
}

// The iso-lines of one direction; dir 0 the u-lines (u fixed, over v).
RtStatus traceDirection(Builder &bd, RtSurfaceEvaluator *E, int dir, RtNat32 lines, bool closed) {
    const double lo = dir == 0 ? bd.R[0] : bd.R[2], hi = dir == 0 ? bd.R[1] : bd.R[3];
    const double s = dir == 0 ? bd.R[2] : bd.R[0], e = dir == 0 ? bd.R[3] : bd.R[1];
    // One curve object serves the whole direction; moving it means changing its parameter. The
    // discontinuities can be fetched once because they come from the evaluator and do not depend
    // on the fixed parameter.
    RtGeneratorCurve *g = RiGeneratorCurveCreate(E, lo, dir == 0 ? 1 : 0);
    // The status carries bit 0x4, by which RiFacetGeneratorsBuild recognises a memory failure.
    if (!g) return RI_FACET_NO_MEMORY | RI_RUN_STATE_MEMORY;
    auto *curve = reinterpret_cast<RtCurve *>(g);
    const double *disc = nullptr;
    const RtNat32 discCount = curve->methods->discontinuities(curve, &disc);
    RtStatus st = 0;
    if (lines > 0) {
        // On a closed surface the line at hi would repeat the one at lo, so the range is divided
        // by the line count and hi is left out. Five lines over [0, 1] fall at 0, 0.2, 0.4, 0.6
        // and 0.8 when closed, and at 0, 0.25, 0.5, 0.75 and 1 when open.
        const RtNat32 n = closed ? lines : lines - 1;
        if (n > 0) {
            const double step = (hi - lo) / n;
            double w = lo;
            for (RtNat32 i = 0; i < n; ++i) {
                g->parameter = w;
                st |= traceLine(bd, curve, discCount, disc, w, s, e, dir);
                if (failedStatus(st)) break;
                w += step;
            }
        }
    }
    if (!failedStatus(st) && !closed) {
        // The last line is placed at hi itself rather than at the summed w, which may have drifted
        // by rounding. With a count of 0 an open direction still gets one line, at lo.
        const double w = lines > 0 ? hi : lo;
        g->parameter = w;
        st |= traceLine(bd, curve, discCount, disc, w, s, e, dir);
    }
    RiGeneratorCurveDestroy(g);
    return st;
}

// The face edge's curve interval: its start to its finish, a model-side
// piece ending where the next piece starts.
void edgeInterval(RtFaceEdge *fe, double &t0, double &t1) {
    t0 = fe->start;
    t1 = RiFaceEdgeFinish(fe);
}

// Destroys the generators a surface holds and clears the property.
RtStatus dropGenerators(RtPrim *surface) {
    auto *g = static_cast<RtPrim *>(RiFacetPropertyPointer(surface, RI_FACET_PROP_GENERATORS));
    if (!g) return 0;
    RiPrimitiveSetFlags(g, RiPrimitiveGetFlags(g) & ~RtPrimFlag(RI_PRIM_NO_DESTROY));
    // The property is cleared before the destroy, so the surface never points at a destroyed
    // primitive.
    RtStatus st = RiFacetPropertySetPointer(surface, RI_FACET_PROP_GENERATORS, nullptr);
    return st | RiPrimitiveDestroy(g);
}

} // namespace

extern "C" {

// ---- Generator curves ---------------------------------------------------------------

RtStatus RiGeneratorCurveStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s) return RI_FACET_REFUSED;
    // A second start is harmless and leaves the pool and the method tables as they are.
    if (s->generators.curveList) return 0;
    s->generators.curveList = RiFacetFreeListCreate(RI_FACET_LIST_GENERATOR_CURVES, sizeof(RtGeneratorCurve));
    if (!s->generators.curveList) return RI_FACET_NO_MEMORY;
    g_uMethods = makeMethods<true>();
    g_vMethods = makeMethods<false>();
    // Slot 0 holds the fixed-u table and slot 1 the fixed-v table; RiGeneratorCurveCreate selects
    // by this order.
    s->generators.curveMethods[0] = &g_uMethods;
    s->generators.curveMethods[1] = &g_vMethods;
    return 0;
}

RtStatus RiGeneratorCurvePurge(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->generators.curveList) return RI_FACET_REFUSED;
    return RiFreeListPurge(s->generators.curveList);
}

RtStatus RiGeneratorCurveStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->generators.curveList) return RI_FACET_REFUSED;
    const RtStatus st = RiFreeListDestroy(s->generators.curveList);
    // Clearing the pointer makes later curve calls refuse and allows a new start.
    s->generators.curveList = nullptr;
    return st;
}

RtGeneratorCurve *RiGeneratorCurveCreate(RtSurfaceEvaluator *surface, RtDouble parameter, RtInt32 uFlag) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->generators.curveList || !surface || !surface->methods) return nullptr;
    auto *g = static_cast<RtGeneratorCurve *>(RiFacetFreeListAllocate(s->generators.curveList));
    if (!g) return nullptr;
    // The curve borrows the evaluator, which must therefore outlive it.
    g->surface = surface;
    g->parameter = parameter;
    g->methods = nullptr;
    auto *table = static_cast<RtCurveMethods *>(s->generators.curveMethods[uFlag ? 0 : 1]);
    RiCurveInitialise(reinterpret_cast<RtCurve *>(g), table);
    // Set again after RiCurveInitialise, so the curve ends up with this table whatever the
    // initialiser leaves in the field.
    g->methods = table;
    return g;
}

RtStatus RiGeneratorCurveDestroy(RtGeneratorCurve *curve) {
    if (!curve) return RI_FACET_REFUSED;
    return curveDestroy(reinterpret_cast<RtCurve *>(curve));
}

// ---- Generator output --------------------------------------------------------------

RtStatus RiGeneratorOutputStart(void) {
    RtFacetState *s = RiFacetState();
    if (!s) return RI_FACET_REFUSED;
    // Unlike the curve start, a repeated start is refused, which keeps the existing record from
    // being leaked.
    if (s->generators.output) return RI_FACET_REFUSED;
    // Clipping is off until the control is switched on after this start.
    s->controls.clipGenerators = 0;
    s->generators.output = static_cast<RtFacetOutput *>(RiAllocate(sizeof(RtFacetOutput)));
    if (!s->generators.output) return RI_FACET_NO_MEMORY;
    std::memset(s->generators.output, 0, sizeof(RtFacetOutput));
    return 0;
}

RtStatus RiGeneratorOutputPurge(void) {
    RtFacetState *s = RiFacetState();
    // The record is a single block with nothing to trim, so the purge merely reports whether the
    // output was started.
    return (s && s->generators.output) ? 0 : RI_FACET_REFUSED;
}

RtStatus RiGeneratorOutputStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->generators.output) return RI_FACET_REFUSED;
    RiDeallocate(s->generators.output);
    s->generators.output = nullptr;
    return 0;
}

// ---- Clipping and building ---------------------------------------------------------

RtNat32 RiFacetIsoLineClip(RtDouble w, RtDouble s, RtDouble e, RtInt32 direction, RtInt32 *inside, RtDouble **params,
                           const RtDouble bounds[4]) {
    // Works on the polylines of the calling thread's running build. Outside a build there are
    // none, and the result is 0.
    return isoLineClip(t_build, w, s, e, direction, inside, params, bounds);
}

RtNat32 RiFacetGeneratorsBuild(RtSfFace *record, RtPrim *surface, RtContents *contents, RtFacetViewContext *view,
                               RtTransform *transform, RtFacetCriteria *criteria, const RtDouble bounds[4],
                               const RtDouble target[4], RtNat32 nu, RtNat32 nv, RtFacetPollFunc poll,
                               RtPrim **result) {
    if (result) *result = nullptr;
    RtFacetState *fs = RiFacetState();
    if (!fs || !fs->generators.output || !record || !record->evaluator || !surface || !criteria || !bounds ||
        !target || !result)
        return OUTCOME_FAILED | RI_FACET_OUT_UNFACETABLE;
    RtFacetOutput *out = fs->generators.output;
    BuildState &b = t_build;
    // The order matters from here on: old polylines go first, then the face loops are traced and
    // collected, and the iso-lines come last because clipping needs the complete set of loops.
    freePolylines(b);
    b.clip = fs->controls.clipGenerators;
    b.loopPhase = 1;
    b.continuation = 0;

    std::memset(out, 0, sizeof *out);
    void *topo = RiSfEntityGetData(RI_SF_FACE, record);
    RtStatus begun = RiFacetOutputBegin(out, surface, contents, view, 0, 0, bounds, target, nullptr, vertexProperty,
                                        topo, poll, 1u);
    if (failedStatus(begun) || !out->primitive) {
        if (out->primitive) RiPrimitiveDestroy(out->primitive);
        out->primitive = nullptr;
        b.loopPhase = 0;
        return RI_FACET_OUT_UNFACETABLE;
    }

    Builder bd{out, transform, criteria, bounds};
    RtStatus st = 0;
    for (RtFaceLoop *loop = record->loops; loop && !failedStatus(st); loop = loop->next) {
        b.continuation = 0;
        for (RtFaceEdge *fe = loop->first; fe; fe = fe->next) {
            RtCurve *curve = fe->curve;
            if (curve && curve->methods) {
                const double *disc = nullptr;
                RtNat32 discCount = 0;
                if (curve->methods->discontinuities) discCount = curve->methods->discontinuities(curve, &disc);
                double t0, t1;
                edgeInterval(fe, t0, t1);
                out->userData = curve;
                // The trace functions collect a sample only if they are given its uv, so clipping
                // asks the output for parameter points.
                if (b.clip) out->options |= RI_FACET_OUT_UV;
                st |= RiFacetCurve(curve, transform, criteria, 0, t0, t1, discCount, disc, out, traceFirst,
                                   traceMiddle, traceLast);
                if (failedStatus(st)) break;
            }
            b.continuation = 1;
            // The walk stops at the loop's last edge or at a null link, so it also ends when the
            // last edge is chained back to the first.
            if (fe == loop->last) break;
        }
    }
    // Must be cleared before the iso-lines are traced; otherwise their samples would be appended
    // to the last loop while clipping reads it.
    b.loopPhase = 0;

    RtSurfaceEvaluator *E = record->evaluator;
    const RtNat32 F = E->flags;
    if (!failedStatus(st)) {
        // Repeated here because a face without traceable loop edges never reaches the assignment
        // above.
        if (b.clip) out->options |= RI_FACET_OUT_UV;
        st |= traceDirection(bd, E, 0, nu, (F & RI_SURF_U_CLOSED) != 0);
    }
    if (!failedStatus(st)) st |= traceDirection(bd, E, 1, nv, (F & RI_SURF_V_CLOSED) != 0);

    RiFacetOutputFinish(out);
    *result = out->primitive;
    if (st == 0 && *result) RiPrimitiveSetFlags(*result, RiPrimitiveGetFlags(*result) | 0x1800u);
    freePolylines(b);
    b.clip = 0;

    // Memory may run out inside the kernel without showing in st, so the run-state word is
    // consulted as well.
    const bool memory = (st & 0x4u) || (out->runState && (*out->runState & RI_RUN_STATE_MEMORY));
    if (failedStatus(st) || memory || (out->status & OUTCOME_FAILED)) {
        // A memory failure takes precedence over an interrupt. A status of 0x20000006 has bit 0x4
        // and yields 0x80000080; 0x20000042 has bit 0x40 but not 0x4 and yields 0x80000040.
        if (memory) out->status |= 0x80000080u;
        else if ((st & 0x40u) || (out->status & RI_FACET_OUT_INTERRUPTED)) out->status |= 0x80000040u;
        else if (failedStatus(st)) out->status |= 0x1u;
    }
    return out->status;
}

// ---- Public operations ----------------------------------------------------------------

RtStatus RiPrimitiveCreateGenerators(RtPrim *primitive, RtContents *contents) {
    RtFacetState *s = RiFacetState();
    if (!s) return RI_FACET_REFUSED;
    if (!isSurface(primitive)) return RI_FACET_REFUSED;
    RtFacetMemory *m = &s->memory;
    RtTransform *transform = nullptr;
    RtFacetViewContext view{};
    RtFacetCriteria criteria{};
    bool open = false;
    RtStatus result = beginSurfaceCall(primitive, "RiPrimitiveCreateGenerators", &transform, &view, &criteria, &open);
    // When the call was not opened there is no memory bracket to close. The returns after this
    // point all go through RiFacetMemoryEnd.
    if (!open) return result;

    if (criteria.r.flags & VIEW_CRITERIA) {
        if (classifyBounds(primitive, &view, transform) == RI_FACET_BOX_OUTSIDE) {
            criteria.r.flags &= ~VIEW_CRITERIA;
            // Outside the view there is nothing to draw, so old generators are dropped, unless the
            // caller asked for view-independent work, which goes on without the view criteria.
            if (!(criteria.r.flags & RI_FACET_VIEW_INDEPENDENT)) {
                result |= dropGenerators(primitive);
                result |= RiFacetReportStatus(RI_FACET_OUTCOME_OUTSIDE, primitive);
                return result | RiFacetMemoryEnd(m);
            }
        } else {
            RiFacetViewSetDepthScale(&view);
        }
    }

    const RtNat32 nu = readNat(primitive, RI_FACET_PROP_NU);
    const RtNat32 nv = readNat(primitive, RI_FACET_PROP_NV);
    RtSfFace *record = faceRecordOf(primitive);
    RtDouble R[4] = {0, 0, 0, 0}, target[4];
    readDoubles(primitive, RI_SURF_PROP_UV_BOUND, R, 4);
    // The target bounds default to the surface's own and are replaced only if the faceting
    // property is stored on the primitive.
    std::memcpy(target, R, sizeof target);
    if (RiFacetPropertyStored(primitive, RI_FACET_PROP_UV_BOUND)) readDoubles(primitive, RI_FACET_PROP_UV_BOUND, target, 4);

    // If memory has already run out, or the user interrupts just below, the call ends before
    // building and the surface keeps its current generators.
    if (m->runState && (*m->runState & RI_RUN_STATE_MEMORY)) return result | RiFacetMemoryEnd(m);
    if (pollInterrupt()) {
        RiFacetMemoryEnd(m);
        return RiFacetReportStatus(RI_FACET_OUTCOME_INTERRUPTED, primitive);
    }
    if (!contents) contents = RiContentsGetDefault();
    RtPrim *made = nullptr;
    const RtNat32 outcome = RiFacetGeneratorsBuild(record, primitive, contents, &view, transform, &criteria, R, target,
                                                   nu, nv, pollInterrupt, &made);
    if (!(outcome & OUTCOME_FAILED)) {
        // The old generators are dropped only now, after the new ones have been built.
        result |= dropGenerators(primitive);
        result |= RiFacetPropertySetPointer(primitive, RI_FACET_PROP_GENERATORS, made);
    } else {
        if (made) {
            RiPrimitiveSetFlags(made, RiPrimitiveGetFlags(made) & ~RtPrimFlag(RI_PRIM_NO_DESTROY));
            RiPrimitiveDestroy(made);
        }
        // A failed build also removes the previous generators, so the surface does not keep lines
        // that no longer match the request.
        result |= dropGenerators(primitive);
        result |= RiFacetReportStatus(outcome, primitive);
    }
    return result | RiFacetMemoryEnd(m);
}

// Hands the generators over to the caller, who must destroy them. Null means that the primitive is
// no surface or holds none.
RtPrim *RiPrimitiveDetachGenerators(RtPrim *primitive) {
    if (!isSurface(primitive)) return nullptr;
    auto *g = static_cast<RtPrim *>(RiFacetPropertyPointer(primitive, RI_FACET_PROP_GENERATORS));
    if (!g) return nullptr;
    RiPrimitiveSetFlags(g, RiPrimitiveGetFlags(g) & ~RtPrimFlag(RI_PRIM_NO_DESTROY));
    RiFacetPropertySetPointer(primitive, RI_FACET_PROP_GENERATORS, nullptr);
    return g;
}

RtStatus RiPrimitiveDestroyGenerators(RtPrim *primitive) {
    if (!isSurface(primitive)) return RI_FACET_REFUSED;
    // A surface without generators is not an error; the result is then 0.
    return dropGenerators(primitive);
}

} // extern "C"
