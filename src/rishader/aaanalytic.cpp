// aaanalytic.cpp - texture-space footprint methods 5 (analytic) and 1 (pixel
// coverage) of anti-aliasing contexts: the analytic record, its copy and
// release, the screen-sample and ray event handlers with the hit stack of
// ray bounces, the s,t half-axes of a sample (by rays or by projection) and
// their decomposition into axis-aligned rectangles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rishader/shadint.h"

namespace {

// Turns the radians of std::acos into the degrees RiTransformRotateAxis is given here: acos(0) is
// pi/2, which becomes 90.
constexpr RtDouble DEGREES = 57.29577951308232;

RtDouble dot(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The three components are worked out before any is stored, so `out` may be the same array as `a`
// or `b`.
void cross(const RtDouble *a, const RtDouble *b, RtDouble *out) {
    const RtDouble x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x, out[1] = y, out[2] = z;
}
RtDouble length(const RtDouble *a) { return std::sqrt(dot(a, a)); }
void copy3(RtDouble *out, const RtDouble *a) { std::memcpy(out, a, 3 * sizeof(RtDouble)); }

// Six zeros rather than three, because screenEvent reads a second vector at offset 3 of what
// viewDoubles answers for parameter 14.
const RtDouble ZERO3[6] = {0, 0, 0, 0, 0, 0};
// The answer is never null: a missing view parameter reads as zeros, so callers can index it
// without a test but must guard any division by its lengths.
const RtDouble *viewDoubles(RtShadingState *s, RtNat32 number) {
    const void *p = shViewParam(s, number);
    return p ? static_cast<const RtDouble *>(p) : ZERO3;
}
// A missing resolution comes back as 0 by 0, which is why screenEvent tests the width and height
// before it divides by them.
void viewResolution(RtShadingState *s, RtDouble *width, RtDouble *height) {
    const auto *r = static_cast<const RtNat32 *>(shViewParam(s, 12));
    *width = r ? r[0] : 0;
    *height = r ? r[1] : 0;
}

// ---- The hit stack ----------------------------------------------------------------

void hitsFree(RtAAAnalyticData *d) {
    // Also called from hitsSize with a half-filled array: records whose transform was not made yet
    // hold null and are skipped. The capacity must still describe this array here, so it is reset
    // only after the loop.
    if (d->hits) {
        for (RtInt32 i = 0; i < d->hitCapacity; ++i)
            if (d->hits[i].transform) RiTransformDestroy(d->hits[i].transform);
        RiDeallocate(d->hits);
    }
    d->hits = nullptr;
    // With depth and overflow at 0, a closing event that arrives after the stack is gone makes
    // hitPop do nothing.
    d->hitCapacity = d->hitDepth = d->hitOverflow = 0;
}

// The renderer's maximum ray depth (its control 0xC0013), 0 without one.
RtInt32 maximumRayDepth() {
    RtData v{};
    // Asked only when the renderers' module runs, so that its absence is
    // not reported as a failed control.
    if (RiModuleIsInitialised(RI_ID_MODULE(0xC0013u), 0) != 0 || RiControlGet(0xC0013u, &v) != 0) return 0;
    const RtInt32 n = static_cast<RtInt32>(v.u.n32);
    // A negative depth counts as 0, so the size rayEvent asks for is at least 10 records.
    return n > 0 ? n : 0;
}

// Makes the stack hold exactly `capacity` records. An array of the right size is kept with its old
// contents, so the caller resets the depth itself; any other array is freed together with the hits
// in it.
RtStatus hitsSize(RtAAAnalyticData *d, RtInt32 capacity) {
    if (d->hits && d->hitCapacity == capacity) return 0;
    hitsFree(d);
    auto *h = static_cast<RtAAHitRecord *>(RiAllocate(sizeof(RtAAHitRecord) * static_cast<size_t>(capacity)));
    if (!h) return SH_NO_MEMORY;
    // The clearing must come before the transforms are made, since hitsFree tells made from unmade
    // ones by their null pointers.
    std::memset(static_cast<void *>(h), 0, sizeof(RtAAHitRecord) * static_cast<size_t>(capacity));
    // The array and its capacity are put in the record before the loop, so that hitsFree can undo
    // a failure part way through.
    d->hits = h;
    d->hitCapacity = capacity;
    for (RtInt32 i = 0; i < capacity; ++i)
        if (!(h[i].transform = RiTransformCreate())) {
            hitsFree(d);
            return SH_NO_MEMORY;
        }
    return 0;
}

// The next record of the stack, or null (with a diagnostic) when the stack
// is full or was never made: the bounce is then counted but not recorded,
// so that its closing event stays balanced.
RtAAHitRecord *hitPush(RtAAAnalyticData *d) {
    if (!d->hits || d->hitDepth >= d->hitCapacity) {
        ++d->hitOverflow;
        RtData a = shDataNumber(RI_TYPE_INT32, static_cast<RtNat32>(d->hitCapacity));
        shDiagnostic(SH_REFUSED, FP_DIAG_HIT_STACK_FULL, 1, &a);
        return nullptr;
    }
    // The depth is not advanced here; recordHit does that once the record is filled.
    return &d->hits[d->hitDepth];
}

// Overflowed bounces are the innermost ones, so they close first. With room for 10 and 12 bounces
// open, the depth is 10 and the overflow 2: two pops clear the overflow and the third brings the
// depth to 9.
void hitPop(RtAAAnalyticData *d) {
    if (d->hitOverflow > 0) --d->hitOverflow;
    else if (d->hitDepth > 0) --d->hitDepth;
}

// Fills the next free record from the shading globals. A mirror bounce needs just the tangent
// plane; a bounce that passes through also needs the incoming and outgoing directions, from which
// projectThroughHits later derives a shift.
RtStatus recordHit(RtAAAnalyticData *d, const RtShadingGlobals *g, bool reflection, const void *data) {
    RtAAHitRecord *h = hitPush(d);
    if (!h) return SH_REFUSED;
    h->reflection = reflection ? 1 : 0;
    h->prim = g->prim;
    h->poly = g->poly;
    // Records are reused, so without a hit point or a normal in the globals the record keeps the
    // values it held before.
    if (g->Pw) copy3(h->hitPoint, g->Pw);
    if (g->N) copy3(h->normal, g->N);
    // The tangent plane is kept as normal . x = constant, the form in which projectThroughHits
    // mirrors points.
    h->planeConstant = dot(h->normal, h->hitPoint);
    if (!reflection) {
        copy3(h->incident, g->unitI);
        const auto *ray = static_cast<const RtAARayEventData *>(data);
        if (ray && ray->direction) copy3(h->direction, ray->direction);
        else copy3(h->direction, g->unitI);
        // The slot may hold the shift of an earlier bounce, which must not be applied to this one.
        h->displacementCached = 0;
    }
    // Counting the record last means the depth covers filled records alone.
    ++d->hitDepth;
    return 0;
}

// ---- Record life ----------------------------------------------------------------------

RtStatus destroyData(RtAAContext *c) {
    if (!c) return 0;
    auto *d = static_cast<RtAAAnalyticData *>(c->methodData);
    if (d) {
        if (d->rectangles) RiDeallocate(d->rectangles);
        // These helpers work on the record and free what hangs from it, so they must all run
        // before the record itself is released.
        hitsFree(d);
        fpRingDestroy(d);
        fpPixelRingDestroy(d);
        fpBuffersFree(d);
        RiDeallocate(d);
    }
    // Clearing the pointer and the kind makes a second call harmless and lets fpData answer null
    // for this context.
    c->methodData = nullptr;
    c->methodDataKind = RI_AA_DATA_NONE;
    return 0;
}

// Copies the settings and plain values but shares no owned storage. The hit stack starts empty,
// the rectangles get room of the same size without their contents, and a ring is made anew when
// the source has one. Null means there was no source or memory ran out.
void *copyData(void *source) {
    auto *src = static_cast<RtAAAnalyticData *>(source);
    if (!src) return nullptr;
    auto *d = static_cast<RtAAAnalyticData *>(RiAllocate(sizeof(RtAAAnalyticData)));
    if (!d) return nullptr;
    // The byte copy also duplicates the source's owning pointers. Each of them is cleared below
    // before anything can fail, or releasing the copy would free the source's storage.
    std::memcpy(static_cast<void *>(d), src, sizeof *d);
    d->rectangles = nullptr;
    d->hits = nullptr;
    d->hitDepth = d->hitCapacity = d->hitOverflow = 0;
    d->ring = nullptr;
    d->ringExists = 0;
    d->pixelRing = nullptr;
    // The vertex buffers are the source's: the copy sizes its own on demand.
    for (void *&b : d->buffers) b = nullptr;
    d->bufferPrim = nullptr;
    d->bufferSize = d->bufferTag = 0;
    d->cachePoly = nullptr;
    if (src->rectangleCapacity > 0) {
        const size_t bytes = sizeof(RtDouble) * RI_AA_RECT_DOUBLES * static_cast<size_t>(src->rectangleCapacity);
        if (!(d->rectangles = static_cast<RtDouble *>(RiAllocate(bytes)))) {
            RiDeallocate(d);
            return nullptr;
        }
        std::memset(d->rectangles, 0, bytes);
    }
    // Reached after the rectangles are made, so a failure here has to give back both them and the
    // record.
    if (src->ringExists && fpRingCreate(d) != 0) {
        if (d->rectangles) RiDeallocate(d->rectangles);
        RiDeallocate(d);
        return nullptr;
    }
    return d;
}

// ---- Projection to the screen ------------------------------------------------------------

RtStatus projectView(const RtDouble world[3], RtDouble *x, RtDouble *y, RtDouble limit) {
    RtHPoint h = {0, 0, 0, 0};
    const RtStatus st = RiViewProjectWorldToScreen(world, h);
    if (st) return st;
    // A homogeneous weight this close to zero has no usable screen position; `x` and `y` then stay
    // as they were.
    if (std::fabs(h[3]) <= limit) return FP_DEGENERATE;
    *x = h[0] / h[3];
    *y = h[1] / h[3];
    return 0;
}

// Carries an unused data argument because it is called through the same pointer type as the
// projections that need the analytic record.
RtStatus projectByView(const RtDouble world[3], RtDouble *x, RtDouble *y, void *) {
    return projectView(world, x, y, 1e-12);
}

// Follows the line from the eye to the point until it meets the image plane. With M - E = (0,0,2),
// U = (1,0,0), V = (0,1,0) and the point at (1,0,4) from the eye, t is 2/4 = 0.5, `rel` is
// (0.5,0,0) and x is 0.5. It relies on the plane values that screenEvent stores at event 1.
RtStatus projectByImagePlane(const RtDouble world[3], RtDouble *x, RtDouble *y, void *data) {
    auto *d = static_cast<RtAAAnalyticData *>(data);
    if (!d) return SH_REFUSED;
    RtDouble ray[3] = {world[0] - d->eye[0], world[1] - d->eye[1], world[2] - d->eye[2]};
    const RtDouble nd = dot(d->planeNormal, ray);
    // The line to the point runs parallel to the image plane and meets it nowhere; the division
    // below would fail.
    if (nd == 0) return FP_DEGENERATE;
    const RtDouble t = d->planeConstant / nd;
    // The hit relative to the screen origin M: (E - M) + t (X - E).
    RtDouble rel[3];
    for (int i = 0; i < 3; ++i) rel[i] = d->eyeMinusCentre[i] + t * ray[i];
    *x = dot(rel, d->uScaled);
    *y = dot(rel, d->vScaled);
    return 0;
}

// Carries a point seen after several bounces back to where it would appear without them, then
// projects it with the view. Mirror bounces reflect the point in the stored plane; other bounces
// move it by a fixed shift.
RtStatus projectThroughHits(const RtDouble world[3], RtDouble *x, RtDouble *y, void *data) {
    auto *d = static_cast<RtAAAnalyticData *>(data);
    if (!d) return SH_REFUSED;
    RtDouble p[3];
    copy3(p, world);
    // The last bounce is undone first, the reverse of the order in which fpSampleRays bends its
    // rays.
    for (RtInt32 k = std::min(d->hitDepth, d->hitCapacity) - 1; k >= 0; --k) {
        RtAAHitRecord &h = d->hits[k];
        if (h.reflection) {
            // Mirrors the point in the tangent plane, which holds for a normal of unit length. For
            // the plane z = 0 and the point (1,2,3), m is -6 and the point becomes (1,2,-3).
            const RtDouble m = 2 * (h.planeConstant - dot(h.normal, p));
            for (int i = 0; i < 3; ++i) p[i] += m * h.normal[i];
            continue;
        }
        // The shift is worked out from the first point that passes this bounce and reused for
        // later ones. The neighbouring points axesByProjection sends through are thus moved alike,
        // and the small differences between them survive.
        if (!h.displacementCached) {
            RtDouble axis[3];
            cross(h.incident, h.direction, axis);
            RiTransformReset(h.transform);
            // For unit directions this length is the sine of the angle between them. Below 0.001,
            // about 0.06 degrees, the axis is too short to give a reliable direction, so no
            // rotation is applied.
            if (length(axis) >= 0.001) {
                // Rounding can push the product of two unit vectors just past 1 or -1, where acos
                // gives no number.
                const RtDouble c = std::max(-1.0, std::min(1.0, dot(h.incident, h.direction)));
                RiTransformRotateAxis(h.transform, h.hitPoint, axis, std::acos(c) * DEGREES);
            }
            RtDouble q[3];
            RiTransformPoint(q, p, h.transform);
            for (int i = 0; i < 3; ++i) h.displacement[i] = q[i] - p[i];
            h.displacementCached = 1;
        }
        for (int i = 0; i < 3; ++i) p[i] += h.displacement[i];
    }
    // The weight limit is looser here than the 1e-12 of projectByView, so points near zero weight
    // are refused sooner.
    return projectView(p, x, y, 1e-6);
}

// The perspective choice depends on the plane values of the analytic record, so screenEvent must
// have handled event 1 before it is called.
RtFunc screenProjection(RtShadingState *s) {
    return s && s->setup.perspective ? (RtFunc)projectByImagePlane : (RtFunc)projectByView;
}

// ---- The s,t half-axes ------------------------------------------------------------------

// Solves the 2x2 map with columns a and b (u, v components) for the two
// screen offsets, after the degenerate cases.
RtStatus solveAxes(RtDouble a[2], RtDouble b[2], const RtDouble dA[2], const RtDouble dB[2], RtDouble A[2],
                   RtDouble B[2]) {
    // These are squared lengths, so the 1e-12 limit corresponds to a column length of 1e-6.
    const RtDouble la = a[0] * a[0] + a[1] * a[1], lb = b[0] * b[0] + b[1] * b[1];
    // Neither direction moves on the screen. A tiny diamond is still stored so the axes hold
    // defined numbers, but the status is non-zero and the callers do not mark the axes valid.
    if (la < 1e-12 && lb < 1e-12) {
        A[0] = 1e-5, A[1] = 1e-5, B[0] = 1e-5, B[1] = -1e-5;
        return FP_DEGENERATE;
    }
    // One vanished column is replaced by the other turned a quarter turn. The determinant is then
    // plus or minus the squared length of the remaining column, so it cannot be zero.
    if (la < 1e-12) a[0] = -b[1], a[1] = b[0];
    else if (lb < 1e-12) b[0] = -a[1], b[1] = a[0];
    RtDouble det = a[0] * b[1] - a[1] * b[0];
    // The columns are almost parallel. Moving the first one sideways by a hundredth of the second
    // changes the determinant by -0.01 times the second's squared length.
    if (std::fabs(det) < 1e-12) {
        a[0] -= 0.01 * b[1];
        a[1] += 0.01 * b[0];
        det = a[0] * b[1] - a[1] * b[0];
    }
    // Cramer's rule. With a = (2,0), b = (0,4) and dA = (1,1) the determinant is 8 and A becomes
    // (0.5, 0.25).
    A[0] = (dA[0] * b[1] - dA[1] * b[0]) / det;
    A[1] = (a[0] * dA[1] - a[1] * dA[0]) / det;
    B[0] = (dB[0] * b[1] - dB[1] * b[0]) / det;
    B[1] = (a[0] * dB[1] - a[1] * dB[0]) / det;
    return 0;
}

// The flag lives in the anti-aliasing state while the axes live in the record. Both axis methods
// test it, so whichever succeeds first supplies the axes until the flag is cleared.
bool axesValid(RtAAAnalyticData *d) {
    const RtAAState *st = fpState(d);
    return st && st->stFootprintValid;
}
void axesDone(RtAAAnalyticData *d) {
    if (RtAAState *st = fpState(d)) st->stFootprintValid = 1;
}

// Sends rays through the sample centre and two of its corners, meets them with the tangent plane
// at the shaded point, and expresses the two offsets in steps along dPds and dPdt. The result goes
// to axisA and axisB.
RtStatus axesByRays(RtAAContext *c, RtAAAnalyticData *d) {
    if (axesValid(d)) return 0;
    RtShadingState *s = shState();
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g || !g->Pw) return FP_NO_FOOTPRINT;
    RtAAState *st = fpState(d);
    const RtDouble *N = g->N ? g->N : st ? st->shadingNormal : ZERO3;
    // Dropping the coordinate in which the normal is largest keeps the flattened plane from
    // collapsing to a line. For a normal along z, k is 2 and the work is done in x (u = 0) and y
    // (v = 1).
    const RtInt32 k = fpDominantAxis(N), u = (k + 1) % 3, v = (u + 1) % 3;
    RtDouble o[3][3], dir[3][3];
    RtStatus status = fpSampleRays(d, g, o, dir);
    if (status) return status;
    // The plane passes through the shaded point, so all three hits are measured on the same
    // tangent plane.
    const RtDouble plane = dot(N, g->Pw);
    RtDouble X[3][3];
    for (int r = 0; r < 3; ++r)
        if (!fpPlaneHit(N, plane, o[r], dir[r], X[r])) return FP_NO_FOOTPRINT;
    const RtDouble dA[2] = {X[1][u] - X[0][u], X[1][v] - X[0][v]};
    const RtDouble dB[2] = {X[2][u] - X[0][u], X[2][v] - X[0][v]};
    // The softness scales the columns and so works inversely on the solved axes: 0.95 gives axes
    // about 5 per cent longer than 1.0.
    const RtDouble sa = g->ds * c->currentSoftness, ta = g->dt * c->currentSoftness;
    const RtDouble *dPds = g->dPds ? g->dPds : ZERO3, *dPdt = g->dPdt ? g->dPdt : ZERO3;
    RtDouble a[2] = {sa * dPds[u], sa * dPds[v]}, b[2] = {ta * dPdt[u], ta * dPdt[v]};
    status = solveAxes(a, b, dA, dB, d->axisA, d->axisB);
    if (!status) axesDone(d);
    return status;
}

// Finds the same axes as axesByRays from the opposite direction: it moves the point a little along
// dPds and dPdt, projects all three points and measures how far they travel on the screen.
RtStatus axesByProjection(RtAAContext *c, RtAAAnalyticData *d) {
    if (axesValid(d)) return 0;
    RtShadingState *s = shState();
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g || !g->Pw) return FP_NO_FOOTPRINT;
    auto project = reinterpret_cast<RtAAProjectMethod>(c->projectToScreen);
    if (!project) return FP_NO_FOOTPRINT;
    const RtDouble e = c->currentSoftnessEpsilon;
    const RtDouble *dPds = g->dPds ? g->dPds : ZERO3, *dPdt = g->dPdt ? g->dPdt : ZERO3;
    RtDouble ps[3], pt[3];
    for (int i = 0; i < 3; ++i) ps[i] = g->Pw[i] + g->ds * e * dPds[i], pt[i] = g->Pw[i] + g->dt * e * dPdt[i];
    RtDouble x0 = 0, y0 = 0, xs = 0, ys = 0, xt = 0, yt = 0;
    // The single bar, unlike a double one, runs all three projections whatever they answer. The
    // combined value tells success from failure but need not be one of the single codes.
    const RtStatus st = project(g->Pw, &x0, &y0, d) | project(ps, &xs, &ys, d) | project(pt, &xt, &yt, d);
    if (st) return st;
    // The factor 2000 undoes the 0.0005 in softnessEpsilon. At softness 1 the step is 0.0005 of ds
    // and 0.0005 * 2000 = 1, so a column is the screen movement for one whole ds.
    RtDouble a[2] = {(xs - x0) * 2000, (ys - y0) * 2000}, b[2] = {(xt - x0) * 2000, (yt - y0) * 2000};
    const RtAAState *as = fpState(d);
    const RtDouble hw = as ? as->sampleHalfWidth : 0, hh = as ? as->sampleHalfHeight : 0;
    // The upper and lower right corners of the sample relative to its centre, the same two corners
    // fpSampleRays uses.
    const RtDouble dA[2] = {hw, hh}, dB[2] = {hw, -hh};
    const RtStatus status = solveAxes(a, b, dA, dB, d->axisA, d->axisB);
    if (!status) axesDone(d);
    return status;
}

// ---- Rectangles ------------------------------------------------------------------------

// A half width after the footprint scale and, when asked, the clamp.
RtDouble halfWidth(const RtAAAnalyticData *d, RtDouble h, RtInt32 axis, bool clamp) {
    // The scale comes before the clamp, so the limits hold for the final size. A half width of 0.3
    // at scale 2 becomes 0.6 and is cut to 0.4999, which keeps the full width below 1.
    if (d->footprintScaled) h *= d->footprintScale;
    if (clamp) {
        const RtAAState *st = d->state;
        const RtDouble lo = st ? (axis == 0 ? st->minimumSHalfWidth : st->minimumTHalfWidth) : 0.0;
        h = std::min(std::max(h, lo), 0.4999);
    }
    return h;
}

// The order is low s, high s, low t, high t: centre 0.5 with half width 0.1 gives 0.4 and 0.6.
void putRect(RtDouble *r, RtDouble s, RtDouble t, RtDouble hs, RtDouble ht) {
    r[0] = s - hs, r[1] = s + hs, r[2] = t - ht, r[3] = t + ht;
}

// A count of pieces from a quotient that may be huge or not a number: at
// least 1 and at most the capacity.
RtInt32 pieces(RtDouble q, RtInt32 capacity) {
    // Written as a negated test so that a quotient that is not a number also ends here; converting
    // one to an integer is undefined.
    if (!(q >= 1)) return 1;
    // Tested before the conversion, since a huge or infinite quotient does not fit an integer.
    if (q >= capacity) return capacity;
    return static_cast<RtInt32>(q);
}

// Measures of the parallelogram with corners at plus and minus A and B. L is its longer side and S
// its shorter one; j is the axis along which L mainly runs and i the other. `r` is the steepness
// of L, at most 1, `span` the full extent along j, and `across` the thickness along i at a fixed
// j.
struct Diagonals {
    RtDouble L[2], S[2];
    RtDouble area, span, across, r;
    RtInt32 j, i;
};

// For A = (1,1) and B = (1,-1), a square of side 2, the sides are (-2,0) and (0,-2), the area is
// 4, j is 0, the span 2, the thickness 2 and the steepness 0.
Diagonals diagonals(const RtDouble A[2], const RtDouble B[2]) {
    Diagonals g{};
    const RtDouble D1[2] = {-B[0] - A[0], -B[1] - A[1]}, D2[2] = {B[0] - A[0], B[1] - A[1]};
    g.area = std::fabs(D1[0] * D2[1] - D1[1] * D2[0]);
    const bool first = D1[0] * D1[0] + D1[1] * D1[1] >= D2[0] * D2[0] + D2[1] * D2[1];
    const RtDouble *L = first ? D1 : D2, *S = first ? D2 : D1;
    g.L[0] = L[0], g.L[1] = L[1], g.S[0] = S[0], g.S[1] = S[1];
    g.j = std::fabs(g.L[0]) <= std::fabs(g.L[1]) ? 1 : 0;
    g.i = 1 - g.j;
    // The component along j is the larger one, so it is zero only when the whole side is; the test
    // keeps that case from dividing by zero.
    g.r = g.L[g.j] != 0 ? std::fabs(g.L[g.i] / g.L[g.j]) : 0;
    // L is turned to point in the positive j direction, so that its component can be added as a
    // length in the span.
    if (g.L[g.j] < 0) g.L[0] = -g.L[0], g.L[1] = -g.L[1];
    g.span = std::fabs(g.S[g.j]) + g.L[g.j];
    const RtDouble slope = g.L[g.j] != 0 ? g.L[g.i] / g.L[g.j] : 0;
    g.across = std::fabs(g.S[g.i] - slope * g.S[g.j]);
    return g;
}

// n rectangles of half widths (h[0] along s, h[1] along t) strung along the
// long diagonal, the first and last (span - w) / 2 from the centre along the
// major axis.
void string(RtAAAnalyticData *d, const Diagonals &g, RtInt32 n, RtDouble w, const RtDouble h[2]) {
    const RtDouble cs = d->centre[0], ct = d->centre[1];
    // Leaving here also keeps n - 1 in the spacing below from being zero.
    if (n <= 1) {
        putRect(d->rectangles, cs, ct, h[0], h[1]);
        d->rectangleCount = 1;
        return;
    }
    // Pulling the end centres in by half a piece keeps the pieces inside the span. With span 4, w
    // 1 and n 4 the reach is 1.5 and the centres lie at -1.5, -0.5, 0.5 and 1.5 along the major
    // axis.
    const RtDouble reach = (g.span - w) / 2;
    const RtDouble step[2] = {g.L[0] / g.L[g.j] * reach, g.L[1] / g.L[g.j] * reach};
    for (RtInt32 k = 0; k < n; ++k) {
        const RtDouble f = -1 + 2.0 * k / (n - 1);
        putRect(d->rectangles + RI_AA_RECT_DOUBLES * k, cs + f * step[0], ct + f * step[1], h[0], h[1]);
    }
    d->rectangleCount = n;
}

// Covers the footprint with one bounding box when that wastes little, else with a row of equal
// boxes along the longer side. `m` is the tolerated excess: a larger value gives fewer, looser
// boxes.
void boxSplit(RtAAAnalyticData *d, RtDouble m, RtInt32 capacity) {
    const RtDouble *A = d->axisA, *B = d->axisB;
    const Diagonals g = diagonals(A, B);
    const RtDouble hs = std::max(std::fabs(A[0]), std::fabs(B[0])), ht = std::max(std::fabs(A[1]), std::fabs(B[1]));
    const bool clamp = d->clamp != 0;
    // Compares the area of the bounding box with that of the footprint. With m = 0.5 a box of up
    // to one and a half times the footprint's area is accepted as it is.
    if (4 * hs * ht < (1 + m) * g.area) {
        putRect(d->rectangles, d->centre[0], d->centre[1], halfWidth(d, hs, 0, clamp), halfWidth(d, ht, 1, clamp));
        d->rectangleCount = 1;
        return;
    }
    RtInt32 n = 1;
    // A longer side that runs along an axis needs no staircase, and its steepness must not be
    // divided by.
    if (g.r >= 1e-6) {
        // Across a piece of width X the side rises by r * X. This width holds that rise to `m`
        // times the thickness, and no piece is wider than the span.
        const RtDouble X = std::min(g.across * m / g.r, g.span);
        // Adding 0.9 rounds most fractions up while forgiving a small excess: 2.2 gives 3 pieces,
        // 2.05 gives 2.
        n = pieces(g.span / X + 0.9, capacity);
    }
    RtDouble w = g.span / n, hgt = g.r * w * 0.5 + g.across;
    if (d->footprintScaled) w *= d->footprintScale, hgt *= d->footprintScale;
    RtDouble h[2];
    // The sizes were found along the major and minor axes; indexing by j and i puts them back in
    // s, t order.
    h[g.j] = w / 2, h[g.i] = hgt / 2;
    if (clamp) {
        const RtAAState *st = d->state;
        for (int a = 0; a < 2; ++a) {
            const RtDouble lo = st ? (a == 0 ? st->minimumSHalfWidth : st->minimumTHalfWidth) : 0.0;
            h[a] = std::min(std::max(h[a], lo), 0.4999);
        }
    }
    string(d, g, (n > 1 && g.L[g.j] >= w) ? n : 1, w, h);
}

// Covers the footprint with squares instead of boxes fitted to it. Their side starts from the
// distance between the two long sides, which is the area divided by the longer side's length.
void squareSplit(RtAAAnalyticData *d, RtDouble m, RtInt32 capacity) {
    const Diagonals g = diagonals(d->axisA, d->axisB);
    const RtDouble lenL = std::sqrt(g.L[0] * g.L[0] + g.L[1] * g.L[1]);
    const RtDouble w0 = lenL > 0 ? g.area / lenL : 0;
    RtDouble c;
    RtInt32 n;
    if (g.r < 1e-6) {
        c = w0;
        // A footprint without thickness makes this quotient infinite or not a number; pieces turns
        // either into a valid count.
        n = pieces(g.span / w0 + 0.9, capacity);
    } else {
        c = w0 * (1 + m * 0.2);
        // Slanted footprints get squares widened by a fifth of `m`, spaced by the smallest of the
        // tolerated rise, the span and the square itself.
        n = pieces(g.span / std::min(std::min(w0 * m / g.r, g.span), c) + 0.9, capacity);
    }
    if (d->footprintScaled) c *= d->footprintScale;
    const RtDouble h[2] = {c / 2, c / 2};
    string(d, g, (n > 1 && g.L[g.j] >= c) ? n : 1, c, h);
}

using AxesFunc = RtStatus (*)(RtAAContext *, RtAAAnalyticData *);

// The decomposed area once the axes are known (the shape all versions share).
RtStatus decompose(RtAAAnalyticData *d, RtDouble s, RtDouble t, RtInt32 mode, RtDouble m, RtInt32 clamp,
                   RtInt32 *count, RtDouble **rects) {
    // `count` carries the caller's room on entry and the number of rectangles on return. The
    // rectangles stay in the record: they are overwritten by the next decomposition and freed when
    // the array has to grow.
    const RtInt32 capacity = *count;
    if (capacity <= 1 || !d->rectangles) {
        if (!d->rectangles) {
            auto *r = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * RI_AA_RECT_DOUBLES));
            if (!r) return SH_NO_MEMORY;
            std::memset(r, 0, sizeof(RtDouble) * RI_AA_RECT_DOUBLES);
            d->rectangles = r;
            d->rectangleCapacity = 1;
        }
        // With room for one rectangle the answer is the box around both axes, whatever the mode.
        if (capacity <= 1) {
            const RtDouble *A = d->axisA, *B = d->axisB;
            const RtDouble hs = std::max(std::fabs(A[0]), std::fabs(B[0]));
            const RtDouble ht = std::max(std::fabs(A[1]), std::fabs(B[1]));
            putRect(d->rectangles, s, t, halfWidth(d, hs, 0, clamp != 0), halfWidth(d, ht, 1, clamp != 0));
            d->rectangleCount = 1;
            *count = 1;
            *rects = d->rectangles;
            return 0;
        }
    }
    // The new array is obtained before the old one is freed, so a failure leaves the record as it
    // was. The old rectangles are not carried over because they are written anew below.
    if (capacity > d->rectangleCapacity) {
        const size_t bytes = sizeof(RtDouble) * RI_AA_RECT_DOUBLES * static_cast<size_t>(capacity);
        auto *r = static_cast<RtDouble *>(RiAllocate(bytes));
        if (!r) return SH_NO_MEMORY;
        std::memset(r, 0, bytes);
        RiDeallocate(d->rectangles);
        d->rectangles = r;
        d->rectangleCapacity = capacity;
    }
    // The splitters read the centre and the clamp from the record, so both must be stored before
    // they are called.
    d->centre[0] = s, d->centre[1] = t;
    d->clamp = clamp;
    if (mode == 1) boxSplit(d, m, capacity);
    else squareSplit(d, m, capacity);
    *count = d->rectangleCount;
    *rects = d->rectangles;
    return 0;
}

// Joins one way of finding the axes to the shared decomposition, centred on the current s and t.
// When the axes fail, `count` becomes 0 and `rects` is left alone.
RtStatus decomposeWith(AxesFunc axes, RtAAContext *c, RtInt32 mode, RtDouble m, RtInt32 clamp, RtInt32 *count,
                       RtDouble **rects) {
    RtAAAnalyticData *d = fpData(c);
    if (!d || !count || !rects) return SH_REFUSED;
    const RtStatus st = axes(c, d);
    if (st) {
        *count = 0;
        return st;
    }
    const RtShadingGlobals *g = RiShaderGetGlobals();
    return decompose(d, g ? g->s : 0, g ? g->t : 0, mode, m, clamp, count, rects);
}

RtStatus rectsByRays(RtAAContext *c, RtInt32 mode, RtDouble m, RtInt32 clamp, RtInt32 *count, RtDouble **rects) {
    return decomposeWith(axesByRays, c, mode, m, clamp, count, rects);
}

RtStatus rectsByProjection(RtAAContext *c, RtInt32 mode, RtDouble m, RtInt32 clamp, RtInt32 *count,
                           RtDouble **rects) {
    return decomposeWith(axesByProjection, c, mode, m, clamp, count, rects);
}

// The cone decomposition: one rectangle from the pixel cone at the point;
// larger capacities as the projection decomposition.
RtStatus rectsByCone(RtAAContext *c, RtInt32 mode, RtDouble m, RtInt32 clamp, RtInt32 *count, RtDouble **rects) {
    if (!count || !rects) return SH_REFUSED;
    // The cone yields a single width per direction, so a caller with room for more gets the
    // projected axes.
    if (*count > 1) return rectsByProjection(c, mode, m, clamp, count, rects);
    RtAAAnalyticData *d = fpData(c);
    RtShadingState *s = shState();
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!d || !g) return SH_REFUSED;
    // Borrows decompose with room for one just to have the array allocated; the rectangle it
    // writes is replaced at the end.
    if (!d->rectangles) {
        RtInt32 one = 1;
        RtDouble *r = nullptr;
        const RtStatus st = decompose(d, 0, 0, mode, m, 0, &one, &r);
        if (st) return st;
    }
    const RtAAState *as = fpState(d);
    RtDouble gv[3];
    cross(g->Ng, g->unitI, gv);
    const RtDouble D = dot(viewDoubles(s, 19), g->unitI);
    // The cone's radius at the point: the spread per unit of length, set by screenEvent, times the
    // length the ray has travelled.
    const RtDouble R = d->coneSpread * g->accumulatedRayLength;
    const RtDouble *dPds = g->dPds ? g->dPds : ZERO3, *dPdt = g->dPdt ? g->dPdt : ZERO3;
    RtDouble hs, ht;
    const RtDouble lg = length(gv);
    // For unit vectors this length is the sine of the viewing angle. Looking straight at the
    // surface, the cross product gives no direction to work with, so both widths are equal.
    if (lg <= 0.0001) {
        hs = ht = D * R;
    } else {
        RtDouble width, height;
        viewResolution(s, &width, &height);
        const RtDouble k = (width * std::sqrt(D) * (as ? as->sampleHalfWidth : 0) * R / lg) * D;
        for (RtDouble &x : gv) x *= k;
        RtDouble e[3];
        // The second direction lies in the surface at right angles to the first. Dividing it by
        // the cosine stretches it as the view gets flatter: at 60 degrees the cosine is 0.5 and
        // the length doubles.
        cross(g->Ng, gv, e);
        const RtDouble in = dot(g->unitI, g->Ng);
        for (RtDouble &x : e) x /= in;
        hs = std::max(std::fabs(dot(gv, dPds)), std::fabs(dot(e, dPds)));
        ht = std::max(std::fabs(dot(gv, dPdt)), std::fabs(dot(e, dPdt)));
    }
    // Very small steps are left out of the division, which would otherwise blow the width up.
    if (std::fabs(g->ds) >= 0.001) hs /= g->ds;
    if (std::fabs(g->dt) >= 0.001) ht /= g->dt;
    putRect(d->rectangles, g->s, g->t, halfWidth(d, hs, 0, clamp != 0), halfWidth(d, ht, 1, clamp != 0));
    d->rectangleCount = 1;
    *count = 1;
    *rects = d->rectangles;
    return 0;
}

// ---- The s,t polygon -----------------------------------------------------------------

RtStatus stPolygon(RtAAContext *c, RtInt32, RtInt32 *count, RtDouble **points) {
    RtAAAnalyticData *d = fpData(c);
    if (!d || !count || !points) return SH_REFUSED;
    const RtStatus st = axesByRays(c, d);
    if (st) {
        *count = 0;
        return st;
    }
    const RtShadingGlobals *g = RiShaderGetGlobals();
    const RtDouble s = g ? g->s : 0, t = g ? g->t : 0;
    const RtDouble *A = d->axisA, *B = d->axisB;
    // The corners go round the parallelogram in order, A, B, -A, -B, so neighbours in the array
    // share a side.
    const RtDouble p[4][2] = {{s + A[0], t + A[1]}, {s + B[0], t + B[1]}, {s - A[0], t - A[1]}, {s - B[0], t - B[1]}};
    for (int i = 0; i < 4; ++i) d->points[i][0] = p[i][0], d->points[i][1] = p[i][1], d->points[i][2] = 0;
    *count = 4;
    *points = &d->points[0][0];
    return 0;
}

// s,t of every vertex of the pixel-coverage polygon into the record's
// points; the count, or -1 when there is no polygon.
RtInt32 pixelPoints(RtAAAnalyticData *d) {
    void *poly = RiPixelPolygonGet();
    if (!poly) return -1;
    RtGenericReference *ring = RiShadeContextPolygonCreate(RiPixelPrimitiveGet(), poly);
    if (!ring) return -1;
    RtInt32 n = 0;
    // The ring closes on itself, so the walk ends on meeting the first element again. A null link
    // or a full point array ends it too, and vertices beyond RI_AA_MAX_POINTS are dropped.
    for (RtGenericReference *r = ring; r && n < RI_AA_MAX_POINTS;) {
        auto *sc = static_cast<RtShadeContext *>(r->datum);
        RtDouble s = 0, t = 0;
        RiShadeContextGetS(sc, &s);
        RiShadeContextGetT(sc, &t);
        d->points[n][0] = s, d->points[n][1] = t, d->points[n][2] = 0;
        ++n;
        r = r->next;
        if (r == ring) break;
    }
    // The ring was made for this call; the s and t values are already copied, so it can go on
    // every path that got this far.
    RiShadeContextPolygonDestroy(ring);
    d->pointCount = n;
    return n;
}

RtStatus pixelSTPolygon(RtAAContext *c, RtInt32, RtInt32 *count, RtDouble **points) {
    RtAAAnalyticData *d = fpData(c);
    if (!d || !count || !points) return SH_REFUSED;
    const RtInt32 n = pixelPoints(d);
    if (n < 0) {
        *count = 0;
        return FP_NO_FOOTPRINT;
    }
    *count = n;
    *points = &d->points[0][0];
    return 0;
}

RtStatus pixelRects(RtAAContext *c, RtInt32 mode, RtDouble m, RtInt32 clamp, RtInt32 *count, RtDouble **rects) {
    RtAAAnalyticData *d = fpData(c);
    if (!d || !count || !rects) return SH_REFUSED;
    const RtInt32 n = pixelPoints(d);
    if (n <= 0) {
        *count = 0;
        return FP_NO_FOOTPRINT;
    }
    RtDouble lo[2] = {d->points[0][0], d->points[0][1]}, hi[2] = {lo[0], lo[1]};
    for (RtInt32 i = 1; i < n; ++i)
        for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], d->points[i][a]), hi[a] = std::max(hi[a], d->points[i][a]);
    const RtDouble cs = (lo[0] + hi[0]) / 2, ct = (lo[1] + hi[1]) / 2;
    const RtInt32 second = n > 1 ? 1 : 0;
    // The first two vertices, taken from the centre of the bounds, serve as half-axes. For a
    // square from 0 to 2 that starts (0,0), (2,0), the centre is (1,1) and the axes are (-1,-1)
    // and (1,-1). A single vertex gives two zero axes.
    d->axisA[0] = d->points[0][0] - cs, d->axisA[1] = d->points[0][1] - ct;
    d->axisB[0] = d->points[second][0] - cs, d->axisB[1] = d->points[second][1] - ct;
    return decompose(d, cs, ct, mode, m, clamp, count, rects);
}

// ---- Event handlers ------------------------------------------------------------------

void takeFootprintScale(RtShadingState *s, RtAAAnalyticData *d) {
    d->footprintScale = s ? s->controls.footprintScale : 1.0;
    // The flag lets the width calculations skip the multiplication at scale 1.
    d->footprintScaled = d->footprintScale != 1.0;
}

RtStatus screenEvent(RtShadingState *s, RtAAContext *c, RtNat32 event, void *, RtInt32 kind) {
    RtAAAnalyticData *d = fpData(c);
    if (!d) return SH_REFUSED;
    if (event == 2) {
        fpRingDestroy(d);
        fpPPImageEnd(c, kind);
        return 0;
    }
    if (event != 1) return 0;
    // A failure here does not stop the set-up: the status is kept and returned after the
    // projection values and methods are in place.
    RtStatus st = fpRingCreate(d);
    // The axis methods read these current values, not the settings, so a changed softness takes
    // effect at the next start event.
    c->currentSoftness = c->softness;
    c->currentSoftnessEpsilon = c->softnessEpsilon;
    d->hitDepth = d->hitOverflow = 0;
    takeFootprintScale(s, d);
    st |= fpPPImageBegin(s, c, kind);
    // The image plane through M spanned by U and V, seen from E.
    const RtDouble *E = viewDoubles(s, 4), *U = viewDoubles(s, 14), *V = U + 3, *M = viewDoubles(s, 15);
    cross(U, V, d->planeNormal);
    RtDouble me[3] = {M[0] - E[0], M[1] - E[1], M[2] - E[2]};
    d->planeConstant = dot(d->planeNormal, me);
    const RtDouble uu = dot(U, U), vv = dot(V, V);
    for (int i = 0; i < 3; ++i) {
        d->eyeMinusCentre[i] = -me[i];
        // Dividing by the squared length makes the dot product in projectByImagePlane count in
        // units of U: a point at M gives 0 and one at M + U gives 1.
        d->uScaled[i] = uu > 0 ? U[i] / uu : 0;
        d->vScaled[i] = vv > 0 ? V[i] / vv : 0;
        d->eye[i] = E[i];
    }
    RtDouble width, height;
    viewResolution(s, &width, &height);
    RtDouble mid[3];
    for (int i = 0; i < 3; ++i) mid[i] = E[i] - (M[i] + (U[i] + V[i]) / 2);
    const RtDouble dist = length(mid), lu = std::sqrt(uu), lv = std::sqrt(vv);
    const RtDouble per = std::max(width > 0 ? lu / width : 0, height > 0 ? lv / height : 0);
    // Half of the larger pixel side times 2.2, per unit of distance from the eye. With U 2 long
    // over 200 pixels, V no coarser, and distance 1, this is 0.01 * 0.5 * 2.2 = 0.011.
    d->coneSpread = dist > 0 ? per * 0.5 * 2.2 / dist : 0;
    const RtAAState *as = fpState(d);
    const RtInt32 method = as ? as->method : (s ? static_cast<RtInt32>(s->controls.aaMethod) : 2);
    // The ratio tested is the tangent of half the view angle, and 1.73 is just under the tangent
    // of 60 degrees. Wider views, and those without perspective, use the projected axes.
    const bool cone = s && s->setup.perspective && (method == 1 || method == 2) && dist > 0 &&
                      std::max(lu, lv) / (2 * dist) < 1.73;
    c->getDecomposedSTArea = cone ? (RtFunc)rectsByCone : (RtFunc)rectsByProjection;
    c->projectToScreen = screenProjection(s);
    return st;
}

// Keeps the hit stack in step with the rays: events 14, 16 and 18 open a bounce and 15, 17 and 19
// close one. Events 1 and 2 set the stack up and take it down.
RtStatus rayEvent(RtShadingState *s, RtAAContext *c, RtNat32 event, void *data, RtInt32 kind) {
    RtAAAnalyticData *d = fpData(c);
    if (!d) return SH_REFUSED;
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    switch (event) {
    case 1: {
        // Kinds 3 and 4 follow the reflected-ray context's record.
        RtAAState *as = fpState(d);
        RtAAContext *reflected = as ? as->contexts[RI_AA_KIND_REFLECTED] : nullptr;
        if ((kind == RI_AA_KIND_REFRACTED || kind == RI_AA_KIND_SECONDARY) && reflected && reflected != c &&
            reflected->methodData && reflected->methodData != c->methodData &&
            reflected->methodDataKind == RI_AA_DATA_ANALYTIC) {
            // The context's own record is released first, because the next line overwrites the
            // only pointer to it held here.
            if (c->destroyData) reinterpret_cast<RtAADestroyMethod>(c->destroyData)(c);
            c->methodData = reflected->methodData;
            c->methodDataKind = RI_AA_DATA_ANALYTIC;
            // The record now belongs to the reflected-ray context. Without a destroy method this
            // context cannot free it a second time.
            c->destroyData = nullptr;
            d = static_cast<RtAAAnalyticData *>(c->methodData);
        }
        RtStatus st = hitsSize(d, maximumRayDepth() + 10);
        // Needed even after hitsSize, which leaves an array of the right size and its depth
        // untouched.
        d->hitDepth = d->hitOverflow = 0;
        takeFootprintScale(s, d);
        c->currentSoftness = c->softness;
        c->currentSoftnessEpsilon = c->softnessEpsilon;
        st |= fpRingCreate(d);
        if (kind == RI_AA_KIND_REFLECTED) st |= fpPPImageBegin(s, c, kind);
        return st;
    }
    case 2:
        // Contexts that share a record can each send this event; a stack that is already gone is
        // simply skipped.
        hitsFree(d);
        fpRingDestroy(d);
        if (kind == RI_AA_KIND_REFLECTED) fpPPImageEnd(c, kind);
        return 0;
    case 16:
        return g ? recordHit(d, g, true, data) : SH_REFUSED;
    case 14:
        return g ? recordHit(d, g, false, data) : SH_REFUSED;
    case 18: {
        if (!g) return SH_REFUSED;
        const auto *ray = static_cast<const RtAARayEventData *>(data);
        // Without a direction the incoming one is used, so the product below is a square and,
        // unless the ray lies in the surface, the hit counts as passing through.
        const RtDouble *dir = ray && ray->direction ? ray->direction : g->unitI;
        const RtDouble *N = g->N ? g->N : g->Ng;
        // A ray that leaves on the side it came from is a reflection.
        const bool reflection = dot(N, g->unitI) * dot(N, dir) <= 0;
        // With N = (0,0,1) and a ray coming in along (0,0,-1), leaving along (0,0,1) gives -1, a
        // reflection, while going straight on gives 1.
        return recordHit(d, g, reflection, data);
    }
    case 15:
    case 17:
    case 19:
        // A bounce refused for lack of room was still counted by hitPush, so its closing event
        // finds something to take back.
        hitPop(d);
        return 0;
    default:
        return 0;
    }
}

} // namespace

// ---- Shared helpers ----------------------------------------------------------------------

RtAAAnalyticData *fpData(RtAAContext *c) {
    // Contexts of other methods keep different records in the same pointer, so the kind must be
    // checked before the cast.
    if (!c || c->methodDataKind != RI_AA_DATA_ANALYTIC) return nullptr;
    return static_cast<RtAAAnalyticData *>(c->methodData);
}

RtAAState *fpState(RtAAAnalyticData *d) {
    // The state attached to the record wins over the calling context's. The answer can still be
    // null, which the callers test.
    if (d && d->state) return d->state;
    return RiAAStateGet();
}

RtInt32 fpDominantAxis(const RtDouble v[3]) {
    const RtDouble x = std::fabs(v[0]), y = std::fabs(v[1]), z = std::fabs(v[2]);
    // Ties go to z first and then to x, so (1,1,1) answers 2 and (1,1,0) answers 0.
    if (z >= x && z >= y) return 2;
    return x >= y ? 0 : 1;
}

// Meets a ray with the plane n . x = c. The direction need not have unit length, and a hit behind
// the origin is accepted. `out` is written on success alone.
bool fpPlaneHit(const RtDouble n[3], RtDouble c, const RtDouble origin[3], const RtDouble direction[3],
                RtDouble out[3]) {
    const RtDouble nd = dot(n, direction);
    if (std::fabs(nd) < 1e-12) {
        shDiagnostic(FP_NO_FOOTPRINT, FP_DIAG_EDGE_ON);
        return false;
    }
    const RtDouble t = (c - dot(n, origin)) / nd;
    for (int i = 0; i < 3; ++i) out[i] = origin[i] + t * direction[i];
    return true;
}

RtStatus fpSampleRays(RtAAAnalyticData *d, const RtShadingGlobals *g, RtDouble origins[3][3],
                      RtDouble directions[3][3]) {
    const RtAAState *as = fpState(d);
    const RtDouble hw = as ? as->sampleHalfWidth : 0, hh = as ? as->sampleHalfHeight : 0;
    const RtDouble xy[3][2] = {{g->xi, g->yi}, {g->xi + hw, g->yi + hh}, {g->xi + hw, g->yi - hh}};
    for (int r = 0; r < 3; ++r) {
        // The same screen position at depths 0 and 1 gives two world points. The ray starts at the
        // first and its direction is their difference, not brought to unit length.
        const RtHPoint near = {xy[r][0], xy[r][1], 0, 1}, far = {xy[r][0], xy[r][1], 1, 1};
        RtDouble a[3], b[3];
        const RtStatus st = RiViewProjectScreenToWorld(near, a) | RiViewProjectScreenToWorld(far, b);
        if (st) return st;
        for (int i = 0; i < 3; ++i) origins[r][i] = a[i], directions[r][i] = b[i] - a[i];
    }
    const RtInt32 depth = std::min(d->hitDepth, d->hitCapacity);
    // The rays start at the screen, so they are bent by the oldest bounce first and reach the
    // current surface last.
    for (RtInt32 k = 0; k < depth && d->hits; ++k) RiAAFootprintRaysBend(&d->hits[k], origins, directions);
    return 0;
}

// ---- Configure ------------------------------------------------------------------------------

extern "C" {

// Gives the context an analytic record and fills in its methods for the kind. It can be called
// again: an existing record is kept, while another method's data is destroyed first.
RtStatus RiAASTAnalyticConfigure(RtAAContext *c, RtInt32 kind) {
    if (!c) return SH_REFUSED;
    RtShadingState *s = shState();
    RtAAAnalyticData *d = fpData(c);
    if (!d) {
        // Must run before destroyData is replaced below, since the old data can be freed by its
        // own method alone.
        if (c->destroyData) reinterpret_cast<RtAADestroyMethod>(c->destroyData)(c);
        c->methodData = nullptr;
        d = static_cast<RtAAAnalyticData *>(RiAllocate(sizeof(RtAAAnalyticData)));
        auto *r = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble) * RI_AA_RECT_DOUBLES));
        // Both blocks are requested before the test, so a failure of either gives the other one
        // back.
        if (!d || !r) {
            if (d) RiDeallocate(d);
            if (r) RiDeallocate(r);
            c->methodDataKind = RI_AA_DATA_NONE;
            return SH_NO_MEMORY;
        }
        std::memset(static_cast<void *>(d), 0, sizeof *d);
        std::memset(r, 0, sizeof(RtDouble) * RI_AA_RECT_DOUBLES);
        d->rectangles = r;
        d->rectangleCapacity = 1;
        d->normalOffset = d->positionOffset = -1;
        d->footprintScale = 1.0;
        c->methodData = d;
        c->methodDataKind = RI_AA_DATA_ANALYTIC;
    } else {
        fpBuffersFree(d);
    }
    d->state = RiAAStateGet();
    c->destroyData = (RtFunc)destroyData;
    c->copyData = (RtFunc)copyData;
    c->getSTAreaPoly = (RtFunc)stPolygon;
    RtStatus st = 0;
    if (kind == RI_AA_KIND_SCREEN) {
        c->projectToScreen = screenProjection(s);
        c->handleEvent = (RtFunc)screenEvent;
        c->getDecomposedSTArea = (RtFunc)rectsByProjection;
        c->softness = 1.0;
    } else if (kind == RI_AA_KIND_LIGHTS) {
        // The shadow set-up runs after the shared methods are assigned, so what it sets takes
        // precedence; its status is passed on at the end.
        st = RiAAShadowConfigure(c, kind);
    } else {
        c->softness = 0.95;
        c->projectToScreen = (RtFunc)projectThroughHits;
        c->handleEvent = (RtFunc)rayEvent;
        c->getDecomposedSTArea = (RtFunc)rectsByRays;
    }
    d->rectangleCapacity = d->rectangles ? std::max(d->rectangleCapacity, 1) : 0;
    d->hitDepth = d->hitOverflow = 0;
    if (d->state) d->state->minimumSHalfWidth = d->state->minimumTHalfWidth = 0.0;
    d->cachePoly = nullptr;
    d->twoPoint = 0;
    // Comes after the branches because they choose the softness. For 0.95 the step is 0.000475;
    // axesByProjection relies on this 0.0005 when it multiplies by 2000.
    c->softnessEpsilon = c->softness * 0.0005;
    return st;
}

RtStatus RiAASTPixelConfigure(RtAAContext *c, RtInt32 kind) {
    const RtStatus st = RiAASTAnalyticConfigure(c, kind);
    if (st) return st;
    // These replace the methods the analytic set-up has just assigned, so they must follow it; the
    // record, the event handler and the projection stay the analytic ones.
    c->getSTAreaPoly = (RtFunc)pixelSTPolygon;
    c->getDecomposedSTArea = (RtFunc)pixelRects;
    return 0;
}

} // extern "C"

// ---- The part's steps --------------------------------------------------------------------

RtStatus shFootprintsStart(RtShadingState *s) {
    if (s) s->footprints.started = 1;
    return 0;
}
RtStatus shFootprintsUpdate(RtShadingState *) { return 0; }
RtStatus shFootprintsTerminate(RtShadingState *s) {
    if (s) s->footprints.started = 0;
    return 0;
}
RtStatus shFootprintsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shFootprintsFree(RtShadingState *) { return 0; }
// This part has no controls of its own; the answer says that the number belongs elsewhere.
RtStatus shFootprintsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shFootprintsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
// Both tables hold just their end marker, so a walk over them finds no entries.
const ShFunction shFootprintsFunctions[] = {{0, nullptr}};
const vmstub::Binding shFootprintsNames[] = {{nullptr, nullptr}};
