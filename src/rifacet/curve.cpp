// curve.cpp - curve faceting: a curve between two parameters becomes a
// polyline by recursive bisection under the working criteria, piece by
// piece between its discontinuities. Points go to three callbacks (first,
// interior, last); with the visible-only flag only the stretches on screen
// are emitted.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rixform.h"
#include "rifacet/facetint.h"

namespace {

// One constant serves three measures: the relative tolerance on parameters in sameParam, a squared
// length in chordDistance2 (a chord shorter than 1e-5 counts as a point), and a plain length for
// tangents. Changing it moves all three.
constexpr double EPS = 1e-10;

// The tolerance grows with the parameters: about 1e-10 near zero, but about 2e-7 for two values
// near 1000. The added 1 keeps it above zero when both are 0.
bool sameParam(double p, double q) { return std::fabs(p - q) < EPS * (std::fabs(p) + std::fabs(q) + 1.0); }

double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Stands in for a missing first or last callback, and takes the end point of a piece that another
// piece follows: that piece sends the shared point out as its own start, so it must not go out
// twice.
RtStatus ignorePoint(RtFacetOutput *, RtDouble, const RtDouble *, const RtDouble *, const RtDouble *,
                     const RtDouble *) {
    return 0;
}

// Squared distance of m from the chord a-b.
double chordDistance2(const double a[3], const double b[3], const double m[3]) {
    double D[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double V[3] = {m[0] - a[0], m[1] - a[1], m[2] - a[2]};
    double dd = dot3(D, D), vv = dot3(V, V);
    // A chord this short gives no usable direction to divide by, so the distance is measured from
    // a instead.
    if (dd < EPS) return vv;
    double vd = dot3(V, D);
    // Pythagoras on the part of V along the chord's line, which is not limited to the stretch
    // between a and b. For a = (0,0,0), b = (2,0,0), m = (1,1,0): vv = 2, vd = 2, dd = 4, giving 2
    // - 4/4 = 1.
    return vv - vd * vd / dd;
}

RtSurfaceEvaluator *surfaceOf(RtCurve *c) {
    return (c->methods && c->methods->surface) ? c->methods->surface(c) : nullptr;
}

// One piece being faceted.
struct Piece {
    RtCurve *curve;
    RtTransform *transform;
    // Points either at the caller's criteria or at the boundary copy local to RiFacetCurvePiece,
    // so it is valid for that call only.
    const RtFacetCriteria *K;
    RtNat32 flags;
    RtFacetOutput *out;
    // RiFacetCurvePiece makes sure first and last are set; interior may stay null, and emit then
    // skips the point.
    RtFacetCurvePointFunc first, interior, last;
    RtFacetCurvePoint *pending; // a point held back for the visible-stretch emission
    RtInt32 *pendingFlag;       // the state's flag: a point of a previous piece is pending
    RtFreeList *pool;
    // Records given back during the piece, taken again first: the recursion
    // takes and gives one record per segment, and this spares the pool's
    // locked allocation for each of them. They all die with the pool.
    static constexpr int SPARE_MAX = 64;
    RtFacetCurvePoint *spare[SPARE_MAX];
    int spares;
    // The chord deviation is the only test (no view, tangents, surface,
    // extra samples or visible-only emission): a stretch found to be a
    // circular arc is cut into its chords at once.
    bool arcs;
};

// The circle through the start, middle and end of a stretch, when the
// middle is as far from the start as from the end (the stretch's
// parameter then runs evenly at least at these points): centre, radius
// and the angle the stretch turns through.
struct Arc {
    bool valid = false;
    double C[3] = {0, 0, 0};
    double r = 0, angle = 0;
};

// Any failed test returns the arc with valid still false, which sameArc rejects. The tests are
// written as negated comparisons so that a NaN coordinate also ends here.
Arc arcOf(const double A[3], const double M[3], const double B[3]) {
    Arc a;
    const double u[3] = {M[0] - A[0], M[1] - A[1], M[2] - A[2]};
    const double v[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double mb[3] = {B[0] - M[0], B[1] - M[1], B[2] - M[2]};
    // The cheap test first: most stretches of curves other than circles
    // end here. |MA| - |MB| = (|MA|^2 - |MB|^2) / (|MA| + |MB|), and the
    // sum is at least |AB|.
    const double uu = dot3(u, u), vv = dot3(v, v);
    if (!(vv > 0) || std::fabs(uu - dot3(mb, mb)) > 1e-9 * vv) return a;
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double ww = dot3(w, w);
    // The squared cross product over uu * vv is the squared sine of the angle between u and v.
    // Points in a line, or a middle equal to the start, have no circle through them and would
    // divide by about zero below.
    if (!(ww > 1e-24 * uu * vv)) return a;
    const double vw[3] = {v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2], v[0] * w[1] - v[1] * w[0]};
    const double wu[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
    // The circumcentre formula with w = u x v. For A = (-1,0,0), M = (0,1,0), B = (1,0,0): uu = 2,
    // vv = 4, ww = 4, the sum is (8,0,0), and dividing by 8 moves A to the centre (0,0,0).
    for (int i = 0; i < 3; ++i) a.C[i] = A[i] + (uu * vw[i] + vv * wu[i]) / (2 * ww);
    const double ca[3] = {A[0] - a.C[0], A[1] - a.C[1], A[2] - a.C[2]};
    a.r = std::sqrt(dot3(ca, ca));
    const double h = std::sqrt(chordDistance2(A, B, M));
    // Half the chord against the centre's distance from it, r - h, gives half the angle. For a
    // half circle of radius 1 this is atan2(1, 0), so the angle is pi. Past a half circle r - h is
    // negative and atan2 still gives the right half angle, where an arcsine would not.
    a.angle = 2 * std::atan2(std::sqrt(vv) / 2, a.r - h);
    a.valid = a.r > 0;
    return a;
}

// Whether the half of a stretch lies on the stretch's own circle and turns
// through half its angle: the curve is then taken for a circular arc with
// an even parameter.
bool sameArc(const Arc &half, const Arc &whole) {
    // Three points that are not in a line have a circle through them whatever the curve is, so one
    // arc proves nothing. Agreement of a half with the whole in centre, radius and angle, to about
    // 1e-9, is what lets emitArc take over from bisection.
    if (!half.valid || !whole.valid) return false;
    const double d[3] = {half.C[0] - whole.C[0], half.C[1] - whole.C[1], half.C[2] - whole.C[2]};
    return dot3(d, d) <= 1e-18 * whole.r * whole.r && std::fabs(half.r - whole.r) <= 1e-9 * whole.r &&
           std::fabs(2 * half.angle - whole.angle) <= 1e-9 * whole.angle;
}

void emit(Piece &pc, RtFacetCurvePointFunc f, const RtFacetCurvePoint *p) {
    if (!f || !p) return;
    f(pc.out, p->t, p->uv, p->P, p->T, p->screen);
}

bool statusFailed(const RtFacetOutput *out) { return (out->status & RI_FACET_OUT_FAILED) != 0; }

bool memoryExhausted(const RtFacetOutput *out) {
    return out->runState && (*out->runState & RI_RUN_STATE_MEMORY);
}

// Counts a check and, every (mask + 1)-th one, asks the interrupt poll.
bool pollSaysStop(RtFacetOutput *out) {
    // With a pollMask of 15 the poll is asked at counts 0, 16, 32 and so on, so the very first
    // check asks it. The counter moves on even when no poll is set.
    RtNat32 n = out->pollCounter++;
    if ((n & out->pollMask) != 0 || !out->poll) return false;
    return out->poll() != 0;
}

// A record from the pool; failure, exhaustion or an interrupt mark the
// output and answer null.
// Field by field: a block clear of the record compiles to a string store
// whose start-up costs more than the stores themselves.
void clearRecord(RtFacetCurvePoint *p) {
    p->t = 0;
    for (int i = 0; i < 3; ++i) p->P[i] = p->Q[i] = p->T[i] = 0;
    p->uv[0] = p->uv[1] = 0;
    for (int i = 0; i < 4; ++i) p->screen[i] = 0;
    p->flags = 0;
}

// A record given back may be handed out by the very next take, so it must no longer be an end of
// an unfinished stretch nor be held in pc.pending. Null is accepted, which lets callers pass on a
// failed take.
void give(Piece &pc, RtFacetCurvePoint *p) {
    if (!p || !pc.pool) return;
    if (pc.spares < Piece::SPARE_MAX) pc.spare[pc.spares++] = p;
    else RiFacetFreeListDeallocate(pc.pool, p);
}

// The cause already in the status is kept: nothing is added once the output is marked failed, and
// memory exhaustion wins over an interrupt seen in the same call. The caller gets null in both
// cases, and the record goes back first.
RtFacetCurvePoint *take(Piece &pc) {
    RtFacetCurvePoint *p = nullptr;
    if (pc.spares) p = pc.spare[--pc.spares];
    else if (pc.pool) p = static_cast<RtFacetCurvePoint *>(RiFacetFreeListAllocate(pc.pool));
    bool interrupted = pollSaysStop(pc.out);
    if (!p || memoryExhausted(pc.out)) {
        if (!statusFailed(pc.out)) pc.out->status |= RI_FACET_OUT_FAILED | RI_FACET_OUT_MEMORY;
        give(pc, p);
        return nullptr;
    }
    if (interrupted) {
        if (!statusFailed(pc.out)) pc.out->status |= RI_FACET_OUT_FAILED | RI_FACET_OUT_INTERRUPTED;
        give(pc, p);
        return nullptr;
    }
    // A recycled record still holds the values of the point it served before.
    clearRecord(p);
    return p;
}

void screenOf(RtFacetOutput *out, RtFacetCurvePoint *p) {
    if (!out->view) {
        p->flags &= ~RI_FACET_CURVE_POINT_ON_SCREEN;
        return;
    }
    if (RiFacetViewProject(out->view, p->P, p->screen)) p->flags |= RI_FACET_CURVE_POINT_ON_SCREEN;
    else p->flags &= ~RI_FACET_CURVE_POINT_ON_SCREEN;
}

bool visible(const RtFacetCurvePoint *p) { return (p->flags & RI_FACET_CURVE_POINT_ON_SCREEN) != 0; }

// The evaluation and the split test live here so that the recursion calls
// them directly rather than through the library's exported entry points.
RtInt32 evaluate(RtCurve *curve, RtFacetOutput *out, RtTransform *transform, RtFacetCurvePoint *p) {
    // Points count as on screen until screenOf says otherwise, so without a flatness test in a
    // view the visible-only emission sees them all as visible. The flags are reset here, so
    // screenOf has to run after evaluate.
    p->flags = RI_FACET_CURVE_POINT_ON_SCREEN;
    const bool tangents = (out->options & RI_FACET_OUT_TANGENTS) != 0;
    double tan[3] = {0, 0, 0};
    RtCurveMethods *m = curve->methods;
    RtSurfaceEvaluator *surface = (out->options & RI_FACET_OUT_UV) ? surfaceOf(curve) : nullptr;
    if (surface) {
        double duv[2] = {0, 0};
        if (tangents && m->uvDeriv) m->uvDeriv(curve, p->t, p->uv, duv);
        else if (m->uvPoint) m->uvPoint(curve, p->t, p->uv);
        if (tangents && surface->methods->derivs1) {
            double Pu[3], Pv[3];
            surface->methods->derivs1(surface, p->uv, p->Q, Pu, Pv);
            // The chain rule: a surface with Pu = (1,0,0) and Pv = (0,1,0), crossed at parameter
            // speed (2, 3), gives the tangent (2, 3, 0).
            for (int i = 0; i < 3; ++i) tan[i] = Pu[i] * duv[0] + Pv[i] * duv[1];
        } else if (surface->methods->point) {
            surface->methods->point(surface, p->uv, p->Q);
        }
    } else if (tangents) {
        if (m->pointDeriv) m->pointDeriv(curve, p->t, p->Q, tan);
        else {
            if (m->point) m->point(curve, p->t, p->Q);
            if (m->deriv) m->deriv(curve, p->t, tan);
        }
    } else if (m->point) {
        m->point(curve, p->t, p->Q);
    }
    // Where the derivative vanishes, a direction is taken from derivatives nearby. This comes
    // before the transform because RiFacetCurveTangent works on the curve's untransformed
    // derivatives.
    if (tangents && std::sqrt(dot3(tan, tan)) < EPS) RiFacetCurveTangent(curve, p->t, tan, nullptr);
    if (transform) {
        RiTransformDoublePoint(p->P, p->Q, transform);
        if (tangents) RiTransformDoubleVector(p->T, tan, transform);
    } else {
        std::memcpy(p->P, p->Q, sizeof p->P);
        if (tangents) std::memcpy(p->T, tan, sizeof p->T);
    }
    if (!tangents) return 0;
    double l = std::sqrt(dot3(p->T, p->T));
    // Still no direction: T is left unnormalised and the point is marked. RiFacetCurvePiece treats
    // a piece with both ends like this as straight. Otherwise T becomes a unit vector, which the
    // normal tests rely on when they read a dot product as a cosine.
    if (l < EPS) {
        p->flags |= RI_FACET_CURVE_POINT_DEGENERATE;
        return 1;
    }
    for (double &x : p->T) x /= l;
    return 0;
}

// The split test of one sample point at fraction s between start and end.
bool sampleFails(RtCurve *curve, RtTransform *transform, RtFacetOutput *out, const RtFacetCriteria *K,
                 const RtFacetCurvePoint *a, const RtFacetCurvePoint *b, double s) {
    RtFacetCurvePoint q;
    std::memset(&q, 0, sizeof q);
    // The sample lives on the stack and is not emitted; it can only force a split. It is compared
    // with the chord at the same fraction s, so an uneven parameter along the curve also counts as
    // deviation on the screen and in uv.
    q.t = a->t + s * (b->t - a->t);
    evaluate(curve, out, transform, &q);
    const RtNat32 f = K->r.flags;
    if ((f & RI_FACET_FLATNESS) && out->view) {
        screenOf(out, &q);
        double ref[4];
        for (int i = 0; i < 4; ++i) ref[i] = a->screen[i] + s * (b->screen[i] - a->screen[i]);
        if (visible(&q) && RiFacetViewScreenDistance2(out->view, ref, q.screen) > K->r.flatness) return true;
    }
    if ((f & RI_FACET_SURF_DEV) && chordDistance2(a->P, b->P, q.P) > K->r.surfDev) return true;
    if (f & RI_FACET_NORM_DEV) {
        // Between unit tangents this is 1 - cos(angle), so a normDev of 0.01 is reached at a turn
        // of about 8.1 degrees.
        if (std::fabs(dot3(q.T, a->T) - 1.0) >= K->r.normDev || std::fabs(dot3(q.T, b->T) - 1.0) >= K->r.normDev)
            return true;
    }
    if ((f & RI_FACET_UV_FLATNESS) && (out->options & RI_FACET_OUT_UV)) {
        double du = q.uv[0] - (a->uv[0] + s * (b->uv[0] - a->uv[0]));
        double dv = q.uv[1] - (a->uv[1] + s * (b->uv[1] - a->uv[1]));
        if (du * du + dv * dv > K->r.uvFlatness) return true;
    }
    return false;
}

RtInt32 splitTest(RtCurve *curve, RtTransform *transform, const RtFacetCriteria *K, RtInt32 depth,
                  const RtFacetCurvePoint *start, const RtFacetCurvePoint *end, RtFacetOutput *out,
                  RtFacetCurvePoint *middle) {
    const RtNat32 f = K->r.flags;
    const bool flat = (f & RI_FACET_FLATNESS) && out->view;
    // The middle is evaluated before any test can return, because the caller uses it whatever the
    // answer: as the shared end of both halves after a split, or for its visibility in
    // emitVisible.
    middle->t = (start->t + end->t) / 2.0;
    evaluate(curve, out, transform, middle);
    // The deepest level overrides the criteria, but the middle is still projected since
    // emitVisible reads its visibility.
    if (depth >= (RtInt32)K->r.maxLevel) {
        if (flat) screenOf(out, middle);
        return 0;
    }
    // With no deviation criterion, the split goes on evenly down to maxLevel: a maxLevel of 3
    // splits at depths 0, 1 and 2 and gives 8 segments.
    if (!(f & (RI_FACET_FLATNESS | RI_FACET_SURF_DEV | RI_FACET_NORM_DEV | RI_FACET_UV_FLATNESS | RI_FACET_ARC_LENGTH)))
        return 1;
    const bool throughSurface = (out->options & RI_FACET_OUT_UV) != 0 && surfaceOf(curve);
    RtSurfaceEvaluator *surface = throughSurface ? surfaceOf(curve) : nullptr;
    // The surface point at the mean of the ends' uv is compared with the curve's own middle
    // further down. The two differ when the curve bends in the parameter plane, even if its chord
    // is close in space.
    double meanUV[2] = {(start->uv[0] + end->uv[0]) / 2.0, (start->uv[1] + end->uv[1]) / 2.0};
    double surfP[3] = {0, 0, 0};
    if (surface && surface->methods->point) {
        double Q[3];
        surface->methods->point(surface, meanUV, Q);
        if (transform) RiTransformDoublePoint(surfP, Q, transform);
        else std::memcpy(surfP, Q, sizeof surfP);
    }
    if (flat) {
        screenOf(out, middle);
        // The projection above has to come before this return: after the split the middle is an
        // end of both halves, and their tests read its screen coordinates.
        if (depth < (RtInt32)K->r.minLevel) return 1;
        double M[4];
        for (int i = 0; i < 4; ++i) M[i] = (start->screen[i] + end->screen[i]) / 2.0;
        auto far = [&](const double *q, bool qVisible) {
            // A point off screen, or a chord midpoint not beyond the near limit, has no usable
            // distance. The huge value forces a split, but only if one of the three points is
            // visible, so stretches wholly out of view are not refined for it.
            if (!(qVisible && M[3] > out->view->nearLimit)) return 1e20;
            return RiFacetViewScreenDistance2(out->view, M, q);
        };
        const bool any = visible(start) || visible(middle) || visible(end);
        if (far(middle->screen, visible(middle)) > K->r.flatness && any) return 1;
        if (surface) {
            double S[4];
            bool sv = RiFacetViewProject(out->view, surfP, S) != 0;
            if (far(S, sv) > K->r.flatness && any) return 1;
        }
    } else if (depth < (RtInt32)K->r.minLevel) {
        return 1;
    }
    if (f & RI_FACET_SURF_DEV) {
        if (chordDistance2(start->P, end->P, middle->P) > K->r.surfDev) return 1;
        if (surface) {
            double d[3] = {middle->P[0] - surfP[0], middle->P[1] - surfP[1], middle->P[2] - surfP[2]};
            if (dot3(d, d) > K->r.surfDev) return 1;
        }
    }
    if (f & RI_FACET_NORM_DEV) {
        if (depth > 0) {
            if (std::fabs(dot3(start->T, end->T) - 1.0) >= K->r.normDev) return 1;
        } else {
            // The whole piece: a closed curve always splits (its end tangents
            // agree); otherwise the chord's own ends are tested as at any
            // depth, and each half as well, so that a piece whose ends agree
            // while it turns in between is split too.
            if (curve->methods->closed && curve->methods->closed(curve)) return 1;
            if (std::fabs(dot3(start->T, end->T) - 1.0) >= K->r.normDev ||
                std::fabs(dot3(start->T, middle->T) - 1.0) >= K->r.normDev ||
                std::fabs(dot3(middle->T, end->T) - 1.0) >= K->r.normDev)
                return 1;
        }
    }
    if ((f & RI_FACET_UV_FLATNESS) && surface) {
        double du = meanUV[0] - middle->uv[0], dv = meanUV[1] - middle->uv[1];
        if (du * du + dv * dv > K->r.uvFlatness) return 1;
    }
    if ((f & RI_FACET_ARC_LENGTH) && curve->methods->arcLength) {
        double A = curve->methods->arcLength(curve, start->t, end->t, 0.0001);
        double d1[3] = {end->P[0] - middle->P[0], end->P[1] - middle->P[1], end->P[2] - middle->P[2]};
        double d2[3] = {middle->P[0] - start->P[0], middle->P[1] - start->P[1], middle->P[2] - start->P[2]};
        // Splits when the two chords through the middle fall short of the given share of the
        // curve's length: with a length of 10 and a ratio of 0.99 they must add up to at least
        // 9.9. The absolute value serves pieces run from high to low parameter.
        if (std::fabs(A) * K->r.arcLength > std::sqrt(dot3(d1, d1)) + std::sqrt(dot3(d2, d2))) return 1;
    }
    const RtNat32 count = out->samples[2];
    // The extra samples come last because each costs another evaluation; they catch a bulge that
    // the middle point misses. At most 16 table entries are read, and only at depths below
    // samples[3].
    if (count && out->sampleTable && depth < (RtInt32)out->samples[3]) {
        for (RtNat32 i = 0; i < count && i < 16; ++i)
            if (sampleFails(curve, transform, out, K, start, end, out->sampleTable[i])) return 1;
    }
    return 0;
}

// lastFn receives the end of this stretch, closing the end of a visible run that stops inside it.
// They differ because e may be an interior point of the polyline while a run ending there still
// needs the last callback.
RtStatus subdivide(Piece &pc, RtInt32 depth, RtFacetCurvePoint *s, RtFacetCurvePoint *e,
                   RtFacetCurvePointFunc lastFn, RtFacetCurvePointFunc closing, const Arc *whole);

// Leaf emission under the visible-only flag.
void emitVisible(Piece &pc, RtFacetCurvePoint *s, RtFacetCurvePoint *m, RtFacetCurvePoint *e,
                 RtFacetCurvePointFunc lastFn, RtFacetCurvePointFunc closing) {
    const bool sv = visible(s), ev = visible(e), mv = m && visible(m);
    // The run leaves the screen here. A hidden middle closes it at once; if the middle is visible,
    // e is held back, since the next leaf may come into view again and carry on through it.
    if (sv && !ev) {
        if (m && !mv) emit(pc, closing, m);
        else pc.pending = e;
        return;
    }
    if (sv && ev) {
        // The curve dips out of view between two visible ends: the hidden middle is sent as an
        // interior point and the run goes on unbroken.
        if (m && !mv) emit(pc, pc.interior, m);
        emit(pc, lastFn, e);
        return;
    }
    if (!sv && !ev) {
        if (!mv) return;
        // Pending is compared by address: neighbouring leaves share one record, so pending == s
        // means the run reached this leaf's start and goes on through it. Another address means an
        // older run that must be closed before a new one starts.
        if (pc.pending && pc.pending != s) emit(pc, closing, pc.pending);
        if (pc.pending == s) emit(pc, pc.interior, s);
        else emit(pc, pc.first, s);
        emit(pc, pc.interior, m);
        pc.pending = e;
        return;
    }
    // s not visible, e visible.
    if (!mv) {
        if (pc.pending) emit(pc, closing, pc.pending);
        if (m) emit(pc, pc.first, m);
    } else if (pc.pending == s) {
        emit(pc, pc.interior, s);
    } else {
        if (pc.pending) emit(pc, closing, pc.pending);
        emit(pc, pc.first, s);
    }
    pc.pending = nullptr;
    emit(pc, lastFn, e);
}

// A stretch of a circular arc cut into the fewest equal chords whose
// deviation (the arc's sagitta r (1 - cos(angle / 2 n))) is within the
// criterion, as many as bisection down to the deepest level at most; the
// interior points go out in order, then the end.
void emitArc(Piece &pc, RtInt32 depth, const Arc &arc, RtFacetCurvePoint *s, RtFacetCurvePoint *e,
             RtFacetCurvePointFunc lastFn) {
    const double tol = std::sqrt(pc.K->r.surfDev);
    // The sagitta formula solved for n. With r = 1, a tolerance of 0.01 and a quarter circle:
    // 1.5708 / (2 * acos(0.99)) = 5.55, so 6 chords, where bisection would need 8. surfDev is a
    // squared distance, hence the root above.
    double n = tol < arc.r ? std::ceil(arc.angle / (2 * std::acos(1 - tol / arc.r))) : 1;
    const int levels = (int)pc.K->r.maxLevel - depth;
    // Bisection from this depth could give at most 2^levels chords: with maxLevel 5 at depth 3 the
    // arc gets no more than 4.
    if (levels < 30) n = std::min(n, std::ldexp(1.0, std::max(levels, 0)));
    const int count = (int)std::max(n, 1.0);
    RtFacetCurvePoint q;
    clearRecord(&q);
    for (int k = 1; k < count; ++k) {
        // This loop takes no records, and take is where bisection polls, so it has to poll itself.
        // On an interrupt the end point still goes out below.
        if (pollSaysStop(pc.out)) {
            if (!statusFailed(pc.out)) pc.out->status |= RI_FACET_OUT_FAILED | RI_FACET_OUT_INTERRUPTED;
            break;
        }
        // Equal parameter steps give equal chords because sameArc has checked that the halves turn
        // through half the angle.
        q.t = s->t + (e->t - s->t) * k / count;
        evaluate(pc.curve, pc.out, pc.transform, &q);
        emit(pc, pc.interior, &q);
    }
    emit(pc, lastFn, e);
}

RtStatus subdivide(Piece &pc, RtInt32 depth, RtFacetCurvePoint *s, RtFacetCurvePoint *e,
                   RtFacetCurvePointFunc lastFn, RtFacetCurvePointFunc closing, const Arc *whole) {
    // Without a middle, after a failure or interrupt, the stretch is treated as a leaf, so the
    // recursion unwinds quickly and the end point is still emitted.
    RtFacetCurvePoint *m = nullptr;
    bool split = false;
    if (!statusFailed(pc.out)) {
        m = take(pc);
        if (m) split = splitTest(pc.curve, pc.transform, pc.K, depth, s, e, pc.out, m) != 0;
    }
    if (split && pc.arcs && depth >= (RtInt32)pc.K->r.minLevel) {
        const Arc arc = arcOf(s->P, m->P, e->P);
        // The circle of the stretch one level up is compared with this one, so an arc is
        // recognised at the second level at which circles are worked out. Below minLevel no circle
        // is passed down.
        if (whole && sameArc(arc, *whole)) {
            emitArc(pc, depth, arc, s, e, lastFn);
            give(pc, m);
            return 0;
        }
        RtStatus st = subdivide(pc, depth + 1, s, m, pc.interior, closing, &arc);
        if (!(st & 0x2u)) st = subdivide(pc, depth + 1, m, e, lastFn, closing, &arc);
        give(pc, m);
        return st;
    }
    if (split) {
        // The left half goes first and sends m through interior as its end; the right half then
        // starts from m without emitting it. This keeps the points in parameter order and m out
        // once.
        RtStatus st = subdivide(pc, depth + 1, s, m, pc.interior, closing, nullptr);
        if (!(st & 0x2u)) st = subdivide(pc, depth + 1, m, e, lastFn, closing, nullptr);
        // A pending middle is kept out of the spares, or take could reuse it for another point
        // before it is emitted. It is freed with the pool.
        if (pc.pending != m) give(pc, m);
        return st;
    }
    if (pc.flags & RI_FACET_PIECE_VISIBLE) emitVisible(pc, s, m, e, lastFn, closing);
    else emit(pc, lastFn, e);
    if (m && pc.pending != m) give(pc, m);
    return 0;
}

} // namespace

extern "C" {

RtInt32 RiFacetCurveTangent(RtCurve *curve, RtDouble t, RtDouble tangent[3], RtDouble *length) {
    if (!curve || !curve->methods || !curve->methods->deriv) return 1;
    double t0 = 0, t1 = 0;
    bool ranged = curve->methods->range && curve->methods->range(curve, &t0, &t1) != 0;
    if (ranged && t0 > t1) std::swap(t0, t1);
    // The step is 1% of the range, and the attempts widen it: on a range of 0 to 1 at t = 0.5 they
    // read 0.49 and 0.51, then 0.48 and 0.52, up to 0.45 and 0.55. Near an end the outer parameter
    // is clipped to the range.
    const double h = ranged ? 0.01 * (t1 - t0) : 0.01;
    double a = t, b = t;
    for (int attempt = 0; attempt < 5; ++attempt) {
        a -= h;
        b += h;
        if (ranged) {
            a = std::max(a, t0);
            b = std::min(b, t1);
        }
        double da[3] = {0, 0, 0}, db[3] = {0, 0, 0};
        curve->methods->deriv(curve, a, da);
        curve->methods->deriv(curve, b, db);
        // The sum of both sides' derivatives, not normalised. Opposed derivatives, as at a cusp,
        // cancel, and the next wider pair is tried; after five failures the answer is 1.
        for (int i = 0; i < 3; ++i) tangent[i] = da[i] + db[i];
        double l = std::sqrt(dot3(tangent, tangent));
        if (length) *length = l;
        if (l >= EPS) return 0;
    }
    return 1;
}

RtInt32 RiFacetCurveEvaluate(RtCurve *curve, RtFacetOutput *out, RtTransform *transform, RtFacetCurvePoint *p) {
    return evaluate(curve, out, transform, p);
}

// The criteria and output options are used as they stand: the boundary values and the option bits
// that RiFacetCurvePiece sets up are the caller's business here.
RtInt32 RiFacetCurveTest(RtCurve *curve, RtTransform *transform, RtFacetCriteria *K, RtInt32 depth,
                         RtFacetCurvePoint *start, RtFacetCurvePoint *end, RtFacetOutput *out,
                         RtFacetCurvePoint *middle) {
    return splitTest(curve, transform, K, depth, start, end, out, middle);
}

RtStatus RiFacetCurvePiece(RtCurve *curve, RtTransform *transform, RtFacetCriteria *criteria, RtNat32 flags,
                           RtDouble t0, RtDouble t1, RtFacetOutput *out, RtFacetCurvePointFunc first,
                           RtFacetCurvePointFunc interior, RtFacetCurvePointFunc last) {
    if (!curve || !curve->methods || !criteria || !out) return RI_FACET_REFUSED;
    // A pool in place means a piece is already running on this output, for instance when a
    // callback starts another. The 2 returned carries the bit at which RiFacetCurve stops.
    if (out->curvePool) {
        out->status |= RI_FACET_OUT_UNFACETABLE;
        return 2;
    }
    RtFacetState *state = RiFacetState();
    static RtInt32 noState = 0;
    // The flag lives in the state rather than in this call, because a visible run can go on into
    // the next piece while the records it ended on die with this piece's pool.
    RtInt32 *pendingFlag = state ? &state->curve.pending : &noState;
    if (!first) first = ignorePoint;
    if (!last) last = ignorePoint;

    Piece pc{curve, transform, criteria, flags, out, first, interior, last, nullptr, pendingFlag, nullptr, {}, 0, false};
    out->curvePool = RiFacetFreeListCreate(RI_FACET_LIST_CURVE_POINTS, (RtNat32)sizeof(RtFacetCurvePoint));
    if (out->curvePool) RiFreeListThreadSafetySet(out->curvePool, 1);
    pc.pool = out->curvePool;
    RtFacetCurvePoint stackStart, stackEnd;
    RtFacetCurvePoint *s = take(pc), *e = s ? take(pc) : nullptr;
    if (!s || !e) {
        if (!statusFailed(out)) out->status |= RI_FACET_OUT_FAILED | RI_FACET_OUT_MEMORY;
        give(pc, s);
        // The ends fall back to the stack so that they can still be evaluated and emitted after a
        // failure. These two must not be passed to give, which would put them among the pool's
        // records.
        s = &stackStart;
        e = &stackEnd;
        std::memset(s, 0, sizeof *s);
        std::memset(e, 0, sizeof *e);
    }
    s->t = t0;
    e->t = t1;

    // Boundary criteria.
    RtFacetCriteria boundary;
    // Works on a copy so the caller's criteria stay unchanged; only the tolerances of criteria in
    // use are replaced.
    if (criteria->r.flags & RI_FACET_BDY_FACTOR) {
        boundary = *criteria;
        if (boundary.r.flags & RI_FACET_FLATNESS) boundary.r.flatness = criteria->bdyFlatness;
        if (boundary.r.flags & RI_FACET_SURF_DEV) boundary.r.surfDev = criteria->bdySurfDev;
        if (boundary.r.flags & RI_FACET_NORM_DEV) boundary.r.normDev = criteria->bdyNormal;
        boundary.r.flags |= RI_FACET_CHANGED;
        pc.K = &boundary;
    }
    const RtNat32 kf = pc.K->r.flags;
    const RtNat32 savedOptions = out->options;
    if (kf & RI_FACET_FLATNESS) out->options |= RI_FACET_OUT_SCREEN_GIVEN;
    if (kf & RI_FACET_NORM_DEV) out->options |= RI_FACET_OUT_TANGENTS;
    if ((kf & RI_FACET_UV_FLATNESS) && surfaceOf(curve)) out->options |= RI_FACET_OUT_UV;
    const bool flat = (kf & RI_FACET_FLATNESS) && out->view;
    pc.arcs = (kf & RI_FACET_SURF_DEV) && !flat &&
              !(kf & (RI_FACET_NORM_DEV | RI_FACET_UV_FLATNESS | RI_FACET_ARC_LENGTH)) &&
              !(flags & RI_FACET_PIECE_VISIBLE) && !(out->options & RI_FACET_OUT_UV) &&
              !(out->samples[2] && out->sampleTable && out->samples[3] > 0);
    const bool startsPolyline = !(flags & RI_FACET_PIECE_CONTINUES);
    const bool more = (flags & RI_FACET_PIECE_MORE) != 0;

    RtInt32 startDegenerate = evaluate(curve, out, transform, s);
    RtStatus status = 0;
    // A piece of no length is one point. Standing alone it goes to both first and last; within a
    // longer polyline the flags decide which ends it still owes, and a run left pending by the
    // piece before is closed by it.
    if (sameParam(t0, t1)) {
        if (flat) screenOf(out, s);
        if (!*pendingFlag) {
            if (startsPolyline) emit(pc, first, s);
            if (!more) emit(pc, last, s);
        } else if (startsPolyline) {
            emit(pc, last, s);
            if (more) emit(pc, first, s);
        } else if (!more) {
            emit(pc, last, s);
        }
        *pendingFlag = 0;
    } else {
        RtInt32 endDegenerate = evaluate(curve, out, transform, e);
        RtSurfaceEvaluator *surface = surfaceOf(curve);
        const bool straight =
            (startDegenerate && endDegenerate) ||
            (!(kf & RI_FACET_UV_FLATNESS) && curve->methods->linear && curve->methods->linear(curve) == 2 && surface &&
             (surface->flags & RI_SURF_U_LINEAR) && (surface->flags & RI_SURF_V_LINEAR));
        if (flat) {
            screenOf(out, s);
            screenOf(out, e);
        }
        // A hidden start is not emitted. If the piece before left a run open, s takes the place of
        // its pending point, so emitVisible can continue or close that run.
        const bool holdStart = (flags & RI_FACET_PIECE_VISIBLE) && !visible(s);
        if (!holdStart) {
            if (startsPolyline) {
                if (*pendingFlag) emit(pc, last, s);
                emit(pc, first, s);
            } else {
                // The joint with the piece before, which passed ignorePoint for its end, goes out
                // here as an interior point.
                emit(pc, interior, s);
            }
        } else if (*pendingFlag) {
            pc.pending = s;
        }
        *pendingFlag = 0;
        if (straight) {
            if (!more) emit(pc, last, e);
        } else {
            RtFacetCurvePoint *m = statusFailed(out) ? nullptr : take(pc);
            bool split = m && splitTest(curve, transform, pc.K, 0, s, e, out, m);
            if (split) {
                Arc arc;
                if (pc.arcs) arc = arcOf(s->P, m->P, e->P);
                status = subdivide(pc, 1, s, m, interior, last, pc.arcs ? &arc : nullptr);
                if (!(status & 0x2u))
                    status = subdivide(pc, 1, m, e, more ? ignorePoint : last, last, pc.arcs ? &arc : nullptr);
            } else if (flags & RI_FACET_PIECE_VISIBLE) {
                if (visible(s)) emitVisible(pc, s, m, e, more ? ignorePoint : last, last);
            } else if (!more) {
                emit(pc, last, e);
            }
            if (pc.pending) {
                // An open run that reached the end while more pieces follow is handed on through
                // the flag; otherwise it is closed now, while the record still exists.
                if (pc.pending == e && more) *pendingFlag = 1;
                else emit(pc, last, pc.pending);
            }
            if (m && pc.pending != m) give(pc, m);
        }
    }
    // Only the three bits this call may have switched on go back to their saved values; other
    // option bits keep what they hold now.
    out->options = (out->options & ~(RI_FACET_OUT_SCREEN_GIVEN | RI_FACET_OUT_TANGENTS | RI_FACET_OUT_UV)) |
                   (savedOptions & (RI_FACET_OUT_SCREEN_GIVEN | RI_FACET_OUT_TANGENTS | RI_FACET_OUT_UV));
    if (out->curvePool) RiFreeListDestroy(out->curvePool);
    // Clearing the pointer also lets the next piece run, since a set pool is refused on entry.
    out->curvePool = nullptr;
    return status;
}

RtStatus RiFacetCurve(RtCurve *curve, RtTransform *transform, RtFacetCriteria *criteria, RtNat32 flags, RtDouble t0,
                      RtDouble t1, RtNat32 discCount, const RtDouble *disc, RtFacetOutput *out,
                      RtFacetCurvePointFunc first, RtFacetCurvePointFunc interior, RtFacetCurvePointFunc last) {
    if (!discCount || !disc)
        return RiFacetCurvePiece(curve, transform, criteria, flags, t0, t1, out, first, interior, last);
    const bool ascending = t0 < t1;
    double from = t0;
    bool firstPiece = true;
    for (RtNat32 n = 0; n < discCount; ++n) {
        // The table is expected in ascending order and is read backwards for a descending curve:
        // from 3 to 0 with {1, 2} the pieces are 3 to 2, 2 to 1 and 1 to 0.
        const double d = ascending ? disc[n] : disc[discCount - 1 - n];
        const bool inside = ascending ? (d > from && d < t1) : (d < from && d > t1);
        // Values outside the stretch still to be done, repeated, or practically equal to an end
        // are passed over, so they make no empty pieces.
        if (!inside || sameParam(d, from) || sameParam(d, t1)) continue;
        RtNat32 f = flags | RI_FACET_PIECE_MORE | (firstPiece ? 0u : RI_FACET_PIECE_CONTINUES);
        RtStatus st = RiFacetCurvePiece(curve, transform, criteria, f, from, d, out, first, interior, last);
        if (st & 0x2u) return st;
        from = d;
        firstPiece = false;
    }
    RtNat32 f = flags | (firstPiece ? 0u : RI_FACET_PIECE_CONTINUES);
    return RiFacetCurvePiece(curve, transform, criteria, f, from, t1, out, first, interior, last);
}

} // extern "C"
