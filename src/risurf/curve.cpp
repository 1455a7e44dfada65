// curve.cpp - the curve protocol: completing method tables, the default
// arc-length and move-by-length methods (smooth and piecewise), surface-
// curve classes and the surface curve of a face edge.
#include "risurf/surfint.h"

namespace {

// Measures curve length by integrating speed, walks a curve by a given length, and evaluates
// curves that live in a surface's (u, v) plane. RiCurveInitialise puts the default length and move
// methods into tables that lack them, and both defaults choose the smooth or the piecewise path by
// asking the curve for its discontinuities. A surface curve runs its class's callbacks for (u, v)
// and feeds the result to its surface evaluator; speed reaches that chain through the deriv
// method. All surface curves share one method table and the free lists kept in SurfState, so
// surfCurvesStart has to succeed before classes and then curves are made.
constexpr int NEWTON_LIMIT = 100;
// The cap is tested after the count has doubled and the estimate has been renewed, so refinement
// that never settles ends with the value for 4096 intervals, accepted without an agreement test.
constexpr RtNat32 MAX_INTERVALS = 2048;

const char *undefinedName(RtCurve *) { return "undefined_curve"; }
RtNat32 undefinedType(RtCurve *) { return 0xE0001u; }

// A curve without a deriv method, or one whose evaluation fails, counts as standing still. Its
// length then comes out as 0 rather than as an error, so callers that divide by the speed must
// test for 0 first.
double speed(RtCurve *c, double t) {
    double d[3] = {0, 0, 0};
    if (!c->methods->deriv || c->methods->deriv(c, t, d) != 0) return 0.0;
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Four-point Gauss-Legendre rule on the speed over equal panels of
// [t0, t1] (signed like t1 - t0). Its nodes lie at irrational fractions of
// the panels, never in step with the halving samples of Simpson's rule.
double gaussLength(RtCurve *c, double t0, double t1, RtNat32 panels) {
    static const double X[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
    static const double W[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
    // The width is negative when t1 < t0, which gives the sum the same sign as the Simpson
    // estimate it is compared with.
    const double width = (t1 - t0) / panels;
    double sum = 0.0;
    for (RtNat32 p = 0; p < panels; ++p) {
        const double mid = t0 + (p + 0.5) * width;
        for (int k = 0; k < 4; ++k) sum += W[k] * speed(c, mid + 0.5 * width * X[k]);
    }
    // The weights belong to the interval [-1, 1] and add up to 2, so half the panel width scales
    // them. At constant speed 3 over [0, 2] with one panel this is 0.5 * 2 * 6 = 6.
    return 0.5 * width * sum;
}

// Composite Simpson's rule on the speed, refined until two successive
// values agree within tol (or the interval count passes its cap). Flags 4
// and 8 take the end speeds just inside the ends (one-sided ends at a
// discontinuity).
double smoothLength(RtCurve *c, double t0, double t1, double tol, RtNat32 flags) {
    if (surfEqual(t0, t1, tol)) return 0.0;
    double h = (t1 - t0) / 2.0;
    // With flag 4 on [0, 1] the start speed is taken at 0.01, and with flag 8 the end speed at
    // 0.99, so neither sample falls on the jump itself.
    const double s0 = speed(c, (flags & 4u) ? t0 + 0.01 * (t1 - t0) : t0);
    const double s1 = speed(c, (flags & 8u) ? t1 - 0.01 * (t1 - t0) : t1);
    // E holds the samples of weight 1 and 2, and M twice the sum of the newest samples, so 2M
    // gives them weight 4. At constant speed 3 on [0, 2], h = 1, E = 6 and M = 6, and L = (12 + 6)
    // / 3 = 6.
    double E = s0 + s1;
    double M = 2.0 * speed(c, t0 + h);
    double L = (2.0 * M + E) * h / 3.0;
    RtNat32 n = 2;
    for (;;) {
        const double previous = L;
        // The midpoints of the last round become interior points of weight 2 in the finer rule. M
        // already holds them doubled, so this must happen before M is overwritten.
        E += M;
        h /= 2.0;
        n *= 2;
        double sum = 0.0;
        // Only odd multiples of the halved step are new; the even ones were sampled in earlier
        // rounds and are already in E.
        for (RtNat32 i = 1; i < n; i += 2) sum += speed(c, t0 + i * h);
        M = 2.0 * sum;
        L = (2.0 * M + E) * h / 3.0;
        if (n > MAX_INTERVALS) break;
        // On a curve whose speed repeats with the spacing of the samples (a
        // symmetric curve, such as a circle of equal rational arcs) two
        // estimates agree by chance and fall short, at any interval count
        // that matches the symmetry: agreement only counts when a rule
        // with nodes between the samples confirms it.
        if (surfEqual(L, previous, tol) && surfEqual(L, gaussLength(c, t0, t1, n / 2), tol)) break;
    }
    return L;
}

// The pieces of [t0, t1] between the curve's discontinuities, each handed
// to fn(a, b, flags); an answer with bit 0x2 stops the walk.
template <class Fn> RtNat32 eachPiece(RtCurve *c, double t0, double t1, Fn fn) {
    const double *d = nullptr;
    RtNat32 n = c->methods->discontinuities ? c->methods->discontinuities(c, &d) : 0;
    if (!d) n = 0;
    const bool up = t0 < t1;
    RtNat32 onStart = 0, onEnd = 0;
    double cuts[64];
    RtNat32 m = 0;
    for (RtNat32 k = 0; k < n; ++k) {
        // The list is read backwards for a downward walk, so cuts come out in walking order
        // provided the curve lists its discontinuities in ascending order.
        const double x = d[up ? k : n - 1 - k];
        // A discontinuity on an end of the interval makes no cut, which would give a piece of
        // almost no length. It only sets the flag that moves the end speed inside.
        if (surfEqual(x, t0, 1e-10)) {
            onStart = 4;
            continue;
        }
        if (surfEqual(x, t1, 1e-10)) {
            onEnd = 8;
            continue;
        }
        const bool inside = up ? (x > t0 && x < t1) : (x < t0 && x > t1);
        if (inside && m < 64) cuts[m++] = x;
    }
    double a = t0;
    for (RtNat32 k = 0; k <= m; ++k) {
        const double b = k < m ? cuts[k] : t1;
        RtNat32 f = 0;
        f |= k == 0 ? (1u | onStart) : 4u;
        f |= k == m ? (2u | onEnd) : 8u;
        const RtNat32 r = fn(a, b, f);
        if (r & 2u) return r;
        a = b;
    }
    return 0;
}

double piecewiseLength(RtCurve *c, double t0, double t1, double tol) {
    double L = 0.0;
    eachPiece(c, t0, t1, [&](double a, double b, RtNat32 f) {
        L += smoothLength(c, a, b, tol, f);
        return 0u;
    });
    return L;
}

// The array pointer is needed only to make the call; only the count is used.
RtNat32 discCount(RtCurve *c) {
    const double *d = nullptr;
    return c->methods->discontinuities ? c->methods->discontinuities(c, &d) : 0;
}

// The default arc length: piecewise for a curve with discontinuities, else
// smooth; chosen per curve, since one table serves every curve of a kind.
double defaultArcLength(RtCurve *c, double t0, double t1, double tol) {
    if (discCount(c) > 0) return piecewiseLength(c, t0, t1, tol);
    // Flags 3 mean first and last piece at once, with neither end at a discontinuity, so
    // smoothLength samples both end speeds exactly at the ends.
    return smoothLength(c, t0, t1, tol, 3u);
}

// Newton's method for the parameter at arc length d from t (within a piece
// with the given flags).
double newton(RtCurve *c, double t, double end, double d, double f, double tol, RtNat32 flags) {
    // The first guess assumes constant speed. From 0 to 10 at speed 2, f = 20 and d = 5 give 2.5,
    // which is already exact.
    double estimate = t + (end - t) * d / f;
    for (int i = 0; i < NEWTON_LIMIT; ++i) {
        // The estimate normally lies inside the piece, not at its discontinuity, so bit 8 is
        // dropped and the speed is taken at the estimate itself. Bit 4 stays, because t is still
        // the piece's start.
        const double a = std::fabs(smoothLength(c, t, estimate, tol, flags & ~8u));
        if (surfEqual(a, d, tol)) break;
        const double s = speed(c, estimate);
        // A zero speed gives no slope to divide by, so the current estimate is the answer.
        if (s <= 0.0) break;
        const double toward = end >= t ? 1.0 : -1.0;
        double next = estimate - toward * (a - d) / s;
        // Stay within the piece.
        const double lo = std::min(t, end), hi = std::max(t, end);
        next = std::min(std::max(next, lo), hi);
        // No further change is possible, for example when the clamp holds the estimate at the end
        // of the piece.
        if (next == estimate) break;
        estimate = next;
    }
    return estimate;
}

// A positive d heads for the numerically larger end of the range, whichever end that is. For a
// range 0 to 5, d = 2 gives 5 with the finish flag; for a range 5 to 0 it also gives 5, but with
// the start flag.
bool endAhead(RtCurve *c, double d, double *end, RtNat32 *flag) {
    double r0, r1;
    if (!c->methods->range || !c->methods->range(c, &r0, &r1)) return false;
    if ((d > 0) == (r0 >= r1)) {
        *end = r0;
        *flag = RI_MOVE_AT_START;
    } else {
        *end = r1;
        *flag = RI_MOVE_AT_FINISH;
    }
    return true;
}

// On return *d holds the signed distance that could not be travelled. At speed 1 on [0, 5], from t
// = 3 with d = 4, the length ahead is 2, so t becomes 5, d becomes 2 and the past-end flag is set.
// A distance below tol leaves both values as they were.
RtNat32 smoothMove(RtCurve *c, double *t, double *d, double tol) {
    if (std::fabs(*d) < tol) return 0;
    double end;
    RtNat32 flag;
    if (!endAhead(c, *d, &end, &flag)) return RI_MOVE_NO_RANGE;
    const double dist = std::fabs(*d);
    const double f = std::fabs(smoothLength(c, *t, end, tol, 3u));
    // Tested before the shorter case, so that a move ending within tol of the end lands exactly on
    // it with nothing left over.
    if (surfEqual(f, dist, tol)) {
        *t = end;
        *d = 0.0;
        return flag;
    }
    if (f < dist) {
        *t = end;
        *d = (*d > 0 ? 1.0 : -1.0) * (dist - f);
        return flag | RI_MOVE_PAST_END;
    }
    *t = newton(c, *t, end, dist, f, tol, 3u);
    *d = 0.0;
    return 0;
}

RtNat32 piecewiseMove(RtCurve *c, double *t, double *d, double tol) {
    if (std::fabs(*d) < 1e-10) return 0;
    double end;
    RtNat32 flag;
    if (!endAhead(c, *d, &end, &flag)) return RI_MOVE_NO_RANGE;
    const double sign = *d > 0 ? 1.0 : -1.0;
    double left = std::fabs(*d);
    double at = *t;
    // Each piece uses up its own length from left until one holds the target; at follows the end
    // of the last piece passed. Lengths are unsigned here, and the sign is put back on the
    // remainder afterwards.
    eachPiece(c, *t, end, [&](double a, double b, RtNat32 f) {
        const double e = std::fabs(smoothLength(c, a, b, tol, f));
        if (surfEqual(e, left, tol)) {
            at = b;
            left = 0.0;
            return 2u;
        }
        if (e >= left) {
            // The piece's own start, end, length and flags go to newton, so the search never
            // integrates across a discontinuity.
            at = newton(c, a, b, left, e, tol, f);
            left = 0.0;
            return 2u;
        }
        at = b;
        left -= e;
        return 0u;
    });
    *t = at;
    *d = sign * left;
    return flag | (left > 0.0 ? RI_MOVE_PAST_END : 0u);
}

RtNat32 defaultMove(RtCurve *c, double *t, double *d, double tol) {
    if (!t || !d) return 0;
    if (discCount(c) > 0) return piecewiseMove(c, t, d, tol);
    return smoothMove(c, t, d, tol);
}

// ---- Surface curves ----
RtSurfaceCurve *sc(RtCurve *c) { return reinterpret_cast<RtSurfaceCurve *>(c); }

// Frees the copied discontinuities and hands the data to the class's destroy callback, so the
// class must still exist at this point. The surface evaluator is left alone. The curve goes back
// to its free list last and must not be used afterwards.
RtStatus scDestroy(RtCurve *c) {
    RtSurfaceCurve *s = sc(c);
    RiDeallocate(s->disc);
    s->disc = nullptr;
    if (s->curveClass && s->curveClass->callbacks[RI_CURVE_CB_DESTROY] && s->data)
        ((RtCurveDestroyFunc)s->curveClass->callbacks[RI_CURVE_CB_DESTROY])(s->data);
    surfArchiveForgetObject(s);
    SurfState *st = surfState();
    if (st) RiFreeListDeallocate(st->curveList, s);
    return 0;
}
const char *scName(RtCurve *c) {
    RtSurfaceCurve *s = sc(c);
    return s->curveClass && s->curveClass->name[0] ? s->curveClass->name : "surface-curve";
}
RtNat32 scType(RtCurve *) { return 0xE0002u; }
RtInt32 scZero(RtCurve *) { return 0; }
double scPeriod(RtCurve *) { return 0.0; }
RtInt32 scRange(RtCurve *c, double *t0, double *t1) {
    if (t0) *t0 = sc(c)->start;
    if (t1) *t1 = sc(c)->finish;
    return 1;
}
RtInt32 scClosed(RtCurve *c) { return (sc(c)->flags & RI_SURFACE_CURVE_CLOSED) ? 1 : 0; }
RtInt32 scLinear(RtCurve *c) { return (sc(c)->flags & RI_SURFACE_CURVE_LINEAR) ? 1 : 0; }
RtNat32 scDisc(RtCurve *c, const double **p) {
    if (p) *p = sc(c)->disc;
    return sc(c)->disc ? sc(c)->discCount : 0;
}
RtSurfaceEvaluator *scSurface(RtCurve *c) { return sc(c)->surface; }
RtStatus scUv(RtCurve *c, double t, double uv[2]) {
    RtSurfaceCurve *s = sc(c);
    RtFunc f = s->curveClass ? s->curveClass->callbacks[RI_CURVE_CB_UVPOINT] : nullptr;
    return f ? ((RtCurveUvPointFunc)f)(s->data, t, uv) : SURF_BAD;
}
RtStatus scUvDeriv(RtCurve *c, double t, double uv[2], double duv[2]) {
    RtSurfaceCurve *s = sc(c);
    RtFunc f = s->curveClass ? s->curveClass->callbacks[RI_CURVE_CB_UVDERIV] : nullptr;
    return f ? ((RtCurveUvDerivFunc)f)(s->data, t, uv, duv) : SURF_BAD;
}
// Goes through the parameter plane: the class callback maps t to (u, v), and the evaluator maps
// that to space. A failure in the first step is returned unchanged.
RtStatus scPoint(RtCurve *c, double t, double P[3]) {
    double uv[2];
    if (RtStatus st = scUv(c, t, uv)) return st;
    RtSurfaceEvaluator *e = sc(c)->surface;
    if (!e || !e->methods->point) return SURF_BAD;
    return e->methods->point(e, uv, P);
}
RtStatus scPointDeriv(RtCurve *c, double t, double P[3], double dP[3]) {
    double uv[2], duv[2];
    if (RtStatus st = scUvDeriv(c, t, uv, duv)) return st;
    RtSurfaceEvaluator *e = sc(c)->surface;
    if (!e || !e->methods->derivs1) return SURF_BAD;
    double Q[3], Pu[3], Pv[3];
    if (RtStatus st = e->methods->derivs1(e, uv, Q, Pu, Pv)) return st;
    // Chain rule: dP = Pu * du + Pv * dv. With Pu = (2, 0, 0), Pv = (0, 1, 0) and duv = (1, 3), dP
    // is (2, 3, 0).
    for (int i = 0; i < 3; ++i) dP[i] = Pu[i] * duv[0] + Pv[i] * duv[1];
    // P may be null, which is how scDeriv asks for the derivative alone.
    if (P) std::memcpy(P, Q, sizeof Q);
    return 0;
}
RtStatus scDeriv(RtCurve *c, double t, double dP[3]) { return scPointDeriv(c, t, nullptr, dP); }
RtStatus scProperty(RtCurve *c, double t, void *a, void *b) {
    double uv[2];
    if (RtStatus st = scUv(c, t, uv)) return st;
    RtSurfaceEvaluator *e = sc(c)->surface;
    if (!e || !(e->flags & RI_EVAL_HAS_PROP) || !e->methods->property) return 2;
    return e->methods->property(e, uv, a, b);
}
RtStatus scDebug(RtCurve *c) {
    RtSurfaceCurve *s = sc(c);
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 435, SURF_MODULE);
    RiDiagnosticGenericPtr(s);
    RiDiagnosticGenericPtr(s->surface);
    RiDiagnosticGenericPtr(s->data);
    RiDiagnosticEnd();
    static const char *const NAMES[7] = {"destroy", "uvpoint", "uvderiv", "copy", "write", "read", "debug"};
    // NAMES follows the index order of the callbacks array, so the two must stay in step; entries
    // 4 and 5, write and read, are not reported.
    for (int i : {0, 1, 2, 3, 6}) {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, 403, SURF_MODULE);
        RiDiagnosticString(NAMES[i]);
        RiDiagnosticInt32(s->curveClass && s->curveClass->callbacks[i] ? 3567 : 0);
        RiDiagnosticEnd();
    }
    for (RtNat16 bit : {RI_SURFACE_CURVE_CLOSED, RI_SURFACE_CURVE_LINEAR}) {
        if (!(s->flags & bit)) continue;
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, 409, SURF_MODULE);
        RiDiagnosticString(bit == RI_SURFACE_CURVE_CLOSED ? "Closed" : "Linear");
        RiDiagnosticInt32(1);
        RiDiagnosticEnd();
    }
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 436, SURF_MODULE);
    RiDiagnosticDouble(s->start);
    RiDiagnosticDouble(s->finish);
    RiDiagnosticEnd();
    if (s->disc) surfDumpReals("Disc", s->discCount, s->disc);
    if (s->curveClass && s->curveClass->callbacks[RI_CURVE_CB_DEBUG])
        ((RtCurveDebugFunc)s->curveClass->callbacks[RI_CURVE_CB_DEBUG])(s->data);
    return 0;
}

} // namespace

// Prints rows of up to three values, each with its first and last index, and picks the message by
// row length. Seven values give rows 0 to 2, 3 to 5 and 6 to 6, using messages 408, 408 and 406.
void surfDumpReals(const char *label, RtNat32 count, const double *values) {
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, 405, SURF_MODULE);
    RiDiagnosticString(label);
    RiDiagnosticNat32(count);
    RiDiagnosticEnd();
    for (RtNat32 i = 0; i < count; i += 3) {
        const RtNat32 k = std::min<RtNat32>(3, count - i);
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, k == 3 ? 408 : k == 2 ? 407 : 406, SURF_MODULE);
        RiDiagnosticNat32(i);
        RiDiagnosticNat32(i + k - 1);
        for (RtNat32 j = 0; j < k; ++j) RiDiagnosticDouble(values[i + j]);
        RiDiagnosticEnd();
    }
}

RtStatus surfCurvesStart(SurfState *s) {
    if (s->curveClassList || s->surfaceCurveMethods) return SURF_BAD;
    s->curveClassList = RiFreeListCreate(FL_CURVE_CLASSES, sizeof(RtSurfaceCurveClass));
    s->curveList = RiFreeListCreate(FL_CURVES, sizeof(RtSurfaceCurve));
    s->surfaceCurveMethods = (RtCurveMethods *)RiAllocate(sizeof(RtCurveMethods));
    if (!s->curveClassList || !s->curveList || !s->surfaceCurveMethods) return RI_ERR_NO_MEMORY;
    // The braces zero the table, so arcLength and move stay null here. The first RiCurveInitialise
    // on a surface curve fills them in for every curve that shares the table.
    RtCurveMethods m{};
    m.destroy = scDestroy;
    m.name = scName;
    m.typeId = scType;
    m.slot3 = scZero;
    m.period = scPeriod;
    m.range = scRange;
    m.closed = scClosed;
    m.linear = scLinear;
    m.discontinuities = scDisc;
    m.surface = scSurface;
    m.uvPoint = scUv;
    m.uvDeriv = scUvDeriv;
    m.point = scPoint;
    m.deriv = scDeriv;
    m.surfaceProperty = scProperty;
    m.pointDeriv = scPointDeriv;
    m.debug = scDebug;
    *s->surfaceCurveMethods = m;
    s->curveClasses = nullptr;
    return 0;
}

RtStatus surfCurvesPurge(SurfState *s) {
    if (!s->curveList) return SURF_BAD;
    RiFreeListPurge(s->curveClassList);
    RiFreeListPurge(s->curveList);
    return 0;
}

RtStatus surfCurvesTerminate(SurfState *s) {
    if (!s->curveList && !s->surfaceCurveMethods) return SURF_BAD;
    // Each list is tested separately, because a start that ran out of memory may have made only
    // one of them.
    if (s->curveClassList) RiFreeListDestroy(s->curveClassList);
    if (s->curveList) RiFreeListDestroy(s->curveList);
    RiDeallocate(s->surfaceCurveMethods);
    s->curveClassList = s->curveList = nullptr;
    s->surfaceCurveMethods = nullptr;
    s->curveClasses = nullptr;
    return 0;
}

extern "C" {

// Writes into the caller's table, so the table must be writable and must live as long as its
// curves. Methods already present are kept.
RtInt32 RiCurveInitialise(RtCurve *curve, RtCurveMethods *methods) {
    if (!curve || !methods) return 0;
    curve->methods = methods;
    if (!methods->name) methods->name = undefinedName;
    if (!methods->typeId) methods->typeId = undefinedType;
    if (methods->arcLength && methods->move) return 1;
    // This calls the curve's own discontinuities method, so the fields that method reads must be
    // valid by now.
    const RtInt32 count = (RtInt32)discCount(curve);
    if (!methods->arcLength) methods->arcLength = defaultArcLength;
    if (!methods->move) methods->move = defaultMove;
    return count;
}

RtSurfaceCurveClass *RiSurfaceCurveClassCreate(void) {
    SurfState *s = surfState();
    RtSurfaceCurveClass *c = s ? surfNew<RtSurfaceCurveClass>(s->curveClassList) : nullptr;
    if (!c) {
        surfRunState(SURF_NOMEM);
        return nullptr;
    }
    c->dataObjectType = -1;
    c->next = s->curveClasses;
    s->curveClasses = c;
    surfRunState(0);
    return c;
}

// Curves hold a plain pointer to their class and read it for names, evaluation and destruction, so
// those still in use must be destroyed first. A null or unknown class is ignored, and the status
// is still 0.
RtStatus RiSurfaceCurveClassDestroy(RtSurfaceCurveClass *cls) {
    SurfState *s = surfState();
    if (s && cls) {
        // Read curves still there whose data only the class can free.
        surfReadCurvesRelease(cls);
        // Walking the address of each link lets the head and later entries be unlinked in the same
        // way.
        for (RtSurfaceCurveClass **p = &s->curveClasses; *p; p = &(*p)->next)
            if (*p == cls) {
                *p = cls->next;
                RiFreeListDeallocate(s->curveClassList, cls);
                break;
            }
    }
    return surfRunState(0);
}

RtStatus RiSurfaceCurveClassSetCallBack(RtSurfaceCurveClass *cls, RtNat32 index, RtFunc f) {
    // A null function is refused, so a callback can be replaced but not cleared. Indices 0 to 6
    // match the seven names printed by scDebug.
    if (!cls || !f || index > 6) return surfRunState(SURF_BAD);
    cls->callbacks[index] = f;
    return surfRunState(0);
}

RtStatus RiSurfaceCurveClassSetName(void *cls, const char *name) { return RiSurfaceClassSetName(cls, name); }

RtStatus RiSurfaceCurveClassSetObjectType(RtSurfaceCurveClass *cls, RtInt32 type) {
    if (!cls) return SURF_BAD;
    cls->dataObjectType = type;
    return 0;
}

// The curve takes over data, which its class's destroy callback frees later, but it copies disc,
// so the caller keeps that array. The surface is stored as a plain pointer and must outlive the
// curve's evaluations.
RtSurfaceCurve *RiSurfaceCurveCreate(RtSurfaceCurveClass *cls, void *data, RtSurfaceEvaluator *surface, double start,
                                     double finish, RtInt32 closed, RtInt32 linear, RtNat32 count, const double *disc) {
    SurfState *s = surfState();
    RtSurfaceCurve *c = s ? surfNew<RtSurfaceCurve>(s->curveList) : nullptr;
    if (!c) {
        // As when the discontinuities cannot be copied: a curve that cannot
        // be made does not keep its data, so the caller's failure path is
        // one whatever failed.
        if (s && cls && cls->callbacks[RI_CURVE_CB_DESTROY] && data)
            ((RtCurveDestroyFunc)cls->callbacks[RI_CURVE_CB_DESTROY])(data);
        return nullptr;
    }
    RiCurveInitialise((RtCurve *)c, s->surfaceCurveMethods);
    c->curveClass = cls;
    c->data = data;
    c->surface = surface;
    c->start = start;
    c->finish = finish;
    c->flags = (RtNat16)((closed ? RI_SURFACE_CURVE_CLOSED : 0u) | (linear ? RI_SURFACE_CURVE_LINEAR : 0u));
    if (count && disc) {
        c->disc = (double *)RiAllocate(count * sizeof(double));
        if (!c->disc) {
            if (cls && cls->callbacks[RI_CURVE_CB_DESTROY] && data)
                ((RtCurveDestroyFunc)cls->callbacks[RI_CURVE_CB_DESTROY])(data);
            // The curve was never handed out and has no discontinuity array, so its storage goes
            // straight back to the list once the data is released.
            RiFreeListDeallocate(s->curveList, c);
            return nullptr;
        }
        std::memcpy(c->disc, disc, count * sizeof(double));
        c->discCount = (RtNat16)count;
    }
    return c;
}

} // extern "C"
