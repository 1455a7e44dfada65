// curves.cpp - the two 2-D curve classes of trimming face edges (a polyline
// through parameter points and a 2-D B-spline, rational or not), the face
// edges made from them with their discontinuity filter, and the trimming of
// a surface primitive by whole loops of such edges.
#include <new>
#include <vector>

#include "quarn/riobject.h"
#include "ripatch/patchint.h"

namespace {

PatchState *S() { return patchState(); }

// The polyline locate cache. It holds no memory and belongs to the calling
// thread, so evaluations on different threads never disturb each other.
struct LineCache {
    // Compared by address and not dereferenced through the cache. Null means that no lookup has
    // been remembered.
    const RtPieceWiseLine2D *curve;
    // The walk in lineSegment goes forward only, so the remembered index is a usable start just
    // when the new parameter is not below this one.
    double last;
    RtNat32 index;
    RtNat32 slopeIndex;
    // Kept apart from index, because the slope is recomputed only when the segment changes or when
    // the curve or search was restarted.
    bool slopeValid;
    double slope[2];
};
thread_local LineCache t_line{};

// The result must be released with RiDeallocate. The extra byte keeps the requested size above
// zero when n is 0. Null means that the allocation failed.
double *copyOf(const double *src, size_t n) {
    auto *d = (double *)RiAllocate(n * sizeof(double) + 1);
    if (d && n) std::memcpy(d, src, n * sizeof(double));
    return d;
}

// ---- Piecewise line ----

RtNat32 lineSegment(const RtPieceWiseLine2D *c, double t) {
    // Walks forward from the remembered segment, so rising parameters cost few steps. With params
    // 0, 1, 2, 3 and a last lookup at 1.5 (segment 1), t = 2.5 passes params[2] and stops at
    // segment 2. The curve needs at least two points, or npoints - 2 below would wrap around.
    LineCache &lc = t_line;
    RtNat32 i = 0;
    // A different curve or a parameter that moved backwards restarts at segment 0 and drops the
    // slope. Without the drop, two curves that both land on segment 0 would share one slope.
    if (lc.curve == c && !(t < lc.last)) i = lc.index;
    else lc.slopeValid = false;
    lc.curve = c;
    const RtNat32 lastSeg = c->npoints - 2;
    // The remembered index is used to read params, so it has to lie within this curve's segments
    // first.
    if (i > lastSeg) i = 0;
    // An inner node reached going forward stays with the segment that ends there, because the walk
    // stops when t matches params[i + 1]. A parameter before params[0] takes no step and is
    // extrapolated from segment 0.
    if (!patchSame(t, c->params[i])) {
        // A parameter beyond the last point stays on the last segment.
        while (i < lastSeg && !patchSame(t, c->params[i + 1]) && t > c->params[i + 1]) ++i;
    }
    lc.last = t;
    lc.index = i;
    if (!lc.slopeValid || lc.slopeIndex != i) {
        const double dt = c->params[i + 1] - c->params[i];
        const double *a = c->uv_points + 2 * (size_t)i;
        // Two nodes with the same parameter give a zero slope in place of a division by zero, so
        // such a segment evaluates to its first point.
        lc.slope[0] = dt != 0.0 ? (a[2] - a[0]) / dt : 0.0;
        lc.slope[1] = dt != 0.0 ? (a[3] - a[1]) / dt : 0.0;
        lc.slopeIndex = i;
        lc.slopeValid = true;
    }
    return i;
}

// Takes the segment's first point plus the parameter distance times the slope. For points (0,0)
// and (2,4) at parameters 0 and 2 the slope is (1,2), so t = 0.5 gives (0.5, 1).
RtStatus lineUv(void *data, double t, double uv[2]) {
    auto *c = (RtPieceWiseLine2D *)data;
    if (!c || !uv || c->npoints < 2) return PATCH_REFUSED;
    // This call has to come before t_line.slope is read: besides returning the segment, it leaves
    // that segment's slope in the thread's cache.
    const RtNat32 i = lineSegment(c, t);
    const double *a = c->uv_points + 2 * (size_t)i, d = t - c->params[i];
    uv[0] = a[0] + d * t_line.slope[0];
    uv[1] = a[1] + d * t_line.slope[1];
    return 0;
}

// Fills the copy slot of both curve classes and answers null whatever it is given.
void *noCopy(void *) { return nullptr; }

// A zeroed record from one of the module's free lists, or null when the
// module is not running.
template <class T> T *zeroedFromList(RtFreeList *PatchState::*list) {
    PatchState *s = S();
    if (!s || !(s->*list)) return nullptr;
    auto *c = (T *)RiFreeListAllocate(s->*list);
    // Clearing the record means that one destroyed half filled, as the readers and creators do on
    // failure, holds no stray array pointers.
    if (c) std::memset((void *)c, 0, sizeof *c);
    return c;
}

// The order is count, parameters, points, and lineRead depends on it. A failed write does not stop
// the later ones; the statuses are combined with OR.
RtStatus lineWrite(void *data, void *stream) {
    auto *c = (RtPieceWiseLine2D *)data;
    if (!c) return PATCH_REFUSED;
    RtStatus st = patchPutNat(stream, c->npoints);
    st |= patchPutDoubles(stream, c->params, c->npoints);
    st |= patchPutDoubles(stream, c->uv_points, 2 * c->npoints);
    return st;
}

RtPieceWiseLine2D *lineNew() { return zeroedFromList<RtPieceWiseLine2D>(&PatchState::lineList); }

void *lineRead(void *stream) {
    RtPieceWiseLine2D *c = lineNew();
    if (!c) return nullptr;
    RtNat32 n = 0;
    RtStatus st = patchGetNat(stream, &n);
    // Two points are the least that form a segment. The upper limit keeps 2 * n, and even its size
    // in bytes, within 32 bits: 2 * 0x0FFFFFFF * 8 = 0xFFFFFFF0.
    if (!RI_STATUS_FAILED(st) && (n < 2 || n > 0x0FFFFFFFu)) st = PATCH_REFUSED;
    c->npoints = n;
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, n, &c->params);
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, 2 * n, &c->uv_points);
    // The record already holds whatever arrays were read, so the ordinary destroy function
    // releases them together with the record.
    if (RI_STATUS_FAILED(st)) {
        RiPieceWiseLine2DDestroy(c);
        return nullptr;
    }
    return c;
}

// Emits one record with the address and point count, then one per point with its parameter, u and
// v.
RtStatus lineDebug(void *data) {
    auto *c = (RtPieceWiseLine2D *)data;
    if (!c) return PATCH_REFUSED;
    RiDiagnosticBegin(PATCH_DEBUG, 439, PATCH_MODULE);
    RiDiagnosticGenericPtr(c);
    RiDiagnosticNat32(c->npoints);
    RiDiagnosticEnd();
    for (RtNat32 i = 0; i < c->npoints; ++i) {
        RiDiagnosticBegin(PATCH_DEBUG, 440, PATCH_MODULE);
        RiDiagnosticDouble(c->params[i]);
        RiDiagnosticDouble(c->uv_points[2 * i]);
        RiDiagnosticDouble(c->uv_points[2 * i + 1]);
        RiDiagnosticEnd();
    }
    return 0;
}

// ---- 2-D B-spline ----

bool curveScratch(RtNat32 order) {
    // Grows each work array to 3 * (order + 1) doubles, 15 for order 4. The capacity is raised
    // only after the whole loop succeeds. If one reallocation fails, its old pointer stays in the
    // state and the old capacity still holds for the arrays grown before it.
    PatchState *s = S();
    if (!s) return false;
    if (order <= s->curveScratchCap && s->curveScratch[0]) return true;
    for (double *&a : s->curveScratch) {
        auto *p = (double *)RiReallocate(a, 3 * ((size_t)order + 1) * sizeof(double));
        if (!p) return false;
        a = p;
    }
    s->curveScratchCap = order;
    return true;
}

// Point sums (U, V, W) at t; false when the scratch cannot grow.
bool splineSums(const RtBSplineCurve2D *c, double t, RtNat32 &span, double sum[3]) {
    PatchState *s = S();
    const RtNat32 k = c->order;
    if (!curveScratch(k)) return false;
    // Buffer 1 is shared: L takes the first k + 1 entries and R starts right behind them. Buffer 2
    // is left free for the lower-order basis of the derivative.
    double *N = s->curveScratch[0], *L = s->curveScratch[1], *R = L + k + 1;
    span = bsplineSpan(c->knots, c->n, k, t, false);
    bsplineBasis(c->knots, span, k, t, N, L, R);
    sum[0] = sum[1] = sum[2] = 0;
    for (RtNat32 r = 0; r < k; ++r) {
        // Only k control points act on a span, numbers span + 1 - k to span. For order 4 and span
        // 5 these are points 2 to 5.
        const double *q = c->uv_control_points + 3 * (size_t)(span + 1 - k + r);
        for (int x = 0; x < 3; ++x) sum[x] += N[r] * q[x];
    }
    return true;
}

// Rational control points are stored already multiplied by their weight, so the sums are divided
// by the summed weight. A point (1,2) of weight 2 is held as (2,4,2). For a non-rational curve the
// third sum is ignored.
RtStatus splineUv(void *data, double t, double uv[2]) {
    auto *c = (RtBSplineCurve2D *)data;
    if (!c || !uv) return PATCH_REFUSED;
    RtNat32 span;
    double sm[3];
    if (!splineSums(c, t, span, sm)) return PATCH_NOMEM;
    const double W = c->rational ? sm[2] : 1.0;
    uv[0] = sm[0] / W;
    uv[1] = sm[1] / W;
    return 0;
}

RtStatus splineDestroy(void *data) { return RiBSplineCurve2DDestroy((RtBSplineCurve2D *)data); }

RtStatus splineWrite(void *data, void *stream) {
    auto *c = (RtBSplineCurve2D *)data;
    if (!c) return PATCH_REFUSED;
    // Order and count share one word, order in the upper 16 bits. Order 4 with 7 points gives 4 *
    // 65536 + 7 = 262151. Both fields are 16 bits wide, so neither can spill into the other.
    RtStatus st = patchPutNat(stream, (RtNat32)c->order * 65536u + c->n);
    st |= patchPutNat(stream, c->rational ? 1u : 0u);
    st |= patchPutDoubles(stream, c->knots, (RtNat32)c->n + c->order);
    st |= patchPutDoubles(stream, c->uv_control_points, 3u * c->n);
    return st;
}

RtBSplineCurve2D *splineNew() { return zeroedFromList<RtBSplineCurve2D>(&PatchState::splineList); }

void *splineRead(void *stream) {
    RtBSplineCurve2D *c = splineNew();
    if (!c) return nullptr;
    RtNat32 w = 0, r = 0;
    RtStatus st = patchGetNat(stream, &w);
    if (!RI_STATUS_FAILED(st)) st = patchGetNat(stream, &r);
    // Undoes the packing of splineWrite. The fields are filled before the status is looked at,
    // which is harmless because a failed read ends in the destroy below.
    c->n = (RtNat16)(w & 0xFFFFu);
    c->order = (RtNat16)(w >> 16);
    c->rational = r ? 1 : 0;
    // A curve needs at least as many points as its order; otherwise the point index span + 1 - k +
    // r used in evaluation could fall outside the array.
    if (!RI_STATUS_FAILED(st) && (c->order < 1 || c->n < c->order)) st = PATCH_REFUSED;
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, (RtNat32)c->n + c->order, &c->knots);
    if (!RI_STATUS_FAILED(st)) st = patchGetDoubles(stream, 3u * c->n, &c->uv_control_points);
    if (RI_STATUS_FAILED(st)) {
        RiBSplineCurve2DDestroy(c);
        return nullptr;
    }
    return c;
}

RtStatus splineDebug(void *data) {
    auto *c = (RtBSplineCurve2D *)data;
    if (!c) return PATCH_REFUSED;
    RiDiagnosticBegin(PATCH_DEBUG, 437, PATCH_MODULE);
    RiDiagnosticGenericPtr(c);
    RiDiagnosticNat32(c->rational);
    RiDiagnosticNat32(c->n);
    RiDiagnosticNat32(c->order);
    RiDiagnosticNat32((RtNat32)c->n + c->order);
    RiDiagnosticEnd();
    patchDebugKnots(c->knots, (RtNat32)c->n + c->order);
    RiDiagnosticBegin(PATCH_DEBUG, 421, PATCH_MODULE);
    RiDiagnosticEnd();
    for (RtNat32 i = 0; i < c->n; ++i) {
        RiDiagnosticBegin(PATCH_DEBUG, 438, PATCH_MODULE);
        RiDiagnosticNat32(i);
        // These are the stored triples, so for a rational curve u and v appear still multiplied by
        // the weight.
        for (int x = 0; x < 3; ++x) RiDiagnosticDouble(c->uv_control_points[3 * i + x]);
        RiDiagnosticEnd();
    }
    return 0;
}

RtStatus lineDestroyCb(void *data) { return RiPieceWiseLine2DDestroy((RtPieceWiseLine2D *)data); }

// The position in `methods` is the callback slot number, so the tables in curvesStart must keep
// their order. On failure the half-made class is destroyed and *out stays untouched.
RtStatus makeCurveClass(const char *name, const RtFunc *methods, RtInt32 type, RtSurfaceCurveClass **out) {
    RtSurfaceCurveClass *c = RiSurfaceCurveClassCreate();
    if (!c) return PATCH_NOMEM;
    RtStatus st = RiSurfaceCurveClassSetName(c, name);
    for (RtNat32 i = 0; i < 7 && !RI_STATUS_FAILED(st); ++i) st = RiSurfaceCurveClassSetCallBack(c, i, methods[i]);
    if (!RI_STATUS_FAILED(st)) st = RiSurfaceCurveClassSetObjectType(c, type);
    if (RI_STATUS_FAILED(st)) {
        RiSurfaceCurveClassDestroy(c);
        return st;
    }
    *out = c;
    return 0;
}

// ---- Face edges ----

typedef RtStatus (*DerivFunc)(void *, double, double[2], double[2]);

// Keeps the candidates where the curve's direction turns (or vanishes).
std::vector<double> tangentTest(void *data, DerivFunc deriv, const std::vector<double> &c, double a, double b) {
    // Compares the tangent just before and just after each candidate. The candidates are expected
    // in ascending order, so a and b are put in that order too; a reversed edge passes them the
    // other way round.
    std::vector<double> kept;
    if (a > b) std::swap(a, b);
    for (size_t k = 0; k < c.size(); ++k) {
        // The samples sit 1% of the way to the neighbouring candidate, or to the end of the edge.
        // With a single candidate at 1 between 0 and 2 they are 0.99 and 1.01, so no other
        // candidate lies between them.
        const double t = c[k], p = k ? c[k - 1] : a, q = k + 1 < c.size() ? c[k + 1] : b;
        double uv[2], d1[2], d2[2];
        deriv(data, t - (t - p) * 0.01, uv, d1);
        deriv(data, t + (q - t) * 0.01, uv, d2);
        const double l1 = std::hypot(d1[0], d1[1]), l2 = std::hypot(d2[0], d2[1]);
        // Short tangents are caught first, which also avoids dividing by zero. Otherwise the
        // cosine of the turn is compared with 1: going from (1,0) to (0,1) gives a difference of 1
        // and is kept, while turns below about 2.6 degrees are dropped.
        if (l1 < PATCH_EPS || l2 < PATCH_EPS || std::fabs((d1[0] * d2[0] + d1[1] * d2[1]) / (l1 * l2) - 1.0) >= 0.001)
            kept.push_back(t);
    }
    return kept;
}

} // namespace

// The derivative is constant along a segment, so after a successful lineUv the slope it left in
// the cache is the answer. At an inner node reached going forward, this is the slope of the
// segment that ends there.
RtStatus lineUvDeriv(void *data, double t, double uv[2], double duv[2]) {
    auto *c = (RtPieceWiseLine2D *)data;
    if (!c || !uv || !duv) return PATCH_REFUSED;
    const RtStatus st = lineUv(data, t, uv);
    duv[0] = t_line.slope[0];
    duv[1] = t_line.slope[1];
    return st;
}

// Finds the point first, because the rational derivative needs both the point and W, then builds
// the derivative from differences of neighbouring control points weighted by the basis of one
// order less.
RtStatus bsplineCurveUvDeriv(void *data, double t, double uv[2], double duv[2]) {
    auto *c = (RtBSplineCurve2D *)data;
    if (!c || !uv || !duv) return PATCH_REFUSED;
    RtNat32 span;
    double sm[3];
    if (!splineSums(c, t, span, sm)) return PATCH_NOMEM;
    const double W = c->rational ? sm[2] : 1.0;
    uv[0] = sm[0] / W;
    uv[1] = sm[1] / W;
    const RtNat32 k = c->order;
    // Order 1 means piecewise constant, and the basis of order k - 1 would not exist.
    if (k < 2) {
        duv[0] = duv[1] = 0;
        return 0;
    }
    PatchState *s = S();
    // splineSums has already grown the scratch for order k, so the smaller basis fits. L and R can
    // be overwritten here because the sums are finished.
    double *M = s->curveScratch[2], *L = s->curveScratch[1], *R = L + k + 1;
    bsplineBasis(c->knots, span, k - 1, t, M, L, R);
    double D[3] = {0, 0, 0};
    for (RtNat32 r = 0; r + 1 < k; ++r) {
        // Each of the k - 1 terms pairs point i with point i - 1. For order 4 and span 5, i runs
        // over 3, 4, 5, giving the differences P3-P2, P4-P3 and P5-P4.
        const RtNat32 i = span + 2 - k + r;
        const double den = c->knots[i + k - 1] - c->knots[i];
        // A zero-length knot interval contributes nothing, the usual 0/0 = 0 convention for
        // B-splines.
        if (std::fabs(den) < PATCH_EPS) continue;
        const double ci = M[r] / den;
        const double *P1 = c->uv_control_points + 3 * (size_t)i, *P0 = P1 - 3;
        for (int x = 0; x < 3; ++x) D[x] += ci * (P1[x] - P0[x]);
    }
    if (!c->rational) {
        duv[0] = (k - 1) * D[0];
        duv[1] = (k - 1) * D[1];
    } else {
        // Quotient rule: (U' - W' * u) / W, with the degree k - 1 taken out as a factor. With U' =
        // 3, W' = 2, u = 0.5 and W = 2 the result is (3 - 1) / 2 = 1.
        duv[0] = (k - 1) / W * (D[0] - D[2] * uv[0]);
        duv[1] = (k - 1) / W * (D[1] - D[2] * uv[1]);
    }
    return 0;
}

// An early return leaves what was made so far in the state; curvesStop releases each piece that is
// there. A second start is refused while either free list exists.
RtStatus curvesStart(PatchState *s) {
    // Slot order for both tables: destroy, point, point with derivative, copy, write, read, debug.
    const RtFunc line[7] = {(RtFunc)lineDestroyCb, (RtFunc)lineUv,  (RtFunc)lineUvDeriv, (RtFunc)noCopy,
                            (RtFunc)lineWrite,     (RtFunc)lineRead, (RtFunc)lineDebug};
    const RtFunc spline[7] = {(RtFunc)splineDestroy, (RtFunc)splineUv,   (RtFunc)bsplineCurveUvDeriv, (RtFunc)noCopy,
                              (RtFunc)splineWrite,   (RtFunc)splineRead, (RtFunc)splineDebug};
    std::memcpy(s->lineMethods, line, sizeof line);
    std::memcpy(s->splineMethods, spline, sizeof spline);
    if (s->lineList || s->splineList) return PATCH_REFUSED;
    s->lineList = RiFreeListCreate(0x180001u, sizeof(RtPieceWiseLine2D));
    if (!s->lineList) return PATCH_NOMEM;
    RtStatus st = makeCurveClass("sm:piecewise-line2d", line, 0x180008, &s->lineClass);
    if (st) return st;
    s->splineList = RiFreeListCreate(0x180002u, sizeof(RtBSplineCurve2D));
    if (!s->splineList) return PATCH_NOMEM;
    st = makeCurveClass("sm:bspline2d", spline, 0x180005, &s->splineClass);
    if (st) return st;
    // Sizing the scratch for order 50 up front means that curves up to that order evaluate without
    // a reallocation.
    return curveScratch(50) ? 0 : PATCH_NOMEM;
}

RtStatus curvesStop(PatchState *s) {
    RtStatus st = 0;
    // A missing list changes only the returned status. The release goes on, so this also clears up
    // after a start that got only part of the way.
    if (!s->lineList || !s->splineList) st = PATCH_REFUSED;
    if (s->lineClass) RiSurfaceCurveClassDestroy(s->lineClass);
    if (s->splineClass) RiSurfaceCurveClassDestroy(s->splineClass);
    if (s->lineList) RiFreeListDestroy(s->lineList);
    if (s->splineList) RiFreeListDestroy(s->splineList);
    s->lineClass = nullptr;
    s->splineClass = nullptr;
    // curvesStart tests these pointers, so they must be null before the module can start again.
    s->lineList = s->splineList = nullptr;
    for (double *&a : s->curveScratch) {
        RiDeallocate(a);
        a = nullptr;
    }
    s->curveScratchCap = 0;
    t_line = LineCache{};
    return st;
}

RtStatus curvesPurge(PatchState *s) {
    if (!s->lineList || !s->splineList) return PATCH_REFUSED;
    RtStatus st = RiFreeListPurge(s->lineList);
    if (!RI_STATUS_FAILED(st)) st = RiFreeListPurge(s->splineList);
    return st;
}

extern "C" {

// Both arrays are copied, so the caller keeps its own. `uv` holds u, v pairs, two doubles for each
// point.
RtPieceWiseLine2D *RiPieceWiseLine2DCreate(RtNat32 npoints, const RtDouble *params, const RtDouble *uv) {
    if (npoints < 2 || npoints > 0x0FFFFFFFu || !params || !uv) return nullptr;
    RtPieceWiseLine2D *c = lineNew();
    if (!c) return nullptr;
    c->npoints = npoints;
    c->params = copyOf(params, npoints);
    c->uv_points = copyOf(uv, 2 * (size_t)npoints);
    if (!c->params || !c->uv_points) {
        RiPieceWiseLine2DDestroy(c);
        return nullptr;
    }
    return c;
}

RtBSplineCurve2D *RiBSplineCurve2DCreate(RtInt32 rational, RtNat32 n, RtNat32 order, const RtDouble *knots,
                                         const RtDouble *points) {
    // The curve stores both numbers in 16 bits. The limit on n also bounds order, which may not
    // exceed n.
    if (n < 1 || n > 65535 || order < 1 || order > n || !knots || !points) return nullptr;
    RtBSplineCurve2D *c = splineNew();
    if (!c) return nullptr;
    c->rational = rational ? 1 : 0;
    c->n = (RtNat16)n;
    c->order = (RtNat16)order;
    c->knots = copyOf(knots, n + order);
    c->uv_control_points = (double *)RiAllocate(3 * (size_t)n * sizeof(double));
    if (!c->knots || !c->uv_control_points) {
        RiBSplineCurve2DDestroy(c);
        return nullptr;
    }
    for (RtNat32 i = 0; i < n; ++i) {
        double *q = c->uv_control_points + 3 * (size_t)i;
        // Rational input has three doubles per point and is copied as it is. Other input has two
        // and gets weight 1, so evaluation can step by three in both cases. Point 2 starts at
        // points[6] or points[4].
        if (rational) std::memcpy(q, points + 3 * (size_t)i, 3 * sizeof(double));
        else q[0] = points[2 * i], q[1] = points[2 * i + 1], q[2] = 1.0;
    }
    return c;
}

RtStatus RiPieceWiseLine2DDestroy(RtPieceWiseLine2D *c) {
    if (!c) return 0;
    // The record goes back to a free list, so a later curve may get the same address. A cache
    // entry left behind would then match that curve with an old index and slope.
    if (t_line.curve == c) t_line = LineCache{};
    RiDeallocate(c->params);
    RiDeallocate(c->uv_points);
    c->params = c->uv_points = nullptr;
    PatchState *s = S();
    // The arrays are released in either case, but the record goes back only while the module and
    // its list exist.
    if (s && s->lineList) RiFreeListDeallocate(s->lineList, c);
    return 0;
}

RtStatus RiBSplineCurve2DDestroy(RtBSplineCurve2D *c) {
    if (!c) return 0;
    RiDeallocate(c->knots);
    RiDeallocate(c->uv_control_points);
    c->knots = c->uv_control_points = nullptr;
    PatchState *s = S();
    if (s && s->splineList) RiFreeListDeallocate(s->splineList, c);
    return 0;
}

// These four accessors return null while the module has no state. The classes are also null before
// curvesStart has made them.
RtSurfaceCurveClass *RiPieceWiseLine2DClass(void) { return S() ? S()->lineClass : nullptr; }
RtSurfaceCurveClass *RiBSplineCurve2DClass(void) { return S() ? S()->splineClass : nullptr; }
const RtFunc *RiPieceWiseLine2DMethods(void) { return S() ? S()->lineMethods : nullptr; }
const RtFunc *RiBSplineCurve2DMethods(void) { return S() ? S()->splineMethods : nullptr; }

RtFaceEdge *RiFaceEdgeCreateLinear(RtNat32 n, const RtDouble *parameters, const RtDouble *uv) {
    PatchState *s = S();
    if (!s || n < 2 || !uv || n > 0x0FFFFFFFu) return nullptr;
    std::vector<double> made;
    // Without parameters the points are spread evenly over 0 to 1: five points get 0, 0.25, 0.5,
    // 0.75 and 1. `made` may go out of scope at the end because the curve copies its values.
    if (!parameters) {
        made.resize(n);
        for (RtNat32 k = 0; k < n; ++k) made[k] = (double)k / (n - 1);
        parameters = made.data();
    }
    RtPieceWiseLine2D *c = RiPieceWiseLine2DCreate(n, parameters, uv);
    if (!c) return nullptr;
    // A single segment has no inner node, so there is nothing to filter, and the edge is passed on
    // as not closed.
    if (n == 2) return RiFaceEdgeCreate(s->lineClass, c, parameters[0], parameters[1], 0, 1, 0, nullptr);
    const double *last = uv + 2 * (size_t)(n - 1);
    const RtInt32 closed = patchSame(uv[0], last[0]) && patchSame(uv[1], last[1]);
    std::vector<double> cands(parameters + 1, parameters + n - 1);
    // Only inner nodes are candidates. For points (0,0), (1,0), (2,0), (2,1) at parameters 0 to 3,
    // the node at 1 is dropped as straight and the one at 2 is kept as a corner.
    std::vector<double> kept = tangentTest(c, lineUvDeriv, cands, parameters[0], parameters[n - 1]);
    // A face edge keeps at most 65535 discontinuities.
    if (kept.size() > 65535) {
        RiPieceWiseLine2DDestroy(c);
        return nullptr;
    }
    return RiFaceEdgeCreate(s->lineClass, c, parameters[0], parameters[n - 1], closed, 1, (RtNat32)kept.size(),
                            kept.empty() ? nullptr : kept.data());
}

RtFaceEdge *RiFaceEdgeCreateBSpline(RtInt32 rational, RtNat32 n, RtNat32 order, const RtDouble *knots, RtDouble start,
                                    RtDouble finish, const RtDouble *points) {
    PatchState *s = S();
    if (!s || n < 2 || order < 2 || n < order || n > 65535 || !knots || !points) return nullptr;
    // The parameter range may pass the outer knots only within the tolerance of patchSame.
    if (start < knots[0] && !patchSame(start, knots[0])) return nullptr;
    if (finish > knots[n + order - 1] && !patchSame(finish, knots[n + order - 1])) return nullptr;
    RtBSplineCurve2D *c = RiBSplineCurve2DCreate(rational, n, order, knots, points);
    if (!c) return nullptr;
    // Candidates: later knot groups of multiplicity >= order - 1 strictly inside (start, finish).
    const double lo = std::fmin(start, finish), hi = std::fmax(start, finish);
    std::vector<double> kept;
    try {
        std::vector<double> cands;
        const RtNat32 count = n + order;
        for (RtNat32 i = 0; i < count;) {
            RtNat32 j = i + 1;
            while (j < count && patchSame(c->knots[j], c->knots[i])) ++j;
            const double t = c->knots[i];
            // A knot of multiplicity order - 1 leaves the curve merely continuous, so its tangent
            // may jump there. For order 4 and knots 0,0,0,0,1,1,1,2,2,2,2 the group of ones has i
            // = 4 and j = 7, so 7 - 4 + 1 = 4 qualifies. The first and last groups are skipped.
            if (i > 0 && j < count && j - i + 1 >= order && t > lo && !patchSame(t, lo) && t < hi &&
                !patchSame(t, hi))
                cands.push_back(t);
            i = j;
        }
        if (!cands.empty()) kept = tangentTest(c, bsplineCurveUvDeriv, cands, start, finish);
    } catch (const std::bad_alloc &) {
        // No edge without its list of discontinuities: the curve goes.
        RiBSplineCurve2DDestroy(c);
        return nullptr;
    }
    double a[2] = {0, 0}, b[2] = {0, 0};
    // The ends are evaluated and not read from the control points: start and finish may lie inside
    // the knot range, and an unclamped curve need not pass through its end points.
    splineUv(c, start, a);
    splineUv(c, finish, b);
    const RtInt32 closed = patchSame(a[0], b[0]) && patchSame(a[1], b[1]);
    return RiFaceEdgeCreate(s->splineClass, c, start, finish, closed, 0, (RtNat32)kept.size(),
                            kept.empty() ? nullptr : kept.data());
}

// Appends a made face edge to the loop being built. When no edge was made,
// or the loop cannot take it, the loop goes and the primitive's trimming is
// undone whole: the answer is then the status to return, otherwise 0.
static RtStatus appendTrimEdge(RtPrim *prim, RtFaceLoop *&loop, RtFaceEdge *fe, RtStatus &st) {
    // A null edge is treated like a refusal, so callers can pass on the result of a creation
    // without testing it.
    const RtStatus took = fe ? RiFaceLoopAddFaceEdge(&loop, fe) : PATCH_REFUSED;
    if (fe && !RI_STATUS_FAILED(took)) {
        st |= took;
        return 0;
    }
    if (loop) RiFaceLoopDestroy(loop);
    st |= RiPrimitiveAddFaceLoop(prim, nullptr);
    return st | took;
}

// Each pair of neighbouring points becomes an edge of its own, so a corner falls between two edges
// and needs no discontinuity. A count of 4 gives three edges over the parameters 0-1, 1-2 and 2-3.
RtStatus RiPrimitiveLinearTrimming(RtPrim *prim, RtNat32 loops, const RtNat32 *counts, const RtDouble *uv) {
    if (!prim) return PATCH_REFUSED;
    if (loops && (!counts || !uv)) return PATCH_REFUSED;
    RtStatus st = 0;
    size_t at = 0;
    for (RtNat32 l = 0; l < loops; ++l) {
        const RtNat32 k = counts[l];
        RtFaceLoop *loop = nullptr;
        for (RtNat32 seg = 0; k >= 2 && seg + 1 < k; ++seg) {
            const double params[2] = {(double)seg, (double)seg + 1};
            // `at` counts the points of the loops already done. With counts 4 and 5, the second
            // loop starts at point 4, which is uv[8].
            RtFaceEdge *fe = RiFaceEdgeCreateLinear(2, params, uv + 2 * (at + seg));
            if (const RtStatus failed = appendTrimEdge(prim, loop, fe, st)) return failed;
        }
        const RtStatus added = RiPrimitiveAddFaceLoop(prim, loop);
        if (RI_STATUS_FAILED(added)) {
            if (loop) RiFaceLoopDestroy(loop);
            RiPrimitiveAddFaceLoop(prim, nullptr);
            return st | added;
        }
        st |= added;
        at += k;
    }
    return st;
}

RtStatus RiPrimitiveBSplineTrimming(RtPrim *prim, RtInt32 rational, RtNat32 loops, const RtNat32 *curves,
                                    const RtNat32 *n, const RtNat32 *order, const RtDouble *knots,
                                    const RtDouble *starts, const RtDouble *finishes, const RtDouble *points) {
    if (!prim) return PATCH_REFUSED;
    if (!loops) return 0;
    if (!curves) return PATCH_REFUSED;
    RtStatus st = 0;
    size_t curve = 0, kat = 0, pat = 0;
    const size_t dims = rational ? 3 : 2;
    for (RtNat32 l = 0; l < loops; ++l) {
        RtFaceLoop *loop = nullptr;
        // `c` counts within the loop, while `curve` runs on across loops because n, order, starts
        // and finishes are flat arrays over the whole trimming.
        for (RtNat32 c = 0; c < curves[l]; ++c, ++curve) {
            RtFaceEdge *fe = nullptr;
            // If an array is missing, the edge stays null and appendTrimEdge returns a failure, so
            // n and order are not read further down.
            if (n && order && knots && starts && finishes && points)
                fe = RiFaceEdgeCreateBSpline(rational, n[curve], order[curve], knots + kat, starts[curve],
                                             finishes[curve], points + pat);
            if (const RtStatus failed = appendTrimEdge(prim, loop, fe, st)) return failed;
            // The next curve's data follows directly. With 7 points of order 4 the knots move on
            // by 11 and the points by 14 doubles, or by 21 when rational.
            kat += (size_t)n[curve] + order[curve];
            pat += (size_t)n[curve] * dims;
        }
        // A loop the primitive could not take is destroyed here, and the
        // trimming is undone whole, as when an edge cannot be made.
        const RtStatus added = RiPrimitiveAddFaceLoop(prim, loop);
        if (RI_STATUS_FAILED(added)) {
            if (loop) RiFaceLoopDestroy(loop);
            RiPrimitiveAddFaceLoop(prim, nullptr);
            return st | added;
        }
        st |= added;
    }
    return st;
}

} // extern "C"
